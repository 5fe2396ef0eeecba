/*
 * Turns the command line into a RenderOptions in one pass over the arguments, then checks what can
 * only be judged once all of them are known. Simple options write straight into the result, while
 * the per-mic lists are gathered apart and become one settings entry per track at the end, because
 * tracks may be named after the options that describe them. The number and list parsers only
 * return false and leave the wording of the error to their callers. The disk is consulted only to
 * tell whether two paths name one file.
 */
#include "render_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

// The hours follow from a WAV's 32-bit sizes, about 4.29 billion bytes: 48000 samples a second at
// 4 bytes fill that in some 6.2 hours, at 2 bytes in 12.4.
const char kRenderUsage[] =
    "Usage: corvane-render [options] MIC1 [MIC2 ...] -o MIX.wav\n"
    "\n"
    "Mixes recorded microphone tracks (WAV, FLAC or MP3; one file per mic) the way Corvane mixes live\n"
    "microphones, with the program's own defaults for whatever no option changes, and writes the mono\n"
    "48 kHz mix as WAV. Tracks are read and the mix and report are written as the render goes, so\n"
    "memory stays flat however long the recording is (about 6 MB for three mics, for a minute or for\n"
    "hours).\n"
    "A WAV holds at most about 6 hours of float mix, or 12 hours with --pcm16.\n"
    "\n"
    "  -o, --output FILE       the mix (32-bit float WAV unless --pcm16)\n"
    "  --pcm16                 write 16-bit PCM instead of 32-bit float\n"
    "  --boost DB,DB,...       each mic's boost: 0, 5, 10, 15, 20, 25 or 30 (default 0)\n"
    "  --align MS,MS,...       each mic's alignment delay in ms, 0 to 30 (default 0)\n"
    "  --auto-align            measure the delays with Auto-Align on the first 6 s, then render with them\n"
    "  --drift PPM,PPM,...     each mic's clock offset in parts per million (default 0)\n"
    "  --no-noise-removal      don't remove background noise from each mic\n"
    "  --no-mix-noise-removal  don't make the extra noise pass on the mix\n"
    "  --no-balance            don't balance quiet and loud talkers\n"
    "  --no-even-loudness      don't level the mix's loudness\n"
    "  --target DB             loudness target: -14, -16, -18 or -20 (default -16)\n"
    "  --report FILE           per-block figures, as CSV (or JSON when FILE ends in .json)\n"
    "  --version               the version and the noise removal's processor path\n"
    "  -h, --help              this text\n";

// Accepts text only when strtod consumes all of it, so "5dB" fails. errno is cleared first because
// strtod sets it on a range error but never resets it, and isfinite turns away "inf" and "nan",
// which strtod reads without complaint.
static bool parseNumber(const std::string& text, double& value)
{
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

// Needs a number in every place: "5,,10" and "5," fail because an empty piece is no number. On
// failure `values` keeps the numbers read so far.
static bool parseList(const std::string& text, std::vector<double>& values)
{
    values.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        double value = 0.0;
        if (!parseNumber(text.substr(start, comma - start), value)) return false;
        values.push_back(value);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

std::string listInWords(std::span<const int32_t> values)
{
    std::string words;
    for (size_t i = 0; i < values.size(); ++i) {
        // " or " goes before the last value and a comma before the others: 0, 5, 10 gives "0, 5 or
        // 10", and a single value stands alone.
        if (i > 0) words += i + 1 < values.size() ? ", " : " or ";
        words += std::to_string(values[i]);
    }
    return words;
}

// "30" for 30.0: the shortest form that reads back as the value.
static std::string numberInWords(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

static bool isWhole(double value) { return value == std::floor(value) && std::fabs(value) < 1e6; }

// Options that take a value: false with a message when it is missing or malformed.
static bool takeValue(const std::vector<std::string>& args, size_t& i, std::string& value, std::string& error)
{
    if (i + 1 >= args.size()) {
        error = args[i] + " needs a value.";
        return false;
    }
    // Moving the caller's index makes its loop pass over the value. The value may start with a
    // dash, as the -16 of --target must, so "-o --pcm16" names a file called --pcm16.
    value = args[++i];
    return true;
}

// The per-mic lists as the command line gives them, one value per track from the first; the last
// of a repeated option counts.
struct MicLists {
    std::vector<double> boostsDb;
    std::vector<double> alignMs;
    std::vector<double> driftPpm;
};

// Parses into a local list and stores it only after the checks here pass, so a refused value
// leaves `lists` as it was.
static bool applyList(const std::string& option, const std::string& value, MicLists& lists, std::string& error)
{
    std::vector<double> values;
    if (!parseList(value, values)) {
        error = option + " takes numbers separated by commas, not \"" + value + "\".";
        return false;
    }
    if (option == "--boost") {
        for (double v : values) {
            if (!isWhole(v)) {
                error = "--boost takes whole decibels: " + listInWords(kBoostsDb) + ".";
                return false;
            }
        }
        lists.boostsDb = values;
    } else if (option == "--align") {
        for (double v : values) {
            if (!isAllowedAlignMs(v)) {
                error = "--align takes delays from 0 to " + numberInWords(static_cast<double>(kMaxAlignMs)) +
                        " ms, not \"" + value + "\".";
                return false;
            }
        }
        lists.alignMs = values;
    } else {
        // Drift is range-checked only at the end of parseRenderOptions, so of a repeated --drift
        // just the last list has to be in range, while a bad --align fails at once.
        lists.driftPpm = values;
    }
    return true;
}

// One entry per track, with the defaults where a list ends early.
static std::vector<RenderSettings::Mic> micsFrom(const MicLists& lists, size_t trackCount)
{
    std::vector<RenderSettings::Mic> mics(trackCount);
    for (size_t i = 0; i < trackCount; ++i) {
        // With two tracks and a boost list of just 5, the first mic gets 5 and the second keeps
        // its default.
        if (i < lists.boostsDb.size()) mics[i].options.boostDb = static_cast<int32_t>(lists.boostsDb[i]);
        if (i < lists.alignMs.size()) mics[i].options.alignMs = static_cast<float>(lists.alignMs[i]);
        if (i < lists.driftPpm.size()) mics[i].driftPpm = lists.driftPpm[i];
    }
    return mics;
}

// Writing the mix or the report over an input, or the mix over the report, would lose one of them.
static bool sameFile(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // Existing files are compared by identity, which sees through links and different spellings.
    // The mix may not exist yet, so otherwise the paths are compared, with links resolved in the
    // part that exists.
    if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
    return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

static bool distinctFiles(const RenderOptions& options, std::string& error)
{
    if (!options.report.empty() && sameFile(options.report, options.output)) {
        error = "The report and the mix can't be the same file (" + options.output + ").";
        return false;
    }
    for (const std::string& input : options.inputs) {
        // Pointers rather than copies, so that the address tells which of the two the message is
        // about. An empty report means none is written.
        for (const std::string* written : {&options.output, &options.report}) {
            if (!written->empty() && sameFile(*written, input)) {
                error = "The " + std::string(written == &options.output ? "mix" : "report") +
                        " can't be written over the track " + input + ".";
                return false;
            }
        }
    }
    return true;
}

// Expects a fresh `options`: tracks are appended to its inputs, and switches change only their own
// field. After a failure it may be partly filled.
bool parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, std::string& error)
{
    RenderSettings& s = options.settings;
    MicLists lists;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string value;
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!takeValue(args, i, options.output, error)) return false;
        } else if (arg == "--report") {
            if (!takeValue(args, i, options.report, error)) return false;
        } else if (arg == "--boost" || arg == "--align" || arg == "--drift") {
            if (!takeValue(args, i, value, error) || !applyList(arg, value, lists, error)) return false;
        } else if (arg == "--target") {
            double target = 0.0;
            if (!takeValue(args, i, value, error)) return false;
            if (!parseNumber(value, target) || !isWhole(target)) {
                error = "--target takes " + listInWords(kLoudnessTargetsDb) + ", not \"" + value + "\".";
                return false;
            }
            s.sound.loudnessTargetDb = static_cast<int32_t>(target);
        } else if (arg == "--pcm16") {
            options.pcm16 = true;
        } else if (arg == "--auto-align") {
            s.autoAlign = true;
        } else if (arg == "--no-noise-removal") {
            s.sound.noiseRemoval = false;
        } else if (arg == "--no-mix-noise-removal") {
            s.sound.mixNoiseRemoval = false;
        } else if (arg == "--mix-noise-removal") {
            // On by default; scripts may still ask for it by name, the last word winning.
            s.sound.mixNoiseRemoval = true;
        } else if (arg == "--no-balance") {
            s.sound.balanceVoices = false;
        } else if (arg == "--no-even-loudness") {
            s.sound.evenLoudness = false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "Unknown option " + arg + ".";
            return false;
        } else {
            // A lone "-" or an empty argument also lands here as a track's name. A track whose
            // name starts with a dash needs a path in front, as in ./-a.wav.
            options.inputs.push_back(arg);
        }
    }
    // Help and version need no tracks or output, so settings.mics isn't filled for them. The loop
    // has still read every argument: --help beside an unknown option fails.
    if (options.help || options.version) return true;
    if (options.inputs.empty()) {
        error = "Name at least one microphone track.";
        return false;
    }
    if (options.output.empty()) {
        error = "Name the mix to write with -o MIX.wav.";
        return false;
    }
    const size_t tracks = options.inputs.size();
    // Compared only now because tracks may come after the lists. Shorter lists are fine; three
    // boosts for two tracks are refused here, since micsFrom would drop the third without a word.
    if (lists.boostsDb.size() > tracks || lists.alignMs.size() > tracks || lists.driftPpm.size() > tracks) {
        error = "--boost, --align and --drift take at most one value per microphone track.";
        return false;
    }
    if (!distinctFiles(options, error)) return false;
    for (double ppm : lists.driftPpm) {
        if (std::fabs(ppm) > 100000.0) {
            error = "--drift takes clock offsets within ±100000 ppm.";
            return false;
        }
    }
    s.mics = micsFrom(lists, tracks);
    return true;
}
