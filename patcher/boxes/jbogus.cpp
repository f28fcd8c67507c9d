// Placeholders for objects whose class cannot be made: "jbogus" inside an
// object box and "juibogus" for a missing user-interface class. Both take
// every message and do nothing, and grow the inlets and outlets that the
// patch cords of a document name, so a patcher loads and saves unchanged.
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/inlet.h"
#include "kiv/jbogus.h"
#include "kiv/jboxgeom.h"
#include "kiv/message.h"
#include "kiv/nametab.h"
#include "kiv/newargs.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

// A help name fills a caller's buffer of this size.
constexpr size_t kHelpNameSize = 256;
// The box flags of a user-interface placeholder: a first inlet, no border,
// free sizing.
constexpr long kUiBogusFlags = 75;

struct t_juibogus {
    t_jbox box;
    t_symbol *realclass;   // the class it stands for
    t_dictionary *saved;   // a deep copy of its record; owned
};

// The two classes (made at start-up on the main thread).
struct BogusState {
    t_kivclass *bogus = nullptr;
    t_kivclass *uibogus = nullptr;
};

BogusState s_bogus;

// The classes, built first if need be (they are built on first use).
t_kivclass *bogus_class()
{
    patcher_classes_ensure();
    return s_bogus.bogus;
}

t_kivclass *uibogus_class()
{
    patcher_classes_ensure();
    return s_bogus.uibogus;
}

void ignore_int(t_object *, t_atom_long) {}
void ignore_float(t_object *, double) {}
void ignore_bang(t_object *) {}
void ignore_list(t_object *, t_symbol *, long, t_atom *) {}
void ignore_cant(t_object *) {}

template <typename T>
void add_ignoring(const classbuild<T> &b)
{
    b.template addmethod<ignore_int>("int");
    b.template addmethod<ignore_float>("float");
    b.template addmethod<ignore_bang>("bang");
    b.template addmethod<ignore_list>("list");
    b.template addmethod<ignore_list>("anything");
}

void *jbogus_new_method() { return jbogus_new(); }

void juibogus_free(t_juibogus *x)
{
    jbox_free(&x->box);
    patcher_release(x->saved);
}

// The placeholder and the record it is made from.
struct Making {
    t_juibogus *x;
    t_dictionary *record;
};

// One key of the record: a saved, placeholder-only instance attribute. Its
// value is read from the record it is made from, never from the kept copy:
// reading a text as an attribute turns it into a symbol, which holds at
// most 32767 characters.
void addattr_from_entry(t_dictionary_entry *e, Making *m)
{
    t_juibogus *x = m->x;
    t_symbol *key = dictionary_entry_getkey(e);
    if (!key || key == psyms().arguments || key == psyms().P || object_attr_get(x, key))
        return;
    t_object *attr = attribute_new(key->s_name, psyms().atom, 0, nullptr, nullptr);
    if (!attr)
        return;
    if (object_addattr(x, attr) != 0) {
        object_free(attr);
        return;
    }
    dictionary_getattribute(m->record, key, key, reinterpret_cast<t_object *>(x));
    if (object_attr_get(x, key)) {
        object_attr_addattr_parse(x, key->s_name, "save", gensym("char"), 0, "1");
        object_attr_addattr_parse(x, key->s_name, "bogus", gensym("char"), 0, "1");
    }
}

t_symbol *postname_message(t_object *x, t_symbol **name) { return juibogus_postname(x, name); }

// The first word of the text (at most 255 characters, up to a blank).
void first_word(const char *text, char *word)
{
    size_t n = std::strcspn(text, " ");
    if (n >= kHelpNameSize)
        n = kHelpNameSize - 1;
    std::memcpy(word, text, n);
    word[n] = 0;
}

}  // namespace

void jbogus_initclass()
{
    if (s_bogus.bogus)
        return;
    auto b = classbuild<t_object>::make<jbogus_new_method, nullptr>("jbogus");
    if (t_kivclass *c = b.klass()) {
        c->c_noinlet = 1;
        add_ignoring(b);
        b.addmethod<jbogus_helpname, A_CANT>("helpname");
        if (b.registerclass("box") == 0)
            s_bogus.bogus = c;
    }
    auto u = classbuild<t_juibogus>::make<juibogus_new, juibogus_free>("juibogus");
    t_kivclass *c = u.klass();
    if (!c)
        return;
    u.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    c->c_noinlet = 1;
    jbox_initclass(c, 0);
    add_ignoring(u);
    u.addmethod<ignore_cant, A_CANT>("mousedown");
    u.addmethod<postname_message, A_CANT>("postname");
    u.addmethod<juibogus_helpname, A_CANT>("helpname");
    class_addattr(c, attr_offset_new("realclass", psyms().symbol, 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_juibogus, realclass))));
    patcher_run_class_registration(c, "juibogus");
    if (u.registerclass("box") == 0)
        s_bogus.uibogus = c;
}

// ---- jbogus ------------------------------------------------------------------------------

extern "C" void *jbogus_new(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_kivclass *c = bogus_class();
    return c ? object_alloc(c) : nullptr;
}

extern "C" long jbogus_donothing(t_object *) noexcept { KIV_ASSERT_MAIN_THREAD(); return 0; }

extern "C" void jbogus_helpname(t_object *x, char *name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name)
        return;
    strncpy_zero(name, "jbogus", kHelpNameSize);
    t_object *box = nullptr;
    if (!x || object_obex_lookup(x, psyms().B, &box) != 0 || !box || object_isnogood(box))
        return;
    t_object *tf = object_attr_getobj(box, psyms().textfield);
    const char *text = tf && zgetfn(tf, gensym("getptr")) ? static_cast<const char *>(object_method(tf, gensym("getptr")))
                                                          : nullptr;
    if (!text || !*text)
        return;
    char word[kHelpNameSize];
    first_word(text, word);
    char help[kHelpNameSize];
    if (nametab_helpname(help, gensym(word)) && help[0])
        strncpy_zero(name, help, kHelpNameSize);
    else
        strncpy_zero(name, word, kHelpNameSize);
}

// ---- Growing inlets and outlets -----------------------------------------------------------

extern "C" void *jbogus_makeinlet(t_jbox *b, long n) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!b || n < 0 || n >= JBOGUS_MAXIO)
        return nullptr;
    t_object *o = jbox_getobject(b);
    while (inlet_count(o) < n + 1)
        if (!inlet_append(o, o, nullptr, nullptr))
            return nullptr;
    jbox_io(b);
    return jbox_getinlet(b, n);
}

extern "C" void *jbogus_makeoutlet(t_jbox *b, long n) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!b || n < 0 || n >= JBOGUS_MAXIO)
        return nullptr;
    t_object *o = jbox_getobject(b);
    while (outlet_count(o) < n + 1)
        if (!outlet_append(o, nullptr, nullptr))
            return nullptr;
    jbox_io(b);
    return outlet_nth(o, n);
}

// ---- juibogus ----------------------------------------------------------------------------

extern "C" void *juibogus_new(t_symbol *, long ac, t_atom *av) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_dictionary *d = object_dictionaryarg(ac, av);
    t_kivclass *c = uibogus_class();
    if (!d || !c)
        return nullptr;
    t_dictionary *saved = dictionary_clone(d);
    auto *x = saved ? static_cast<t_juibogus *>(object_alloc(c)) : nullptr;
    if (!x) {
        patcher_release(saved);
        return nullptr;
    }
    x->saved = saved;
    if (jbox_new(&x->box, kUiBogusFlags, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = reinterpret_cast<t_object *>(x);
    Making making{x, d};
    void (*each)(t_dictionary_entry *, Making *) = addattr_from_entry;
    dictionary_funall(d, patcher_fn(each), &making);
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

extern "C" t_symbol *juibogus_postname(t_object *x, t_symbol **name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_symbol *s = x && object_class(x) == s_bogus.uibogus ? reinterpret_cast<t_juibogus *>(x)->realclass : nullptr;
    if (!s)
        s = psyms().empty;
    if (name)
        *name = s;
    return s;
}

extern "C" void juibogus_helpname(t_object *x, char *name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (name)
        strncpy_zero(name, juibogus_postname(x, nullptr)->s_name, kHelpNameSize);
}
