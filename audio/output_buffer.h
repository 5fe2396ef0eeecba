// The output stream's buffer in the sound server. miniaudio asks PulseAudio for one period as the
// playback stream's whole target latency; PulseAudio makes that 7.5 ms and runs the sink in 2.5 ms
// blocks, so any hold-up of the output thread over a few milliseconds empties it: the server plays
// silence, waits to refill, and the mix plays that much later. And a busy or virtual machine stops
// every thread, real-time ones included, for 10 to 40 ms now and then (measured on a two-core
// virtual machine); the server then catches up at once and takes that much from the stream. Of the
// target, PulseAudio keeps part in the sink (15 ms of 50) and the rest queued for the stream, less
// up to a period not yet asked for. Three periods (30 ms, what the Windows back end keeps) leave 15
// to 25 ms queued, which most of those stalls empty; five leave 25 to 35 ms. How many the mix keeps
// is output_buffer_size.h's choice.
#pragma once

#include <miniaudio.h>

#include <atomic>
#include <cstdint>

// After ma_device_init and before ma_device_start of the output device: `periods` of the mix's 480
// frames. False when the back end keeps no such buffer of its own or refused; the mix runs either way.
bool setOutputBuffer(ma_device& device, uint32_t periods);

// The same while the output plays, called on its own thread: the server answers later (PulseAudio
// and PipeWire's pulse service then ask for less until the queue is down to it, or for the more at
// once), and the output's requests move by what its buffer lost or gained.
void askOutputBuffer(ma_device& device, uint32_t periods);

// A mic's record stream: PulseAudio drops what doesn't fit its queue, and miniaudio makes that
// three periods. After a stall the server hands over the stalled time at once, so a stall over
// 30 ms lost the rest of it, and the mic's place moved. Same call order as above.
bool widenCaptureBuffer(ma_device& device);

// The server's notices of the output's underruns (it played silence and plays what follows that
// much later), stamped on the monotonic clock in `lastLossNs` on the output's own thread. Where
// they're told, a small move of the output's requests without one is the server re-timing them
// (PipeWire does, by a graph cycle), not time the output lost (playback_path.h). Same call order as
// above; false where the back end tells none.
bool watchOutputUnderruns(ma_device& device, std::atomic<int64_t>& lastLossNs);
