// A patcher view for hit tests, queries and snapping: it answers the
// settings they read ("presentation", "unlockedinteraction", "locked",
// "autolockunselected", "zoomfactor", "selectedboxes",
// "visiblecanvasrect") and, as a contained view, "patcher", the scroll-bar
// settings, "updateoffset", "vis", "patchercomponent" and "getholder",
// keeping what it heard. And the slow reference of the patcher hit test.
#ifndef KIV_TESTS_SUPPORT_HITVIEW_H
#define KIV_TESTS_SUPPORT_HITVIEW_H

#include <string>
#include <vector>

#include "kiv/boxquery.h"
#include "kiv/hittest.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "tests/support/patcher_testutil.h"

namespace kivtest {

struct HitView {
    t_object ob;
    char presentation;
    char unlockedinteraction;
    char locked;
    t_atom_long autolockunselected;
    double zoomfactor;
    // Number of entries in use in boxes; the two are read together as "selectedboxes", so code
    // that fills the array must set this too, up to 64.
    long nboxes;
    t_atom boxes[64];
    long nvisible;
    double visible[4];
    t_object *patcher;
    char enablehscroll;
    char enablevscroll;
    // Owned by the view: made in hitview_new and deleted in hitview_free. It is a pointer because
    // the struct is allocated without constructors.
    std::vector<std::string> *heard;
};

inline void hitview_log(HitView *v, const std::string &what) { v->heard->push_back(what); }
inline void hitview_updateoffset(HitView *v, double x, double y)
{
    // The casts cut toward zero, so an offset of (12.7, -0.5) is logged as "updateoffset 12 0".
    hitview_log(v, "updateoffset " + std::to_string(static_cast<long>(x)) + " " + std::to_string(static_cast<long>(y)));
}
inline void hitview_vis(HitView *v) { hitview_log(v, "vis"); }
// Writes null to the result, so a caller sees that there is no component rather than whatever its
// variable held.
inline void hitview_component(HitView *, t_object **out) { *out = nullptr; }
inline void hitview_holder(HitView *, t_object **out) { *out = nullptr; }
inline void hitview_free(HitView *v) { delete v->heard; }

inline t_kivclass *hitview_class()
{
    // The static lambda builds and registers the class on the first call; later calls return the
    // same pointer.
    static t_kivclass *c = [] {
        auto b = classbuild<HitView>::make<nullptr, hitview_free>("hittestview");
        b.addmethod<hitview_updateoffset>("updateoffset");
        b.addmethod<hitview_vis>("vis");
        b.addmethod<hitview_component, A_CANT>("patchercomponent");
        b.addmethod<hitview_holder, A_CANT>("getholder");
        t_kivclass *k = b.klass();
        // For one-byte fields alone: the "char" type must match the field's size, which is why
        // autolockunselected is added separately as a long.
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
        // The count is taken from nboxes, so setting that field is enough to shorten the list a
        // reader gets.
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
    // Without this count "visiblecanvasrect" would read as an empty array, whatever visible holds.
    v->nvisible = 4;
    v->visible[2] = 1000;
    v->visible[3] = 800;
    return v;
}

inline void hitview_select(HitView *v, std::initializer_list<t_object *> boxes)
{
    // Starting from zero replaces the earlier selection instead of adding to it.
    v->nboxes = 0;
    for (t_object *b : boxes)
        atom_setobj(v->boxes + v->nboxes++, b);
}

// Keeps the boxes whose attribute is (not, with negate) the long 0.
inline void hittest_keep_zero(t_object *p, const char *attr, long negate, long *n, t_atom *boxes)
{
    // Filters the list in place and updates n, so successive calls combine as a logical and.
    t_atom zero;
    atom_setlong(&zero, 0);
    jpatcher_queryattr(p, gensym(attr), 0, negate, 1, &zero, n, boxes);
}

// The slow reference: one nearest-box search per try.
inline void hittest_reference(t_object *p, t_object *view, double x, double y, unsigned *code, t_object **box,
                              long *index)
{
    *code = 0;
    *box = nullptr;
    *index = 0;
    // jpatcher_getboxes hands over an array that this function then narrows and must free at the
    // end.
    long n = 0;
    t_atom *boxes = nullptr;
    jpatcher_getboxes(p, &n, &boxes);
    hittest_keep_zero(p, "hidden", 0, &n, boxes);
    hittest_keep_zero(p, "ignoreclick", 0, &n, boxes);
    if (jpatcher_get_bglocked(p))
        hittest_keep_zero(p, "background", 0, &n, boxes);
    // In presentation the test is negated: boxes whose attribute is not 0 stay.
    if (object_attr_getlong(view, gensym("presentation")))
        hittest_keep_zero(p, "presentation", 1, &n, boxes);
    // A nearest box that answers code 0 is taken out and the search repeats on the others. With
    // three boxes whose nearest misses, n goes from 3 to 2 and the second nearest is tried. The
    // shrinking list ends the loop.
    while (n > 0) {
        t_object *nearest = nullptr;
        jpatcher_nearestbox(p, view, n, boxes, &nearest, x, y);
        if (!nearest)
            break;
        unsigned c = 0;
        long i = 0;
        jbox_hittest(nearest, view, 0, &c, &i, x, y);
        // The index is passed on for codes 2 and 3; with other codes the caller gets 0, whatever
        // jbox_hittest wrote.
        if (c != 0) {
            *code = c;
            *box = nearest;
            *index = c == 2 || c == 3 ? i : 0;
            break;
        }
        t_atom gone;
        atom_setobj(&gone, nearest);
        jpatcher_excludeboxes(p, 1, &gone, &n, boxes);
    }
    sysmem_freeptr(boxes);
}

}  // namespace kivtest

#endif
