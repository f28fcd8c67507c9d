/* The legacy colour tables older patchers and plug-ins index, and the small
 * conversions of colours to and from atoms.
 *
 * The box colour table holds 16 colours; entries 1 to 15 can be changed by
 * the user (the application object's "boxcolor") and are kept in
 * "kivboxcolors.txt" in the preferences folder, entry 0 never changes. The
 * palette holds 48 fixed colours. Components are 16-bit (0 to 65535).
 *
 * Main thread, but jrgba_set, jrgba_copy, jrgba_compare, jrgba_to_atoms and
 * atoms_to_jrgba, which touch only what they are given (any thread). */
#ifndef KIV_BOXCOLOR_H
#define KIV_BOXCOLOR_H

#include "kiv/atom.h"
#include "kiv/qd.h"

KIV_BEGIN_C

/* Copies box colour index (0 to 15) into color. An index outside the table
 * (a number read from a patch) gives black. Every call posts the internal
 * fault "box_getcolor: we need a simple way to do this.". The object is
 * not used. */
KIV_EXPORT void box_getcolor(struct object *x, long index, RGBColor *color) KIV_NOEXCEPT;
/* Copies palette index (0 to 47) into color; black outside the table. */
KIV_EXPORT void palette_getcolor(struct object *x, long index, RGBColor *color) KIV_NOEXCEPT;
/* The first box colour index whose three components equal the colour's
 * exactly, else -1 (also for null). */
KIV_EXPORT long boxcolor_rgb2index(const RGBColor *color) KIV_NOEXCEPT;

/* Writes red, green, blue and alpha as four float atoms. */
KIV_EXPORT void jrgba_to_atoms(const t_jrgba *color, t_atom *av) KIV_NOEXCEPT;
/* Reads red, green and blue (integers converted) and alpha from the fourth
 * atom, 1.0 with exactly three: 0. Fewer than three atoms: -1, the colour
 * unchanged. */
KIV_EXPORT t_kiv_err atoms_to_jrgba(long ac, const t_atom *av, t_jrgba *color) KIV_NOEXCEPT;
KIV_EXPORT void jrgba_set(t_jrgba *color, double red, double green, double blue, double alpha) KIV_NOEXCEPT;
/* Copies the four components when both pointers are non-null. */
KIV_EXPORT void jrgba_copy(t_jrgba *dest, const t_jrgba *src) KIV_NOEXCEPT;
/* 1 when both are non-null and all four components are equal (NaN never
 * equals), else 0. */
KIV_EXPORT long jrgba_compare(const t_jrgba *a, const t_jrgba *b) KIV_NOEXCEPT;

KIV_END_C

#endif
