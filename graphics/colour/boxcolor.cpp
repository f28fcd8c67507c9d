// The legacy box colour table and the fixed palette, and the small colour
// and atom conversions plug-ins use. The patcher layer reaches both tables
// through the hooks it offers (index to colour, colour to index), which
// this family installs at start-up.

#include "graphics/colour/boxcolor.h"
#include "kernel/host.h"
#include "patcher/drawinghooks.h"
#include "kiv/jpatcherapi.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace {

// Keeps two tables of 16-bit RGB colours: sixteen box colours that can change while the program
// runs, and a constant palette of 48. The box colours are filled from the patcher during static
// initialisation, replaced one entry at a time by boxcolor_setcolor, and written out whole by
// boxcolor_saveprefs. The patcher's hooks and the exported getters read the same tables through
// copy_entry, so a changed entry shows at the next lookup. The jrgba functions at the end are
// independent of both tables.
constexpr const char *kBoxColorsFile = "kivboxcolors.txt";

// The size 48 is written again in palette_hook and palette_getcolor as the bound for copy_entry,
// so all three must change together.
constexpr RGBColor kPaletteColors[48] = {
    {0xffff, 0xffff, 0xffff}, {0x0000, 0x0000, 0x0000}, {0xce00, 0x9c00, 0x6300}, {0xffff, 0x6666, 0x3333},
    {0x2900, 0xcc00, 0x8d00}, {0x0000, 0xbbbb, 0x0000}, {0x3100, 0x9c00, 0x6300}, {0x3333, 0x6666, 0x6666},
    {0x9999, 0xffff, 0xffff}, {0x0000, 0x9999, 0xffff}, {0x0000, 0x0000, 0xdddd}, {0x3333, 0x0000, 0x9999},
    {0xc300, 0xb600, 0xd100}, {0x9999, 0x9999, 0xffff}, {0x6666, 0x6666, 0xcccc}, {0x3333, 0x3333, 0x6666},
    {0xffff, 0x5d00, 0xd700}, {0x9999, 0x0000, 0x6666}, {0x9999, 0x6666, 0x9999}, {0xffff, 0xffff, 0xcccc},
    {0xeeee, 0xeeee, 0xeeee}, {0xdddd, 0xdddd, 0xdddd}, {0xcccc, 0xcccc, 0xcccc}, {0xbbbb, 0xbbbb, 0xbbbb},
    {0xaaaa, 0xaaaa, 0xaaaa}, {0x8888, 0x8888, 0x8888}, {0x7777, 0x7777, 0x7777}, {0x5555, 0x5555, 0x5555},
    {0x4444, 0x4444, 0x4444}, {0x2222, 0x2222, 0x2222}, {0x1111, 0x1111, 0x1111}, {0xffff, 0xbe00, 0x9d00},
    {0xffff, 0xe500, 0x1800}, {0xdddd, 0x0000, 0x0000}, {0xffff, 0x9999, 0x9999}, {0x9c00, 0xb500, 0xffff},
    {0xffff, 0x8b00, 0xd700}, {0x6300, 0x9c00, 0x9c00}, {0xce00, 0x8e00, 0x8e00}, {0x7000, 0x1c69, 0x4d6b},
    {0x8000, 0x3f6e, 0x394f}, {0x7657, 0x8ddd, 0x6c79}, {0x534f, 0x5900, 0x2ab8}, {0x5586, 0x8653, 0x9000},
    {0xd000, 0x8f22, 0x26b0}, {0x8e00, 0x6dbf, 0xcddd}, {0xbddd, 0xa37c, 0xb0c9}, {0x5eb3, 0xcddd, 0xcddd}};

// The box colour table: main thread only.
struct BoxColorModule {
    RGBColor table[16];
};

// Starts from the patcher's initial table, the one place its colours are
// written down.
BoxColorModule initial_table()
{
    BoxColorModule m{};
    for (long i = 0; i < 16; ++i) {
        // Starting from zeros makes an entry black if the patcher leaves rgb unwritten.
        unsigned short rgb[3] = {0, 0, 0};
        jpatcher_boxcolor_initial(i, rgb);
        m.table[i] = RGBColor{rgb[0], rgb[1], rgb[2]};
    }
    return m;
}

// This runs as a static initialiser, so jpatcher_boxcolor_initial must not depend on globals of
// other source files that may not be constructed yet.
BoxColorModule s_boxcolor = initial_table();

// Indexes come from patches and plug-ins: one outside the table reads
// nothing and gives black.
void copy_entry(const RGBColor *table, long size, long index, RGBColor *out)
{
    if (!out)
        return;
    *out = index >= 0 && index < size ? table[index] : RGBColor{0, 0, 0};
}

// The caller must supply room for three components, because rgb is written unchecked; an index
// outside 0 to 47 writes black.
void palette_hook(long index, unsigned short *rgb)
{
    RGBColor c{};
    copy_entry(kPaletteColors, 48, index, &c);
    rgb[0] = c.red;
    rgb[1] = c.green;
    rgb[2] = c.blue;
}

// The index returned refers to the sixteen box colours, or is -1 when none of them matches.
long rgb2index_hook(const unsigned short *rgb)
{
    const RGBColor c{rgb[0], rgb[1], rgb[2]};
    return boxcolor_rgb2index(&c);
}

void boxcolor_hook(long index, unsigned short *rgb)
{
    RGBColor c{};
    copy_entry(s_boxcolor.table, 16, index, &c);
    rgb[0] = c.red;
    rgb[1] = c.green;
    rgb[2] = c.blue;
}

void boxcolor_hooks_install()
{
    jpatcher_set_colortable_hooks(palette_hook, rgb2index_hook);
    jpatcher_set_boxcolor_hook(boxcolor_hook);
}

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS + 73, boxcolor_hooks_install);

void boxcolor_init() { textpreferences_read(kBoxColorsFile, 0, 0); }

void boxcolor_setcolor(long index, const RGBColor *color, short save)
{
    // Entry 0 is refused along with indexes past the end, so it keeps its initial colour; a
    // refused call saves nothing either.
    if (index < 1 || index > 15 || !color)
        return;
    s_boxcolor.table[index] = *color;
    if (save)
        boxcolor_saveprefs();
}

void boxcolor_saveprefs()
{
    short folder = 0;
    if (preferences_path(nullptr, 1, &folder) != 0 || !folder)
        return;
    void *buf = textpreferences_open();
    if (!buf)
        return;
    for (long i = 0; i < 16; ++i) {
        // For example, a component of 0x1c69 is written as 0x1c, which is 28, and the 0x69 is
        // lost. The shifted components are already ints, while the long index needs its cast to
        // match them as a variadic argument.
        const RGBColor &c = s_boxcolor.table[i];
        // The format's numbers are ints: only each component's high byte is kept.
        textpreferences_add(buf, "slllll", gensym("boxcolor"), static_cast<int>(i), c.red >> 8, c.green >> 8,
                            c.blue >> 8, 0);
    }
    textpreferences_close(buf, kBoxColorsFile, folder);
}

// Only the table in memory goes back, entry 0 included; the preferences file and the installed
// hooks stay as they are.
void boxcolor_reset_for_tests() { s_boxcolor = initial_table(); }

extern "C" {

void box_getcolor(t_object *, long index, RGBColor *color) noexcept
{
    bug("box_getcolor: we need a simple way to do this.");
    copy_entry(s_boxcolor.table, 16, index, color);
}

void palette_getcolor(t_object *, long index, RGBColor *color) noexcept { copy_entry(kPaletteColors, 48, index, color); }

long boxcolor_rgb2index(const RGBColor *color) noexcept
{
    if (!color)
        return -1;
    // All 16 bits of each component must match, and the lowest index wins among duplicates: if
    // entries 3 and 7 hold the same colour, the answer is 3.
    for (long i = 0; i < 16; ++i) {
        const RGBColor &c = s_boxcolor.table[i];
        if (c.red == color->red && c.green == color->green && c.blue == color->blue)
            return i;
    }
    return -1;
}

void jrgba_to_atoms(const t_jrgba *color, t_atom *av) noexcept
{
    if (!color || !av)
        return;
    // The caller provides room for four atoms, in the order atoms_to_jrgba reads them back.
    atom_setfloat(av, color->red);
    atom_setfloat(av + 1, color->green);
    atom_setfloat(av + 2, color->blue);
    atom_setfloat(av + 3, color->alpha);
}

t_kiv_err atoms_to_jrgba(long ac, const t_atom *av, t_jrgba *color) noexcept
{
    // On failure the colour is left untouched, so a caller can fill in a default beforehand.
    if (ac < 3 || !av || !color)
        return -1;
    color->red = atom_getfloat(av);
    color->green = atom_getfloat(av + 1);
    color->blue = atom_getfloat(av + 2);
    // Three atoms give an opaque colour; atoms after the fourth are ignored.
    color->alpha = ac > 3 ? atom_getfloat(av + 3) : 1.0;
    return 0;
}

void jrgba_set(t_jrgba *color, double red, double green, double blue, double alpha) noexcept
{
    if (color)
        *color = t_jrgba{red, green, blue, alpha};
}

void jrgba_copy(t_jrgba *dest, const t_jrgba *src) noexcept
{
    if (dest && src)
        *dest = *src;
}

// Gives 1 for equal and 0 for different, the reverse of strcmp's convention; a null on either
// side, or on both, counts as different.
long jrgba_compare(const t_jrgba *a, const t_jrgba *b) noexcept
{
    // Plain == keeps NaN unequal to everything, itself included.
    return a && b && a->red == b->red && a->green == b->green && a->blue == b->blue && a->alpha == b->alpha;
}

}  // extern "C"
