// Named tables: objects of the plug-in class "tabledata" published under a
// name, reached only through their messages.
#include "kiv/table.h"

#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"

namespace {

// The names asked for on every table read (expressions read tables per
// evaluation), made once.
struct TableSymbols {
    t_symbol *tabledata = gensym("tabledata");
    t_symbol *gettabhandle = gensym("gettabhandle");
    t_symbol *getsize = gensym("getsize");
    t_symbol *modified = gensym("modified");
};

const TableSymbols &syms()
{
    static const TableSymbols s;
    return s;
}

// The "tabledata" object published under the name, or null.
t_object *table_object(t_symbol *name)
{
    t_object *x = name ? name->s_thing : nullptr;
    if (!x || object_isnogood(x) || object_classname(x) != syms().tabledata)
        return nullptr;
    return x;
}

}  // namespace

extern "C" t_kiv_err table_get(t_symbol *name, t_atom_long ***handle, long *size) noexcept
{
    t_object *x = table_object(name);
    if (!x || !handle || !size)
        return -1;
    object_method(x, syms().gettabhandle, handle);
    object_method(x, syms().getsize, size);
    return 0;
}

extern "C" t_kiv_err table_dirty(t_symbol *name) noexcept
{
    t_object *x = table_object(name);
    if (!x)
        return -1;
    object_notify(x, syms().modified, nullptr);
    return 0;
}

extern "C" void *tabfromhandle(t_atom_long **, long) noexcept { return nullptr; }
