// A stand-in for the "tabledata" objects that named tables are: it answers
// "gettabhandle" and "getsize" as table_get asks them, and counts the
// "modified" notifications it hears of itself (table_dirty). Header only,
// for tests, fuzz targets and benchmarks alike.
#ifndef KIV_TESTS_SUPPORT_TABLEDATA_H
#define KIV_TESTS_SUPPORT_TABLEDATA_H

#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kivtest {

struct TableData {
    t_object ob;
    t_atom_long **handle;
    long size;
    long modified;
};

inline void tabledata_gettabhandle(TableData *x, t_atom_long ***h) { *h = x->handle; }
inline void tabledata_getsize(TableData *x, long *size) { *size = x->size; }
inline void tabledata_notify(TableData *x, t_symbol *, t_symbol *msg, void *, void *)
{
    if (msg == gensym("modified"))
        x->modified++;
}

inline t_kivclass *tabledata_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<TableData>::make<nullptr, nullptr>("tabledata");
        b.addmethod<tabledata_gettabhandle, A_CANT>("gettabhandle");
        b.addmethod<tabledata_getsize, A_CANT>("getsize");
        b.addmethod<tabledata_notify, A_CANT>("notify");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

// A table holding the values, published under the name and hearing its own
// notifications. Free it with tabledata_free.
inline TableData *tabledata_new(const char *name, const std::vector<t_atom_long> &values)
{
    auto *t = static_cast<TableData *>(object_alloc(tabledata_class()));
    t->size = static_cast<long>(values.size());
    t->handle = reinterpret_cast<t_atom_long **>(
        sysmem_newhandleclear(static_cast<t_ptr_size>(values.size() + 1) * sizeof(t_atom_long)));
    for (size_t i = 0; i < values.size(); i++)
        (*t->handle)[i] = values[i];
    object_attach_byptr_register(t, t, gensym("nobox"));
    gensym(name)->s_thing = &t->ob;
    return t;
}

inline void tabledata_free(const char *name, TableData *t)
{
    if (gensym(name)->s_thing == &t->ob)
        gensym(name)->s_thing = nullptr;
    sysmem_freehandle(reinterpret_cast<t_handle>(t->handle));
    freeobject(&t->ob);
}

}  // namespace kivtest

#endif
