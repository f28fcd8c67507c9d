// What the scriptable drawing object shares with its companion classes: the
// records, the number rule and the reply helpers.
#ifndef KIV_GRAPHICS_SCRIPT_MGRAPHICS_INTERNAL_H
#define KIV_GRAPHICS_SCRIPT_MGRAPHICS_INTERNAL_H

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/jgraphics.h"
#include "kiv/jsvg.h"
#include "kiv/object.h"

struct t_mgraphics {
    t_object ob;
    void *obex;
    t_atom_long autosketch;
    t_atom_long autopaint;
    t_atom_long autofill;
    t_atom_long relative_coords;
    t_jgraphics *context;
    t_jsurface *surface;  // owned in standalone mode; null when owned by a box
    t_object *owner;      // the box drawing through this object; null standalone
    t_atom_long size[2];  // width, height in pixels
    t_object *view;
};

struct t_mgraphics_pattern {
    t_object ob;
    t_jpattern *pattern;  // owned; null in an object made by name
};

// A number from a message: anything infinite or not a number reads as 0.
double mgraphics_number(const t_atom *a);

// The i-th number of a message, or def past its end.
double mgraphics_number_or(long ac, const t_atom *av, long i, double def);

// Answers n numbers as one new atomarray, owned by the receiver (nothing
// without a reply atom).
void mgraphics_reply_numbers(t_atom *rv, const double *v, long n);

// Registers "mgraphics_pattern" and adds the pattern messages to the
// mgraphics class c (before it is registered).
void mgraphics_pattern_initclass(t_kivclass *c);

// Registers "mgraphics_svg" and adds "svg_render" to the mgraphics class c.
void mgraphics_svg_initclass(t_kivclass *c);

#endif
