// What the lesson window decides as a lesson plays, as tables: the last
// step's end, autostop, previous and next, play and pause, the scrub bar
// (its drag pausing and resuming), the time text, the panels, the
// completion recorded once and the layout; a video without a duration and
// a bar too narrow never giving a position that is not a number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ui/docs/lessonplayback.h"

namespace {

// Builds steps from {start, stop} pairs in milliseconds. Numbers count from 1 while the steps'
// indices count from 0, so index 0 carries number 1 and the comment "step 1", which the counter
// and step text checks rely on.
std::vector<LessonStep> steps(std::vector<std::pair<double, double>> times)
{
    std::vector<LessonStep> out;
    for (size_t i = 0; i < times.size(); ++i) {
        LessonStep s;
        s.start = times[i].first;
        s.stop = times[i].second;
        s.number = long(i) + 1;
        s.comment = "step " + std::to_string(i + 1);
        out.push_back(s);
    }
    return out;
}

// Three steps of a two-minute video, the last to the video's end.
LessonPlayback three() { return LessonPlayback(steps({{0, 40000}, {40000, 80000}, {80000, -1}}), 120000, true); }

// Joins the commands in the order they were sent. Only "pos" shows its value, cut to five
// characters and not rounded: 40500 / 120000 = 0.3375 reads "0.337".
std::string sent(const LessonPlayback &p)
{
    std::string out;
    for (const PlayerCommand &c : p.sent)
        out += (out.empty() ? "" : ", ") + c.message + (c.message == "pos" ? " " + std::to_string(c.value).substr(0, 5) : "");
    return out;
}

TEST(LessonPlayback, NumbersThatWouldDivideByZeroAreHeld)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // The rows fit (x - 3.5) / (width - 7), held to 0 .. 1: on a bar of 207, x = 103.5 gives 100 /
    // 200 = 0.5. A width of 7 would make the divisor zero and a smaller one negative, so those
    // rows expect 0, as do the rows with a NaN.
    const struct {
        double x, width, value;
    } bars[] = {{3.5, 207, 0}, {103.5, 207, 0.5}, {500, 207, 1}, {-50, 207, 0}, {5, 7, 0}, {5, 3, 0}, {5, 0, 0},
                {nan, 207, 0}, {5, nan, 0}};
    for (const auto &b : bars)
        EXPECT_DOUBLE_EQ(scrubber_value(b.x, b.width), b.value) << b.x << " in " << b.width;
    for (double d : {0.0, -5.0, nan})
        EXPECT_DOUBLE_EQ(lessonplayback_duration(d), 100) << d;
    LessonPlayback none(steps({{0, -1}}), 0, true);
    // A press turns a fraction of the bar into a time and a position, which with the raw duration
    // of 0 would mean dividing by zero.
    none.scrub("mousedown", 0.5);
    for (const PlayerCommand &c : none.sent)
        EXPECT_TRUE(std::isfinite(c.value)) << c.message;
    EXPECT_DOUBLE_EQ(none.steps[0].stop, 99) << "a video without a duration counts as 100 ms";
}

TEST(LessonPlayback, TimeTexts)
{
    // Both times are cut to whole seconds: 75500 ms is 75 s, "01:15", and 59999 ms stays at
    // "00:59". Negative and NaN times read as zero, and a huge duration stops at 999999:59.
    const struct {
        double time, duration;
        const char *text;
    } cases[] = {{75500, 600000, "01:15 / 10:00"}, {0, 120000, "00:00 / 02:00"}, {-5, 100, "00:00 / 00:00"},
                 {std::numeric_limits<double>::quiet_NaN(), 1e300, "00:00 / 999999:59"}, {59999, 60000, "00:59 / 01:00"}};
    for (const auto &c : cases)
        EXPECT_EQ(lessonplayback_timetext(c.time, c.duration), c.text) << c.time;
}

TEST(LessonPlayback, TheLastStepEndsOneMillisecondBeforeTheVideo)
{
    // The stop of -1 is replaced when the playback is built: 120000 - 1 = 119999. This makes the
    // third step 39999 ms long, the length used in the table for previous.
    EXPECT_DOUBLE_EQ(three().steps[2].stop, 119999);
}

TEST(LessonPlayback, PreviousRestartsAStepPastAQuarterElseGoesBack)
{
    // Steps here are indices from 0. In the first row 52000 ms is 12000 into a step of 40000, past
    // its quarter of 10000, so its own start is sought: 40000 / 120000 = 0.333.
    const struct {
        long step;
        double time;
        long step_after;
        double time_after;
        const char *sent;
    } cases[] = {
        {1, 40000 + 0.30 * 40000, 1, 40000, "pos 0.333"},  // 30% in: the step again
        {2, 80000 + 0.10 * 39999, 1, 40000, "pos 0.333"},  // 10% into step 3: step 2
        {0, 0.10 * 40000, 0, 4000, ""},                     // 10% into the first: nothing
    };
    for (const auto &c : cases) {
        LessonPlayback p = three();
        p.step = c.step;
        p.time = c.time;
        p.prev();
        EXPECT_EQ(p.step, c.step_after) << c.step << " at " << c.time;
        // The time moves together with the command, without waiting for the player to report its
        // new position.
        EXPECT_DOUBLE_EQ(p.time, c.time_after) << c.step << " at " << c.time;
        EXPECT_EQ(sent(p), c.sent) << c.step << " at " << c.time;
    }
}

TEST(LessonPlayback, AutostopPausesAtTheStepsEndElseTheStepFollows)
{
    LessonPlayback on = three();
    // The position is a fraction of the video: this one is 40500 ms, 500 past the first step's
    // end. checkAutostop() judges the time that playState() stored, so the report has to come
    // first.
    on.playState(true, 40500.0 / 120000);
    on.checkAutostop();
    EXPECT_EQ(sent(on), "pause");
    EXPECT_EQ(on.step, 0) << "paused where the step ends";

    LessonPlayback off = three();
    off.autostop = false;
    off.playState(true, 40500.0 / 120000);
    off.checkAutostop();
    EXPECT_EQ(off.step, 1);
    // The position sent is the current 40500 ms, not the next step's start, which would read
    // 0.333.
    EXPECT_EQ(sent(off), "pos 0.337");

    LessonPlayback within = three();
    within.playState(true, 20000.0 / 120000);
    within.checkAutostop();
    EXPECT_EQ(sent(within), "") << "inside its step the video plays on";
}

TEST(LessonPlayback, NextAndPlayStartTheLessonAndTheButtonsFollowTheStep)
{
    LessonPlayback p = three();
    EXPECT_EQ(p.counterText(), "Click the \u25B6 Button to Start the Lesson");
    EXPECT_EQ(p.panelNumber(), -1) << "the introduction before the start";
    EXPECT_FALSE(p.prevEnabled());
    EXPECT_TRUE(p.nextEnabled());
    EXPECT_EQ(p.stepText(), "");
    // The first play also starts the lesson: the counter, step text and panel leave their
    // introduction state and show step 1.
    p.playPause();
    EXPECT_EQ(sent(p), "resume");
    EXPECT_EQ(p.counterText(), "Step 1 / 3");
    EXPECT_EQ(p.stepText(), "step 1");
    EXPECT_EQ(p.panelNumber(), 1);
    EXPECT_FALSE(p.takeCompletion());
    p.next();
    p.next();
    EXPECT_EQ(p.counterText(), "Step 3 / 3");
    EXPECT_FALSE(p.nextEnabled()) << "none after the last";
    EXPECT_TRUE(p.prevEnabled());
    p.next();
    EXPECT_EQ(p.step, 2);
    // Taking the completion uses it up, so the second call answers false although the last step is
    // still current.
    EXPECT_TRUE(p.takeCompletion());
    EXPECT_FALSE(p.takeCompletion()) << "recorded once";
    // 119950 is 50 ms before the end, inside the 100 ms, so the completion panel doesn't need the
    // player to report exactly 1.
    p.playState(false, 119950.0 / 120000);
    EXPECT_EQ(p.panelNumber(), 1000) << "the completion panel within 100 ms of the end";

    // A web-page lesson not started: next only starts it.
    LessonPlayback web(steps({{0, 1}, {1, 2}}), 0, false);
    EXPECT_TRUE(web.nextEnabled());
    web.next();
    EXPECT_FALSE(web.notstarted);
    EXPECT_EQ(web.step, 0);
    EXPECT_TRUE(web.sent.empty()) << "no player to tell";
}

TEST(LessonPlayback, AScrubDragPausesAndResumesWithTheStepOfTheNewTime)
{
    LessonPlayback p = three();
    p.playPause();
    // Drops the "resume" of the start, so that the list below holds the drag's commands alone.
    p.sent.clear();
    // The pause goes out before the position. That the video was playing has to be remembered
    // until the mouseup, since playing is already false during the drag.
    p.scrub("mousedown", 0.2);
    EXPECT_FALSE(p.playing);
    p.scrub("mousedrag", 0.5);
    EXPECT_EQ(p.step, 1) << "60 s is in step 2";
    p.scrub("mouseup", 0.5);
    EXPECT_TRUE(p.playing);
    EXPECT_EQ(sent(p), "pause, pos 0.200, pos 0.500, pos 0.500, resume");
    // A paused video stays paused.
    p.playPause();
    p.sent.clear();
    // 0.9 of 120000 is 108000 ms, past the third step's start at 80000. Nothing was playing at the
    // press, so neither a pause nor a resume is sent.
    p.scrub("mousedown", 0.9);
    p.scrub("mouseup", 0.9);
    EXPECT_EQ(p.step, 2);
    EXPECT_EQ(sent(p), "pos 0.900, pos 0.900");
}

TEST(LessonPlayback, TheLayoutFitsThePlayerToTheView)
{
    // Here the width decides: 300 * 360 / 640 = 168.75. The counter stands 36 below the player,
    // the step text 74 below the counter, and the next button is placed from the right edge.
    const LessonLayout wide = lessonplayback_layout(300, 500, 640, 360, true);
    EXPECT_DOUBLE_EQ(wide.player.width, 300);
    EXPECT_DOUBLE_EQ(wide.player.height, 168.75);
    EXPECT_DOUBLE_EQ(wide.counter.y, 204.75);
    EXPECT_DOUBLE_EQ(wide.steptext.y, 204.75 + 24 + 50);
    EXPECT_DOUBLE_EQ(wide.next.x, 300 - 85.5);
    // Too low for the whole video: the player shrinks and keeps its shape.
    const LessonLayout low = lessonplayback_layout(300, 200, 640, 360, true);
    // The player gets 134 less than the view's height of 200; its width then follows from the
    // video's shape, about 117.3 instead of the full 300.
    EXPECT_DOUBLE_EQ(low.player.height, 66);
    EXPECT_DOUBLE_EQ(low.player.width, 66 * 640.0 / 360);
    // A video of no size is laid out as a page.
    const LessonLayout none = lessonplayback_layout(300, 1000, 0, 0, true);
    // With both dimensions 0 there is no ratio to divide by, so a page of 640 by 800 is scaled to
    // the width of 300: 375 high, which the view's 1000 has room for.
    EXPECT_DOUBLE_EQ(none.player.height, 800 * 300.0 / 640);
}

}  // namespace
