// The console viewer box "kivviewer": a box that shows a console list in a
// patcher. It owns the list's data model, hands each view that shows it a
// list component, colours rows by kind and stripe from theme-linked
// attributes, answers double clicks (reveal), the context menu and, in a
// sidebar console, hover highlights in the window's current tab. A box on
// the global console model shows every post; one with a private model
// gets an inlet and lists what it receives. Main thread only.
#ifndef KIV_UI_CONSOLE_KIVVIEWERBOX_H
#define KIV_UI_CONSOLE_KIVVIEWERBOX_H

#include <string>
#include <utility>
#include <vector>

#include "kiv/jbox.h"
#include "kiv/rect.h"
#include "ui/console/postrow.h"

class KivWindowEventViewerModel;
class EventViewerComponent;

struct t_kivviewerbox;

// Leaves the box class to be registered when its name is first asked
// for; run with the console's classes.
void kivviewerbox_initclass();
// The box's parts the controller uses (null for anything that is not a
// viewer box).
t_kivviewerbox *kivviewerbox_of(t_object *box);
KivWindowEventViewerModel *kivviewerbox_model(t_kivviewerbox *x);
// The list components the box handed to its views (the live ones).
std::vector<EventViewerComponent *> kivviewerbox_components(t_kivviewerbox *x);
t_object *kivviewerbox_console(t_kivviewerbox *x);
void kivviewerbox_setcontroller(t_kivviewerbox *x, t_object *controller);

// After any rebuild: hover none, the last row re-measured, the lists
// updated.
void kivviewerbox_refresh(t_kivviewerbox *x);
// A font name (null: unchanged) and size (<= 0: unchanged) for the list.
void kivviewerbox_setfont(t_kivviewerbox *x, t_symbol *name, double size);
void kivviewerbox_clearfilterlist(t_kivviewerbox *x);
// Reveals the first selected shown row.
void kivviewerbox_reveal(t_kivviewerbox *x);
// The selected shown rows, in order.
std::vector<Postrow *> kivviewerbox_makeselectedarray(t_kivviewerbox *x);
// The shown rows whose present object is the object (rows without one for
// null).
std::vector<Postrow *> kivviewerbox_selectbyreferent(t_kivviewerbox *x, t_object *o);
// Puts the rows' text on the clipboard when it is not empty.
void kivviewerbox_copyfromrows(const std::vector<Postrow *> &rows);
// Kind filter 1 for on, -1 for off; a full rebuild when it changes.
void kivviewerbox_showonlyerrors(t_kivviewerbox *x, long on);
void kivviewerbox_textfilter(t_kivviewerbox *x, const char *text);
void kivviewerbox_scrolltoend(t_kivviewerbox *x);

// The context menu's items for a shown row (null: none) and what choosing
// one does; the menu itself pops up between the two.
std::vector<std::pair<int, std::string>> kivviewerbox_contextitems(t_kivviewerbox *x, const Postrow *row);
void kivviewerbox_contextchoose(t_kivviewerbox *x, const Postrow *row, int id);

// The colour attributes' names, in the order of the box's members.
extern const char *const kViewerColourNames[13];

#endif
