#include "output_buffer.h"

// WASAPI keeps the periods miniaudio asks for; nothing to widen or resize.
bool setOutputBuffer(ma_device&, uint32_t) { return false; }
void askOutputBuffer(ma_device&, uint32_t) {}
bool widenCaptureBuffer(ma_device&) { return false; }

// WASAPI tells no underruns: every move of the output's clock is taken as one.
bool watchOutputUnderruns(ma_device&, std::atomic<int64_t>&) { return false; }
