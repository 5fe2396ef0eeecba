/*
 * Turns the argument list into a RenderOptions, or into a message about the first problem it
 * meets. One left-to-right pass stores flags, values and track names as they come; checks that
 * need the whole command line, such as values per track or paths that meet, run after it. Single
 * numbers and comma lists share one strict number parser. Values go straight into the caller's
 * options, so after a false return these may be partly filled.
 */
#include "render_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

// The limits and defaults in this text are typed by hand: the 30 ms repeats kMaxAlignMs and the
// -16 repeats the default in RenderSettings, so a change there must be made here too.
const char kRenderUsage[] =
    "Usage: corvane-render [options] MIC1 [MIC2 ...] -o MIX.wav\n"
    "\n"
    "Mixes recorded microphone tracks (WAV, FLAC or MP3; one file per mic) the way Corvane mixes live\n"
    "microphones, and writes the mono 48 kHz mix as WAV. Tracks are read and the mix and report are\n"
    "written as the render goes, so memory stays flat however long the recording is (about 6 MB for\n"
    "three mics, for a minute or for hours).\n"
    "A WAV holds at most about 6 hours of float mix, or 12 hours with --pcm16.\n"
    "\n"
    "  -o, --output FILE       the mix (32-bit float WAV unless --pcm16)\n"
    "  --pcm16                 write 16-bit PCM instead of 32-bit float\n"
    "  --boost DB,DB,...       each mic's boost: 0, 5, 10, 15, 20, 25 or 30 (default 0)\n"
    "  --align MS,MS,...       each mic's alignment delay in ms, 0 to 30 (default 0)\n"
    "  --auto-align            measure the delays with Auto-Align on the first 6 s, then render with them\n"
    "  --drift PPM,PPM,...     each mic's clock offset in parts per million (default 0)\n"
    "  --no-noise-removal      don't remove background noise from each mic\n"
    "  --mix-noise-removal     one more noise pass on the mix\n"
    "  --no-balance            don't balance quiet and loud talkers\n"
    "  --no-even-loudness      don't level the mix's loudness\n"
    "  --target DB             loudness target: -14, -16, -18 or -20 (default -16)\n"
    "  --report FILE           per-block figures, as CSV (or JSON when FILE ends in .json)\n"
    "  --version               the version and the noise removal's processor path\n"
    "  -h, --help              this text\n";

static bool parseNumber(const std::string& text, double& value)
{
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole text must be consumed, so "5dB" fails although strtod reads a 5 from it. strtod
    // also accepts "inf" and "nan", which isfinite turns away, and reports overflow such as 1e999
    // through errno, hence the reset above.
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

static bool parseList(const std::string& text, std::vector<double>& values)
{
    values.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        double value = 0.0;
        // For the last item comma is npos, and substr cuts the huge length down to the rest of the
        // text. An empty item fails in parseNumber, so "5,,10" and "5," are both refused.
        if (!parseNumber(text.substr(start, comma - start), value)) return false;
        values.push_back(value);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

static constexpr double kMaxAlignMs = 30.0;

// The bound keeps the later casts to int32_t in range.
static bool isWhole(double value) { return value == std::floor(value) && std::fabs(value) < 1e6; }

// Options that take a value: false with a message when it is missing or malformed.
static bool takeValue(const std::vector<std::string>& args, size_t& i, std::string& value, std::string& error)
{
    if (i + 1 >= args.size()) {
        error = args[i] + " needs a value.";
        return false;
    }
    // Moving the caller's index makes its loop skip the value. The value may start with a dash, as
    // in "--target -16".
    value = args[++i];
    return true;
}

// Parses the whole list before touching the settings. Each list replaces what an earlier use of
// the same option stored, so "--boost 5,5 --boost 10" leaves one entry.
static bool applyList(const std::string& option, const std::string& value, RenderSettings& s, std::string& error)
{
    std::vector<double> values;
    if (!parseList(value, values)) {
        error = option + " takes numbers separated by commas, not \"" + value + "\".";
        return false;
    }
    if (option == "--boost") {
        s.boostsDb.clear();
        for (double v : values) {
            // Only wholeness is checked here; a 7 passes and goes on into the settings.
            if (!isWhole(v)) {
                error = "--boost takes whole decibels: 0, 5, 10, 15, 20, 25 or 30.";
                return false;
            }
            s.boostsDb.push_back(static_cast<int32_t>(v));
        }
    } else if (option == "--align") {
        s.alignMs.clear();
        for (double v : values) {
            if (!(v >= 0.0 && v <= kMaxAlignMs)) {
                error = "--align takes delays from 0 to 30 ms, not \"" + value + "\".";
                return false;
            }
            s.alignMs.push_back(static_cast<float>(v));
        }
    } else {
        // The caller passes three option names, so what remains is --drift. Its range is checked
        // at the end of parseRenderOptions.
        s.driftPpm = values;
    }
    return true;
}

// Writing the mix or the report over an input, or the mix over the report, would lose one of them.
static bool sameFile(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // equivalent compares the files themselves, so a link to a track counts as that track, but it
    // needs both to exist. For a mix not yet written, the resolved paths are compared instead.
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
        // An empty report means none was asked for and is skipped. Inputs aren't compared with one
        // another, so one track may be named twice.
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

bool parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, std::string& error)
{
    RenderSettings& s = options.settings;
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
            // arg is a reference to the option's own element, so it still holds the option's name
            // after takeValue has moved i on to the value.
            if (!takeValue(args, i, value, error) || !applyList(arg, value, s, error)) return false;
        } else if (arg == "--target") {
            double target = 0.0;
            if (!takeValue(args, i, value, error)) return false;
            if (!parseNumber(value, target) || !isWhole(target)) {
                error = "--target takes -14, -16, -18 or -20, not \"" + value + "\".";
                return false;
            }
            s.loudnessTargetDb = static_cast<int32_t>(target);
        } else if (arg == "--pcm16") {
            options.pcm16 = true;
        } else if (arg == "--auto-align") {
            s.autoAlign = true;
        } else if (arg == "--no-noise-removal") {
            s.noiseRemoval = false;
        } else if (arg == "--mix-noise-removal") {
            s.mixNoiseRemoval = true;
        } else if (arg == "--no-balance") {
            s.balanceVoices = false;
        } else if (arg == "--no-even-loudness") {
            // A lone "-" isn't taken for an option and ends up among the tracks.
            s.evenLoudness = false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "Unknown option " + arg + ".";
            return false;
        } else {
            // The order of the tracks numbers the mics: the first value of each list belongs to
            // the first track named.
            options.inputs.push_back(arg);
        }
    }
    // Help and version need neither tracks nor an output, so they leave before those checks. A bad
    // option anywhere in the line has already failed in the loop.
    if (options.help || options.version) return true;
    if (options.inputs.empty()) {
        error = "Name at least one microphone track.";
        return false;
    }
    if (options.output.empty()) {
        error = "Name the mix to write with -o MIX.wav.";
        return false;
    }
    const size_t mics = options.inputs.size();
    // Fewer values than tracks are fine, as missing entries count as 0; a surplus value would
    // belong to no track.
    if (s.boostsDb.size() > mics || s.alignMs.size() > mics || s.driftPpm.size() > mics) {
        error = "--boost, --align and --drift take at most one value per microphone track.";
        return false;
    }
    if (!distinctFiles(options, error)) return false;
    for (double ppm : s.driftPpm) {
        // The clock factor 1 + ppm·10⁻⁶ thus stays between 0.9 and 1.1: at 100000 ppm a 480-frame
        // block comes every 9.09 ms instead of 10 ms, at -100000 every 11.11 ms.
        if (std::fabs(ppm) > 100000.0) {
            error = "--drift takes clock offsets within ±100000 ppm.";
            return false;
        }
    }
    return true;
}
