// corvane-render: mixes recorded microphone tracks through the live signal path.
#include "audio_files.h"
#include "engine_texts.h"
#include "offline_render.h"
#include "pending_file.h"
#include "render_options.h"
#include "render_report.h"
#include "stop_signals.h"
#include "version.h"

#include "corvane_version.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <new>
#include <unistd.h>

namespace {

// run() returns this for a file it can't create and for a failed render too, not just for bad
// arguments; 1 is left for trouble opening the mix writer and finishing or committing the files.
constexpr int kBadUsage = 2;
constexpr int kOutOfMemory = 2;

// volatile sig_atomic_t is what the standard lets a signal handler assign, so the handler just
// stores the number, and shouldStop and run() look at it later.
volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal) { stopSignal = signal; }

int fail(const std::string& message, int code)
{
    std::fprintf(stderr, "corvane-render: %s\n", message.c_str());
    return code;
}

// Shells report a program stopped by signal n as 128 + n.
int stopped() { return fail(kRenderStopped, 128 + static_cast<int>(stopSignal)); }

void drawProgress(double seconds)
{
    // The carriage return redraws the same line: 3725 seconds show as 1:02:05.
    const auto whole = static_cast<long>(seconds);
    std::fprintf(stderr, "\rRendered %ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    std::fflush(stderr);
}

void printSummary(const RenderOptions& options, const RenderSummary& summary)
{
    if (!summary.autoAlignMessage.empty()) std::printf("%s\n", summary.autoAlignMessage.c_str());
    // mics, alignMs and options.inputs are walked by one index, so they must have the same order,
    // and the latter two at least as many entries.
    for (size_t i = 0; i < summary.mics.size(); ++i) {
        const RenderSummary::Mic& m = summary.mics[i];
        std::printf("Mic %zu (%s): ", i + 1, options.inputs[i].c_str());
        if (m.dominantBlocks > 0) {
            std::printf("share %.0f%% while talking, ", m.meanDominantShare * 100.0);
        } else {
            std::printf("never talked alone, ");
        }
        std::printf("balance %+.1f dB, delay %.2f ms, lost %llu, dropped %llu, underruns %llu (%.2f s silent), "
                    "buffer %.1f ms, drift %+.0f ppm\n",
                    double(m.balanceDb), double(summary.alignMs[i]), static_cast<unsigned long long>(m.lostFrames),
                    static_cast<unsigned long long>(m.droppedFrames), static_cast<unsigned long long>(m.underruns),
                    static_cast<double>(m.underrunSilenceFrames) / 48000.0, m.meanBufferMs, m.meanDriftPpm);
    }
    // Minus infinity, which LoudnessMeter::integratedLufs returns when no block counted, would
    // otherwise print as a bare "-inf".
    if (std::isfinite(summary.mixLoudnessLufs)) {
        std::printf("Mix: loudness %.1f LUFS, ", summary.mixLoudnessLufs);
    } else {
        std::printf("Mix: loudness not measurable (silent or under 0.4 s), ");
    }
    std::printf("leveller gain %+.1f dB, peak %.3f\n", double(summary.levellerGainDb), double(summary.mixPeak));
}

int run(const RenderOptions& options)
{
    // Both files exist as pending files from here on, so an unwritable folder or a device in the
    // way shows before the render and nothing half-written is ever left under their names.
    std::string error;
    PendingFile output;
    const int outputFd = output.create(options.output, error);
    if (outputFd < 0) return fail(error, kBadUsage);
    // Declared after output and so destroyed before it: on an early return the mix's file is
    // closed by the time PendingFile's destructor runs.
    MixWriter mixWriter;
    if (!mixWriter.open(outputFd, options.pcm16)) return fail("Can't write " + options.output + ".", 1);
    RenderReport report;
    if (!options.report.empty() && !report.open(options.report, options.inputs.size(), error)) {
        return fail(error, kBadUsage);
    }

    std::vector<TrackSource> tracks;
    // The empty openStream is what makes TrackReader::open read the file at the path.
    for (const std::string& path : options.inputs) tracks.push_back({path, {}});
    RenderCallbacks callbacks;
    callbacks.onMix = [&](const float* block, uint32_t frames, std::string& writeError) {
        if (mixWriter.write(block, frames)) return true;
        writeError = mixWriter.fullLength() ? "The mix is longer than a WAV file can hold; --pcm16 holds twice as much."
                                            : "Can't write " + options.output + ".";
        return false;
    };
    if (!options.report.empty()) callbacks.onBlock = [&](const BlockReport& block) { report.add(block); };
    callbacks.shouldStop = [] { return stopSignal != 0; };
    // Redirected output gets no progress, as the redrawn line makes sense only on a terminal.
    const bool watched = isatty(STDERR_FILENO) != 0;
    if (watched) callbacks.onProgress = drawProgress;

    RenderSummary summary;
    const bool rendered = renderMix(tracks, options.settings, callbacks, summary, error);
    if (watched) std::fputc('\n', stderr);
    // Asked before rendered, so a render cut short by a signal ends with 128 + n and not with the
    // code of a failed render.
    if (stopSignal != 0) return stopped();
    if (!rendered) return fail(error, error == engine_texts::kOutOfMemory ? kOutOfMemory : kBadUsage);
    // Both files are finished before either is committed, so a report that fails to finish leaves
    // the mix uncommitted as well.
    if (!report.finish(error)) return fail(error, 1);
    if (!mixWriter.finish()) return fail("Can't write " + options.output + ".", 1);
    // A signal that came during finishing still counts; past this point the files are committed.
    if (stopSignal != 0) return stopped();
    if (!output.commit(error) || !report.commit(error)) return fail(error, 1);
    printSummary(options, summary);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    catchStopSignals(onStopSignal);
    try {
        RenderOptions options;
        std::string error;
        if (!parseRenderOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
            std::fprintf(stderr, "corvane-render: %s\n\n%s", error.c_str(), kRenderUsage);
            return kBadUsage;
        }
        // Help wins when both are asked for. It goes to stdout as wanted output, while a parse
        // error puts the same usage text on stderr.
        if (options.help) {
            std::printf("corvane-render %s\n", CORVANE_VERSION);
            std::fputs(kRenderUsage, stdout);
            return 0;
        }
        if (options.version) {
            printVersion(stdout, "corvane-render");
            return 0;
        }
        return run(options);
    } catch (const std::bad_alloc&) {
        // Everything run() made is gone by now, temporaries included.
        return fail(engine_texts::kOutOfMemory, kOutOfMemory);
    }
}
