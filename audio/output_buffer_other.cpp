#include "output_buffer.h"

// WASAPI keeps the periods miniaudio asks for; nothing to widen.
bool setOutputBuffer(ma_device&, uint32_t) { return false; }
bool widenCaptureBuffer(ma_device&) { return false; }
