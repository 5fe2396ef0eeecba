/*
 * Turns the mix settings into JSON text and back, and loads or saves that text as a file. Reading
 * starts from default settings and overwrites a field only when its key holds a value of the right
 * type and range, so one bad value costs that field alone. Writing builds the whole text in memory
 * first, and the file is replaced only once that has worked. The key names are spelled out
 * separately in the reader and the writer, so a renamed key must change in both.
 */
#include "settings_file.h"

#include "whole_file.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>

using nlohmann::json;

// [SECTION] Reading

// An integer number as written, without fraction or exponent. The parser keeps non-negative
// integers as unsigned, which must not wrap into negative values (2^64 - 14 is not -14).
static std::optional<int64_t> exactInteger(const json& value)
{
    // Must come before the signed test, since is_number_integer() is true for unsigned values too.
    // 2^63 - 1 passes here; 2^63 gives nullopt.
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    return std::nullopt;
}

static void readBool(const json& object, const char* key, bool& field)
{
    const auto it = object.find(key);
    // A 0, a 1 or the string "true" isn't a boolean and leaves the field as it was.
    if (it != object.end() && it->is_boolean()) field = it->get<bool>();
}

static void readInputs(const json& array, std::vector<InputSetting>& inputs)
{
    // An element without a string id is dropped whole, while a bad boost or delay only leaves that
    // option at its default. The rest keep their order, duplicates included.
    for (const json& element : array) {
        if (!element.is_object()) continue;
        const auto id = element.find("id");
        if (id == element.end() || !id->is_string()) continue;

        InputSetting input;
        input.deviceId = id->get<std::string>();
        if (const auto boost = element.find("boost_db"); boost != element.end()) {
            // 6 is accepted, but 6.0 is parsed as a floating-point number and refused.
            const std::optional<int64_t> db = exactInteger(*boost);
            if (db && isAllowedBoostDb(*db)) input.options.boostDb = static_cast<int32_t>(*db);
        }
        if (const auto align = element.find("align_ms"); align != element.end() && align->is_number()) {
            const auto ms = align->get<double>();
            // Only above 0: a stored -0 leaves the default's +0, which is what gets written back.
            if (ms > 0.0 && isAllowedAlignMs(ms)) input.options.alignMs = static_cast<float>(ms);
        }
        inputs.push_back(std::move(input));
    }
}

MixSettings settingsFromJsonText(std::string_view text)
{
    MixSettings settings;
    // With exceptions off, malformed text yields a discarded value, which is no object, so the
    // check below returns the defaults.
    const json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                                 /*ignore_comments=*/false);
    if (!doc.is_object()) return settings;

    if (const auto it = doc.find("output_id"); it != doc.end() && it->is_string()) {
        settings.outputId = it->get<std::string>();
    }
    SoundOptions& sound = settings.sound;
    readBool(doc, "noise_removal", sound.noiseRemoval);
    readBool(doc, "mix_noise_removal", sound.mixNoiseRemoval);
    readBool(doc, "balance_voices", sound.balanceVoices);
    readBool(doc, "even_loudness", sound.evenLoudness);
    if (const auto it = doc.find("loudness_target_db"); it != doc.end()) {
        const std::optional<int64_t> db = exactInteger(*it);
        if (db && isAllowedLoudnessTargetDb(*db)) sound.loudnessTargetDb = static_cast<int32_t>(*db);
    }
    if (const auto it = doc.find("inputs"); it != doc.end() && it->is_array()) readInputs(*it, settings.inputs);
    return settings;
}

MixSettings loadSettings(const std::filesystem::path& path)
{
    std::string bytes;
    // An unreadable file and a malformed one look the same to the caller: defaults.
    if (!readWholeFile(path, bytes)) return MixSettings{};
    return settingsFromJsonText(bytes);
}

// [SECTION] Writing

std::string settingsJsonText(const MixSettings& settings)
{
    // nlohmann's object keeps its keys sorted, which gives the byte order the file is written in.
    json inputs = json::array();
    for (const InputSetting& input : settings.inputs) {
        // Widening float to double is exact, so reading casts back to the same float, though 0.1f
        // appears in the file as 0.10000000149011612.
        inputs.push_back({{"align_ms", static_cast<double>(input.options.alignMs)},
                          {"boost_db", input.options.boostDb},
                          {"id", input.deviceId}});
    }
    json doc = json::object();
    const SoundOptions& sound = settings.sound;
    doc["balance_voices"] = sound.balanceVoices;
    doc["even_loudness"] = sound.evenLoudness;
    doc["inputs"] = std::move(inputs);
    doc["loudness_target_db"] = sound.loudnessTargetDb;
    doc["mix_noise_removal"] = sound.mixNoiseRemoval;
    doc["noise_removal"] = sound.noiseRemoval;
    doc["output_id"] = settings.outputId;
    try {
        return doc.dump(4, ' ', /*ensure_ascii=*/false, json::error_handler_t::strict) + '\n';
    } catch (const json::exception&) {
        return {};  // a string that isn't valid UTF-8
    }
}

void saveSettings(const MixSettings& settings, const std::filesystem::path& path)
{
    // Without mics nothing is written: an existing file keeps its last mics, and also its old
    // switches and output.
    if (settings.inputs.empty()) return;
    const std::string text = settingsJsonText(settings);
    // Real text ends in a newline at least, so empty can only mean that the dump failed; the
    // existing file then stays.
    if (text.empty()) return;
    replaceFile(path, text);
}
