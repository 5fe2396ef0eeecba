// What the settings and mixing views show and what their clicks change, apart from drawing:
// previews, labels, the summary and delays lines, the diagnostics lines. Plain functions, no
// toolkit, so they are tested without a window. Main thread only.
#pragma once

#include "audio_engine.h"
#include "mix_selection.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// [SECTION] Settings view
// The picked mic's name; without a valid pick, "Pick a mic", or that the saved mic the row waits
// for isn't plugged in.
std::string micPreview(const InputRow& row, const std::vector<DeviceInfo>& captures);
// The picked output's name, or the platform's "Pick the ... output" when the index isn't valid.
std::string outputPreview(int32_t outputIndex, const std::vector<DeviceInfo>& outputs);
// "No boost" for 0, else "+N dB".
std::string boostLabel(int32_t boostDb);
// "N dBFS"; in the list (not the preview) the usual target, the default, carries " (usual)".
std::string targetLabel(int32_t targetDb, bool inList);
// Whether a row other than `row` has capture device `k` picked.
bool micTakenByOtherRow(const MixSelection& selection, size_t row, int32_t k);
// Choosing a mic, also the one already picked, resets the row's alignment: the offset it measured
// belonged to whatever was picked before. A saved mic the row waited for is let go.
void pickMic(InputRow& row, int32_t k);

// [SECTION] Mixing view
// "N mic(s) into" the output's name, or the platform's cable name when the index isn't valid.
std::string summaryLine(size_t micCount, const std::vector<DeviceInfo>& outputs, int32_t outputIndex);
// The name of row j's mic, or "Mic j+1" when the row or its pick is missing.
std::string meterLabel(size_t j, const std::vector<InputRow>& rows, const std::vector<DeviceInfo>& captures);
// A row shows the talking dot only among two or more mics, when it holds most of the share.
bool isTalking(size_t micCount, float share);
// "Delays: mic 2 +1.4 ms, mic 3 +3.0 ms" for the delays above 0, or "Not aligned".
std::string delaysLine(const std::vector<float>& delaysMs);
// The buffer it shows is what the mic holds beyond its alignment delay: the part that rides out
// the devices' timing, which the health line speaks of.
std::string micDiagnosticsLine(size_t j, const MicDiagnostics& diagnostics);
// The health line, naming the buffer's target in force.
std::string healthyLine(float targetMs);
// Which back end the mix runs on; on a graph its cycles' length and whether its thread is real-time.
std::string audioPathLine(const AudioPathDiagnostics& path);
// Why the cable is silent while the graph runs at another rate than the mix's.
std::string silentAtRateLine(uint32_t rate);
std::string mixDiagnosticsLine(const MixMeters& meters);
// The output's buffer in the sound server, which the mix keeps smaller once the machine has shown
// it can, and how often the output ran dry.
std::string outputDiagnosticsLine(const OutputDiagnostics& output);
// A successful run's delays into the rows' alignment, as far as both lists go.
void applyAlignmentDelays(MixSelection& selection, const std::vector<float>& delaysMs);

// [SECTION] Footer and About
// The host part of a web address: "https://example.org/x" gives "example.org".
std::string hostOfAddress(std::string_view address);
// The About window's line; without a site it ends "Free." with no host.
std::string aboutTagline(std::string_view host);
