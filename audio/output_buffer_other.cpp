#include "output_buffer.h"

// WASAPI keeps the periods miniaudio asks for; nothing to widen.
bool widenOutputBuffer(ma_device&) { return false; }
bool widenCaptureBuffer(ma_device&) { return false; }
