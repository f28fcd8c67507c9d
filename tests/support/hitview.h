// A patcher view for hit tests, queries and snapping: it answers the
// settings they read ("presentation", "unlockedinteraction", "locked",
// "autolockunselected", "zoomfactor", "selectedboxes",
// "visiblecanvasrect") and, as a contained view, "patcher", the scroll-bar
// settings, "updateoffset", "vis", "patchercomponent" and "getholder",
// keeping what it heard.
#ifndef KIV_TESTS_SUPPORT_HITVIEW_H
#define KIV_TESTS_SUPPORT_HITVIEW_H

#include <string>
#include <vector>

#include "tests/support/patcher_testutil.h"

namespace kivtest {

struct HitView {
    t_object ob;
    char presentation;
    char unlockedinteraction;
    char locked;
    t_atom_long autolockunselected;
    double zoomfactor;
    long nboxes;
    t_atom boxes[64];
    long nvisible;
    double visible[4];
    t_object *patcher;
    char enablehscroll;
    char enablevscroll;
    std::vector<std::string> *heard;
};

inline void hitview_log(HitView *v, const std::string &what) { v->heard->push_back(what); }
inline void hitview_updateoffset(HitView *v, double x, double y)
{
    hitview_log(v, "updateoffset " + std::to_string(static_cast<long>(x)) + " " + std::to_string(static_cast<long>(y)));
}
inline void hitview_vis(HitView *v) { hitview_log(v, "vis"); }
inline void hitview_component(HitView *, t_object **out) { *out = nullptr; }
inline void hitview_holder(HitView *, t_object **out) { *out = nullptr; }
inline void hitview_free(HitView *v) { delete v->heard; }

inline t_kivclass *hitview_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<HitView>::make<nullptr, hitview_free>("hittestview");
        b.addmethod<hitview_updateoffset>("updateoffset");
        b.addmethod<hitview_vis>("vis");
        b.addmethod<hitview_component, A_CANT>("patchercomponent");
        b.addmethod<hitview_holder, A_CANT>("getholder");
        t_kivclass *k = b.klass();
        auto byte = [k](const char *name, size_t offset) {
            class_addattr(k, attr_offset_new(name, gensym("char"), 0, nullptr, nullptr, static_cast<long>(offset)));
        };
        byte("presentation", offsetof(HitView, presentation));
        byte("unlockedinteraction", offsetof(HitView, unlockedinteraction));
        byte("locked", offsetof(HitView, locked));
        byte("enablehscroll", offsetof(HitView, enablehscroll));
        byte("enablevscroll", offsetof(HitView, enablevscroll));
        class_addattr(k, attr_offset_new("autolockunselected", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(HitView, autolockunselected)));
        class_addattr(k, attr_offset_new("zoomfactor", gensym("float64"), 0, nullptr, nullptr,
                                         offsetof(HitView, zoomfactor)));
        class_addattr(k, attr_offset_new("patcher", gensym("object"), 0, nullptr, nullptr, offsetof(HitView, patcher)));
        class_addattr(k, attr_offset_array_new("selectedboxes", gensym("atom"), 64, 0, nullptr, nullptr,
                                               offsetof(HitView, nboxes), offsetof(HitView, boxes)));
        class_addattr(k, attr_offset_array_new("visiblecanvasrect", gensym("float64"), 4, 0, nullptr, nullptr,
                                               offsetof(HitView, nvisible), offsetof(HitView, visible)));
        b.registerclass("nobox");
        return k;
    }();
    return c;
}

// An unlocked patching view at zoom 1 showing (0, 0, 1000, 800).
inline HitView *hitview_new()
{
    auto *v = static_cast<HitView *>(object_alloc(hitview_class()));
    v->heard = new std::vector<std::string>;
    v->zoomfactor = 1;
    v->nvisible = 4;
    v->visible[2] = 1000;
    v->visible[3] = 800;
    return v;
}

inline void hitview_select(HitView *v, std::initializer_list<t_object *> boxes)
{
    v->nboxes = 0;
    for (t_object *b : boxes)
        atom_setobj(v->boxes + v->nboxes++, b);
}

}  // namespace kivtest

#endif
