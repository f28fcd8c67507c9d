// A drawer controller for the frame's tests and benchmarks: its long
// attribute "drawerwidth" is the width the drawer opens at; "activeview"
// is the view the drawer shows, "activeviewname" its tab's name.
#ifndef KIV_TESTS_UI_WINDOWS_DRAWERCONTROLLER_H
#define KIV_TESTS_UI_WINDOWS_DRAWERCONTROLLER_H

#include <cstddef>

#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/object.h"

namespace kivtest {

struct TestDrawer {
    t_object ob;
    t_atom_long drawerwidth;
    t_object *activeview;
    t_symbol *activeviewname;
};

inline t_kivclass *drawer_class()
{
    static t_kivclass *made = [] {
        auto b = classbuild<TestDrawer>::make<nullptr, nullptr>("kivtestdrawercontroller");
        class_addattr(b.klass(), attr_offset_new("drawerwidth", gensym("long"), 0, nullptr, nullptr,
                                                 offsetof(TestDrawer, drawerwidth)));
        class_addattr(b.klass(), attr_offset_new("activeview", gensym("object"), 0, nullptr, nullptr,
                                                 offsetof(TestDrawer, activeview)));
        class_addattr(b.klass(), attr_offset_new("activeviewname", gensym("symbol"), 0, nullptr, nullptr,
                                                 offsetof(TestDrawer, activeviewname)));
        b.registerclass("nobox");
        return b.klass();
    }();
    return made;
}

// Made for the view, which frees it with itself.
inline t_object *drawercontroller_new(t_object *view, t_atom_long width)
{
    auto *x = static_cast<TestDrawer *>(object_alloc(drawer_class()));
    x->drawerwidth = width;
    object_attr_setobj(view, gensym("drawercontroller"), &x->ob);
    return &x->ob;
}

}  // namespace kivtest

#endif
