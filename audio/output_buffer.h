// The output stream's buffer in the sound server. miniaudio asks PulseAudio for one period as the
// playback stream's whole target latency; PulseAudio makes that 7.5 ms and runs the sink in 2.5 ms
// blocks, so any hold-up of the output thread over a few milliseconds empties it. Of the target,
// PulseAudio keeps part in the sink and the rest queued for the stream, less up to a period not
// yet asked for: three periods (30 ms, what the Windows back end keeps) leave 15 to 25 ms queued,
// five 25 to 35 ms. A busy or virtual machine stops every thread, real-time ones included, for 10
// to 40 ms now and then (measured on a two-core virtual machine), and the server then catches up
// at once and takes that much from the stream. So the output starts with three periods and grows
// to five once it really ran dry, as a sound server's own loopback does: 20 ms more latency only
// where the machine needs it.
#pragma once

#include <miniaudio.h>

#include <cstdint>

inline constexpr uint32_t kStartOutputPeriods = 3;
inline constexpr uint32_t kMostOutputPeriods = 5;

// While the output device is stopped (after ma_device_init, or after ma_device_stop): its buffer
// becomes `periods` of the mix's 480 frames. False when the back end keeps no such buffer of its
// own or refused; the mix runs either way.
bool setOutputBuffer(ma_device& device, uint32_t periods);

// A mic's record stream: PulseAudio drops what doesn't fit its queue, and miniaudio makes that
// three periods. After a stall the server hands over the stalled time at once, so a stall over
// 30 ms lost the rest of it, and the mic's place moved. Same call order as above.
bool widenCaptureBuffer(ma_device& device);
