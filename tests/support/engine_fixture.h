// A real engine on the audio test bed, with the helpers the live-mix tests share.
#pragma once

#include "audio_engine.h"
#include "engine_texts.h"
#include "testbed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// ThreadSanitizer slows the audio threads several times over: the mix still runs and its races are
// checked, but figures that depend on real-time pacing (settled buffers, a measured offset to the
// frame) are only asserted at full speed.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kRealTimePacing = false;
#else
inline constexpr bool kRealTimePacing = true;
#endif

class EngineOnTestBed : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testbed::available()) GTEST_SKIP() << "needs the audio test bed (scripts/testbed.sh run)";
        engine = AudioEngine::create();
        ASSERT_EQ(engine->lastFault().kind, EngineFaultKind::none) << engineFaultText(engine->lastFault());
    }
    void TearDown() override
    {
        engine.reset();
        // Newest first: a remapped source goes with the sink it was made from.
        for (auto it = modules.rbegin(); it != modules.rend(); ++it) testbed::unloadModule(*it);
    }

    int loadMic(const std::string& source, const std::string& sink, const std::string& channel,
                const std::string& description)
    {
        const int index = testbed::loadMic(source, sink, channel, description);
        EXPECT_GE(index, 0) << source;
        modules.push_back(index);
        return index;
    }
    int load(const std::string& module)
    {
        const int index = testbed::loadModule(module);
        EXPECT_GE(index, 0) << module;
        modules.push_back(index);
        return index;
    }
    void unload(int index)
    {
        testbed::unloadModule(index);
        std::erase(modules, index);
    }

    int micIndex(const std::string& name) const { return testbed::indexOf(engine->captureDevices(), name); }
    int outputIndex(const std::string& name) const { return testbed::indexOf(engine->outputDevices(), name); }

    MixRequest request(const std::vector<std::string>& mics, const std::string& output = "CABLE Input") const
    {
        MixRequest r;
        for (const std::string& name : mics) r.mics.push_back({micIndex(name), {}});
        r.outputIndex = outputIndex(output);
        r.sound.mixNoiseRemoval = false;  // a test that wants the extra pass asks for it
        return r;
    }

    // Polls `condition` every 10 ms for up to `limit`; true as soon as it holds.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return condition();
    }

    static void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    AudioEngine::Ptr engine;
    std::vector<int> modules;
};
