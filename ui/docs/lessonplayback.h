// What the lesson window decides as a lesson plays, apart from its boxes:
// the step the video is in, previous and next, play and pause, autostop,
// the scrub bar's value, the texts it shows, the description panel wanted
// and the completion recorded once, and the layout of its boxes. A video
// without a duration and a scrub bar too narrow to scrub never divide by
// zero: a duration of 0 or less counts as 100 and such a bar reads 0.
// Main thread only.
#ifndef KIV_UI_DOCS_LESSONPLAYBACK_H
#define KIV_UI_DOCS_LESSONPLAYBACK_H

#include <string>
#include <vector>

#include "kiv/rect.h"
#include "ui/docs/lesson.h"

// The scrub bar's value at x in a bar of that width: 0 .. 1.
double scrubber_value(double x, double width);
// "%.2d:%.2d / %.2d:%.2d": the time's and the duration's minutes and
// seconds (negative or not a number: 0).
std::string lessonplayback_timetext(double time, double duration);
// A duration the window can divide by.
double lessonplayback_duration(double duration);

// What the window tells its player.
struct PlayerCommand {
    std::string message;  // "pos", "pause", "resume"
    double value = 0;     // "pos": a proportion
};

class LessonPlayback {
public:
    // The lesson's steps; a last step without an end ends 1 ms before the
    // video's (a duration of 0 or less counts as 100).
    LessonPlayback(std::vector<LessonStep> steps, double duration, bool video);

    // What the player said: playing, and its position (0 .. 1).
    void playState(bool playing, double position);
    // The clock's check: autostop pauses at the step's end, else the step
    // follows the video.
    void checkAutostop();
    void prev();
    void next();
    void playPause();
    void replay();
    void scrub(const char *phase, double value);  // "mousedown", "mousedrag", "mouseup"

    // The step counter's text, the step text, the panel wanted (-1: the
    // introduction, 1000: the completion) and whether the buttons work.
    std::string counterText() const;
    std::string stepText() const;
    long panelNumber() const;
    bool prevEnabled() const;
    bool nextEnabled() const;
    // True once, the first time the last step is current: the window
    // records the completion then.
    bool takeCompletion();

    // The step whose start <= time < stop, or the current one.
    long stepAt(double time) const;

    std::vector<LessonStep> steps;
    double duration;
    bool video;
    long step = 0;
    double time = 0;
    bool playing = false;
    bool autostop = true;
    bool notstarted = true;
    bool wasplaying = false;
    bool completed = false;
    std::vector<PlayerCommand> sent;  // what the player was told, in order

private:
    void send(const char *message, double value = 0);
    void moveTo(long s);
};

// The boxes' places for a view of that size with a video of that size.
struct LessonLayout {
    t_rect description, player, counter, time, range, prev, next, replay, play, steptext;
};
LessonLayout lessonplayback_layout(double width, double height, double videowidth, double videoheight, bool video);

#endif
