// Class factories and the patcher's old-format creation messages.
//
// Box text becomes an object by being sent to the class factory of its
// patcher's name space: "#N" for "box", a registered "jpatcher_classfactory"
// for every other. The fifteen creation messages of old-format text make
// boxes from a position and arguments; a class that cannot be made leaves a
// placeholder there.
#include <cstdarg>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/classfactory.h"
#include "kiv/classlookup.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatcherquery.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

// The object header has to be the first field, as the code converts between a pointer to the
// factory and one to its header. A null fn means that objects are made by the general object maker
// in name_space.
struct t_classfactory {
    t_object ob;
    t_symbol *name_space;
    t_classfactory_fn fn;
};

// The factory class (made at start-up on the main thread).
struct FactoryState {
    // Stays null until the class has been registered, so a null here also tells that registration
    // failed.
    t_kivclass *klass = nullptr;
};

FactoryState s_factory;

// The class, built first if need be (it is built on first use).
t_kivclass *factory_class()
{
    patcher_classes_ensure();
    return s_factory.klass;
}

// Whatever message a factory receives is taken as the name of a class to make, with the message's
// atoms as arguments.
t_object *factory_anything(t_classfactory *f, t_symbol *s, long ac, t_atom *av)
{
    return jpatcher_classfactory_anything(&f->ob, s, ac, av);
}

// ---- Old-format creation ----------------------------------------------------------------------

// The size of an old font-size code and the name of an old font number,
// as the patcher's legacy font settles them.
void box_font(t_jpatcher *p, long number, long code, t_symbol **name, double *size)
{
    t_legacyfont *lf = p ? p->legacyfont : nullptr;
    // Without a legacy font, or with its number at -1, both values come from the message.
    // Otherwise the legacy font sets the size and the name, and the message's code is ignored.
    if (!lf || lf->number == -1) {
        *name = patcher_oldfontname(number);
        *size = patcher_oldfontsize(code);
        return;
    }
    *size = patcher_oldfontsize(static_cast<long>(lf->size));
    *name = lf->name;
    // For these two numbers the message's own font number takes precedence, but only if it yields
    // a name; else the legacy font's name stays.
    if (lf->number == 0 || lf->number == -100) {
        t_symbol *numbered = patcher_oldfontname(number);
        if (numbered && numbered != psyms().empty)
            *name = numbered;
    }
}

void append_text(t_dictionary *d, long ac, t_atom *av)
{
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(ac, av, &size, &text, 0) == 0 && text && *text)
        dictionary_appendstring(d, psyms().text, text);
    // The text buffer belongs to this function and is released on the empty and failed cases too,
    // which is why the free stands outside the test.
    sysmem_freeptr(text);
}

bool is_number(const t_atom *a) { return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT; }

// The position an old-format message gives: its second and third prepared
// arguments, or the box record's when that is the only one.
void position_of(long ac, t_atom *av, double *x, double *y)
{
    *x = *y = 0;
    // This is the form that jpatcher_newinstance_prepareargs gives box classes: the first atom is
    // the record itself. A record without a usable rectangle leaves the position at 0, 0.
    if (ac == 1 && atomisdictionary(av)) {
        long rc = 0;
        t_atom *rect = nullptr;
        auto *d = static_cast<t_dictionary *>(atom_getobj(av));
        if (dictionary_getatoms(d, psyms().patching_rect, &rc, &rect) == 0 && rc >= 2) {
            *x = atom_getfloat(rect);
            *y = atom_getfloat(rect + 1);
        }
        return;
    }
    *x = ac > 1 && is_number(av + 1) ? atom_getfloat(av + 1) : 0;
    *y = ac > 2 && is_number(av + 2) ? atom_getfloat(av + 2) : 0;
}

t_object *placeholder_at(t_jpatcher *p, t_symbol *cls, double x, double y)
{
    t_dictionary *record = dictionary_new();
    if (!record)
        return nullptr;
    t_atom r[4];
    atom_setfloat(r, x);
    atom_setfloat(r + 1, y);
    atom_setfloat(r + 2, 100);
    atom_setfloat(r + 3, 20);
    dictionary_appendatoms(record, psyms().patching_rect, 4, r);
    t_object *box = jpatcher_makejuibogus(jpatcher_obj(p), cls, record);
    object_free(record);
    return box;
}

// The class and leading atoms of a "user" message; false when refused.
bool user_class(t_symbol **cls, long *ac, t_atom **av, bool *twobyte)
{
    // Other messages pass through with their class and atoms untouched. "user foo 1 2" becomes
    // class "foo" with the atoms 1 2, and "user com" becomes a comment with the two-byte mark set.
    if (*cls != sym("user"))
        return true;
    if (*ac < 1 || atom_gettype(*av) != A_SYM)
        return false;
    t_symbol *named = atom_getsym(*av);
    // Only the caller's pointer and count move on; the atoms of the message are not changed.
    ++*av;
    --*ac;
    *twobyte = named == sym("com");
    *cls = *twobyte ? psyms().comment : named;
    return true;
}

t_object *newinstance_message(t_jpatcher *p, t_symbol *s, long ac, t_atom *av)
{
    return jpatcher_newinstance(jpatcher_obj(p), s, ac, av);
}

void setclassnamespace_message(t_jpatcher *p, t_symbol *name_space)
{
    jpatcher_setclassnamespace(jpatcher_obj(p), name_space);
}

void setclass_message(t_jpatcher *p) { jpatcher_setclass(jpatcher_obj(p)); }
void clearclass_message(t_jpatcher *p) { jpatcher_clearclass(jpatcher_obj(p)); }

t_dictionary *getoverriddenprototype_message(t_jpatcher *p, t_kivclass *c)
{
    return jpatcher_getoverriddenprototype(jpatcher_obj(p), c);
}

// One list serves both the methods added to the patcher class and jpatcher_is_creation_message, so
// a message added here is known to both.
constexpr const char *kCreationMessages[] = {"button", "toggle", "slider",  "message", "newobj",
                                             "newex",  "comment", "number", "flonum",  "inlet",
                                             "outlet", "user",   "bpatcher", "vpicture", "preset"};

}  // namespace

void jpatcher_classfactory_initclass()
{
    // A second call does nothing once the class is registered; after a failure it tries again.
    if (s_factory.klass)
        return;
    auto b = classbuild<t_classfactory>::make<nullptr, nullptr>("jpatcher_classfactory");
    if (!b.klass())
        return;
    b.addmethod<factory_anything>("anything");
    if (b.registerclass("nobox") == 0)
        s_factory.klass = b.klass();
}

bool jpatcher_is_creation_message(t_symbol *s)
{
    // Compares the text rather than the symbol, so no symbols need to be made for the list. A null
    // symbol matches nothing.
    for (const char *name : kCreationMessages)
        if (s && std::strcmp(s->s_name, name) == 0)
            return true;
    return false;
}

void jpatcher_class_addfactory(t_kivclass *c)
{
    classbuild<t_jpatcher> b(c);
    // All creation messages share one handler, which learns from its selector which class is
    // wanted.
    for (const char *name : kCreationMessages)
        b.addmethod<newinstance_message>(name);
    b.addmethod<setclassnamespace_message>("setclassnamespace");
    b.addmethod<setclass_message, A_CANT>("setclass");
    b.addmethod<clearclass_message, A_CANT>("clearclass");
    b.addmethod<getoverriddenprototype_message, A_CANT>("getoverriddenprototype");
}

// ---- Factories -------------------------------------------------------------------------------------

extern "C" t_object *jpatcher_getclassfactory(t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    t_symbol *ns = p ? p->classnamespace : nullptr;
    // No name space, the "box" one and an x that is not a patcher all lead to the object bound to
    // the N symbol, so callers get the general maker by default.
    if (!ns || ns == psyms().box || ns == psyms().empty)
        return psyms().N->s_thing;
    t_symbol *registry = sym("jpatcher_classfactory");
    if (auto *f = static_cast<t_object *>(object_findregistered(registry, ns)))
        return f;
    // The first request for a name space makes its factory and registers it, and later requests
    // find that same one above. With no function given, it makes objects through the general
    // object maker.
    t_object *f = jpatcher_classfactory_new(ns, nullptr);
    return f ? static_cast<t_object *>(object_register(registry, ns, f)) : nullptr;
}

extern "C" t_object *jpatcher_classfactory_new(t_symbol *name_space, t_classfactory_fn fn) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_kivclass *c = factory_class();
    auto *f = c ? static_cast<t_classfactory *>(object_alloc(c)) : nullptr;
    if (!f)
        return nullptr;
    f->name_space = name_space ? name_space : psyms().box;
    f->fn = fn;
    return &f->ob;
}

extern "C" t_object *jpatcher_classfactory_anything(t_object *x, t_symbol *s, long ac, t_atom *av) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // The class is compared before the cast, as any object could be passed in. The null test
    // matters because a factory class that was never registered must not match.
    if (!x || !s_factory.klass || object_class(x) != s_factory.klass)
        return nullptr;
    auto *f = reinterpret_cast<t_classfactory *>(x);
    t_object *made = f->fn ? f->fn(f->name_space, s, ac, av)
                           : static_cast<t_object *>(object_new_typed(f->name_space, s, ac, av));
    // Set on failure as well, so the global does not go on pointing at an earlier object.
    // jpatcher_newinstance clears it again for boxes that belong to a patcher.
    g_kiv_newest = made;
    return made;
}

extern "C" void jpatcher_setclassnamespace(t_object *x, t_symbol *name_space) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (t_jpatcher *p = jpatcher_if(x))
        p->classnamespace = name_space && name_space != psyms().empty ? name_space : psyms().box;
}

extern "C" void jpatcher_setclass(t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // The flag travels as a pointer: the address of a 1 here, null in jpatcher_clearclass, with
    // the same traversal in both.
    static char on = 1;
    if (jpatcher_if(x))
        jpatcher_traverse_flags(x, jpatcher_setabstraction_fun, &on, nullptr, 0);
}

extern "C" void jpatcher_clearclass(t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (jpatcher_if(x))
        jpatcher_traverse_flags(x, jpatcher_setabstraction_fun, nullptr, nullptr, 0);
}

// ---- Old-format creation ------------------------------------------------------------------------------

extern "C" void jnewobj_stdargs(t_dictionary *d, t_symbol *s, long ac, t_atom *av) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!d)
        return;
    // The arguments are x, y, width, a packed font word and then the text. Each may be missing,
    // and a null array counts as none at all.
    if (!av)
        ac = 0;
    t_object *patcher = nullptr;
    // The patcher is read from the dictionary, so it must be entered there before this call, as
    // jpatcher_newinstance_prepareargs does. Without it the font comes from the message and the
    // line count is 0.
    dictionary_getobject(d, psyms().P, &patcher);
    t_jpatcher *p = jpatcher_if(patcher);
    if (s == psyms().newobj)
        dictionary_appendlong(d, sym("donewobj"), 1);
    t_atom rect[4];
    // Arguments 10 20 80 give the rectangle 10, 20, 80, 0: the old format carries no height, and
    // missing values become 0.
    for (long i = 0; i < 3; ++i)
        atom_setfloat(rect + i, i < ac ? atom_getfloat(av + i) : 0);
    atom_setfloat(rect + 3, 0);
    dictionary_appendatoms(d, psyms().patching_rect, 4, rect);
    // The word holds the font number in its upper part and the size code in the low 16 bits:
    // 196617 is 3 * 65536 + 9, so number 3 and code 9.
    t_atom_long word = ac > 3 ? atom_getlong(av + 3) : 0;
    t_symbol *name = nullptr;
    double size = 0;
    box_font(p, static_cast<long>(word >> 16), static_cast<long>(word & 0xFFFF), &name, &size);
    // Without the old font table the box keeps the patcher's font.
    if (name && name != psyms().empty)
        dictionary_appendsym(d, psyms().fontname, name);
    if (size > 0)
        dictionary_appendfloat(d, psyms().fontsize, size);
    dictionary_appendlong(d, psyms().linecount, p ? p->linecount : 0);
    if (ac > 4)
        append_text(d, ac - 4, av + 4);
}

extern "C" t_kiv_err jpatcher_newinstance_prepareargs(t_object *x, t_symbol **s, long ac, t_atom *av, long *outac,
                                                      t_atom **outav) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (outac)
        *outac = 0;
    if (outav)
        *outav = nullptr;
    t_jpatcher *p = jpatcher_if(x);
    // Turns a message into the class to make and its argument atoms. On success the caller owns
    // the array and, if the first atom holds one, the dictionary in it; on failure there is
    // nothing to free.
    if (!p || !s || !*s || !outac || !outav)
        return KIV_ERR_GENERIC;
    if (!av)
        ac = 0;
    t_symbol *cls = *s;
    bool twobyte = false;
    if (!user_class(&cls, &ac, &av, &twobyte))
        return KIV_ERR_GENERIC;
    // While this symbol is bound to a valid object, a "preset" message is refused, and
    // jpatcher_newinstance then returns null without leaving a placeholder.
    t_object *preset = sym("_preset")->s_thing;
    if (cls == sym("preset") && preset && !object_isnogood(preset))
        return KIV_ERR_GENERIC;
    psyms().P->s_thing = x;
    if (p->path)
        path_setdefault(static_cast<short>(p->path), 0);
    if (cls == sym("vpicture"))
        cls = sym("fpic");
    // The atoms are the patcher, the two-byte mark if there is one, and then the arguments. "user
    // com 10 20 80" leaves three arguments, so n is 1 + 1 + 3 = 5.
    long n = 1 + (twobyte ? 1 : 0) + ac;
    auto *args = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_atom)));
    if (!args)
        return KIV_ERR_OUT_OF_MEM;
    atom_setobj(args, x);
    if (twobyte)
        atom_setsym(args + 1, sym("twobytecomment"));
    // Filling from the end puts the arguments after the mark when there is one and directly after
    // the patcher when not.
    for (long i = 0; i < ac; ++i)
        args[n - ac + i] = av[i];
    // The lookup ignores case, so the class's own symbol replaces the name from the message below.
    // Classes that are unknown or not boxes keep the plain atoms.
    t_kivclass *c = class_findbyname_casefree(p->classnamespace, cls);
    t_dictionary *d = c && (c->c_flags & KIV_CLASS_FLAG_BOX) ? dictionary_new() : nullptr;
    if (d) {
        cls = c->c_sym;
        // The patcher is entered by reference, because jpatcher_newinstance frees this dictionary
        // after the box is made and the patcher must outlive it.
        dictionary_appendobject_flags(d, psyms().P, x, DICTIONARY_FLAG_REFERENCE);
        // Takes the place of the patcher as first atom. Its being a dictionary is how
        // jpatcher_newinstance and position_of later recognise this case.
        atom_setobj(args, d);
        if (cls == psyms().newobj || cls == sym("newex")) {
            jnewobj_stdargs(d, *s == sym("newobj") ? psyms().newobj : *s, ac, av);
            // Position, font and text are now in the dictionary, so it is passed alone. The atoms
            // behind it stay in the block but are no longer counted.
            n = 1;
        }
    }
    *s = cls;
    *outac = n;
    *outav = args;
    return KIV_ERR_NONE;
}

extern "C" t_object *jpatcher_newinstance(t_object *x, t_symbol *s, long ac, t_atom *av) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !s)
        return nullptr;
    CreationScope scope(p, false);
    t_symbol *cls = s;
    long n = 0;
    t_atom *args = nullptr;
    if (jpatcher_newinstance_prepareargs(x, &cls, ac, av, &n, &args) != 0)
        return nullptr;
    auto *box = static_cast<t_object *>(object_new_typed_flags(p->classnamespace, cls, n, args, 1));
    // The result counts only if it is a box and sits in this patcher. Anything else is freed, and
    // a placeholder takes its place below.
    if (box && (!class_is_ui(object_class(box)) || jbox_of(box)->patcher != x)) {
        object_free(box);
        box = nullptr;
    }
    if (!box) {
        double px = 0, py = 0;
        // The position is read from the prepared arguments, so this has to happen before they are
        // freed at the end.
        position_of(n, args, &px, &py);
        box = placeholder_at(p, cls, px, py);
    }
    if (box)
        jpatcher_offsetobject(x, box);
    // Made through the object maker, the box is the newest object, which
    // the next old-format "newobj" would adopt, taking the box out of its
    // patcher: the box is the patcher's, and what its own creation adopted
    // is taken.
    if (box && g_kiv_newest == box)
        g_kiv_newest = nullptr;
    jpatcher_adopt_newbox(p, box);
    // The dictionary goes first, since the only pointer to it lies in the argument block freed
    // next.
    if (args && atomisdictionary(args))
        object_free(static_cast<t_object *>(atom_getobj(args)));
    sysmem_freeptr(args);
    return box;
}

extern "C" t_object *newobject_fromdictionary(t_object *p, t_dictionary *d) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // The dictionary stays the caller's and is not freed here, as newobject_sprintf relies on when
    // it frees its wrapper afterwards.
    if (!jpatcher_if(p) || !d)
        return nullptr;
    t_atom a, rv;
    atom_setobj(&a, d);
    // Starts as a null object, so a method that succeeds without setting a result gives null
    // rather than a stray value.
    atom_setobj(&rv, nullptr);
    if (object_method_typed(p, psyms().newobject, 1, &a, &rv) != 0)
        return nullptr;
    return atom_gettype(&rv) == A_OBJ ? static_cast<t_object *>(atom_getobj(&rv)) : nullptr;
}

extern "C" t_object *newobject_sprintf(t_object *p, const char *fmt, ...) noexcept
{
    if (!jpatcher_if(p) || !fmt)
        return nullptr;
    va_list args;
    va_start(args, fmt);
    t_dictionary *record = dictionary_vsprintf(fmt, args);
    va_end(args);
    if (!record)
        return nullptr;
    t_dictionary *wrapper = dictionary_new();
    // Until the append succeeds the record belongs to this function and has to be freed
    // separately. Afterwards it is part of the wrapper, and freeing the wrapper is enough.
    if (!wrapper || dictionary_appenddictionary(wrapper, psyms().box, reinterpret_cast<t_object *>(record)) != 0) {
        object_free(record);
        if (wrapper)
            object_free(wrapper);
        return nullptr;
    }
    t_object *box = newobject_fromdictionary(p, wrapper);
    object_free(wrapper);
    return box;
}

// ---- Prototype tables of new patchers ----------------------------------------------------------------

extern "C" t_object *jpatcher_getnextobexprototype(void) noexcept { KIV_ASSERT_MAIN_THREAD(); return sym("##nextobexprototype##")->s_thing; }

// Returns the former prototype so that a caller can put it back when done. Nothing is freed here,
// and null leaves none set.
extern "C" t_object *jpatcher_setnextobexprototype(t_object *prototype) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_symbol *next = sym("##nextobexprototype##");
    t_object *previous = next->s_thing;
    next->s_thing = prototype;
    return previous;
}
