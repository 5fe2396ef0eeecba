/*
 * Turns picks, device lists and diagnostics into the strings the views show, and makes the small
 * edits to the rows that go with them. A device index may be negative or past the end, so a
 * device's name is read only after validIndex has passed, with a fixed text as the fallback. Most
 * numbers go through one printf-style helper with a fixed buffer, while device and back-end names
 * are joined as std::string and keep their full length. Nothing is remembered between calls: a
 * change goes only to the row or selection passed in.
 */
#include "view_logic.h"

#include "platform_texts.h"
#include "ui_texts.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace {
// An empty list has no valid index, since nothing is below size 0. The cast runs only on a value
// already known not to be negative.
bool validIndex(int32_t index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

// The attribute has the compiler check a call's arguments against its format wherever it can see
// that format.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...)
{
    // vsnprintf keeps at most 255 characters and the closing null, so a longer line is cut short
    // and can't run past the buffer.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}
}  // namespace

// [SECTION] Settings view

std::string micPreview(const InputRow& row, const std::vector<DeviceInfo>& captures)
{
    if (validIndex(row.deviceIndex, captures.size())) return captures[row.deviceIndex].name;
    return row.unpluggedId.empty() ? ui_texts::kPickAMic : ui_texts::kSavedMicUnplugged;
}

std::string outputPreview(int32_t outputIndex, const std::vector<DeviceInfo>& outputs)
{
    if (!validIndex(outputIndex, outputs.size())) return text(texts::kPickCableOutputLabel);
    return outputs[outputIndex].name;
}

std::string boostLabel(int32_t boostDb)
{
    if (boostDb == 0) return ui_texts::kNoBoost;
    return formatted(ui_texts::kBoostFormat, boostDb);
}

std::string targetLabel(int32_t targetDb, bool inList)
{
    // The usual value is read from a default-constructed SoundOptions, so changing the default
    // there moves the mark with it.
    if (inList && targetDb == SoundOptions{}.loudnessTargetDb) return formatted(ui_texts::kTargetUsualFormat, targetDb);
    return formatted(ui_texts::kTargetFormat, targetDb);
}

bool micTakenByOtherRow(const MixSelection& selection, size_t row, int32_t k)
{
    for (size_t i = 0; i < selection.rows.size(); ++i) {
        // The row's own pick is left out, or its current mic would count as taken. The indices are
        // compared as they are: a k of -1 would match another row that holds -1.
        if (i != row && selection.rows[i].deviceIndex == k) return true;
    }
    return false;
}

void pickMic(InputRow& row, int32_t k)
{
    row.deviceIndex = k;
    row.options.alignMs = 0.0f;
    row.unpluggedId.clear();
}

// [SECTION] Mixing view

std::string summaryLine(size_t micCount, const std::vector<DeviceInfo>& outputs, int32_t outputIndex)
{
    const std::string output =
        validIndex(outputIndex, outputs.size()) ? outputs[outputIndex].name : text(texts::kCableSummaryFallback);
    // Only 1 takes the singular; 0 and 2 both take the plural. Nothing is put between the parts,
    // so any spaces have to come from the texts themselves.
    return std::to_string(micCount) + (micCount == 1 ? ui_texts::kMicInto : ui_texts::kMicsInto) + output;
}

std::string meterLabel(size_t j, const std::vector<InputRow>& rows, const std::vector<DeviceInfo>& captures)
{
    // The bound on j is tested first, since rows[j] may only be read once the row is known to
    // exist.
    if (j < rows.size() && validIndex(rows[j].deviceIndex, captures.size())) return captures[rows[j].deviceIndex].name;
    return ui_texts::kMicNumbered + std::to_string(j + 1);
}

// The comparison is strict, so two mics at exactly 0.5 each both stay without the dot.
bool isTalking(size_t micCount, float share) { return micCount >= 2 && share > 0.5f; }

std::string delaysLine(const std::vector<float>& delaysMs)
{
    std::string list;
    for (size_t j = 0; j < delaysMs.size(); ++j) {
        // Written as a negation so that a NaN is skipped along with 0 and negative delays.
        if (!(delaysMs[j] > 0.0f)) continue;
        // Skipped mics still count in the numbering: {0, 2.5, 0, 4} gives "mic 2 +2.5 ms, mic 4
        // +4.0 ms". The comma depends on the list, not on j, because the first mics may have been
        // skipped.
        list += formatted("%smic %d +%.1f ms", list.empty() ? "" : ", ", static_cast<int>(j + 1),
                          static_cast<double>(delaysMs[j]));
    }
    if (list.empty()) return ui_texts::kNotAligned;
    return ui_texts::kDelaysPrefix + list;
}

std::string micDiagnosticsLine(size_t j, const MicDiagnostics& d)
{
    // The share is a fraction, so 0.25 shows as 25%. With bufferMs 32 and alignMs 12 the buffer
    // reads 20.0, the figure to hold against the target beside it. PRIu64 supplies the right
    // length for 64-bit counts, which differs between platforms.
    return formatted("Mic %d: share %.0f%%, balance %+.1f dB, buffer %.1f ms (target %.1f), drift %+.0f ppm, lost %" PRIu64
                     ", dropped %" PRIu64,
                     static_cast<int>(j + 1), static_cast<double>(d.share) * 100.0, static_cast<double>(d.balanceDb),
                     static_cast<double>(d.bufferMs - d.alignMs), static_cast<double>(d.targetMs),
                     static_cast<double>(d.driftPpm), d.lostFrames, d.droppedFrames);
}

std::string healthyLine(float targetMs)
{
    return ui_texts::kHealthyBefore + formatted("%.0f", static_cast<double>(targetMs)) + ui_texts::kHealthyAfter;
}

std::string audioPathLine(const AudioPathDiagnostics& path)
{
    std::string line = ui_texts::kAudioPrefix + path.backendName;
    if (path.cycleFrames == 0) return line;
    // Frames become time at the rate the cycles really run at: 1024 frames with an offRate of
    // 44100 last 23.2 ms. An offRate of 0 means the mix's own rate, and must not reach the
    // division.
    line += ui_texts::kCyclesOf + formatted("%u frames (%.1f ms)", static_cast<unsigned>(path.cycleFrames),
                                            static_cast<double>(path.cycleFrames) * 1000.0 /
                                                (path.offRate != 0 ? path.offRate : kSampleRate));
    // The note on the other rate takes the place of the real-time note; the line never carries
    // both.
    if (path.offRate != 0) return line + ui_texts::kOffRateBefore + formatted("%u", path.offRate) + ui_texts::kOffRateAfter;
    return line + (path.realtime ? ui_texts::kRealtime : ui_texts::kNotRealtime);
}

std::string silentAtRateLine(uint32_t rate)
{
    return ui_texts::kSilentAtRateBefore + formatted("%u", rate) + ui_texts::kSilentAtRateAfter;
}


std::string mixDiagnosticsLine(const MixMeters& meters)
{
    return formatted("Mix: loudness %+.1f dB", static_cast<double>(meters.loudnessDb));
}

std::string outputDiagnosticsLine(const OutputDiagnostics& output)
{
    return formatted("Output: buffer %.0f ms, underruns %" PRIu64, static_cast<double>(output.bufferMs),
                     output.underruns);
}

void applyAlignmentDelays(MixSelection& selection, const std::vector<float>& delaysMs)
{
    // Delays are matched to rows by position, so they must come in row order. Rows beyond the last
    // delay keep the alignment they had.
    for (size_t i = 0; i < selection.rows.size() && i < delaysMs.size(); ++i) {
        selection.rows[i].options.alignMs = delaysMs[i];
    }
}

// [SECTION] Footer and About

std::string hostOfAddress(std::string_view address)
{
    // The scheme has to go first: the search for the path would otherwise stop at its slashes and
    // leave "https:".
    if (const size_t scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
    // A query or fragment can follow the host without a slash, so each of the three marks ends it.
    // A port stays in the result.
    if (const size_t path = address.find_first_of("/?#"); path != std::string_view::npos) address = address.substr(0, path);
    return std::string(address);
}

std::string aboutTagline(std::string_view host)
{
    if (host.empty()) return "Several microphones as one. Free.";
    return ui_texts::kTagline + std::string(host) + ".";
}
