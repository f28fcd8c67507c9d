// Method-call conveniences: typed sending, direct code-14 calls and object
// creation from sources other than an atom list (text, message buffers,
// another object's value, a format, single values, C arrays), and the typed
// wrappers that let typed sending reach direct-call-only methods.
#include <cstdarg>
#include <cstdint>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/hashtab.h"
#include "kiv/sysmem.h"

namespace {

// Array sources up to this many atoms are built on the stack.
constexpr long kStackAtoms = 2048;
// The size handed to hashtab_new when a class gets its first typed wrapper. A class with none
// never has a table made for it here.
constexpr long kWrapperSlots = 59;
// The most argument codes class_addtypedwrapper reads for one wrapper. A list of seven codes fills
// this limit, so its closing 0 is not read, and codes past the seventh are left unread.
constexpr long kMaxCodes = 7;

// Symbols made once on first use (any thread).
struct WrapperSyms {
    // The key under which a wrapper table is kept, both in a class's extras and in an object's own
    // obex, so one symbol serves both look-ups in object_typedwrapper_get.
    t_symbol *typedwrapper = gensym("typedwrapper");
    t_symbol *patcher = gensym("#P");
};

const WrapperSyms &syms()
{
    // A static inside the function puts the gensym calls off until the first use instead of
    // library load, and the language lets one thread build it while others wait.
    static const WrapperSyms made;
    return made;
}

// Atoms a source conversion made; the block is the caller's to free.
struct SourceAtoms {
    // Both start empty, so a source that is skipped or fails early leaves a valid list of no
    // atoms.
    long ac = 0;
    t_atom *av = nullptr;
    SourceAtoms() = default;
    // A copy would hold the same block, and the two destructors would free it twice.
    SourceAtoms(const SourceAtoms &) = delete;
    SourceAtoms &operator=(const SourceAtoms &) = delete;
    // Runs when the calling function leaves, after the method or constructor has returned. The
    // atoms are therefore valid for the length of the call, and a receiver that wants them later
    // must copy them.
    ~SourceAtoms()
    {
        // The block is tested, not the count: a failed source sets ac to 0 but may have left a
        // block behind, which still has to be freed.
        if (av)
            sysmem_freeptr(av);
    }
};

// ---- Sources: each fills the atoms in a block of its own (none on
// failure, so the message goes out with none). ----

// Message text.
void source_parse(const char *text, SourceAtoms &out) { atom_setparse(&out.ac, &out.av, text); }
// A message buffer's atoms.
void source_binbuf(void *binbuf, SourceAtoms &out) { atom_setbinbuf(&out.ac, &out.av, binbuf); }
// Another object's value of an attribute (object_attr_getvalueof).
void source_attrval(void *obj, t_symbol *attrname, SourceAtoms &out)
{
    // A null obj is not an error: the list stays empty and the message is still sent. On failure
    // only the count is reset, since av stays with the destructor.
    if (obj && object_attr_getvalueof(obj, attrname, &out.ac, &out.av) != 0)
        out.ac = 0;
}
// Atoms built from a format and its values.
void source_format(const char *fmt, va_list args, SourceAtoms &out)
{
    // The values are consumed from args here, so the variadic caller keeps va_start and va_end
    // around this call and does not read args again.
    atom_setformat_va(&out.ac, &out.av, fmt, args);
}
// The "arguments" of a patcher and the replacement of argument references
// in atoms (atom_replacearg): nothing is replaced yet.
void replace_patcher_args(t_object *, long, t_atom *, char, char) {}

// Another object's answer to "getvalueof".
void source_objval(void *obj, SourceAtoms &out)
{
    // Works as source_attrval does: a null obj or a failed answer gives a message with no atoms,
    // and the receiver is not told which of the two happened.
    if (obj && object_getvalueof(obj, &out.ac, &out.av) != 0)
        out.ac = 0;
}

// Builds one atom per element (on the stack up to kStackAtoms, else in a
// block freed afterwards) and hands the atoms to send. -1, nothing sent,
// when the elements are missing or the block cannot be had (the memory
// layer reports that).
template <typename T, typename Set, typename Send>
t_kiv_err with_array(long count, const T *vals, Set set, Send send)
{
    // The checks come before any atom is set, so a refused call has no effect on the receiver.
    if (count < 0)
        return -1;
    // A null array is accepted with a count of 0: send is then called with no atoms, though its
    // atom pointer is not null.
    if (count > 0 && !vals)
        return -1;
    // This takes its full room on the stack even for the single-value calls with a count of 1, so
    // raising kStackAtoms makes each of those calls use more stack too.
    t_atom local[kStackAtoms];
    t_atom *atoms = local;
    t_atom *block = nullptr;
    // 2048 elements still fit in local; 2049 go to a block of 2049 * sizeof(t_atom) bytes.
    if (count > kStackAtoms) {
        // Keeps the multiplication below from wrapping, which would give a block smaller than the
        // loop then fills.
        if (static_cast<uint64_t>(count) > UINT64_MAX / sizeof(t_atom))
            return -1;
        block = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(count) * sizeof(t_atom)));
        if (!block)
            return -1;
        atoms = block;
    }
    // The elements are copied into atoms of this call, so a receiver that changes its atoms does
    // not change the caller's array.
    for (long i = 0; i < count; i++)
        set(atoms + i, vals[i]);
    // The result is held back so that the block can be freed after the send and before returning.
    // The atoms are gone once this function ends.
    t_kiv_err r = send(count, atoms);
    if (block)
        sysmem_freeptr(block);
    return r;
}

// The value is unsigned, so a byte of 200 becomes the integer 200 and not -56.
void set_char(t_atom *a, unsigned char v) { atom_setlong(a, v); }
void set_long(t_atom *a, t_atom_long v) { atom_setlong(a, v); }
// The float is widened, so 0.1f arrives as the double nearest to that float, about 0.100000001,
// and not as 0.1.
void set_float(t_atom *a, float v) { atom_setfloat(a, static_cast<double>(v)); }
void set_double(t_atom *a, double v) { atom_setfloat(a, v); }
void set_sym(t_atom *a, t_symbol *v) { atom_setsym(a, v); }
void set_obj(t_atom *a, void *v) { atom_setobj(a, v); }

// Senders for the three families.
auto typed_to(void *x, t_symbol *s, t_atom *rv)
{
    // Everything is captured by value because the lambda runs inside with_array, after typed_to
    // and its parameters are gone.
    return [=](long ac, t_atom *av) { return object_method_typed(x, s, ac, av, rv); };
}

auto call_to(method_typed fn, void *x, t_symbol *s, t_atom *rv)
{
    return [=](long ac, t_atom *av) { return fn ? fn(x, s, ac, av, rv) : t_kiv_err{-2}; };
}

void *create(t_symbol *name_space, t_symbol *classname, const SourceAtoms &src)
{
    // The atoms are only lent to the new object's creation: src belongs to the caller, which frees
    // it after this returns.
    return object_new_typed_flags(name_space, classname, src.ac, src.av, 0);
}

t_hashtab *wrapper_table(t_kivclass *c)
{
    // Null until class_addtypedwrapper has stored a table for the class; wrapper_in accepts that
    // null.
    return static_cast<t_hashtab *>(class_extra_lookup(c, syms().typedwrapper));
}

// Finds the entry for s in a table. A missing table, a null symbol and an unknown symbol all give
// null, so callers need no checks of their own.
t_messlist *wrapper_in(t_hashtab *table, t_symbol *s)
{
    // The entry is lent: it stays in the table and must not be freed by whoever looks it up.
    void *entry = nullptr;
    if (!table || !s || hashtab_lookup(table, s, &entry) != 0)
        return nullptr;
    return static_cast<t_messlist *>(entry);
}

}  // namespace

// ---- Typed sending from other sources ---------------------------------------------

extern "C" t_kiv_err object_method_parse(void *x, t_symbol *s, const char *text, t_atom *rv) noexcept
{
    // src must outlive the send, which holds because the return value is worked out before src is
    // destroyed.
    SourceAtoms src;
    source_parse(text, src);
    return object_method_typed(x, s, src.ac, src.av, rv);
}

extern "C" t_kiv_err object_method_binbuf(void *x, t_symbol *s, void *binbuf, t_atom *rv) noexcept
{
    SourceAtoms src;
    source_binbuf(binbuf, src);
    return object_method_typed(x, s, src.ac, src.av, rv);
}

extern "C" t_kiv_err object_method_attrval(void *x, t_symbol *s, t_symbol *attrname, void *obj, t_atom *rv) noexcept
{
    SourceAtoms src;
    // obj is where the atoms come from and x is where they go; the two may be different objects.
    source_attrval(obj, attrname, src);
    return object_method_typed(x, s, src.ac, src.av, rv);
}

extern "C" t_kiv_err object_method_objval(void *x, t_symbol *s, void *obj, t_atom *rv) noexcept
{
    SourceAtoms src;
    source_objval(obj, src);
    return object_method_typed(x, s, src.ac, src.av, rv);
}

// rv stands before fmt here, unlike in the other senders, because the values must follow the last
// named parameter, which va_start takes.
extern "C" t_kiv_err object_method_format(void *x, t_symbol *s, t_atom *rv, const char *fmt, ...) noexcept
{
    SourceAtoms src;
    va_list args;
    va_start(args, fmt);
    source_format(fmt, args, src);
    va_end(args);
    return object_method_typed(x, s, src.ac, src.av, rv);
}

extern "C" t_kiv_err object_method_char(void *x, t_symbol *s, unsigned char v, t_atom *rv) noexcept
{
    // A single value is sent as an array of one. The address of the parameter is good enough
    // because the send finishes before this function returns, and a count of 1 never needs a heap
    // block.
    return with_array(1, &v, set_char, typed_to(x, s, rv));
}

extern "C" t_kiv_err object_method_long(void *x, t_symbol *s, t_atom_long v, t_atom *rv) noexcept
{
    return with_array(1, &v, set_long, typed_to(x, s, rv));
}

extern "C" t_kiv_err object_method_float(void *x, t_symbol *s, float v, t_atom *rv) noexcept
{
    return with_array(1, &v, set_float, typed_to(x, s, rv));
}

extern "C" t_kiv_err object_method_double(void *x, t_symbol *s, double v, t_atom *rv) noexcept
{
    return with_array(1, &v, set_double, typed_to(x, s, rv));
}

extern "C" t_kiv_err object_method_sym(void *x, t_symbol *s, t_symbol *v, t_atom *rv) noexcept
{
    return with_array(1, &v, set_sym, typed_to(x, s, rv));
}

extern "C" t_kiv_err object_method_obj(void *x, t_symbol *s, void *v, t_atom *rv) noexcept
{
    return with_array(1, &v, set_obj, typed_to(x, s, rv));
}

extern "C" t_kiv_err object_method_char_array(void *x, t_symbol *s, long ac, const unsigned char *av, t_atom *rv) noexcept
{
    // A count of 0 sends the message with no atoms; a negative count, or a null array with a
    // positive count, gives -1 and sends nothing.
    return with_array(ac, av, set_char, typed_to(x, s, rv));
}

extern "C" t_kiv_err object_method_long_array(void *x, t_symbol *s, long ac, const t_atom_long *av, t_atom *rv) noexcept
{
    return with_array(ac, av, set_long, typed_to(x, s, rv));
}

extern "C" t_kiv_err object_method_float_array(void *x, t_symbol *s, long ac, const float *av, t_atom *rv) noexcept
{
    return with_array(ac, av, set_float, typed_to(x, s, rv));
}

extern "C" t_kiv_err object_method_double_array(void *x, t_symbol *s, long ac, const double *av, t_atom *rv) noexcept
{
    return with_array(ac, av, set_double, typed_to(x, s, rv));
}

extern "C" t_kiv_err object_method_sym_array(void *x, t_symbol *s, long ac, t_symbol *const *av, t_atom *rv) noexcept
{
    // The symbol pointers are put into the atoms as they are, null ones included.
    return with_array(ac, av, set_sym, typed_to(x, s, rv));
}

extern "C" t_kiv_err object_method_obj_array(void *x, t_symbol *s, long ac, void *const *av, t_atom *rv) noexcept
{
    return with_array(ac, av, set_obj, typed_to(x, s, rv));
}

// ---- Direct calls in the code-14 form ---------------------------------------------

extern "C" t_kiv_err call_method_typed(method_typed fn, void *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) noexcept
{
    // The caller's own atoms go straight to fn with no copy, so changes fn makes to them are seen
    // by the caller. A null fn gives -2, as in the whole call_method family.
    return fn ? fn(x, s, ac, av, rv) : -2;
}

extern "C" t_kiv_err call_method_parse(method_typed fn, void *x, t_symbol *s, const char *text, t_atom *rv) noexcept
{
    // Tested before the text is parsed, so a missing function costs no conversion and no memory.
    if (!fn)
        return -2;
    SourceAtoms src;
    source_parse(text, src);
    return fn(x, s, src.ac, src.av, rv);
}

extern "C" t_kiv_err call_method_binbuf(method_typed fn, void *x, t_symbol *s, void *binbuf, t_atom *rv) noexcept
{
    if (!fn)
        return -2;
    SourceAtoms src;
    source_binbuf(binbuf, src);
    return fn(x, s, src.ac, src.av, rv);
}

extern "C" t_kiv_err call_method_attrval(method_typed fn, void *x, t_symbol *s, t_symbol *attrname, void *obj,
                                         t_atom *rv) noexcept
{
    if (!fn)
        return -2;
    SourceAtoms src;
    source_attrval(obj, attrname, src);
    return fn(x, s, src.ac, src.av, rv);
}

extern "C" t_kiv_err call_method_objval(method_typed fn, void *x, t_symbol *s, void *obj, t_atom *rv) noexcept
{
    if (!fn)
        return -2;
    SourceAtoms src;
    source_objval(obj, src);
    return fn(x, s, src.ac, src.av, rv);
}

extern "C" t_kiv_err call_method_format(method_typed fn, void *x, t_symbol *s, t_atom *rv, const char *fmt, ...) noexcept
{
    // Leaving here is allowed without va_end because va_start has not run yet.
    if (!fn)
        return -2;
    SourceAtoms src;
    va_list args;
    va_start(args, fmt);
    source_format(fmt, args, src);
    va_end(args);
    return fn(x, s, src.ac, src.av, rv);
}

extern "C" t_kiv_err call_method_char(method_typed fn, void *x, t_symbol *s, unsigned char v, t_atom *rv) noexcept
{
    // The test comes ahead of with_array so that a missing function is reported as -2 before any
    // atom is built.
    return fn ? with_array(1, &v, set_char, call_to(fn, x, s, rv)) : -2;
}

extern "C" t_kiv_err call_method_long(method_typed fn, void *x, t_symbol *s, t_atom_long v, t_atom *rv) noexcept
{
    return fn ? with_array(1, &v, set_long, call_to(fn, x, s, rv)) : -2;
}

extern "C" t_kiv_err call_method_float(method_typed fn, void *x, t_symbol *s, float v, t_atom *rv) noexcept
{
    return fn ? with_array(1, &v, set_float, call_to(fn, x, s, rv)) : -2;
}

extern "C" t_kiv_err call_method_double(method_typed fn, void *x, t_symbol *s, double v, t_atom *rv) noexcept
{
    return fn ? with_array(1, &v, set_double, call_to(fn, x, s, rv)) : -2;
}

extern "C" t_kiv_err call_method_sym(method_typed fn, void *x, t_symbol *s, t_symbol *v, t_atom *rv) noexcept
{
    return fn ? with_array(1, &v, set_sym, call_to(fn, x, s, rv)) : -2;
}

extern "C" t_kiv_err call_method_obj(method_typed fn, void *x, t_symbol *s, void *v, t_atom *rv) noexcept
{
    return fn ? with_array(1, &v, set_obj, call_to(fn, x, s, rv)) : -2;
}

extern "C" t_kiv_err call_method_char_array(method_typed fn, void *x, t_symbol *s, long ac,
                                            const unsigned char *av, t_atom *rv) noexcept
{
    // With a null fn and a negative count the answer is -2, not with_array's -1, because fn is
    // tested first.
    return fn ? with_array(ac, av, set_char, call_to(fn, x, s, rv)) : -2;
}

extern "C" t_kiv_err call_method_long_array(method_typed fn, void *x, t_symbol *s, long ac, const t_atom_long *av,
                                            t_atom *rv) noexcept
{
    return fn ? with_array(ac, av, set_long, call_to(fn, x, s, rv)) : -2;
}

extern "C" t_kiv_err call_method_float_array(method_typed fn, void *x, t_symbol *s, long ac, const float *av,
                                             t_atom *rv) noexcept
{
    return fn ? with_array(ac, av, set_float, call_to(fn, x, s, rv)) : -2;
}

extern "C" t_kiv_err call_method_double_array(method_typed fn, void *x, t_symbol *s, long ac, const double *av,
                                              t_atom *rv) noexcept
{
    return fn ? with_array(ac, av, set_double, call_to(fn, x, s, rv)) : -2;
}

extern "C" t_kiv_err call_method_sym_array(method_typed fn, void *x, t_symbol *s, long ac, t_symbol *const *av,
                                           t_atom *rv) noexcept
{
    return fn ? with_array(ac, av, set_sym, call_to(fn, x, s, rv)) : -2;
}

extern "C" t_kiv_err call_method_obj_array(method_typed fn, void *x, t_symbol *s, long ac, void *const *av,
                                           t_atom *rv) noexcept
{
    return fn ? with_array(ac, av, set_obj, call_to(fn, x, s, rv)) : -2;
}

// ---- Creation from other sources ---------------------------------------------------

extern "C" void *object_new_parse(t_symbol *name_space, t_symbol *classname, const char *text) noexcept
{
    // A text that yields no atoms does not stop the creation: the object is made with an empty
    // argument list. The other creators below treat an empty source alike.
    SourceAtoms src;
    source_parse(text, src);
    return create(name_space, classname, src);
}

extern "C" void *object_new_binbuf(t_symbol *name_space, t_symbol *classname, void *binbuf) noexcept
{
    SourceAtoms src;
    source_binbuf(binbuf, src);
    return create(name_space, classname, src);
}

extern "C" void *object_new_attrval(t_symbol *name_space, t_symbol *classname, t_symbol *attrname, void *obj) noexcept
{
    SourceAtoms src;
    source_attrval(obj, attrname, src);
    return create(name_space, classname, src);
}

extern "C" void *object_new_objval(t_symbol *name_space, t_symbol *classname, void *obj) noexcept
{
    SourceAtoms src;
    source_objval(obj, src);
    return create(name_space, classname, src);
}

extern "C" void *object_new_format(t_symbol *name_space, t_symbol *classname, const char *fmt, ...) noexcept
{
    SourceAtoms src;
    va_list args;
    va_start(args, fmt);
    source_format(fmt, args, src);
    va_end(args);
    // The values were already turned into atoms, so args can be ended before the object is made.
    return create(name_space, classname, src);
}

// ---- Typed wrappers -----------------------------------------------------------------

extern "C" t_kiv_err class_addtypedwrapper(t_kivclass *c, method fn, const char *name, ...) noexcept
{
    // Finding the table, making it and storing it are separate steps with no lock of their own, so
    // two threads adding the first wrapper of a class together could each make a table.
    KIV_ASSERT_MAIN_THREAD();
    if (!c || !name)
        return -2;
    t_hashtab *table = wrapper_table(c);
    if (!table) {
        table = hashtab_new(kWrapperSlots);
        if (!table)
            return -2;
        // The table is given to the class while still empty. When the class does not take it,
        // nothing else refers to it, so it is freed here.
        if (class_extra_store(c, syms().typedwrapper, reinterpret_cast<t_object *>(table)) != 0) {
            freeobject(reinterpret_cast<t_object *>(table));
            return -2;
        }
    }
    // The block is cleared so that the codes after the last one given read as 0, which ends the
    // list.
    auto *entry = reinterpret_cast<t_messlist *>(sysmem_newptrclear(sizeof(t_messlist)));
    // A table made just above stays with the class, empty, and the next call uses it.
    if (!entry)
        return KIV_ERR_OUT_OF_MEM;
    entry->m_sym = gensym(name);
    entry->m_fun = fn;
    va_list args;
    va_start(args, name);
    // The codes are read as int, since smaller types are widened when passed through "...". For
    // the codes A, B, 0 the loop fills m_type[0] and m_type[1] and stops at i = 2.
    for (long i = 0; i < kMaxCodes; i++) {
        int code = va_arg(args, int);
        if (code == 0)
            break;
        entry->m_type[i] = static_cast<char>(code);
    }
    va_end(args);
    hashtab_storeflags(table, entry->m_sym, entry, HASHTAB_FLAG_MEMORY);
    // A slot that could not be made stores nothing and says 0.
    if (wrapper_in(table, entry->m_sym) != entry) {
        // Reading the symbol back and comparing pointers shows whether this very entry was stored,
        // even if another one was already kept under the same name. Only an entry the table does
        // not hold may be freed here.
        sysmem_freeptr(entry);
        return KIV_ERR_OUT_OF_MEM;
    }
    return 0;
}

extern "C" t_messlist *class_typedwrapper_get(t_kivclass *c, t_symbol *s) noexcept
{
    // Looks in this class's table only and returns an entry that still belongs to it. A null class
    // or symbol gives null.
    return c && s ? wrapper_in(wrapper_table(c), s) : nullptr;
}

extern "C" t_messlist *object_typedwrapper_get(t_object *x, t_symbol *s) noexcept
{
    // An object without a message list is treated as invalid and is not asked for its class.
    if (!x || !x->o_messlist || !s)
        return nullptr;
    t_kivclass *c = dispatch_object_class(x);
    if (!c)
        return nullptr;
    // Only classes with this flag can have wrappers on single objects, so for the others the obex
    // is not searched.
    if (c->c_flags & KIV_CLASS_FLAG_OBJECTMETHODS) {
        t_object *own = nullptr;
        // The object's own wrapper wins over the class's one of the same name. An own table that
        // lacks s is no failure: the search goes on in the class.
        if (object_obex_lookup(x, syms().typedwrapper, &own) == 0)
            if (t_messlist *m = wrapper_in(reinterpret_cast<t_hashtab *>(own), s))
                return m;
    }
    return class_typedwrapper_get(c, s);
}

// ---- Other -----------------------------------------------------------------------------

extern "C" t_kiv_err object_replaceargs(void *x, long ac, t_atom *av, char flag1, char flag2) noexcept
{
    t_object *patcher = nullptr;
    // An object with no patcher under "#P", or with a null one stored there, is answered with -1.
    if (!x || object_obex_lookup(x, syms().patcher, &patcher) != 0 || !patcher)
        return -1;
    replace_patcher_args(patcher, ac, av, flag1, flag2);
    return 0;
}

// Reads none of its arguments, so it can stand in for any method of this form and answers null
// whatever it is sent.
extern "C" void *object_method_obsolete(void *, t_symbol *, long, t_atom *) noexcept { return nullptr; }
