/*
 * Turns the enums and figures that the engine and Auto-Align leave behind into the sentences
 * people read. Faults go through engineFaultText, which hands a bad sound choice or a failed
 * preparation on to the two smaller lookups and adds the number of a mic that wouldn't open.
 * Auto-Align outcomes go through autoAlignText, which picks fixed words or one of two builders
 * that append the measured figures. Nothing is kept between calls, and the public functions give
 * an empty or null result for a value outside their cases.
 */
#include "engine_texts.h"

#include "platform_texts.h"

#include <cmath>
#include <cstdio>

namespace {

// Fixed notation; the program never changes LC_NUMERIC, so the decimal point is always '.'.
std::string fixed(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// The logarithm of zero is minus infinity, so levels at or below this print as -99.0 instead; an
// RMS of 0.1 gives -20.0.
constexpr double kSilentRms = 1e-9;

double dbfs(double rms) { return rms > kSilentRms ? 20.0 * std::log10(rms) : -99.0; }

// Position j in delaysMs belongs to mic j + 1. The plus sign is fixed text, not taken from the
// value's sign.
std::string alignedText(const AutoAlignOutcome& outcome)
{
    std::string words = "Aligned:";
    for (size_t j = 0; j < outcome.delaysMs.size(); ++j) {
        words += " mic " + std::to_string(j + 1) + " +" + fixed(outcome.delaysMs[j], 2) + " ms";
    }
    return words + " (peak " + fixed(outcome.worstPeak, 3) + ", margin " + fixed(outcome.worstMargin, 2) + "x)";
}

std::string noMatchText(const AutoAlignOutcome& outcome)
{
    std::string words;
    switch (outcome.result) {
    case AutoAlignResult::heardNothing: words = engine_texts::kAlignHeardNothing; break;
    case AutoAlignResult::tooQuiet: words = text(texts::kAutoAlignTooQuiet); break;
    // autoAlignText sends only three results here, so this branch means noMatch. micNumber is
    // printed as it comes, whereas engineFaultText adds 1 to micIndex.
    default:
        words = "Auto-Align couldn't match mic " + std::to_string(outcome.micNumber) +
               " to mic 1. Talk steadily, closer to both mics, and try again.";
        break;
    }
    const DelayEstimate& e = outcome.match;
    return words + " (peak " + fixed(e.peak, 3) + ", margin " + fixed(e.margin, 2) + "x, levels " +
           fixed(dbfs(e.referenceRms), 1) + "/" + fixed(dbfs(e.otherRms), 1) + " dBFS, " +
           std::to_string(e.windows) + " windows)";
}

}  // namespace

const char* soundFaultText(SoundFault fault)
{
    // With no default, a compiler that checks switches can point out a newly added enumerator; the
    // return after the switch catches a value outside the enum.
    switch (fault) {
    case SoundFault::none: return nullptr;
    case SoundFault::boost: return engine_texts::kBadBoost;
    case SoundFault::loudnessTarget: return engine_texts::kBadTarget;
    }
    return nullptr;
}

const char* prepareFailureText(PrepareFailure failure)
{
    switch (failure) {
    case PrepareFailure::none: return nullptr;
    case PrepareFailure::outOfMemory: return engine_texts::kOutOfMemory;
    case PrepareFailure::unexpectedFrameSize: return engine_texts::kUnexpectedFrameSize;
    case PrepareFailure::noiseRemovalFailed: return engine_texts::kNoiseRemovalFailed;
    }
    return nullptr;
}

std::string engineFaultText(const EngineFault& fault)
{
    // Both lookups return nullptr for their none value, and building a std::string from nullptr is
    // undefined, so a fault with no detail becomes an empty text.
    auto orEmpty = [](const char* words) { return std::string(words != nullptr ? words : ""); };
    switch (fault.kind) {
    case EngineFaultKind::none: return {};
    case EngineFaultKind::audioOpenFailed: return text(texts::kAudioOpenFailed);
    case EngineFaultKind::devicesNotListed: return text(texts::kDevicesNotListed);
    case EngineFaultKind::alreadyMixing: return engine_texts::kAlreadyMixing;
    case EngineFaultKind::noMics: return engine_texts::kPickAMic;
    case EngineFaultKind::noCableOutput: return text(texts::kPickCableOutput);
    case EngineFaultKind::micGone: return engine_texts::kMicGone;
    case EngineFaultKind::badSoundChoice: return orEmpty(soundFaultText(fault.sound));
    case EngineFaultKind::prepareFailed: return orEmpty(prepareFailureText(fault.prepare));
    // Indexes start at 0: micIndex 0 reads as "Mic 1 couldn't be opened."
    case EngineFaultKind::micOpenFailed:
        return engine_texts::kMicOpenFailedBefore + std::to_string(fault.micIndex + 1) +
               engine_texts::kMicOpenFailedAfter;
    case EngineFaultKind::cableOpenFailed: return text(texts::kCableOpenFailed);
    case EngineFaultKind::micStartFailed: return engine_texts::kMicStartFailed;
    case EngineFaultKind::cableStartFailed: return text(texts::kCableStartFailed);
    case EngineFaultKind::notMixing: return engine_texts::kStartMixingFirst;
    case EngineFaultKind::tooFewMics: return engine_texts::kNeedTwoMics;
    case EngineFaultKind::autoAlignRunning: return engine_texts::kAutoAlignRunning;
    case EngineFaultKind::outOfMemory: return engine_texts::kOutOfMemory;
    }
    return {};
}

std::string autoAlignText(const AutoAlignOutcome& outcome)
{
    switch (outcome.result) {
    case AutoAlignResult::none: return {};
    case AutoAlignResult::aligned: return alignedText(outcome);
    case AutoAlignResult::heardNothing:
    case AutoAlignResult::tooQuiet:
    case AutoAlignResult::noMatch: return noMatchText(outcome);
    case AutoAlignResult::droppedOut: return engine_texts::kAlignDroppedOut;
    case AutoAlignResult::micsChanged: return engine_texts::kAlignMicsChanged;
    case AutoAlignResult::didntFinish: return engine_texts::kAlignDidntFinish;
    case AutoAlignResult::outOfMemory: return engine_texts::kOutOfMemory;
    }
    return {};
}
