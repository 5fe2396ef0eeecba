// The audio back ends the context tries, in order, on this system.
#pragma once

#include <miniaudio.h>

#include <span>

// Linux: PulseAudio (which PipeWire also serves), JACK, null. Windows: WASAPI, JACK, null. The null
// back end comes last everywhere, so a system without sound still opens.
std::span<const ma_backend> audioBackendOrder();
