/*
 * rect.h: rectangles, points and colours in doubles, the value types that
 * boxes, patchers and drawing share.
 *
 * Plain records without functions; the drawing layer adds its operations on
 * them. A colour's components run from 0 to 1.
 */
#ifndef KIV_RECT_H
#define KIV_RECT_H

#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _rect {
    double x;
    double y;
    double width;
    double height;
} t_rect;

typedef struct _pt {
    double x;
    double y;
} t_pt;

typedef struct _size {
    double width;
    double height;
} t_size;

typedef struct _jrgba {
    double red;
    double green;
    double blue;
    double alpha;
} t_jrgba;

typedef struct _jrgb {
    double red;
    double green;
    double blue;
} t_jrgb;

KIV_STATIC_ASSERT(sizeof(t_rect) == 32, "a rectangle is four doubles");
KIV_STATIC_ASSERT(sizeof(t_pt) == 16, "a point is two doubles");
KIV_STATIC_ASSERT(sizeof(t_size) == 16, "a size is two doubles");
KIV_STATIC_ASSERT(sizeof(t_jrgba) == 32, "a colour is four doubles");
KIV_STATIC_ASSERT(offsetof(t_jrgba, alpha) == 24, "alpha last");
KIV_STATIC_ASSERT(sizeof(t_jrgb) == 24, "an opaque colour is three doubles");

KIV_END_C

#endif
