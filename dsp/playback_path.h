// Runs on the output device's thread; never allocates, locks or waits.
#pragma once

#include "fill_level.h"
#include "live_mix.h"

#include <cstdint>

// The body of the playback callback: keeps every ring at its target fill, reads and cleans each
// primed mic, mixes, levels, limits and clamps into output[0..frameCount), and publishes the meters.
// Runs with flush-to-zero and denormals-are-zero set, and restores the caller's mode on return.
void renderPlayback(LiveMix& mix, float* output, uint32_t frameCount, const BlockTiming& timing = {});

// The playback callback for the sound server's requests of any size: renders whole blocks with
// renderPlayback and hands them out, holding a block's remainder for the next request. Cut into
// blocks by miniaudio instead, requests a few frames over a block (481 to 485 here) leave a
// remainder that grows until a whole extra block comes out; unseen, the mics' buffers would read a
// sawtooth of up to a block and the fill control would chase it at +-1000 ppm. Each request tells
// the output's clock where the output stands, and each block's place against it goes to the fill
// control. After each request it decides the output's buffer in the server (nextOutputPeriods),
// which the device's callback then asks the server for.
void servePlayback(LiveMix& mix, float* output, uint32_t frameCount, int64_t nowNs);

// Whether the output's clock that moved by `moved` frames at nowNs was only re-timed: where the
// server tells the output's underruns (`told`), a move of up to a graph cycle with no underrun (nor
// a resize of the output's buffer: lastLossNs is the later of the two) in the second before.
// PipeWire's pulse service now and then asks for the output's data a cycle later for good while
// what is played stays where it was: made up for, that cycle moved every mic and the cable's delay.
// Larger moves are a stall's lost time whether told or not. (A mic's moves are made up for always:
// kept as offsets on PipeWire, Auto-Align measured 88 frames for 240 in a run.)
bool isRetiming(double moved, bool told, int64_t lastLossNs, int64_t nowNs);

// A re-timing of the output that every primed mic's clock follows within half a second, the same
// way, was the whole graph pausing (PipeWire reads one pause as moves of the output first, of the
// mics a few hundred milliseconds later, each a few graph cycles): each mic makes up for its own
// move, so the output's is made up for like theirs, not kept as an offset, or the cable's delay
// steps by the mics' move. Called before each request's blocks.
void followGraphMove(LiveMix& mix, int64_t nowNs);

// renderPlayback's stages once every mic's fill level is known: each block read, mixed and cleaned,
// then the whole levelled, limited and clamped into output[0..frameCount), which comes zeroed. On a
// graph (graph_cycle.h), where no fill is steered, it is the whole path. The caller sets
// flush-to-zero.
void renderMixedBlocks(LiveMix& mix, float* output, uint32_t frameCount);

// renderPlayback's stage once the mics are mixed: the noise removal of the whole mix, where it is on.
// Exposed for tests and benchmarks, as are the others (fill_level.h, mic_stage.h, meters.h).
void runMixNoisePass(LiveMix& mix, float* output, uint32_t frameCount);
