#include "output_buffer_size.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kS = 1'000'000'000;
constexpr float kQuiet = 0.001f;
constexpr float kLoud = 0.1f;

// One request of the output: its time, the latest underrun told by then, the output's level.
struct Request {
    double atS;
    double lastLossS;  // 0: none
    float level;
    uint32_t periods;  // what the mix keeps from then on
};

struct Case {
    const char* name;
    bool resizable;
    std::vector<Request> requests;
    uint64_t underruns;
};

}  // namespace

// Five periods until a minute has passed with no underrun, while quiet; then three until the next
// underrun, and twice as long a calm before three again. Nothing changes where it can't be resized.
TEST(OutputBufferSize, KeepsThreePeriodsOnlyAfterACalmMinuteAndTakesFiveAtAnUnderrun)
{
    const Case cases[] = {
        {"calm and quiet for a minute", true, {{1, 0, kQuiet, 5}, {60.9, 0, kQuiet, 5}, {61, 0, kQuiet, 3}}, 0},
        {"loud at the minute: waits for a quiet moment",
         true,
         {{1, 0, kQuiet, 5}, {61, 0, kLoud, 5}, {62, 0, kLoud, 5}, {63, 0, kQuiet, 3}},
         0},
        {"an underrun at five starts the minute again",
         true,
         {{1, 0, kQuiet, 5}, {30, 30, kQuiet, 5}, {61, 30, kQuiet, 5}, {90, 30, kQuiet, 3}},
         1},
        {"an underrun at three: five at once, then two calm minutes",
         true,
         {{1, 0, kQuiet, 5},
          {61, 0, kQuiet, 3},
          {70, 70, kQuiet, 5},
          {150, 70, kQuiet, 5},
          {190, 70, kQuiet, 3},
          {200, 200, kQuiet, 5},
          {439, 200, kQuiet, 5},
          {441, 200, kQuiet, 3}},
         2},
        {"not resizable: underruns counted, five kept",
         false,
         {{1, 0, kQuiet, 5}, {30, 30, kQuiet, 5}, {200, 30, kQuiet, 5}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputBufferSize size;
        resetOutputBufferSize(size);
        size.resizable = c.resizable;
        for (const Request& r : c.requests) {
            SCOPED_TRACE(r.atS);
            const auto at = static_cast<int64_t>(r.atS * kS);
            const auto loss = static_cast<int64_t>(r.lastLossS * kS);
            EXPECT_EQ(nextOutputPeriods(size, at, loss, r.level), r.periods);
            EXPECT_EQ(size.publishedPeriods.load(), r.periods);
        }
        EXPECT_EQ(size.underruns.load(), c.underruns);
    }
}
