// The patch-cord record and the operations the cord files share.
#ifndef KIV_PATCHER_JPATCHLINE_INTERNAL_H
#define KIV_PATCHER_JPATCHLINE_INTERNAL_H

#include "kiv/jpatchline.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "patcher/jpatcher_internal.h"

// The midpoints: a count, the capacity, then capacity points (one block).
struct t_jpoints {
    t_atom_long count;
    t_atom_long capacity;
    t_pt pt[1];
};

// The cord. The record has no lock: it belongs to its patcher's thread.
struct _jpatchline {
    t_object ob;
    t_object *patcher;
    t_object *box1;              // source box; null while not attached at its start
    long outletnum;
    t_object *box2;              // destination box; null while pending
    long inletnum;
    t_object *outlet;            // while connected
    t_object *inlet;             // while connected (a box's inlet 0 is its object)
    t_atom_long pendingwatch[2]; // the watchpoint asked for (id, flags), kept while not connected
    t_object *wiretap;           // owned
    t_jpoints *points;           // the midpoints; null until the cord has some
    void *cache[3];              // the canvas's drawing and paths (the drawing part's)
    t_jrgba patchlinecolor;
    char disabled;
    char connected;
    char straightstart;
    char straightend;
    char hidden;
    char owncolor;
    char editactive;
    char linked;                 // announced to the views and in the cord list
    double straightthresh;
    long order;                  // place in the outlet's connections when last reported
};

inline t_jpatchline *jpatchline_of(t_object *x) { return reinterpret_cast<t_jpatchline *>(x); }
inline t_object *jpatchline_obj(t_jpatchline *x) { return reinterpret_cast<t_object *>(x); }

// True for a valid object of the cord class.
bool jpatchline_is(t_object *x);
// Whether the cord's record may be written without being made: only
// jpatchline_appendtodictionary would make it (the cord's class neither
// makes it with another method nor adds to it, or the cord has no
// watchpoint for "appendwiretap" to add).
bool jpatchline_record_writable(t_jpatchline *x);
// Writes the cord's record straight into the writer (as a dictionary
// value), as writing the record jpatchline_appendtodictionary makes would.
void jpatchline_writerecord(t_jpatchline *x, struct _jsonwriter *w);
// The method the class was made with for "appendtodictionary".
method jpatchline_own_append();
// The class (made by jpatchline_initclass), or null before.
t_kivclass *jpatchline_class();
// Declares the cord's attributes (jpatchlineattr.cpp) and its messages
// that take atoms back (jpatchlinepoints.cpp).
void jpatchline_class_addattributes(t_kivclass *c);
void jpatchline_class_addmessages(t_kivclass *c);
// Declares the cord's watchpoint messages and "wiretap_info"
// (jpatchlinewiretap.cpp).
void jpatchline_class_addwiretap(t_kivclass *c);
// Tells the views with the cord.
void jpatchline_tellviews(t_jpatchline *x, t_symbol *what);
// A new midpoint block of the capacity (count 0), or null.
t_jpoints *jpatchline_points_new(t_atom_long capacity);
// Gives the drawing part back what it cached in the cord: its paths
// (whole false), or everything it keeps there (whole true, as the cord
// goes) (jpatchlinedraw.cpp).
void jpatchline_releasedrawing(t_jpatchline *x, bool whole);
// Sets the midpoints from numbers (pairs; the paste offset is not added).
t_kiv_err jpatchline_setpoints(t_jpatchline *x, long ac, const double *xy);

#endif
