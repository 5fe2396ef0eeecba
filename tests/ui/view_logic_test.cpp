// What the views show, without a window: label fitting, meter geometry and colours, the mixing
// view's lines, the status line's expiry, the credits' wrapping.
#include "health_watch.h"
#include "level_meter_logic.h"
#include "platform_texts.h"
#include "status_line.h"
#include "text_wrap.h"
#include "ui_texts.h"
#include "view_logic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One unit of width per byte: the fitting rule doesn't care how wide a glyph is, only where it cuts.
float byteWidth(std::string_view text) { return static_cast<float>(text.size()); }

// With one unit per byte, a label that is too long gets the room minus 3 for the ellipsis, and the
// cut falls after the last whole UTF-8 character that fits. A room of 7 leaves 4 and keeps "Desk";
// a room of 12 leaves 9 and keeps "Mikrofon " with its trailing space.
TEST(LabelFitting, CutsBetweenCharactersAndEndsInAnEllipsis)
{
    struct Case {
        const char* label;
        float room;
        const char* expected;
    };
    // The literal with "ber" is split because a hex escape takes in all hex digits that follow:
    // joined up, b and e would be read as part of the escape.
    const Case cases[] = {
        {"Desk mic", 8.0f, "Desk mic"},                 // fits: unchanged, no ellipsis
        {"Desk mic", 7.0f, "Desk..."},                  // 4 + 3
        {"Mikrofon \xC3\xBC" "ber", 12.0f, "Mikrofon ..."},  // "ü" (2 bytes) would need 14
        {"\xE3\x83\x9E\xE3\x82\xA4\xE3\x82\xAF", 7.0f, "\xE3\x83\x9E..."},  // 3-byte kana, one fits
        {"\xF0\x9F\x8E\xA4 mic", 6.0f, "..."},          // a 4-byte character plus "..." needs 7
        {"Headset", 2.0f, "..."},                       // not even "..." fits: "..." alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(fitLabel(c.label, c.room, byteWidth), c.expected);
    }
}

TEST(LevelMeter, FillMarkerColourAndReadout)
{
    // Label width, bar height, bar width. The expected numbers below rest on the last two: 200 is
    // a full bar, and 10 is the narrowest fill that is drawn.
    const MeterLayout layout{150.0f, 10.0f, 200.0f};
    struct Case {
        float amplitude;
        float fill;        // width of the level fill
        float marker;      // peak marker offset, negative for none
        uint32_t colour;   // with the same value as the peak
        const char* readout;
    };
    // From the top byte down the channels are alpha, blue, green, red, so the red of the first
    // constant is its last byte, be.
    const uint32_t red = 0xff2828be, amber = 0xff1496d6, green = 0xff4e8c16;
    const float justAboveFloor = 0.0010001f;
    // The drawing stops at -60 dB but the readout goes on below it: 0.001 still reads "-60.0 dB"
    // with no fill, while 0.000001, at -120 dB, reads "-inf dB".
    const Case cases[] = {
        {1.5f, 200.0f, 200.0f, red, "3.5 dB"},          // above full scale: capped at the end
        {1.0f, 200.0f, 200.0f, red, "0.0 dB"},
        {0.7079f, 189.99f, 189.99f, red, "-3.0 dB"},
        {0.7078f, 189.99f, 189.99f, amber, "-3.0 dB"},
        {0.2512f, 160.0f, 160.0f, amber, "-12.0 dB"},
        {0.2511f, 160.0f, 160.0f, green, "-12.0 dB"},
        {justAboveFloor, 10.0f, 0.003f, green, "-60.0 dB"},  // a dot, never narrower than the bar height
        {0.001f, 0.0f, -1.0f, green, "-60.0 dB"},       // -60 dBFS: nothing drawn
        {0.000001f, 0.0f, -1.0f, green, "-inf dB"},
        {0.0f, 0.0f, -1.0f, green, "-inf dB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amplitude);
        // The tolerance covers rounding: 0.7079 and 0.7078 come to about 190.00 and 189.99, and
        // the table gives both the same width.
        EXPECT_NEAR(levelFillWidth(c.amplitude, layout), c.fill, 0.02f);
        // A missing marker is known by its sign alone, so the exact negative value is left open.
        if (c.marker < 0.0f)
            EXPECT_LT(peakMarkerOffset(c.amplitude, layout), 0.0f);
        else
            EXPECT_NEAR(peakMarkerOffset(c.amplitude, layout), c.marker, 0.02f);
        EXPECT_EQ(meterFillColour(c.amplitude), c.colour);
        EXPECT_EQ(peakReadout(c.amplitude), c.readout);
    }
}

// At scale 1.5 the label, the bar height and the gaps take 225, 15 and 30, which is 1.5 times 150,
// 10 and 20. At scale 1 a width of 200 would leave 200 - 150 - 50 - 20 = -20 for the bar, so it
// gets its minimum of 80.
TEST(LevelMeter, LayoutLeavesRoomForTheReadoutAndKeepsAMinimumBar)
{
    const MeterLayout wide = meterLayout(500.0f, 50.0f, 1.5f);
    EXPECT_FLOAT_EQ(wide.labelWidth, 225.0f);
    EXPECT_FLOAT_EQ(wide.barHeight, 15.0f);
    EXPECT_FLOAT_EQ(wide.barWidth, 500.0f - 225.0f - 50.0f - 30.0f);
    EXPECT_FLOAT_EQ(meterLayout(200.0f, 50.0f, 1.0f).barWidth, 80.0f);
}

TEST(MixingView, SummaryLabelsAndTalking)
{
    // The second argument is a position in this list, not an id: 0 finds the single output, while
    // 1 and -1 find none.
    const std::vector<DeviceInfo> outputs = {{"CABLE Input", "a"}};
    EXPECT_EQ(summaryLine(1, outputs, 0), "1 mic into CABLE Input");
    EXPECT_EQ(summaryLine(3, outputs, 0), "3 mics into CABLE Input");
    // The fallback names the cable as this system's texts do ("CABLE", "VB-Cable" on Windows).
    const std::string fallback = std::string("2 mics into ") + text(texts::kCableSummaryFallback);
    EXPECT_EQ(summaryLine(2, outputs, 1), fallback);  // an index past the list
    EXPECT_EQ(summaryLine(2, {}, -1), fallback);

    const std::vector<DeviceInfo> captures = {{"Desk", "d"}, {"Headset", "h"}};
    // Each row starts with a position in the capture list: the second mic, no pick, and one beyond
    // the two mics there are. Where no name is found, the label falls back to the row's position
    // plus one.
    const std::vector<InputRow> rows = {{1, {0, 0.0f}}, {-1, {0, 0.0f}}, {5, {0, 0.0f}}};
    EXPECT_EQ(meterLabel(0, rows, captures), "Headset");
    EXPECT_EQ(meterLabel(1, rows, captures), "Mic 2");  // no pick
    EXPECT_EQ(meterLabel(2, rows, captures), "Mic 3");  // a pick past the shrunken list
    EXPECT_EQ(meterLabel(3, rows, captures), "Mic 4");  // more meters than rows

    // A lone mic holds the whole share, so 1.0 says nothing about who is talking. Between two mics
    // an even 0.5 doesn't count either, but 0.51 does.
    struct Case {
        size_t mics;
        float share;
        bool talking;
    };
    for (const Case c : {Case{1, 1.0f, false}, Case{2, 0.5f, false}, Case{2, 0.51f, true}, Case{3, 0.9f, true}}) {
        SCOPED_TRACE(testing::Message() << c.mics << " mics, share " << c.share);
        EXPECT_EQ(isTalking(c.mics, c.share), c.talking);
    }
}

// No delays at all and delays that are all zero read the same. A mic keeps the number of its place
// in the list, so leaving out mic 1 doesn't renumber mics 2 and 3.
TEST(MixingView, DelaysLineListsOnlyDelayedMics)
{
    EXPECT_EQ(delaysLine({}), "Not aligned");
    EXPECT_EQ(delaysLine({0.0f, 0.0f}), "Not aligned");
    EXPECT_EQ(delaysLine({0.0f, 1.4f, 3.0f}), "Delays: mic 2 +1.4 ms, mic 3 +3.0 ms");
    EXPECT_EQ(delaysLine({2.5f, 0.0f}), "Delays: mic 1 +2.5 ms");
}

TEST(MixingView, DiagnosticsLinesAndAlignmentResult)
{
    MicDiagnostics d;
    d.share = 0.61f;
    d.balanceDb = -2.5f;
    // The line shows the buffer without the alignment delay: 39.04 - 9.0 = 30.04, printed as 30.0,
    // which can then be compared with the target beside it.
    d.bufferMs = 39.04f;
    d.alignMs = 9.0f;  // shown beyond the alignment delay
    d.targetMs = 30.0f;
    d.driftPpm = 12.0f;
    // The largest 64-bit count has to print in full; a signed or narrower conversion on the way
    // would change it.
    d.lostFrames = 18446744073709551615ull;
    d.droppedFrames = 7;
    EXPECT_EQ(micDiagnosticsLine(1, d), "Mic 2: share 61%, balance -2.5 dB, buffer 30.0 ms (target 30.0), drift +12 ppm, "
                                        "lost 18446744073709551615, dropped 7");
    MixMeters mix;
    mix.loudnessDb = 3.0f;
    EXPECT_EQ(mixDiagnosticsLine(mix), "Mix: loudness +3.0 dB");
    EXPECT_EQ(outputDiagnosticsLine({30.0f, 2}), "Output: buffer 30 ms, underruns 2");
    EXPECT_EQ(healthyLine(30.0f), "Healthy: buffer near 30 ms, drift within 200 ppm, lost and dropped not climbing.");
    EXPECT_EQ(healthyLine(9.33f), "Healthy: buffer near 9 ms, drift within 200 ppm, lost and dropped not climbing.");

    // A cycle's length is its frames over the rate: 256 / 48000 is 5.3 ms, but 882 / 44100 is 20.0
    // ms. The rows without a fifth value keep the default rate and print none, a cycle of 0 frames
    // leaves just the backend's name, and a rate that can't be mixed takes the place of the
    // real-time remark.
    const struct {
        AudioPathDiagnostics path;
        const char* line;
    } paths[] = {
        {{AudioBackendKind::miniaudio, "PulseAudio", 0, false}, "Audio: PulseAudio"},
        {{AudioBackendKind::pipewire, "PipeWire", 0, false}, "Audio: PipeWire"},
        {{AudioBackendKind::pipewire, "PipeWire", 256, true}, "Audio: PipeWire, cycles of 256 frames (5.3 ms), real-time"},
        {{AudioBackendKind::pipewire, "PipeWire", 1024, false},
         "Audio: PipeWire, cycles of 1024 frames (21.3 ms), not real-time: a busy machine may break the sound up "
         "(see man corvane, \"Real-time\")"},
        {{AudioBackendKind::pipewire, "PipeWire", 882, true, 44100}, "Audio: PipeWire, cycles of 882 frames (20.0 ms), at 44100 Hz: not mixed"},
    };
    for (const auto& p : paths) EXPECT_EQ(audioPathLine(p.path), p.line);
    EXPECT_EQ(silentAtRateLine(44100), "The sound server runs at 44100 Hz, and Corvane mixes at 48000 Hz only: the cable "
                                       "stays silent until the server runs at 48000 Hz again.");

    MixSelection selection;
    // All rows start at 9.0, so the result tells a delay of 0.0 that was written from a row that
    // was passed over.
    selection.rows = {{0, {5, 9.0f}}, {1, {0, 9.0f}}, {2, {0, 9.0f}}};
    applyAlignmentDelays(selection, {0.0f, 4.5f});  // fewer delays than rows: the rest stay
    EXPECT_EQ(selection.rows[0].options.alignMs, 0.0f);
    EXPECT_EQ(selection.rows[1].options.alignMs, 4.5f);
    EXPECT_EQ(selection.rows[2].options.alignMs, 9.0f);
}

// A position within the list gives the device's name. Without one, a row that still carries a
// saved id is shown as unplugged, and a row without an id asks for a pick.
TEST(SettingsView, PreviewsAndLabels)
{
    const std::vector<DeviceInfo> devices = {{"Desk", "d"}};
    EXPECT_EQ(micPreview({0, {0, 0.0f}}, devices), "Desk");
    EXPECT_EQ(micPreview({1, {0, 0.0f}}, devices), "Pick a mic");
    InputRow unplugged{-1, {10, 2.0f}, "usb"};
    EXPECT_EQ(micPreview(unplugged, devices), "Saved mic (not plugged in)");
    // The pick changes the row in place: the boost of 10 stays, while the delay of 2.0 and the
    // saved id go, as both belonged to the other mic.
    pickMic(unplugged, 0);
    EXPECT_EQ(unplugged, (InputRow{0, {10, 0.0f}})) << "the saved mic is let go with its delay";
    EXPECT_EQ(outputPreview(-1, devices), text(texts::kPickCableOutputLabel));
    EXPECT_EQ(boostLabel(0), "No boost");
    EXPECT_EQ(boostLabel(15), "+15 dB");
    EXPECT_EQ(targetLabel(-16, false), "-16 dBFS");  // the preview never says "(usual)"
    EXPECT_EQ(targetLabel(-16, true), "-16 dBFS (usual)");
    EXPECT_EQ(targetLabel(-20, true), "-20 dBFS");

    // The arguments are the selection, the row that asks and the mic's position. Row 0 holds mic
    // 2, so it is taken for row 1 but not for row 0 itself.
    MixSelection selection;
    selection.rows = {{2, {0, 0.0f}}, {-1, {0, 0.0f}}};
    EXPECT_TRUE(micTakenByOtherRow(selection, 1, 2));
    EXPECT_FALSE(micTakenByOtherRow(selection, 0, 2));  // a row's own pick stays available to it
}

// The target's tip speaks of the ends of the list it sits beside.
TEST(SettingsView, TheTargetTipNamesTheLoudestAndQuietestTargets)
{
    // The expected text is built from the list's first and last entries, so the list has to run
    // from loudest to quietest, and a change at either end needs the tip changed too.
    EXPECT_EQ(std::string(ui_texts::kTargetTip), "Target level: " + std::to_string(kLoudnessTargetsDb.front()) +
                                                     " is louder, " + std::to_string(kLoudnessTargetsDb.back()) +
                                                     " quieter.");
}

// The host is what remains without scheme, path and query, and a bare host passes through as it
// is. With no host the tagline drops its "from" part and still ends in a full stop.
TEST(Footer, HostAndTagline)
{
    EXPECT_EQ(hostOfAddress("https://corvane.example/download?x=1"), "corvane.example");
    EXPECT_EQ(hostOfAddress("corvane.example"), "corvane.example");
    EXPECT_EQ(aboutTagline(""), "Several microphones as one. Free.");
    EXPECT_EQ(aboutTagline("corvane.example"), "Several microphones as one. Free, from corvane.example.");
}

// The caller passes the time in seconds, so no clock is involved. A success posted at 10.0 is
// still there at exactly 16.0 and gone just after.
TEST(StatusLine, SuccessExpiresAfterSixSecondsErrorsStay)
{
    StatusLine status;
    // The percent sign has to come back as it went in, which fails if the text is ever used as a
    // format string.
    postStatus(status, "Mixing stopped. 100% sure", false, 10.0);
    expireStatus(status, 16.0);
    EXPECT_EQ(status.text, "Mixing stopped. 100% sure");  // still there at t + 6.0
    expireStatus(status, 16.001);
    EXPECT_TRUE(status.text.empty());

    postStatus(status, "A mic couldn't be started.", true, 20.0);
    expireStatus(status, 1000.0);
    EXPECT_EQ(status.text, "A mic couldn't be started.");
    // The new message has to replace the error mark along with the text, or it would stay for
    // good.
    postStatus(status, "Device list refreshed.", false, 1000.0);  // a success replaces it, then expires
    expireStatus(status, 1006.5);
    EXPECT_TRUE(status.text.empty());
}

// The health line stands while it is true: buffers beyond their alignment near their target, drift within
// 200 ppm, nothing lost or dropped for ten seconds; a new mix starts the watch afresh.
TEST(MixingView, HealthLineOnlyWhileTheMixIsHealthy)
{
    // The target comes last with a default of 30 ms, so just the steps on a graph need to name
    // their own.
    auto mic = [](float bufferMs, float alignMs, float driftPpm, uint64_t lost, float targetMs = 30.0f) {
        MicDiagnostics d;
        d.bufferMs = bufferMs;
        d.alignMs = alignMs;
        d.targetMs = targetMs;
        d.driftPpm = driftPpm;
        d.lostFrames = lost;
        return d;
    };
    struct Step {
        const char* name;
        double atS;
        std::vector<MicDiagnostics> mics;
        bool healthy;
    };
    // Alignment is taken off before the buffer is compared: 39 - 9 = 30 is on target, 45 - 9 = 36
    // is 6 ms off. The loss seen at 3.0 s keeps the line away until 13.0 s. Counters that fall
    // from 480 to 0 mean a new mix, not a loss, so step 14.0 is healthy without a wait.
    const Step steps[] = {
        {"a new mix on one clock, aligned", 0.0, {mic(39.0f, 9.0f, -40.0f, 0), mic(30.2f, 0.0f, 35.0f, 0)}, true},
        {"a buffer 6 ms off", 1.0, {mic(45.0f, 9.0f, -40.0f, 0), mic(30.2f, 0.0f, 35.0f, 0)}, false},
        {"drift past 200 ppm", 2.0, {mic(39.0f, 9.0f, -240.0f, 0), mic(30.2f, 0.0f, 35.0f, 0)}, false},
        {"frames lost", 3.0, {mic(39.0f, 9.0f, -40.0f, 480), mic(30.2f, 0.0f, 35.0f, 0)}, false},
        {"9 s later", 12.0, {mic(39.0f, 9.0f, -40.0f, 480), mic(30.2f, 0.0f, 35.0f, 0)}, false},
        {"10 s later", 13.0, {mic(39.0f, 9.0f, -40.0f, 480), mic(30.2f, 0.0f, 35.0f, 0)}, true},
        {"the next mix, counters from 0", 14.0, {mic(30.0f, 0.0f, 0.0f, 0), mic(30.0f, 0.0f, 0.0f, 0)}, true},
        {"a mix on a graph, held to its lead", 15.0, {mic(18.3f, 9.0f, 0.0f, 0, 9.3f), mic(9.3f, 0.0f, 0.0f, 0, 9.3f)}, true},
        {"a graph's mic at 30 ms is far off its lead", 16.0, {mic(30.0f, 0.0f, 0.0f, 0, 9.3f), mic(9.3f, 0.0f, 0.0f, 0, 9.3f)}, false},
    };
    // One watch serves all steps, which therefore have to run in order: those at 12.0 and 13.0
    // have the same diagnostics, and only the remembered time of the loss tells them apart.
    HealthWatch watch;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(mixLooksHealthy(step.mics, watch, step.atS), step.healthy);
    }
}

// Widths count bytes, indent included. At 9, "one two" takes 7 and "three" would make it 13;
// "three four" needs 10, so those two part as well. The indented case fills its width of 10
// exactly on both lines: 3 + 7.
TEST(TextWrap, BreaksAtSpacesKeepsIndentsAndLongWordsWhole)
{
    struct Case {
        const char* what;
        const char* text;
        float width;
        std::vector<std::string> lines;  // each with its indent as spaces
    };
    const Case cases[] = {
        {"a line that fits stays", "Build 1  (x)", 12.0f, {"Build 1  (x)"}},
        {"broken at spaces", "one two three four", 9.0f, {"one two", "three", "four"}},
        {"an indented line indents its continuation", "   What: a b c d e", 10.0f, {"   What: a", "   b c d e"}},
        {"a checksum too long for the rest of the line starts the next",
         "SHA-256 0123456789abcdef", 16.0f, {"SHA-256", "0123456789abcdef"}},
        {"an address wider than a whole line stands alone, whole",
         "see https://example.org/a/b.tar.gz now", 10.0f, {"see", "https://example.org/a/b.tar.gz", "now"}},
        {"the text's own breaks and blank lines stay", "a b\n\nc", 10.0f, {"a b", "", "c"}},
        {"no spaces are carried to a line's end or start", "ab   cd  ", 3.0f, {"ab", "cd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string_view text = c.text;
        std::vector<std::string> lines;
        // Each result holds offsets into the text plus an indent kept apart from them, so the
        // indent is put back as spaces before comparing. A blank line has equal offsets.
        for (const WrappedLine& line : wrapText(text, c.width, byteWidth)) {
            EXPECT_LE(line.begin, line.end);
            lines.push_back(std::string(static_cast<size_t>(line.indent), ' ') +
                            std::string(text.substr(line.begin, line.end - line.begin)));
        }
        EXPECT_EQ(lines, c.lines);
    }
}

}  // namespace
