// Guided tours: the tour object ("tourguide"), the window class of a
// stop's view ("tourholder"), and the boxes of stop patchers ("tourmask",
// "tourbutton", "tourpatcher", "tourlistener"). What the holder and the
// tests ask of a tour. Main thread only.
#ifndef KIV_UI_DOCS_TOURGUIDE_INTERNAL_H
#define KIV_UI_DOCS_TOURGUIDE_INTERNAL_H

#include <vector>

#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"

// Registers every tour class; once.
void tourguide_initclass();
void tourholder_initclass();

// Starts the tour of the file: made, read and sent "bang" (the application
// object's "showtour"). Nothing for an empty name.
void tourguide_show(t_symbol *tour);
// The same, giving the tour (which goes with its window), or null when it
// has no stops.
t_object *tourguide_start(t_symbol *tour);

// What a tour holds now; empty for another object.
struct TourGuideState {
    long stops = 0;
    long current = 0;
    long direction = 0;
    t_object *patcher = nullptr;   // the tour window's
    t_object *view = nullptr;      // its first view
    t_object *stopview = nullptr;  // the stop's view, null for an empty stop
    t_object *shown = nullptr;     // the stop patcher shown
    t_object *holder = nullptr;    // the stop view's window object
    std::vector<t_rect> masks;     // holder coordinates
    double overlay[4] = {0, 0, 0, 0};
    bool freeing = false;
};
TourGuideState tourguide_state(t_object *guide);
// The tour object that made the tour window (the window's patcher's
// clients), null when none.
t_object *tourguide_ofpatcher(t_object *patcher);
// Moves to the stop of that id ("no tour stop %s" when none).
void tourguide_goto(t_object *guide, t_symbol *id);
// Handles a button's identifier at once, as its release does later.
void tourguide_identifier(t_object *guide, t_symbol *identifier);
// A press on the holder at a point of it (holder coordinates) that no
// toolbar control took: each mask over it runs as a click on it would.
void tourguide_holderpress(t_object *guide, double x, double y);
// The rectangles of the command masks again from the tour window's
// toolbars (after the window changed size).
void tourguide_refreshmasks(t_object *guide);

// The listeners of the stop loading now hear of its cords.
void tourguide_addlistener(t_object *guide, t_object *listener);
void tourguide_removelistener(t_object *guide, t_object *listener);
// The tour window's patcher, null before it is made.
t_object *tourguide_window(t_object *guide);
// Whether the tour is being freed (its holder hides without animation).
bool tourguide_freeing(t_object *guide);

class TourHolderComponent;
// The holder's component, null for another object.
TourHolderComponent *tourholder_component(t_object *holder);

#endif
