// The lesson description panel's geometry and titles, apart from its
// boxes: the size a panel takes for its number (-1 the introduction, 1000
// the completion, else a step), where it opens beside the work patcher's
// view, and the drag offsets remembered for the next panel (20 and 10 at
// first, for the whole run). Main thread only.
#ifndef KIV_UI_DOCS_LESSONDESC_H
#define KIV_UI_DOCS_LESSONDESC_H

#include <string>

#include "kiv/object.h"
#include "kiv/rect.h"

constexpr long kLessonPanelIntro = -1;
constexpr long kLessonPanelCompleted = 1000;

// The panel's width and height: 385 x 142 completed, the picture's size
// grown by (20, 46) for the introduction, else 220 wide and high enough
// for the text laid out 204 wide in the system font at 12 points.
t_size lessondesc_size(long number, const char *text, t_size intro);
// Where the panel of that size opens for the owner view's rectangle
// (screen) and the lesson window's offset.
t_pt lessondesc_place(long number, t_rect owner, double offset, t_size size);
// A panel dragged to rect (screen), beside the owner view's rectangle and
// the lesson window's offset: the offsets later panels take.
void lessondesc_dragged(t_rect panel, t_rect owner, double offset);
// The title bar's text.
std::string lessondesc_title(long number);
// The remembered offsets back to 20 and 10 (tests).
void lessondesc_reset();

// Registers "lessondesc" ("nobox") and its title bar "lessondescui"
// ("box"); once.
void lessondesc_initclass();
// The panel of that number for the lesson window beside the owner view
// (the work patcher's), shown in a popup that follows the view; the text
// is the step's description. Null when its patcher cannot be made.
t_object *lessondesc_new(t_object *ownerview, t_object *window, long number, const char *text, double offset);

// What a panel holds, for tests; empty for another object.
struct LessonDescState {
    t_object *patcher = nullptr;
    t_object *view = nullptr;  // the popup's view
    t_object *title = nullptr, *markup = nullptr, *close = nullptr;
    t_object *save = nullptr, *closework = nullptr, *replay = nullptr;
    t_object *picture = nullptr;
    t_size size{};
};
LessonDescState lessondesc_state(t_object *panel);

#endif
