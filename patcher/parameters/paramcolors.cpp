// The partner host's colours: the host sends its theme as a dictionary of
// name -> RGBA, kept in one colour set ("param_global") and answered by
// name or by index. Until the host sends any, a fixed table of 57 default
// colours answers; its order is part of the exported interface (indexes
// are stored by plug-ins and used for mapping sources and palettes).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kernel/object/classbuild.h"
#include "kiv/dictutil.h"
#include "kiv/jpatcher.h"
#include "kiv/post.h"
#include "kiv/rect.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/paramcolors.h"
#include "patcher/parameters/paramobject_internal.h"

namespace {

// A row's index must equal its position in the table: fill_table and fill_text write by position,
// while name lookups read s_colors.rgba at row->index. A row out of step would answer with another
// row's colour.
struct DefaultColor {
    t_atom_long index;
    const char *name;
    int n[4];  // components, each n / 255
    const char *hostname;
};

// Stored indexes refer to these positions, so reordering or inserting rows changes what existing
// plug-ins get. Names must stay unique, since row_named stops at the first match.
const DefaultColor kDefaultColors[] = {
    {0, "surface_bg", {135, 135, 135, 255}, "View Foreground"},
    {1, "control_bg", {165, 165, 165, 255}, "Control Fill Button"},
    {2, "control_text_bg", {195, 195, 195, 255}, "Control Fill Text/PopUp"},
    {3, "control_fg", {0, 0, 0, 255}, "View Text"},
    {4, "control_fg_on", {0, 0, 0, 255}, "Control Text/Icon On"},
    {5, "control_fg_off", {0, 0, 0, 255}, "Control Text/Icon Off"},
    {6, "control_selection", {255, 181, 50, 255}, "Control On Default"},
    {7, "control_zombie", {195, 195, 195, 255}, "Control On Disabled"},
    {8, "value_arc", {109, 215, 255, 255}, "Control Range Default"},
    {9, "value_bar", {109, 215, 255, 255}, "Control Range Bar EditField"},
    {10, "active_automation", {255, 88, 76, 255}, "Automation Color"},
    {11, "inactive_automation", {200, 200, 200, 255}, "Automation Disabled"},
    {12, "macro_assigned", {0, 218, 72, 255}, "Learn Macro"},
    {13, "contrast_frame", {80, 80, 80, 255}, "Control Contrast Frame"},
    {14, "key_assignment", {255, 100, 0, 255}, "Learn Key"},
    {15, "midi_assignment", {64, 52, 239, 255}, "Learn Midi"},
    {16, "macro_assignment", {0, 218, 72, 255}, "Learn Macro"},
    {17, "assignment_text_bg", {165, 165, 165, 255}, "View Highlight"},
    {18, "control_fg_zombie", {105, 105, 105, 255}, "Control Range Disabled Off"},
    {19, "value_arc_zombie", {195, 195, 195, 255}, "Control Range Disabled On"},
    {20, "numbox_triangle", {109, 215, 255, 255}, "Control Bipol Reset Triangle"},
    {21, "macro_title", {165, 165, 165, 255}, "View Highlight"},
    {22, "selection", {199, 237, 255, 255}, "Selection Background"},
    {23, "led_bg", {90, 90, 90, 255}, "Meter Fill"},
    {24, "meter_bg", {40, 40, 40, 255}, "Meter Background"},
    {25, "surface_frame", {90, 90, 90, 255}, "View Background"},
    {26, "control_fg_off_zombie", {90, 90, 90, 255}, "Control Text/Icon Off Disabled"},
    {27, "control_fg_on_zombie", {90, 90, 90, 255}, "Control Text/Icon On Disabled"},
    {28, "focus_frame", {80, 80, 80, 255}, "Control Selection Frame"},
    {29, "dial_triangle", {40, 40, 40, 255}, "Bipolar Poti Triangle"},
    {30, "dial_fg", {40, 40, 40, 255}, "Poti"},
    {31, "dial_needle", {40, 40, 40, 255}, "Poti Needle"},
    {32, "dial_fg_zombie", {105, 105, 105, 255}, "Deactivated Poti"},
    {33, "dial_needle_zombie", {105, 105, 105, 255}, "Deactivated Poti Needle"},
    {34, "control_text_zombie", {90, 90, 90, 255}, "View Text Disabled"},
    {35, "control_text_selection", {0, 0, 0, 255}, "Selection Foreground"},
    {36, "control_fill_handle", {165, 165, 165, 255}, "Control Fill Handle"},
    {37, "lcd_bg", {40, 40, 40, 255}, "Display Background"},
    {38, "lcd_frame", {80, 80, 80, 255}, "Display Background Line"},
    {39, "lcd_control_fg", {255, 181, 50, 255}, "Display Text 1"},
    {40, "lcd_control_fg_alt", {109, 215, 255, 255}, "Display Text 2"},
    {41, "lcd_control_fg_zombie", {140, 140, 140, 255}, "Display Foreground Disabled"},
    {42, "freeze_color", {79, 163, 252, 255}, "Freeze Overlay"},
    {43, "threshold_line_color", {109, 215, 255, 255}, "Threshold Line"},
    {44, "gain_reduction_line_color", {255, 181, 50, 255}, "Gain Reduction Line"},
    {45, "input_curve_color", {255, 255, 255, 38}, "Input Curve"},
    {46, "input_curve_outline_color", {0, 0, 0, 0}, "Input Curve Outline"},
    {47, "output_curve_color", {215, 221, 228, 38}, "Output Curve"},
    {48, "output_curve_outline_color", {237, 240, 244, 255}, "Output Curve Outline"},
    {49, "spectrum_default_color", {100, 100, 100, 255}, "Spectrum Default"},
    {50, "spectrum_alternative_color", {74, 161, 255, 255}, "Spectrum Alternative"},
    {51, "spectrum_grid_lines", {159, 159, 159, 85}, "Spectrum Grid"},
    {52, "display_scale_text", {255, 255, 255, 102}, "Display Scale Text"},
    {53, "display_line_one", {255, 177, 0, 255}, "Display Line 1"},
    {54, "display_line_two", {85, 222, 246, 255}, "Display Line 2"},
    {55, "display_handle_one", {255, 177, 0, 255}, "Display Handle 1"},
    {56, "display_handle_two", {247, 110, 110, 255}, "Display Handle 2"},
};
constexpr t_atom_long kColorCount = sizeof kDefaultColors / sizeof kDefaultColors[0];
// Only the number of rows is checked here; their order and index values are not.
static_assert(kColorCount == 57, "the default colour table's indexes are exported");

// State shared by the whole file. The rgba array holds zeros until param_global_new fills it, so
// the exported calls that read it go through param_global_getinstance first.
struct ColorsState {
    // Guards the registration of the class, not the making of the instance, which param_global_new
    // decides by looking at the instance pointer.
    std::once_flag once;
    t_kivclass *klass = nullptr;
    t_param_global *instance = nullptr;
    double rgba[kColorCount][4] = {};
    // The components as text, made when first asked for: formatting 228
    // numbers was a twentieth of the start-up's work, for a call plug-ins
    // seldom make.
    std::once_flag textonce;
    // The longest text is 4 * 17 characters and 3 blanks, 71 in all, so 80 leaves room for the
    // terminator.
    char rgbatext[kColorCount][80] = {};
    // Theme colour name (full, short or alternative) -> short name; made by
    // the drawing layer's theme, which has no "vell_" colours yet.
    t_hashtab *colortab = nullptr;
    t_atom_long colorcount = 0;
};
ColorsState s_colors;

// The s_thing of this symbol points to the table of host colours. Colour lookups reach the table
// through it rather than through the instance, so clearing it sends them to the defaults without
// freeing anything.
t_symbol *current_colors_sym() { return gensym("vell_current_colors"); }

// Compares by exact, case-sensitive text. A null name matches no row and gives null.
const DefaultColor *row_named(const char *name)
{
    for (const DefaultColor &row : kDefaultColors)
        if (name && std::strcmp(row.name, name) == 0)
            return &row;
    return nullptr;
}

void fill_table()
{
    // The scale becomes 0 to 1: the 181 in control_selection is stored as 181 / 255, about 0.7098.
    for (t_atom_long i = 0; i < kColorCount; ++i)
        for (int c = 0; c < 4; ++c)
            s_colors.rgba[i][c] = kDefaultColors[i].n[c] / 255.0;
}

void fill_text()
{
    // Reads the converted values, so fill_table must have run before this.
    for (t_atom_long i = 0; i < kColorCount; ++i) {
        // Components are n / 255: four of 17 characters and three blanks.
        char text[512];
        // For example, 135 / 255 is written as 0.529411764705882.
        std::snprintf(text, sizeof text, "%0.15f %0.15f %0.15f %0.15f", s_colors.rgba[i][0], s_colors.rgba[i][1],
                      s_colors.rgba[i][2], s_colors.rgba[i][3]);
        size_t n = std::min(std::strlen(text), sizeof s_colors.rgbatext[i] - 1);
        std::memcpy(s_colors.rgbatext[i], text, n);
        s_colors.rgbatext[i][n] = 0;
    }
}

// A dictionary value as a colour: three or four numbers; anything else is
// opaque black.
t_jrgba color_of(t_dictionary *d, t_symbol *key)
{
    // Every early return below hands back this value, so a malformed entry gives opaque black and
    // not an error.
    t_jrgba c{0, 0, 0, 1};
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, key, &ac, &av) != 0 || ac < 3 || !av)
        return c;
    // All types are checked before any component is read, so two numbers followed by a symbol give
    // plain black, not a half-read colour. Atoms after the fourth are ignored.
    for (long i = 0; i < ac && i < 4; ++i)
        if (atom_gettype(av + i) != A_LONG && atom_gettype(av + i) != A_FLOAT)
            return c;
    // Components are taken as they come, with no scaling or clamping: an integer 1 reads as 1.0
    // and a 255 stays 255.0.
    c.red = atom_getfloat(av);
    c.green = atom_getfloat(av + 1);
    c.blue = atom_getfloat(av + 2);
    c.alpha = ac > 3 ? atom_getfloat(av + 3) : 1;
    return c;
}

void param_global_free_instance(t_param_global *x)
{
    // The symbol is unbound before the table is freed, so that a lookup cannot follow it to
    // released memory. The comparison leaves the symbol alone if it has been reset or bound to
    // something else.
    if (current_colors_sym()->s_thing == reinterpret_cast<t_object *>(x->current))
        current_colors_sym()->s_thing = nullptr;
    if (x->current)
        object_free(x->current);
    if (x->bindings)
        object_free(x->bindings);
    if (x->defaults)
        object_free(x->defaults);
}

t_symbol *msg_index_to_colorname(t_param_global *, t_atom_long index)
{
    // A symbol is unique for its text, so comparing pointers is enough to recognise the fallback
    // given for an index outside the table. Callers of this message get null in that case.
    return vell_default_color_symbol(index) == gensym("") ? nullptr : vell_default_color_symbol(index);
}

t_atom_long msg_colorname_to_index(t_param_global *, t_symbol *name)
{
    const DefaultColor *row = name ? row_named(name->s_name) : nullptr;
    // Zero is a valid index (surface_bg), so a null or unknown name is answered with -1.
    return row ? row->index : -1;
}

t_object *msg_getdefaults(t_param_global *x) { return x->defaults; }
t_object *msg_getstyleoverride(t_param_global *x) { return x->styleoverride; }

void param_global_initclass()
{
    auto b = classbuild<t_param_global>::make<nullptr, param_global_free_instance>("param_global");
    // A_CANT keeps these methods out of reach of typed messages; they take raw pointers and are
    // called from code without argument checking.
    b.addmethod<param_global_colors_changed, A_CANT>("colors_changed");
    b.addmethod<param_global_colors_changed_remote, A_CANT>("colors_changed_remote");
    b.addmethod<msg_index_to_colorname, A_CANT>("index_to_colorname");
    b.addmethod<msg_colorname_to_index, A_CANT>("colorname_to_index");
    b.addmethod<msg_getdefaults, A_CANT>("getdefaults");
    b.addmethod<msg_getstyleoverride, A_CANT>("getstyleoverride");
    // The class pointer is set only when registration succeeds; while it is null, param_global_new
    // returns null.
    if (b.registerclass("nobox") == 0)
        s_colors.klass = b.klass();
}

// The top patcher of the patcher an object sits in; null outside any.
t_object *top_patcher_of(t_object *x)
{
    t_object *patcher = param_owner_patcher(x);
    return patcher ? jpatcher_get_toppatcher(patcher) : nullptr;
}

}  // namespace

t_param_global *param_global_new()
{
    if (s_colors.instance)
        return s_colors.instance;
    // Calling this before param_global_init has registered the class gives null, which is why
    // other code goes through param_global_getinstance.
    if (!s_colors.klass)
        return nullptr;
    auto *x = static_cast<t_param_global *>(object_alloc(s_colors.klass));
    if (!x)
        return nullptr;
    x->current = hashtab_new(0);
    x->bindings = hashtab_new(0);
    // The stored values are plain memory blocks made by param_global_colors_changed, so the table
    // must release them as memory and not as objects.
    if (x->current)
        hashtab_flags(x->current, HASHTAB_FLAG_MEMORY);
    // The drawing layer's defaults object, where it is there.
    if (class_getifloaded(gensym("nobox"), gensym("defaults")))
        x->defaults = static_cast<t_object *>(object_new(gensym("nobox"), gensym("defaults")));
    // The defaults are converted before the instance is published, so a non-null instance means
    // that rgba is filled.
    fill_table();
    s_colors.instance = x;
    gensym("param_global_instance")->s_thing = &x->ob;
    // The table is still empty here, so each lookup misses it and falls through to the defaults
    // until colours are stored.
    current_colors_sym()->s_thing = reinterpret_cast<t_object *>(x->current);
    return x;
}

void param_global_init()
{
    std::call_once(s_colors.once, param_global_initclass);
    // This stays outside the once flag: repeat calls return the existing instance, and an
    // allocation that failed earlier is tried again.
    param_global_new();
}

// Does nothing with its argument; param_global_free_instance releases the contents when the object
// itself is freed.
void param_global_free(t_param_global *) {}

// Can still give null, when registering the class or allocating the object failed.
t_param_global *param_global_getinstance()
{
    param_global_init();
    return s_colors.instance;
}

// The table stays with the instance, which still frees it. Nothing here binds it again:
// param_global_new returns early once an instance exists, so colours sent later are stored but not
// seen by object_parameter_color_get.
void param_global_reset_current_colors()
{
    if (current_colors_sym()->s_thing)
        current_colors_sym()->s_thing = nullptr;
}

// Gives the default even when the host has sent another colour for the name. The four doubles
// belong to s_colors and must not be freed; the instance has to exist first, because making it
// fills them.
const double *param_global_get_legacy_rgba(t_param_global *, t_symbol *name)
{
    const DefaultColor *row = name ? row_named(name->s_name) : nullptr;
    return row ? s_colors.rgba[row->index] : nullptr;
}

t_kiv_err param_global_colors_changed(t_param_global *x, t_dictionary *d)
{
    // Colours are merged into the table: a name missing from the dictionary keeps the colour it
    // had before.
    if (!x || !d || !x->current)
        return -1;
    long count = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys(d, &count, &keys);
    for (long i = 0; i < count; ++i) {
        t_jrgba c = color_of(d, keys[i]);
        void *record = nullptr;
        // A known name has its record overwritten in place, so only a new name allocates memory.
        if (hashtab_lookup(x->current, keys[i], &record) != 0 || !record) {
            record = sysmem_newptrclear(sizeof(t_jrgba));
            // A failed allocation drops this one colour and the rest are still applied.
            if (!record)
                continue;
            // From here the table owns the record and frees it; the colour itself is written just
            // below.
            hashtab_store(x->current, keys[i], record);
        }
        *static_cast<t_jrgba *>(record) = c;
    }
    if (keys)
        dictionary_freekeys(d, count, keys);
    // The drawing layer registers no style bindings yet; a missing colour
    // among them is still worth a line in the log.
    long bound = 0;
    t_symbol **names = nullptr;
    if (x->bindings && hashtab_getkeys(x->bindings, &bound, &names) == 0) {
        for (long i = 0; i < bound; ++i) {
            void *found = nullptr;
            // Only names that have a row in the default table are reported; other bindings are
            // passed over silently.
            if (row_named(names[i]->s_name) && hashtab_lookup(x->current, names[i], &found) != 0)
                post("missing colorname in ColorsChanged(): %s\n", names[i]->s_name);
        }
        sysmem_freeptr(names);
    }
    return 0;
}

// The remote server lives above this layer: whoever serves the partner's
// request hands its content over (a serialised dictionary).
t_kiv_err param_global_colors_changed_remote(t_param_global *x, long length, const char *content)
{
    // Empty content counts as nothing to do, not as an error.
    if (!content || length <= 0)
        return 0;
    t_dictionary *d = dictionary_new();
    // Content that cannot be deserialised leaves the current colours unchanged, and the result is
    // still 0.
    if (d && dictionary_deserializeblob(d, length, content) == 0)
        param_global_colors_changed(x, d);
    // The dictionary is only a carrier: color_of has copied the numbers out, so it can go at once.
    if (d)
        object_free(d);
    return 0;
}

// Stores the defaults through the same path as a host theme. Host colours under the 57 default
// names are overwritten, while those under other names stay.
extern "C" void param_global_initializecolors(void) noexcept
{
    t_param_global *x = param_global_getinstance();
    t_dictionary *d = dictionary_new();
    if (!x || !d)
        return;
    for (t_atom_long i = 0; i < kColorCount; ++i) {
        t_atom a[4];
        for (int c = 0; c < 4; ++c)
            atom_setfloat(a + c, s_colors.rgba[i][c]);
        dictionary_appendatoms(d, gensym(kDefaultColors[i].name), 4, a);
    }
    param_global_colors_changed(x, d);
    object_free(d);
}

extern "C" t_atom_long vell_default_color_count(void) noexcept
{
    // The count is fixed at compile time; this call is here for its side effect of making the
    // instance.
    param_global_getinstance();
    return kColorCount;
}

extern "C" const char *vell_default_color_string(t_atom_long index) noexcept
{
    // The index is signed, so both ends are checked. The names are constants, so no instance is
    // needed and the caller must not free the result.
    return index >= 0 && index < kColorCount ? kDefaultColors[index].name : "";
}

extern "C" t_symbol *vell_default_color_symbol(t_atom_long index) noexcept
{
    return gensym(vell_default_color_string(index));
}

extern "C" const char *vell_default_color_rgbastring(t_atom_long index) noexcept
{
    // The instance comes first because fill_text reads the values its creation converts.
    param_global_getinstance();
    if (index < 0 || index >= kColorCount)
        return "";
    // The text is made once and shows the defaults, so a theme sent by the host does not change
    // it.
    std::call_once(s_colors.textonce, fill_text);
    return s_colors.rgbatext[index];
}

extern "C" t_symbol *vell_default_generate_dynamic_color_string(t_symbol *name) noexcept
{
    // A null name gives the prefix alone.
    std::string text = std::string("vell_") + (name ? name->s_name : "");
    return gensym(text.c_str());
}

extern "C" t_symbol *vell_default_dynamic_color_string(t_atom_long index) noexcept
{
    if (index < 0 || index >= kColorCount)
        return gensym("");
    // Index 0, for example, gives "vell_surface_bg".
    return vell_default_generate_dynamic_color_string(gensym(kDefaultColors[index].name));
}

// Looks in three steps: the name is first translated through colortab if there is one, then sought
// among the host's colours, then among the defaults. The object argument plays no part.
extern "C" t_kiv_err object_parameter_color_get(t_object *, t_symbol *name, t_jrgba *out) noexcept
{
    if (!name || !out)
        return -1;
    void *found = nullptr;
    if (s_colors.colortab && hashtab_lookup(s_colors.colortab, name, &found) == 0 && found)
        name = static_cast<t_symbol *>(found);
    // Read from the symbol and not from the instance, so that param_global_reset_current_colors
    // takes effect here.
    auto *current = reinterpret_cast<t_hashtab *>(current_colors_sym()->s_thing);
    if (current && hashtab_lookup(current, name, &found) == 0 && found) {
        *out = *static_cast<t_jrgba *>(found);
        return 0;
    }
    // For a name found nowhere this is the only component written; red, green and blue keep what
    // the caller had, and the result is -1.
    out->alpha = 1;
    param_global_getinstance();
    const DefaultColor *row = row_named(name->s_name);
    if (!row)
        return -1;
    const double *rgba = s_colors.rgba[row->index];
    *out = t_jrgba{rgba[0], rgba[1], rgba[2], rgba[3]};
    return 0;
}

extern "C" t_jrgba *vell_default_color_rgba(t_jrgba *out, t_atom_long index) noexcept
{
    if (!out)
        return out;
    *out = t_jrgba{};
    // Making the instance binds the colour table that object_parameter_color_get consults first.
    // An index outside the table skips that call and leaves all four components zero, alpha
    // included.
    param_global_getinstance();
    if (index >= 0 && index < kColorCount)
        object_parameter_color_get(nullptr, gensym(kDefaultColors[index].name), out);
    return out;
}

extern "C" t_jrgba *vell_default_color_rgba_from_symbol(t_jrgba *out, t_symbol *name) noexcept
{
    if (!out)
        return out;
    *out = t_jrgba{};
    param_global_getinstance();
    // The result code is dropped. An unknown name therefore shows as opaque black, zeroed above
    // and given alpha 1 by the lookup, while a null name is refused earlier and leaves alpha at 0
    // too.
    object_parameter_color_get(nullptr, name, out);
    return out;
}

long object_is_in_device(t_object *x)
{
    // A patcher is asked directly, even when it is nested; any other object is represented by its
    // top patcher, and null or an object outside any patcher gives 0.
    t_object *patcher = x && object_classname(x) == gensym("jpatcher") ? x : x ? top_patcher_of(x) : nullptr;
    // The method is looked up before it is called, so a patcher that lacks it answers 0.
    if (!patcher || !zgetfn(patcher, gensym("holdshkvd")))
        return 0;
    return object_method(patcher, gensym("holdshkvd")) ? 1 : 0;
}

long object_is_in_Vell(t_object *x)
{
    // A patcher's own answer is final: if it lacks the method the result is 0, with no attempt
    // through its top patcher.
    if (x && object_classname(x) == gensym("jpatcher"))
        return zgetfn(x, gensym("isinvell")) && object_method(x, gensym("isinvell")) ? 1 : 0;
    t_object *top = x ? top_patcher_of(x) : nullptr;
    if (!top || !zgetfn(top, param_syms().getplugdevice))
        return 0;
    t_object *device = nullptr;
    // The device comes back through the pointer argument, not as the method's result.
    object_method(top, param_syms().getplugdevice, &device);
    return param_plugdevice_is_Vell(device) ? 1 : 0;
}
