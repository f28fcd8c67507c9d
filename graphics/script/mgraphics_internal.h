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

// The index of the atom's symbol among names; 0 for any other symbol or atom.
int mgraphics_name_index(const t_atom *a, const char *const *names, int count);

// Answers n numbers as one new atomarray, owned by the receiver (nothing
// without a reply atom).
void mgraphics_reply_numbers(t_atom *rv, const double *v, long n);

// Rewrites the numbers v from relative units to pixels: one letter of
// mapping per group, from the first number: 'p' a point (two), 'l' a length,
// 'o' an offset (two), 't' a translation (two), 'm' a matrix (six, only its
// translation mapped). The numbers after the last group are left.
void mgraphics_relative_map(const t_mgraphics *x, const char *mapping, double *v);

// Answers a new mgraphics_pattern holding pattern, which it takes over;
// fails (destroying it) when no object can be made, or for no pattern.
t_kiv_err mgraphics_reply_pattern(t_jpattern *pattern, t_atom *rv);

// Registers "mgraphics_pattern" and adds the pattern messages to the
// mgraphics class c (before it is registered).
void mgraphics_pattern_initclass(t_kivclass *c);

// Registers "mgraphics_svg" and adds "svg_render" to the mgraphics class c.
void mgraphics_svg_initclass(t_kivclass *c);

// Adds the messages that take an image to the mgraphics class c.
void mgraphics_image_initclass(t_kivclass *c);

#endif
