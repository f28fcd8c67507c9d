// What the standard object classes share (see stdobj.h).
#include "objects/stdobj.h"

#include <cstdarg>

#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbolobject.h"

// Shared helpers for the object classes: common symbols, help texts, lookup of the object a name
// is bound to, output through outlets, and class setup. The symbol table is built on the first
// call and then stays, so the other helpers compare selectors by pointer instead of by text. At
// run time, atoms come in with or without a selector and leave through the outlet call that fits
// their count and type. At class setup, attributes and marked methods are handed to the class, and
// whatever it refuses is freed here.
const stdobj_symbols &stdobj_syms()
{
    static const stdobj_symbols s{gensym("bang"), gensym("int"),    gensym("float"),
                                  gensym("list"), gensym("symbol"), gensym("")};
    return s;
}

// The caller's buffer must hold kStdobjAssistSize characters, since that is the only limit on the
// write; a null buffer is skipped.
void stdobj_assist(char *text, const char *fmt, ...)
{
    if (!text)
        return;
    va_list args;
    va_start(args, fmt);
    vsnprintf_zero(text, kStdobjAssistSize, fmt, args);
    va_end(args);
}

void stdobj_assist_pick(char *text, long kind, long index, std::initializer_list<const char *> inlets,
                        std::initializer_list<const char *> outlets)
{
    std::initializer_list<const char *> texts = kind == STDOBJ_ASSIST_INLET ? inlets : outlets;
    if (kind != STDOBJ_ASSIST_INLET && kind != STDOBJ_ASSIST_OUTLET)
        return;
    // An index outside the list leaves the buffer as it was. The text goes through "%s" so that a
    // percent sign in it isn't read as a format.
    if (index >= 0 && index < static_cast<long>(texts.size()))
        stdobj_assist(text, "%s", texts.begin()[index]);
}

void stdobj_freearray(void *p)
{
    if (p)
        sysmem_freeptr(p);
}

t_atom_long stdobj_truncate(double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    return atom_toint(&a);
}

// Gives null both for a name with nothing bound and for a bound object that fails the validity
// check, so callers need one test only.
t_object *stdobj_bound(t_symbol *s)
{
    t_object *thing = symbol_object(s);
    return thing && !object_isnogood(thing) ? thing : nullptr;
}

t_symbol *stdobj_sendname(t_object *x, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM) {
        object_error(x, "missing or incorrect arguments to send");
        return nullptr;
    }
    return atom_getsym(av);
}

void stdobj_typedint(t_object *target, t_atom_long v)
{
    t_atom a;
    atom_setlong(&a, v);
    typedmess(target, stdobj_syms().intsym, 1, &a);
}

namespace {

// Outlets take at most a 16-bit count of atoms.
short outlet_count_of(long ac) { return static_cast<short>(ac > 32767 ? 32767 : ac); }

}  // namespace

// Picks the message from the atoms alone: none gives a bang, 3 gives an int, "foo 1 2" gives the
// message foo with two atoms, and "3 foo" a list. Counts above 32767 are cut, so 40000 numbers
// send the first 32767.
void stdobj_outlet_rest(void *out, long ac, t_atom *av)
{
    const stdobj_symbols &n = stdobj_syms();
    if (ac <= 0) {
        outlet_bang(out);
        return;
    }
    long type = atom_gettype(av);
    if (ac == 1 && type == A_LONG)
        outlet_int(out, atom_getlong(av));
    else if (ac == 1 && type == A_FLOAT)
        outlet_float(out, atom_getfloat(av));
    else if (type == A_SYM)
        outlet_anything(out, atom_getsym(av), outlet_count_of(ac - 1), av + 1);
    else
        outlet_list(out, n.list, outlet_count_of(ac), av);
}

void stdobj_outlet_message(void *out, t_symbol *s, long ac, t_atom *av)
{
    const stdobj_symbols &n = stdobj_syms();
    // The count is tested before the atom is read, so av may be null when ac is 0. An "int" that
    // carries a float fails here and goes out unchanged under its own selector.
    if (s == n.intsym && ac == 1 && atom_gettype(av) == A_LONG)
        outlet_int(out, atom_getlong(av));
    else if (s == n.floatsym && ac == 1 && atom_gettype(av) == A_FLOAT)
        outlet_float(out, atom_getfloat(av));
    else if (s == n.bang && ac == 0)
        outlet_bang(out);
    else
        outlet_anything(out, s, outlet_count_of(ac), av);
}

bool stdobj_addattr(t_kivclass *c, t_object *attr)
{
    // A zero result means the class has taken the attribute; otherwise it is still ours to free.
    if (attr && class_addattr(c, attr) == 0)
        return true;
    if (attr)
        object_free(attr);
    return false;
}

void stdobj_addmarked(t_kivclass *c, const classbuild_method &m, const char *name,
                      std::initializer_list<stdobj_mark> marks)
{
    // The sticky table decorates every method added while it is set.
    t_symbol *table = gensym("sticky_method");
    for (const stdobj_mark &mark : marks) {
        // A symbol value is one symbol, blanks and all.
        t_atom a;
        atom_setsym(&a, gensym(mark.value));
        t_symbol *type = gensym(mark.type);
        t_object *attr = type == stdobj_syms().symbol ? attribute_new_atoms(mark.name, type, 0, 1, &a)
                                                      : attribute_new_parse(mark.name, type, 0, mark.value);
        // A mark the class refuses is freed and skipped; the method is still added with the
        // others.
        if (attr && class_sticky(c, table, gensym(mark.name), attr) != 0)
            object_free(attr);
    }
    class_addmethod_internal(c, m.fn, gensym(name), m.codes);
    class_sticky_clear(c, table, nullptr);
}
