// Fills: a solid colour or a two-colour linear gradient kept as a fill
// dictionary ("type", "color", "color1", "color2", "angle", "proportion",
// "autogradient", "pt1", "pt2"), decoded into a _fillspec for drawing. A
// fill attribute N comes with "N_dictionary" and one attribute per entry
// ("N_angle", ...); boxes save it as those flattened keys.
#ifndef KIV_GRAPHICS_STYLE_FILL_H
#define KIV_GRAPHICS_STYLE_FILL_H

#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jgraphics.h"
#include "kiv/jstyle.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"

struct _fillspec {
    unsigned char type;            // 0 solid colour, 1 gradient
    unsigned char explicitpoints;  // 1: pt1 and pt2 came from the dictionary
    t_pt pt1;
    t_pt pt2;
    double angle;
    double proportion;
    t_jrgba color1;
    t_jrgba color2;
    t_jrgba color;
    double autogradient;
};
typedef struct _fillspec t_fillspec;

// ---- Decoding --------------------------------------------------------------------------------

void fillspec_fromdictionary(t_dictionary *d, t_fillspec *fill);
void fillspec_setdictionary(const t_fillspec *fill, t_dictionary *d);
double fillspec_anglefrompoints(double *angle, double x1, double y1, double x2, double y2);
void fillspec_pointsfromangle(t_pt *pt1, t_pt *pt2, double angle);
extern "C" void fillspec_getfillcolor_atposition(_fillspec *fill, double position, _jrgba *out);

// ---- Fill attributes -------------------------------------------------------------------------

// class_attr_setfill, object_attr_getfill, object_style_setfillattribute and
// object_attr_getfillcolor_atposition: kiv/jstyle.h.
// Whether get is the getter of a fill's dictionary attribute.
bool fill_is_dictionary_getter(method get);
t_kiv_err object_attr_getfillspec(t_object *x, t_symbol *name, t_fillspec *out);
void object_style_fill_setvalueof(t_object *x, t_symbol *name, long ac, t_atom *av);
t_kiv_err object_style_fill_getvalueof(t_object *x, t_symbol *name, long *ac, t_atom **av);

// ---- Saved form ------------------------------------------------------------------------------

void fill_appendtodictionary(t_dictionary *fill, t_symbol *name, t_dictionary *dest);
void fill_fromdictionary(t_object *x, t_symbol *name, t_dictionary *d, long checkdefault);
long fill_iskiv7default(t_dictionary *d);
void fill_jsave(t_object *x, t_dictionary *d);

#endif
