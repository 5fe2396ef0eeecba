// The output stream's buffer in the sound server. miniaudio asks PulseAudio for one period as the
// playback stream's whole target latency; PulseAudio makes that 7.5 ms and runs the sink in 2.5 ms
// blocks, so any hold-up of the output thread over a few milliseconds (a busy two-core machine, the
// server's own scheduling) empties it: the server plays silence, waits to refill, and the mix is
// late by that much from then on, until the drift control has read the piled-up input away at its
// fastest, seconds later. Three periods (30 ms), what the Windows back end keeps, ride those out.
#pragma once

#include <miniaudio.h>

// After ma_device_init and before ma_device_start of the output device. False when the back end
// keeps no such buffer of its own or refused; the mix runs either way.
bool widenOutputBuffer(ma_device& device);
