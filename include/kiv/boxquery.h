/*
 * boxquery.h: filters that narrow an array of boxes, and the search for
 * the next box in a direction (the arrow keys).
 *
 * A box array is a count and object atoms of boxes. Every filter rewrites
 * the array in place, keeping the order of the boxes it keeps, and sets the
 * count to the number kept. Every filter gives -1 for a null patcher,
 * count or array, and 0 otherwise; a count of 0 is left as it is.
 *
 * A view argument may be null: the rectangles are then the patching ones.
 *
 * Threads: main thread.
 */
#ifndef KIV_BOXQUERY_H
#define KIV_BOXQUERY_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* An attribute query: the attribute compared with the value by the
 * operator (0 equal, -1 less than, 1 not less than), the outcome inverted
 * by a non-zero negate. */
typedef struct _jpatcher_attrquery {
    struct symbol *attr;
    long op;
    long negate;
    long count;
    t_atom *value;
} t_jpatcher_attrquery;

/* Keeps the boxes whose rectangle of the name ("patching_rect" or
 * "presentation_rect") overlaps the rectangle (jgraphics_rectintersectsrect
 * with the box's rectangle first). */
KIV_EXPORT t_kiv_err jpatcher_rectintersectsboxrect(t_object *p, t_rect *r, struct symbol *rectname, long *count,
                                                    t_atom *boxes) KIV_NOEXCEPT;
/* Keeps the boxes with an inlet that outlet n of the box can reach. */
KIV_EXPORT t_kiv_err jpatcher_outletcanconnect(t_object *p, t_object *box, long n, long *count,
                                               t_atom *boxes) KIV_NOEXCEPT;
/* Keeps the boxes with an outlet that can reach inlet n of the box. */
KIV_EXPORT t_kiv_err jpatcher_inletcanconnect(t_object *p, t_object *box, long n, long *count,
                                              t_atom *boxes) KIV_NOEXCEPT;
/* Keeps by the patching rectangle: above and by top: top < y; above only:
 * bottom < y; by top only: top >= y; neither: bottom >= y. */
KIV_EXPORT t_kiv_err jpatcher_boxverticalposition(t_object *p, long above, long bytop, long *count, t_atom *boxes,
                                                  double y) KIV_NOEXCEPT;
/* Keeps the boxes for which the query holds (jpatcher_queryattr_selector).
 * -1 also for a null attribute or value, or a value count of 0. */
KIV_EXPORT t_kiv_err jpatcher_queryattr(t_object *p, struct symbol *attr, long op, long negate, long ac,
                                        t_atom *av, long *count, t_atom *boxes) KIV_NOEXCEPT;
/* -1 when the query holds for the object, else 0. An attribute that cannot
 * be read is false whatever negate says; a count other than the value's is
 * a false outcome; operator 0 compares the atoms' types and raw values;
 * operators -1 and 1 compare one long or float, else post "jpatcher_queryattr:
 * can't test array attr in this way" (several atoms) or "jpatcher_queryattr:
 * not meaningful on this data type" and make the outcome false; another
 * operator posts "jpatcher_queryattr: unknown attr_op". The answer is the
 * outcome exclusive-or negate. */
KIV_EXPORT long jpatcher_queryattr_selector(t_object *x, t_jpatcher_attrquery *q) KIV_NOEXCEPT;
/* Keeps the boxes that have a method of the name. */
KIV_EXPORT t_kiv_err jpatcher_understands(t_object *p, struct symbol *msg, long *count, t_atom *boxes) KIV_NOEXCEPT;
/* Keeps the boxes with an inlet (outlet) that the other box's outlet
 * (inlet) k can be joined to and whose centre, in the view, lies strictly
 * on the reference point's side of both lines (x0, y0)-(x1, y1). */
KIV_EXPORT t_kiv_err jpatcher_hasconnectableinletbetweenlines(t_object *p, t_object *view, t_object *other, long k,
                                                              long *count, t_atom *boxes, double px, double py,
                                                              double ax0, double ay0, double ax1, double ay1,
                                                              double bx0, double by0, double bx1,
                                                              double by1) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatcher_hasconnectableoutletbetweenlines(t_object *p, t_object *view, t_object *other, long k,
                                                               long *count, t_atom *boxes, double px, double py,
                                                               double ax0, double ay0, double ax1, double ay1,
                                                               double bx0, double by0, double bx1,
                                                               double by1) KIV_NOEXCEPT;

/* Directions of jpatcher_findnextbox. */
enum { JPATCHER_NEXT_UP = 1, JPATCHER_NEXT_DOWN = 2, JPATCHER_NEXT_LEFT = 3, JPATCHER_NEXT_RIGHT = 4 };
/* The box next to the box in the direction among the boxes (a count of 0:
 * every box of the patcher) into *out, or null: the nearest ahead of it,
 * boxes overlapping it across the direction first, the later one on equal
 * distance. Presentation rectangles in a presentation view. 0. */
KIV_EXPORT t_kiv_err jpatcher_findnextbox(t_object *p, t_object *view, t_object *box, long direction, long count,
                                          t_atom *boxes, t_object **out) KIV_NOEXCEPT;

KIV_END_C

#endif
