// The application object's colour messages handed to the drawing part: the
// box colour table's "boxcolor" and "getboxcolor", the theme colours'
// "setcolor", and the global style's "setdefaultstylecolor" and
// "resetdefaultstyle". The seams are installed at the box colours' start-up step,
// before the table's preferences file is read, since that file's lines are
// "boxcolor" messages to the application object.
#include "app/kivobject_colours.h"

#include "app/kivobject_files.h"
#include "graphics/colour/boxcolor.h"
#include "graphics/colour/jcolor.h"
#include "graphics/style/style.h"
#include "kiv/symbol.h"

namespace {

// Main thread.
struct ColourSeams {
    // The handler of deferred messages installed before ours: messages that
    // are not colours go on to it.
    void (*previous_later)(t_symbol *, long, t_atom *) = nullptr;
};

ColourSeams s_colourseams;

void seam_setboxcolor(long index, const kivobj_rgb16 *color, short save)
{
    const RGBColor c{color->red, color->green, color->blue};
    boxcolor_setcolor(index, &c, save);
}

void seam_getboxcolor(long index, kivobj_rgb16 *color)
{
    RGBColor c{};
    box_getcolor(nullptr, index, &c);
    *color = kivobj_rgb16{c.red, c.green, c.blue};
}

// "setcolor <id> r g b a" (the message checked five atoms, the first a
// symbol): the on colour only.
void setcolor(t_atom *av)
{
    t_jrgba on{};
    atoms_to_jrgba(4, av + 1, &on);
    jcolor_setcolor(atom_getsym(av), &on, nullptr);
}

void seam_later(t_symbol *s, long ac, t_atom *av)
{
    if (s == gensym("setcolor") && ac == 5)
        setcolor(av);
    else if (s == gensym("setdefaultstylecolor") && ac >= 1 && atom_gettype(av) == A_SYM)
        style_setdefaultvalue(atom_getsym(av), ac - 1, av + 1);
    else if (s == gensym("resetdefaultstyle"))
        style_resetdefault();
    else if (s_colourseams.previous_later)
        s_colourseams.previous_later(s, ac, av);
}

}  // namespace

void kivapp_colour_seams_install()
{
    kivobj_files_seams seams = kivobj_files_seams_get();
    if (seams.later != seam_later)
        s_colourseams.previous_later = seams.later;
    seams.boxcolor_setcolor = seam_setboxcolor;
    seams.box_getcolor = seam_getboxcolor;
    seams.later = seam_later;
    kivobj_set_files_seams(&seams);
}

void kivapp_boxcolor_init()
{
    kivapp_colour_seams_install();
    boxcolor_init();
}
