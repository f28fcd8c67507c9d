// A console filter row on screen: the boxes one row owns in its
// controller's patcher (criterion and value labels with click areas over
// them, the word "is", minus and plus icons with their click areas, a
// panel behind and a line under the row), laid out as row i of a view's
// width and showing the texts its controller gives it. Clicks on its areas
// go to the controller's "searchrow_click" (row, area, view):
//     void (t_object *controller, t_object *row, long area, t_object *view)
// with area one of the SEARCHROW_* values below. Main thread only.
#ifndef KIV_UI_CONSOLE_SEARCHROW_H
#define KIV_UI_CONSOLE_SEARCHROW_H

#include <string>

#include "kiv/object.h"
#include "kiv/rect.h"

enum {
    SEARCHROW_CRITERION = 1,
    SEARCHROW_VALUE = 2,
    SEARCHROW_MINUS = 3,
    SEARCHROW_PLUS = 4,
};

// The height of one row.
constexpr double kSearchrowHeight = 30;

// Registers the class "searchrow" ("nobox") and the box classes its rows
// are made of.
void searchrow_initclass();
// A new row making its eleven boxes in the patcher, off view until laid
// out (object_free frees it and them); null when a box cannot be made.
t_object *searchrow_new(t_object *controller, t_object *patcher);
// The patcher goes first: its boxes go with it, the row forgets them.
void searchrow_forgetboxes(t_object *row);
// Places the row's boxes as the index-th row of a view this wide.
void searchrow_resized(t_object *row, long index, double width);
// Shows the criterion and value texts, each cut to its label with "  ▾".
void searchrow_settexts(t_object *row, const char *criterion, const char *value);

// What tests and the controller read: the texts the labels show, a box
// of the row (part: the click area of an area above, 5 the "is" label, 6
// the panel, 7 the line, 8 and 9 the minus and plus icons) and its
// patching rectangle, and the label under a click area.
std::string searchrow_shown(t_object *row, long area);
t_object *searchrow_box(t_object *row, long part);
t_rect searchrow_rect(t_object *row, long part);
t_object *searchrow_label(t_object *row, long area);

#endif
