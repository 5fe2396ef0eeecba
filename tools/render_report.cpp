/*
 * Writes one record per output block straight to a temporary file and keeps none of them in
 * memory. The order of calls is open, add for each block, finish, then commit; without open, the
 * other three do nothing and finish and commit report success. The format chosen in open steers
 * the header, the records and the ending.
 */
#include "render_report.h"

#include <cmath>
#include <unistd.h>

// No loudness yet (silence, or under 0.4 s of mix) has no number.
static std::string loudnessText(double lufs, const char* none)
{
    // Printed as a number, silence would read "-inf", which JSON doesn't allow; the JSON caller
    // passes "null" and the CSV caller an empty field.
    if (!std::isfinite(lufs)) return none;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", lufs);
    return text;
}

// Closes a report that was never finished. This body runs before the member pending is destroyed,
// so the file is closed by the time its temporary is removed.
RenderReport::~RenderReport()
{
    if (file != nullptr) std::fclose(file);
}

bool RenderReport::open(const std::string& path, size_t micCount, std::string& error)
{
    // The match is case-sensitive: "mix.JSON" gives CSV.
    json = path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0;
    const int fd = pending.create(path, error);
    if (fd < 0) return false;
    // Stays true after finish has cleared file, which is how commit knows there is a temporary
    // file to rename.
    isOpen = true;
    file = fdopen(fd, "w");
    if (file == nullptr) {
        // A failed fdopen doesn't take over the descriptor, so it must be closed here.
        close(fd);
        error = "Can't write " + path + ".";
        return false;
    }
    if (json) {
        std::fputs("[\n", file);
        return true;
    }
    std::fputs("block", file);
    // Mics count from 1 in the column names, so mics[0] fills mic1_share and its neighbours. The
    // ten names must keep the order of the ten values in add, and micCount must equal the size of
    // each block's mics.
    for (size_t i = 1; i <= micCount; ++i) {
        std::fprintf(file,
                     ",mic%zu_share,mic%zu_gain,mic%zu_balance_db,mic%zu_voice,mic%zu_buffer_ms,mic%zu_drift_ppm,"
                     "mic%zu_lost,mic%zu_dropped,mic%zu_underruns,mic%zu_underrun_silence",
                     i, i, i, i, i, i, i, i, i, i);
    }
    std::fputs(",leveller_gain_db,mix_loudness_lufs,mix_level,mix_peak\n", file);
    return true;
}

void RenderReport::add(const BlockReport& block)
{
    if (file == nullptr) return;
    if (json) {
        // The comma goes before every record but the first, so the array never ends in a stray
        // one.
        std::fprintf(file, "%s{\"block\": %llu, \"mics\": [", first ? "" : ",\n",
                     static_cast<unsigned long long>(block.block));
        for (size_t i = 0; i < block.mics.size(); ++i) {
            const BlockReport::Mic& m = block.mics[i];
            std::fprintf(file,
                         "%s{\"share\": %.6g, \"gain\": %.6g, \"balance_db\": %.6g, \"voice\": %.6g, "
                         "\"buffer_ms\": %.6g, \"drift_ppm\": %.6g, \"lost\": %llu, \"dropped\": %llu, "
                         "\"underruns\": %llu, \"underrun_silence\": %llu}",
                         i == 0 ? "" : ", ", double(m.share), double(m.gain), double(m.balanceDb),
                         double(m.voiceProbability), double(m.bufferMs), double(m.driftPpm),
                         static_cast<unsigned long long>(m.lostFrames), static_cast<unsigned long long>(m.droppedFrames),
                         static_cast<unsigned long long>(m.underruns),
                         static_cast<unsigned long long>(m.underrunSilenceFrames));
        }
        std::fprintf(file, "], \"leveller_gain_db\": %.6g, \"mix_loudness_lufs\": %s, \"mix_level\": %.6g, "
                     "\"mix_peak\": %.6g}",
                     double(block.levellerGainDb), loudnessText(block.mixLoudnessLufs, "null").c_str(),
                     double(block.mixLevel), double(block.mixPeak));
        first = false;
        return;
    }
    std::fprintf(file, "%llu", static_cast<unsigned long long>(block.block));
    for (const BlockReport::Mic& m : block.mics) {
        std::fprintf(file, ",%.6g,%.6g,%.6g,%.6g,%.6g,%.6g,%llu,%llu,%llu,%llu", double(m.share), double(m.gain),
                     double(m.balanceDb), double(m.voiceProbability), double(m.bufferMs), double(m.driftPpm),
                     static_cast<unsigned long long>(m.lostFrames), static_cast<unsigned long long>(m.droppedFrames),
                     static_cast<unsigned long long>(m.underruns),
                     static_cast<unsigned long long>(m.underrunSilenceFrames));
    }
    std::fprintf(file, ",%.6g,%s,%.6g,%.6g\n", double(block.levellerGainDb),
                 loudnessText(block.mixLoudnessLufs, "").c_str(), double(block.mixLevel), double(block.mixPeak));
}

bool RenderReport::finish(std::string& error)
{
    if (file == nullptr) return true;
    if (json) std::fputs("\n]\n", file);
    const bool written = std::ferror(file) == 0;
    // Closing flushes what is still buffered, so a full disk may show only here. It is a separate
    // step so that the file gets closed even after an earlier write error.
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    if (!written || !closed) {
        error = "Can't write the report.";
        return false;
    }
    return true;
}

// Call it only after finish has returned true: it doesn't check that itself, and before finish
// part of the report may still be in the buffer.
bool RenderReport::commit(std::string& error) { return !isOpen || pending.commit(error); }
