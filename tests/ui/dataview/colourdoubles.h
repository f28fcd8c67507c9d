// Doubles of the colour well box ("colorwell") and the colour popup
// ("colorpopup") for the colour cell's tests: they log what they are told
// into one list and notify as the real ones do (the popup tells its well
// "popuphiding" when it goes, which the well passes on to its listeners).
// One registration for the whole test program.
#ifndef KIV_TESTS_UI_DATAVIEW_COLOURDOUBLES_H
#define KIV_TESTS_UI_DATAVIEW_COLOURDOUBLES_H

#include <cstddef>
#include <string>
#include <vector>

#include "graphics/style/fill.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/jbox.h"
#include "kiv/newargs.h"
#include "kiv/registry.h"
#include "kiv/rect.h"

namespace kivtest {

inline std::vector<std::string> g_told;  // what the well and the popup were told

// ---- The colour well's double: a box --------------------------------------------------------------

struct WellDouble {
    // Has to stay the first member: the WellDouble pointer itself is handed to object_free and
    // attr_dictionary_process as the object.
    t_jbox box;
    double color[4];
    long dynamiccolor_on;
    long isfillattr;
    t_symbol *colorattrname;
};

inline void *well_new(t_symbol *s, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d)
        return nullptr;
    // The lookup uses the name the object is being created under, in the "box" namespace where
    // well_class() registers it.
    auto *x = static_cast<WellDouble *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, 0, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = &x->box.ob;
    // The dictionary's attributes are applied before the line below is logged, so the logged
    // isfillattr is the one the creator asked for.
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    g_told.push_back("well isfillattr " + std::to_string(x->isfillattr));
    return x;
}
inline void well_free(WellDouble *x)
{
    // Logged before the box is torn down, so lines that the teardown causes come after it.
    g_told.push_back("well freed");
    jbox_free(&x->box);
}
inline void well_set(WellDouble *x, t_fillspec *, long flag)
{
    (void)x;
    g_told.push_back("well set " + std::to_string(flag));
}
inline void well_dynamiccolor(WellDouble *, long ac, t_atom *av)
{
    std::string line = "well dynamiccolor " + std::to_string(ac);
    // The symbol at index 4 and the number at index 5 are read only when six atoms are there. Six
    // atoms ending in "bgcolor" and 1 log "well dynamiccolor 6 bgcolor 1", while four log just
    // "well dynamiccolor 4".
    if (ac >= 6)
        line += std::string(" ") + atom_getsym(av + 4)->s_name + " " + std::to_string(atom_getlong(av + 5));
    g_told.push_back(line);
}
inline void well_enabledynamiccolor(WellDouble *, t_symbol *name, long on)
{
    g_told.push_back(std::string("well enabledynamiccolor ") + (name ? name->s_name : "(null)") + " " +
                     std::to_string(on));
}

inline void well_class()
{
    // The static's initialiser runs once, and an inline function has one such static for the
    // program, so several test files can call this.
    static bool made = [] {
        auto b = classbuild<WellDouble>::make<well_new, well_free>("colorwell");
        b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
        jbox_initclass(b.klass(), 0);
        b.addmethod<well_set, A_CANT>("set");
        b.addmethod<well_dynamiccolor, A_CANT>("dynamiccolor");
        b.addmethod<well_enabledynamiccolor, A_CANT>("enabledynamiccolor");
        // The type and the count of 4 must match double color[4], because the attribute reaches
        // the field by its offset.
        class_addattr(b.klass(), attr_offset_array_new("color", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                                       offsetof(WellDouble, color)));
        class_addattr(b.klass(), attr_offset_new("dynamiccolor_on", gensym("long"), 0, nullptr, nullptr,
                                                 offsetof(WellDouble, dynamiccolor_on)));
        class_addattr(b.klass(), attr_offset_new("isfillattr", gensym("long"), 0, nullptr, nullptr,
                                                 offsetof(WellDouble, isfillattr)));
        class_addattr(b.klass(), attr_offset_new("colorattrname", gensym("symbol"), 0, nullptr, nullptr,
                                                 offsetof(WellDouble, colorattrname)));
        b.registerclass("box");
        return true;
    }();
    (void)made;
}

// ---- The colour popup's double ------------------------------------------------------------------

struct PopupDouble {
    t_object ob;
    // Borrowed, not freed here. popup_free still sends a notice through it, so the well has to
    // outlive the popup.
    t_object *well;
    long flags;
};
// The popup made last, or null once that one is freed, which lets a test reach it or see that it
// has gone.
inline PopupDouble *g_popup = nullptr;

inline void *popup_new(t_object *well, long flags)
{
    auto *x = static_cast<PopupDouble *>(object_alloc(class_findbyname(gensym("nobox"), gensym("colorpopup"))));
    if (!x)
        return nullptr;
    x->well = well;
    x->flags = flags;
    g_popup = x;
    g_told.push_back("popup new " + std::to_string(flags));
    return x;
}
inline void popup_free(PopupDouble *x)
{
    g_told.push_back("popup freed");
    // Cleared before the notice goes out, so listeners already find no popup. Freeing an older
    // popup leaves a newer one in place.
    if (g_popup == x)
        g_popup = nullptr;
    // The real popup tells its well, which passes it on to its listeners.
    object_notify(x->well, gensym("popuphiding"), nullptr);
}
inline void popup_show(PopupDouble *, t_object *, t_object *view, t_rect *r)
{
    // The suffixes tell what arrived: "popup show view rect" for a view and a rectangle with some
    // width, and no " rect" for a null or zero-width one.
    g_told.push_back(std::string("popup show") + (view ? " view" : "") + (r && r->width > 0 ? " rect" : ""));
}
inline void popup_update_dynamic(PopupDouble *) { g_told.push_back("popup update_dynamic"); }

inline void popup_class()
{
    static bool made = [] {
        auto b = classbuild<PopupDouble>::make<popup_new, popup_free, A_CANT>("colorpopup");
        b.addmethod<popup_show, A_CANT>("show");
        b.addmethod<popup_update_dynamic, A_CANT>("update_dynamic");
        b.registerclass("nobox");
        return true;
    }();
    (void)made;
}

inline void colour_doubles()
{
    well_class();
    popup_class();
}

}  // namespace kivtest

#endif
