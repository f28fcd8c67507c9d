// The SVG button box ("svgcolor"): an icon button drawn from an SVG file
// whose colours are replaced by state (always, pointed at, pressed, on,
// off). The object keeps the state and the colour tables; each view that
// shows the box gets its own SvgButtonComponent, which the view's box
// component owns. Main thread.
#ifndef KIV_UI_TOOLBARS_SVGCOLOR_H
#define KIV_UI_TOOLBARS_SVGCOLOR_H

#include <vector>

#include "kiv/jbox.h"
#include "kiv/rect.h"
#include "kiv/object.h"

class SvgButtonComponent;
struct t_svgcolor;

// The states of the colour tables.
enum SvgRemapState : int {
    SVGREMAP_GLOBAL = 0,
    SVGREMAP_MOUSEOVER = 1,
    SVGREMAP_MOUSEDOWN = 2,
    SVGREMAP_ON = 3,
    SVGREMAP_OFF = 4,
    SVGREMAP_NUMSTATES = 5
};
constexpr int kSvgRemapPairs = 8;

struct t_svgremaptable {
    long count;
    t_jrgba source[kSvgRemapPairs];
    t_jrgba target[kSvgRemapPairs];
};

// Registers the class in the "box" registry (once per run).
void svgcolor_initclass();
// The object when the box (or its object) is an svgcolor, else null.
t_svgcolor *svgcolor_of(t_object *o);

// The table of a state (null for a state out of range).
const t_svgremaptable *svgcolor_table(t_svgcolor *x, int state);
// Adds a pair to a state's table: a pair of the same source is replaced, a
// ninth source is dropped. The components repaint.
void svgcolor_addremap(t_svgcolor *x, int state, const t_jrgba &source, const t_jrgba &target);
// The components of the views that show the box now.
std::vector<SvgButtonComponent *> svgcolor_components(t_svgcolor *x);
long svgcolor_value(t_svgcolor *x);
long svgcolor_bordersize(t_svgcolor *x);
bool svgcolor_draggable(t_svgcolor *x);

// Which state's table colours the button after the global pairs: pressed
// first, then pointed at, then on, then off; a state with no pairs gives way
// to the next. SVGREMAP_OFF when nothing before it has pairs.
int svgcolor_choosestate(const t_svgremaptable tables[SVGREMAP_NUMSTATES], bool down, bool over, bool on);

#endif
