// The lesson window: the lesson run in the drawer of its work patcher's
// window. Main thread only.
#ifndef KIV_UI_DOCS_LESSONWINDOW_H
#define KIV_UI_DOCS_LESSONWINDOW_H

#include "kiv/object.h"
#include "ui/docs/lesson.h"

class LessonPlayback;

// Registers the "nobox" class "lessonwindow"; once.
void lessonwindow_initclass();
// The window of the lesson beside the work patcher's view, opened in its
// drawer panelwidth wide; it goes with the work patcher. Null without a
// view.
t_object *lessonwindow_new(t_lesson *lesson, t_object *ownerview, double panelwidth);

// What a window holds, for tests; empty for another object.
struct LessonWindowState {
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    t_object *counter = nullptr;  // the step counter's comment
    t_object *scrub = nullptr;
    t_object *range = nullptr, *time = nullptr, *steptext = nullptr;
    t_object *player = nullptr;  // the video player or the web view
    t_object *prev = nullptr, *next = nullptr, *play = nullptr, *replay = nullptr;
    t_object *panel = nullptr;  // the description panel shown
    LessonPlayback *playback = nullptr;
};
LessonWindowState lessonwindow_state(t_object *window);

// What the completion panel's buttons run, later: the work saved as a new
// file, the work patcher closed without the save question, the video
// played again from its start.
void lessonwindow_saveworkpatcher(t_object *window);
void lessonwindow_closeworkpatcher(t_object *window);
void lessonwindow_replaylessonvideo(t_object *window);

#endif
