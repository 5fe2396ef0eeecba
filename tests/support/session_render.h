// A recorded session read back: its session.json, and the command line it holds run again from the
// session's folder in this process, for the tests that hold that render to the recorded mix.
#pragma once

#include "offline_render.h"
#include "render_options.h"
#include "session_recorder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test_support {

inline nlohmann::json readSessionFile(const std::filesystem::path& folder)
{
    std::ifstream in(folder / kSessionFileName);
    return nlohmann::json::parse(in);
}

// The mix that session.json's command line renders, its track names taken from the folder as
// corvane-render takes them from the folder it runs in. `error` says why it is short or empty.
inline std::vector<float> renderSessionAgain(const std::filesystem::path& folder, std::string& error)
{
    std::vector<std::string> args = readSessionFile(folder)["renderArguments"].get<std::vector<std::string>>();
    EXPECT_FALSE(args.empty());
    if (args.empty()) return {};
    EXPECT_EQ(args.front(), "corvane-render");
    args.erase(args.begin());
    RenderOptions options;
    EXPECT_TRUE(parseRenderOptions(args, options, error)) << error;
    std::vector<TrackSource> tracks;
    for (const std::string& input : options.inputs) tracks.push_back({(folder / input).string(), {}});
    std::vector<float> mix;
    RenderCallbacks callbacks;
    callbacks.onMix = [&](const float* block, uint32_t frames, std::string&) {
        mix.insert(mix.end(), block, block + frames);
        return true;
    };
    RenderSummary summary;
    EXPECT_TRUE(renderMix(tracks, options.settings, callbacks, summary, error)) << error;
    return mix;
}

}  // namespace test_support
