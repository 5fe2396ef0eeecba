// One picked microphone of a live mix. Its capture callback writes `ring`; the playback callback
// reads it and owns every other signal-path field. Allocated on the main thread before its device
// opens and never moved while the mix runs (the capture device's user data points at it).
// Grouped by the thread that writes them: the capture callback (`capture`), the playback callback
// (`playback`), what both publish for the main thread (`published`), and Auto-Align's recording.
#pragma once

#include "audio_format.h"
#include "denoiser.h"
#include "sound_options.h"
#include "stream_clock.h"

#include <miniaudio.h>  // ma_pcm_rb, the ring from the capture thread to the playback thread

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

struct SampleRing;  // record_tap.h

inline constexpr uint32_t kRingFrames = 7680;        // 160 ms
inline constexpr uint32_t kRingTargetFrames = 1440;  // 30 ms
inline constexpr auto kMaxAlignDelayFrames =
    static_cast<uint32_t>(kMaxAlignMs * static_cast<float>(kSampleRate) / 1000.0f);  // 1440
inline constexpr uint32_t kPullBufferFrames = 496;
inline constexpr size_t kDeliveriesForTypical = 15;
// The read position a mic starts from: three samples come in before its first output, which lands
// on the first of them with the two the interpolator looks ahead to behind it.
inline constexpr double kStartReadPhase = 3.0;

// Written by the mic's capture callback. The mic's deliveries are written inside an odd
// `deliverySequence` so the playback callback reads the ring and these as one (updateFillLevel).
// The time (monotonic, 0 offline) also tells the device-loss watchdog when the mic last spoke.
struct MicCapture {
    std::atomic<uint32_t> deliverySequence{0};
    std::atomic<int64_t> lastDeliveryNs{0};
    std::atomic<uint64_t> deliveredFrames{0};  // every frame the mic recorded, those dropped too
    std::atomic<float> typicalDeliveryFrames{0.0f};  // the median size of the mic's last deliveries
    // Capture thread only: the delivery being received so far, and the sizes of the last ones.
    uint32_t currentDeliveryFrames = 0;
    std::array<uint32_t, kDeliveriesForTypical> recentDeliveryFrames{};
    uint32_t deliveriesSeen = 0;
};

// The mic's signal path: the playback callback's alone once the mix runs.
struct MicPlayback {
    bool primed = false;
    std::array<float, 4> history{};  // h0..h3, h3 newest
    double readPhase = kStartReadPhase;  // fractional read position, counted from h1
    float fillAverage = static_cast<float>(kRingTargetFrames);
    float rateRatio = 1.0f;  // input frames consumed per output frame
    float heldTo = static_cast<float>(kRingTargetFrames);  // where the fill is held now, on its way to the target
    float learnedRate = 0.0f;  // the clocks' difference as learned so far (rate correction)
    // Frames the mix read past the mic's data (it came late); the late data skips as many, so the
    // mic keeps its place in the mix's timeline.
    uint32_t owedFrames = 0;
    // Frames of silence to play before the mic's data: its stream lost that much time, or the
    // output jumped ahead, and the mic keeps its place all the same.
    uint32_t heldBackFrames = 0;
    float owingBlocks = 0.0f;  // how often it owed lately
    // Half a typical delivery, as it was when the mic primed: the ring is held that much below the
    // fill, so its lowest point leaves room for the server's pieces. Fixed until the mic primes
    // again: the mic's place in the timeline must not follow a short delivery or two.
    float deliveryAllowance = 0.0f;
    StreamClock micClock;  // where the mic's recording stands, from its deliveries
    uint32_t graphAlignFrames = 0;  // on a graph: the alignment delay the mic's place holds now
    bool graphPortHeard = false;    // on a graph: its port has brought a buffer since the node connected
    // When its clock last moved (the block's time) and by how much, for followGraphMove.
    int64_t lastMoveNs = 0;
    double lastMoveFrames = 0.0;
    std::array<float, 2> dcState{};  // x1, y1
    std::vector<float> pullBuffer;
    std::vector<float> block;
    uint32_t blockLength = 0;
    float voiceProbability = 0.0f;
    float levelAverage = 0.0f;
    float peakHold = 0.0f;
    Denoiser denoiser;
    SampleRing* recordRing = nullptr;  // where the mic's track goes during this call, while recording
};

// Published for the status queries (relaxed): written on the audio threads, read on the main thread
// for the meters and Diagnostics.
struct MicPublished {
    std::atomic<uint64_t> lostFrames{0};
    // The capture callback's frames the ring had no room for, and the playback callback's frames
    // skipped to keep the mic's place.
    std::atomic<uint64_t> droppedFrames{0};
    std::atomic<uint64_t> underruns{0};  // returns to priming after the mic had been primed
    std::atomic<float> bufferMs{0.0f};
    std::atomic<float> driftPpm{0.0f};
    std::atomic<float> level{0.0f};
    std::atomic<float> peak{0.0f};
    std::atomic<float> share{0.0f};
    std::atomic<float> balanceDb{0.0f};
};

// Auto-Align's recording of the mic: sized on the main thread, written by the playback callback
// while the run records, read on the main thread once it is Recorded (LiveMix::autoAlign.state).
struct MicAutoAlign {
    std::vector<float> recording;
};

struct InputChannel {
    // Set on the main thread before the devices start.
    float boostGain = 1.0f;
    ma_pcm_rb ring{};
    bool ringInitialised = false;
    std::vector<float> ringStorage;
    std::atomic<uint32_t> alignDelaySamples{0};  // written on the main thread, read by playback

    MicCapture capture;
    MicPlayback playback;
    MicPublished published;
    MicAutoAlign autoAlign;
};
