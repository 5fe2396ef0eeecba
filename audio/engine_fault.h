// Why the engine's last operation failed (refreshDevices, startMixing, startAutoAlign), for the
// views, the program's shell and the tools to say in the texts table's words.
#pragma once

#include "prepare_failure.h"
#include "sound_options.h"

#include <cstdint>

enum class EngineFaultKind : uint8_t {
    none,
    // refreshDevices
    audioOpenFailed,
    devicesNotListed,
    // startMixing, in the order its checks run
    alreadyMixing,
    noMics,
    noCableOutput,
    micGone,           // a request's mic isn't in the catalogue any more
    badSoundChoice,    // `sound` says which
    prepareFailed,     // `prepare` says why
    micOpenFailed,     // `micIndex`
    cableOpenFailed,
    micStartFailed,    // `micIndex`
    cableStartFailed,
    // startAutoAlign
    notMixing,
    tooFewMics,
    autoAlignRunning,
    outOfMemory,
};

struct EngineFault {
    EngineFaultKind kind = EngineFaultKind::none;
    int32_t micIndex = -1;  // the mic in request order, counted from 0
    SoundFault sound = SoundFault::none;
    PrepareFailure prepare = PrepareFailure::none;

    bool operator==(const EngineFault&) const = default;
};
