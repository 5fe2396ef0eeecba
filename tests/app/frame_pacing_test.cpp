#include "frame_pacing.h"

#include <gtest/gtest.h>

namespace {

TEST(FramePacing, RestsOnlyWhereTheSwapDidNotWaitForTheDisplay)
{
    struct Case {
        const char* what;
        double frameSeconds;
        double refreshHz;
        double rest;
    };
    for (const Case& c : {
             Case{"no vertical sync: the swap returned at once", 0.001, 60.0, 0.9 / 60.0 - 0.001},
             Case{"vertical sync held the swap for the period", 1.0 / 60.0, 60.0, 0.0},
             Case{"a swap a little early on a synced display keeps the full rate", 0.95 / 60.0, 60.0, 0.0},
             Case{"a slow frame", 0.05, 60.0, 0.0},
             Case{"a faster display", 0.001, 144.0, 0.9 / 144.0 - 0.001},
             Case{"a display that reports no rate", 0.001, 0.0, 0.9 / kFallbackRefreshHz - 0.001},
             Case{"the clock was set back", -5.0, 60.0, 1.0 / 60.0},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(frameRestSeconds(10.0, 10.0 + c.frameSeconds, c.refreshHz), c.rest, 1e-9);
    }
}

}  // namespace
