// What the standard object classes share: the symbols they compare
// messages with, the assistance texts of their inlets and outlets, the
// number conversions that a patch may push to their limits, and the few
// ways of sending that several families use alike. Main thread or the
// scheduler thread that serves the object, like the objects themselves.
#ifndef KIV_OBJECTS_STDOBJ_H
#define KIV_OBJECTS_STDOBJ_H

#include <initializer_list>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/types.h"

// The application object's debug switch, exported by the kernel: extra
// diagnostics while it is on. Main thread writes it.
extern "C" short g_kiv_debug;

// A zeroed memory block of count records (null for none or no memory),
// freed with stdobj_freearray (which takes null too).
template <typename T>
T *stdobj_newarray(long count)
{
    if (count <= 0)
        return nullptr;
    return reinterpret_cast<T *>(sysmem_newptrclear(static_cast<t_ptr_size>(count) * sizeof(T)));
}
void stdobj_freearray(void *p);

// The symbols the classes meet in every message; made on first use.
struct stdobj_symbols {
    t_symbol *bang;
    t_symbol *intsym;
    t_symbol *floatsym;
    t_symbol *list;
    t_symbol *symbol;
    t_symbol *empty;
};
const stdobj_symbols &stdobj_syms();

// The kinds of "assist" and the size of its text buffer: every help text
// is cut to fit.
enum : long { STDOBJ_ASSIST_INLET = 1, STDOBJ_ASSIST_OUTLET = 2 };
constexpr long kStdobjAssistSize = 500;

// Formats a help text into the caller's assist buffer.
void stdobj_assist(char *text, const char *fmt, ...) KIV_PRINTF(2, 3);
// The fixed help text of inlet or outlet index from the lists, by kind;
// the buffer is left alone for a number beyond them.
void stdobj_assist_pick(char *text, long kind, long index, std::initializer_list<const char *> inlets,
                        std::initializer_list<const char *> outlets);

// A float truncated toward zero as the kernel converts it: NaN gives 0,
// values beyond the 64-bit range the nearest end of it.
t_atom_long stdobj_truncate(double f);

// The object bound to the symbol when it is a valid object, else null.
t_object *stdobj_bound(t_symbol *s);

// The first argument of a "send" message names the receiver: its symbol,
// or null after posting the error for the object when it is not a symbol.
t_symbol *stdobj_sendname(t_object *x, long ac, t_atom *av);

// Calls the target's "int" method with the value, as a message.
void stdobj_typedint(t_object *target, t_atom_long v);

// Sends atoms that follow a matched selector: none as bang, one number as
// itself, several beginning with a number as a list, a leading symbol as
// the selector of the rest.
void stdobj_outlet_rest(void *out, long ac, t_atom *av);

// Any function as the `method` type that deferred calls, clocks and list
// walks keep: they call it back at its own type.
template <typename F>
inline method stdobj_fn(F f)
{
    return classbuild_exact(+f);
}

// A method of the class that carries attributes for the documentation and
// menus: {"label", "symbol", "Retrigger"}, {"documentable", "long", "1"}.
struct stdobj_mark {
    const char *name;
    const char *type;
    const char *value;
};
void stdobj_addmarked(t_kivclass *c, const classbuild_method &m, const char *name,
                      std::initializer_list<stdobj_mark> marks);

// Adds the attribute to the class: true when the class keeps it; otherwise
// (no attribute, or no memory to store it) the attribute is freed.
bool stdobj_addattr(t_kivclass *c, t_object *attr);

// Sends the message (selector and atoms) unchanged: "int" and "float" of
// one number by their own senders, everything else by name.
void stdobj_outlet_message(void *out, t_symbol *s, long ac, t_atom *av);

#endif
