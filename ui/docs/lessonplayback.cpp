/*
 * Keeps a lesson's step and time and decides what the player should do, without touching a box or
 * a player itself. The player's reports enter through playState, which checkAutostop then judges,
 * while the buttons and the scrub bar change the state directly. Commands are appended to a list
 * that this code does not empty. Times are in milliseconds, but positions to and from the player
 * are proportions of the duration.
 */
#include "ui/docs/lessonplayback.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kiv/translate.h"

namespace {

double finite_or(double v, double def) { return std::isfinite(v) ? v : def; }

// Whole minutes and seconds within the minute of a time in ms, held to
// what two-digit fields and an int can show.
void minsec(double ms, int &m, int &s)
{
    const double t = std::clamp(finite_or(ms, 0), 0.0, 1e12) / 1000.0;
    const long long whole = static_cast<long long>(t);
    // 125900 ms is 125 whole seconds, shown as 02:05. The clamp still lets through 16666666
    // minutes, so anything above 999999 is held there, which keeps the text within its 64
    // characters.
    if (whole / 60 > 999999) {
        m = 999999;
        s = 59;
        return;
    }
    m = static_cast<int>(whole / 60);
    s = static_cast<int>(whole % 60);
}

}  // namespace

double scrubber_value(double x, double width)
{
    if (!std::isfinite(x) || !std::isfinite(width) || width <= 7)
        return 0;
    // 3.5 at each end lies outside the range: in a bar 107 wide, 53.5 reads (53.5 - 3.5) / 100 =
    // 0.5.
    return std::clamp((x - 3.5) / (width - 7), 0.0, 1.0);
}

double lessonplayback_duration(double duration)
{
    return std::isfinite(duration) && duration > 0 ? duration : 100;
}

std::string lessonplayback_timetext(double time, double duration)
{
    int tm = 0, ts = 0, dm = 0, ds = 0;
    minsec(time, tm, ts);
    minsec(duration, dm, ds);
    char text[64];
    std::snprintf(text, sizeof text, "%.2d:%.2d / %.2d:%.2d", tm, ts, dm, ds);
    return text;
}

LessonPlayback::LessonPlayback(std::vector<LessonStep> s, double d, bool v)
    : steps(std::move(s)), duration(lessonplayback_duration(d)), video(v)
{
    // Uses the cleaned duration, so the end is usable even for a video without one: 100 gives 99.
    if (!steps.empty() && steps.back().stop == -1)
        steps.back().stop = duration - 1;
}

void LessonPlayback::send(const char *message, double value) { sent.push_back({message, value}); }

// Ignores a step out of range, which keeps the index valid wherever steps is not empty.
void LessonPlayback::moveTo(long s)
{
    if (s >= 0 && s < static_cast<long>(steps.size()))
        step = s;
}

long LessonPlayback::stepAt(double t) const
{
    // The end is exclusive, so a time on a shared border belongs to the later step. In a gap
    // between steps the current one stays.
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].start <= t && t < steps[i].stop)
            return static_cast<long>(i);
    return step;
}

void LessonPlayback::playState(bool p, double position)
{
    // Without a video the player's report counts for nothing: not playing, at time 0.
    playing = video && p;
    time = video ? std::clamp(finite_or(position, 0), 0.0, 1.0) * duration : 0;
}

void LessonPlayback::checkAutostop()
{
    if (!playing || steps.empty())
        return;
    // The last 100 ms count as an end too, in case the video stops short of the step's.
    if (time < steps[size_t(step)].stop && time <= duration - 100)
        return;
    // The step is left as it is; playPause sees the time past its end and moves on from there.
    if (autostop && video) {
        send("pause");
        playing = false;
        return;
    }
    moveTo(stepAt(time));
    send("pos", time / duration);
}

void LessonPlayback::prev()
{
    if (steps.empty())
        return;
    const LessonStep &s = steps[size_t(step)];
    // Past a quarter of the step: its start again; else the step before.
    if (!(time - s.start > 0.25 * (s.stop - s.start))) {
        // In a step from 1000 to 5000, a time of 2500 returns to 1000, while 1500 goes to the step
        // before.
        if (step == 0)
            return;
        --step;
    }
    time = steps[size_t(step)].start;
    if (video)
        send("pos", time / duration);
}

void LessonPlayback::next()
{
    // Without a video the first press only leaves the introduction, and step 0 stays current.
    if (!video && notstarted) {
        notstarted = false;
        return;
    }
    if (step + 1 < static_cast<long>(steps.size()))
        ++step;
    if (!steps.empty())
        time = steps[size_t(step)].start;
    if (video)
        send("pos", time / duration);
}

void LessonPlayback::playPause()
{
    notstarted = false;
    if (steps.empty())
        return;
    // The step has run out, so play means the next one from its start, or the last one over again.
    if (time >= steps[size_t(step)].stop) {
        if (step + 1 < static_cast<long>(steps.size()))
            ++step;
        replay();
        return;
    }
    playing = !playing;
    if (video)
        send(playing ? "resume" : "pause");
}

void LessonPlayback::replay()
{
    if (steps.empty())
        return;
    time = steps[size_t(step)].start;
    if (video) {
        send("pos", time / duration);
        send("resume");
        playing = true;
    }
}

void LessonPlayback::scrub(const char *phase, double value)
{
    const std::string p = phase ? phase : "";
    value = std::clamp(finite_or(value, 0), 0.0, 1.0);
    if (p == "mousedown") {
        // Remembered because playing is cleared for the drag; the release resumes only what the
        // press had paused.
        wasplaying = playing;
        if (playing)
            send("pause");
        playing = false;
    }
    time = value * duration;
    moveTo(stepAt(time));
    send("pos", value);
    if (p == "mouseup" && wasplaying) {
        send("resume");
        playing = true;
        wasplaying = false;
    }
}

std::string LessonPlayback::counterText() const
{
    char text[256];
    if (notstarted) {
        // The symbol of the play button, in the sentence's own words.
        std::snprintf(text, sizeof text, str_tr("Click the %s Button to Start the Lesson"), "\u25B6");
        return text;
    }
    std::snprintf(text, sizeof text, str_tr("Step %ld / %ld"), step + 1, static_cast<long>(steps.size()));
    return text;
}

std::string LessonPlayback::stepText() const
{
    return notstarted || steps.empty() ? "" : steps[size_t(step)].comment;
}

long LessonPlayback::panelNumber() const
{
    // Tested first, so it wins over the introduction: with 60000 ms the last step asks for the
    // completion after 59900.
    if (!steps.empty() && step + 1 == static_cast<long>(steps.size()) && time > duration - 100)
        return 1000;
    if (notstarted && step == 0)
        return -1;
    return step + 1;
}

bool LessonPlayback::prevEnabled() const
{
    return step > 0 || (!steps.empty() && time > steps[size_t(step)].start);
}

bool LessonPlayback::nextEnabled() const
{
    const long count = static_cast<long>(steps.size());
    // Before the start one more press is allowed, so a lesson of a single step can still leave its
    // introduction.
    return step < (notstarted ? count : count - 1);
}

bool LessonPlayback::takeCompletion()
{
    if (completed || steps.empty() || step + 1 != static_cast<long>(steps.size()))
        return false;
    completed = true;
    return true;
}

LessonLayout lessonplayback_layout(double W, double H, double vw, double vh, bool video)
{
    // Written as a negation so that NaN also takes the default size.
    if (!video || !(vw > 0) || !(vh > 0) || !std::isfinite(vw) || !std::isfinite(vh)) {
        vw = 640;
        vh = 800;
    }
    LessonLayout l{};
    l.description = {0, 0, W, 36};
    double h = vh * W / vw, pw = W;
    // 98 is what must fit below the player: 24 for the counter, 50 for the controls and 24 for the
    // text. In 640 x 600 a 640 x 480 video leaves 84, so it shrinks to 466 high and about 621
    // wide.
    if (H - (36 + h) < 98) {
        h = H - 134;
        if (video)
            pw = h * vw / vh;
    }
    l.player = {0, 36, pw, h};
    const double y = 36 + h;
    l.counter = {0, y, W * 0.5, 24};
    l.time = {W * 0.5, y, W * 0.5, 24};
    const double y2 = y + 24;
    l.range = {100, y2 + 8, W - 200, 27};
    l.prev = {14.5, y2 + 11, 21, 21};
    l.next = {W - 85.5, y2 + 11, 21, 21};
    l.replay = {W - 35.5, y2 + 11, 21, 21};
    l.play = {50, y2, 42, 42};
    l.steptext = {0, y2 + 50, W, H - (y2 + 50)};
    return l;
}
