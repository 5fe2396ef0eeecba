// corvane-render: mixes recorded microphone tracks through the live signal path.
#include "audio_files.h"
#include "audio_format.h"
#include "offline_render.h"
#include "pending_file.h"
#include "render_options.h"
#include "render_report.h"

#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kBadUsage = 2;

int fail(const std::string& message, int code)
{
    std::fprintf(stderr, "corvane-render: %s\n", message.c_str());
    return code;
}

void drawProgress(double fraction)
{
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(fraction * kWidth);
    std::fprintf(stderr, "\r[%-*.*s] %3d%%", kWidth, filled, "########################################",
                 static_cast<int>(fraction * 100.0));
    if (fraction >= 1.0) std::fputc('\n', stderr);
    std::fflush(stderr);
}

void printSummary(const RenderOptions& options, const RenderSummary& summary)
{
    if (!summary.autoAlignMessage.empty()) std::printf("%s\n", summary.autoAlignMessage.c_str());
    for (size_t i = 0; i < summary.mics.size(); ++i) {
        const RenderSummary::Mic& m = summary.mics[i];
        std::printf("Mic %zu (%s): ", i + 1, options.inputs[i].c_str());
        if (m.dominantBlocks > 0) {
            std::printf("share %.0f%% while talking, ", m.meanDominantShare * 100.0);
        } else {
            std::printf("never talked alone, ");
        }
        std::printf("balance %+.1f dB, delay %.2f ms, lost %llu, dropped %llu, buffer %.1f ms, drift %+.0f ppm\n",
                    double(m.balanceDb), double(summary.alignMs[i]), static_cast<unsigned long long>(m.lostFrames),
                    static_cast<unsigned long long>(m.droppedFrames), m.meanBufferMs, m.meanDriftPpm);
    }
    std::printf("Mix: loudness %+.1f dB, peak %.3f\n", double(summary.levellerGainDb), double(summary.mixPeak));
}

}  // namespace

int main(int argc, char** argv)
{
    RenderOptions options;
    std::string error;
    if (!parseRenderOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "corvane-render: %s\n\n%s", error.c_str(), kRenderUsage);
        return kBadUsage;
    }
    if (options.help) {
        std::fputs(kRenderUsage, stdout);
        return 0;
    }

    // Both files exist as temporaries from here on, so an unwritable folder shows before the render
    // and nothing half-written is ever left under their names.
    PendingFile output;
    const int outputFd = output.create(options.output, error);
    if (outputFd < 0) return fail(error, kBadUsage);
    close(outputFd);

    std::vector<std::vector<float>> tracks(options.inputs.size());
    size_t longest = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (!readAudioFile(options.inputs[i], tracks[i], error)) return fail(error, kBadUsage);
        longest = std::max(longest, tracks[i].size());
    }

    RenderReport report;
    if (!options.report.empty() && !report.open(options.report, tracks.size(), error)) return fail(error, kBadUsage);
    RenderCallbacks callbacks;
    if (!options.report.empty()) callbacks.onBlock = [&](const BlockReport& block) { report.add(block); };
    // A bar only for a person watching a render that takes a while.
    if (isatty(STDERR_FILENO) && longest > 60 * kSampleRate) callbacks.onProgress = drawProgress;

    std::vector<float> mix;
    RenderSummary summary;
    if (!renderMix(tracks, options.settings, callbacks, mix, summary, error)) return fail(error, kBadUsage);
    if (!report.finish(error)) return fail(error, 1);
    if (!writeWavFile(output.temporaryPath(), mix, options.pcm16) || !output.commit(error)) {
        return fail("Can't write " + options.output + ".", 1);
    }
    printSummary(options, summary);
    return 0;
}
