#include "output_buffer.h"

// WASAPI keeps the periods miniaudio asks for; nothing to widen.
bool widenOutputBuffer(ma_device&) { return false; }
bool widenCaptureBuffer(ma_device&) { return false; }

// WASAPI tells no underruns: every move of the output's clock is taken as one.
bool watchOutputUnderruns(ma_device&, std::atomic<int64_t>&) { return false; }
