// Drag items of any role and name, as a drag source in the program adds
// them, and the shared drag holding them for a test.
#ifndef KIV_TESTS_UI_CANVAS_ROLEITEMS_H
#define KIV_TESTS_UI_CANVAS_ROLEITEMS_H

#include <string>
#include <utility>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "tests/support/objects.h"
#include "ui/drag/jdrag_internal.h"

namespace kivtest {

struct RoleItem {
    t_object ob;
    t_symbol *dragrole;
    t_symbol *name;
};
inline void roleitem_getname(RoleItem *x, t_symbol **out) { *out = x->name; }
inline t_kivclass *roleitem_class()
{
    return nobox_class("uitest_roleitem", sizeof(RoleItem), [](t_kivclass *c) {
        classbuild<RoleItem>(c).addmethod<roleitem_getname, A_CANT>("getname");
        class_addattr(c, attr_offset_new("dragrole", gensym("symbol"), 0, nullptr, nullptr,
                                         offsetof(RoleItem, dragrole)));
    });
}

// The shared drag holding items of the roles and names (borrowed: the
// test frees them).
struct Items {
    explicit Items(const std::vector<std::pair<std::string, std::string>> &items)
    {
        drag = jdrag_new();
        for (const auto &[role, name] : items) {
            auto *x = static_cast<RoleItem *>(object_alloc(roleitem_class()));
            x->dragrole = gensym(role.c_str());
            x->name = gensym(name.c_str());
            jdrag_addsource(drag, &x->ob, nullptr);
            owned.push_back(&x->ob);
        }
    }
    ~Items()
    {
        jdrag_new();
        for (t_object *o : owned)
            object_free(o);
    }
    Items(const Items &) = delete;
    Items &operator=(const Items &) = delete;
    t_object *ob() const { return &drag->ob; }
    t_jdrag *drag;
    std::vector<t_object *> owned;
};

}  // namespace kivtest

#endif
