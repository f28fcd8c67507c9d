// The developer test classes "obex_tester" and "obex_tester_subclass": one
// method for every kind of argument list, attributes of every shape with
// sticky attributes of attributes, background-task messages, and a subclass
// that calls up the chain. They exercise the class model end to end and are
// registered in "nobox" when first asked for (obex_init defers them).
#include "kernel/object/obextester_internal.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/newargs.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/subclass.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"
#include "kiv/systimer.h"

namespace {

constexpr long kArraySize = 4;
constexpr long kTaskRounds = 50000000;

struct t_obex_tester {
    t_object ob;
    void *obex;
    char attrchar;
    t_atom_long attrint;
    float attrfloat;
    t_symbol *attrsym;
    t_atom_long attrintarray[kArraySize];
    t_atom_long attrintarraycount;
    t_atom attratomarray[kArraySize];
    t_atom_long attratomarraycount;
};

struct t_obex_tester_subclass {
    t_obex_tester base;
    t_atom_long anotherattrint;
};

struct TesterState {
    // Made once by the classes' build (on the main thread, when first asked
    // for; a look-up on another thread waits for it), then only read;
    // `built` is set after them.
    t_kivclass *tester = nullptr;
    t_kivclass *subclass = nullptr;
    std::atomic<bool> built{false};
    bool deferred = false;  // obex_init left the build for later; main thread
};

TesterState s_tester;

const char *name_of(const t_symbol *s) { return s && s->s_name ? s->s_name : ""; }

// ---- Messages ----------------------------------------------------------------

void obex_tester_free(t_obex_tester *) {}

void obex_tester_cant(t_obex_tester *)
{
    post("obex tester CANT");
    cpost("obex tester CANT");
}

void obex_tester_gimme(t_obex_tester *, t_symbol *, long ac, t_atom *)
{
    post("obex tester gimme: ac %d", static_cast<int>(ac));
}

t_kiv_err obex_tester_gimmeback(t_obex_tester *, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    t_atom_long v = atom_getlong(av);
    post("obex tester gimmeback av = %d", static_cast<int>(v));
    // Squared in unsigned arithmetic: a huge value wraps instead of being
    // undefined.
    auto u = static_cast<uint64_t>(v);
    if (rv)
        atom_setlong(rv, static_cast<t_atom_long>(u * u));
    return KIV_ERR_NONE;
}

void obex_tester_bang(t_obex_tester *) { post("obex tester bang"); }

void obex_tester_int(t_obex_tester *, t_atom_long n) { post("obex tester int %lld", static_cast<long long>(n)); }

void obex_tester_float(t_obex_tester *, double f) { post("obex tester float %f", f); }

void obex_tester_symbol(t_obex_tester *, t_symbol *s) { post("obex tester symbol %s", name_of(s)); }

void obex_tester_anything(t_obex_tester *, t_symbol *s, long, t_atom *)
{
    post("obex tester anything: %s", name_of(s));
}

// Meant to run on a background-task worker: a slow, pure computation.
void obex_tester_task(t_obex_tester *, t_symbol *, long, t_atom *)
{
    post("obex tester starting backgroundtask");
    double start = systimer_gettime();
    double result = 0.74;
    for (long i = 0; i < kTaskRounds; i++)
        result = std::sin(result) + std::cos(result);
    post("obex tester finished backgroundtask result=%f time=%f", result, systimer_gettime() - start);
}

// The completion of "task": frees the object the request handed over.
void obex_tester_complete(t_obex_tester *, t_symbol *, long ac, t_atom *av)
{
    post("obex tester backgroundtask COMPLETE");
    if (ac < 1 || !av || atom_gettype(av) != A_OBJ)
        return;
    auto *o = static_cast<t_object *>(atom_getobj(av));
    if (o && !object_isnogood(o))
        object_free(o);
}

t_kiv_err obex_tester_notify(t_obex_tester *, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    post("obex tester NOTIFY: sender=%s, msg=%s, class=%s, obj=%p, data=%x", name_of(s), name_of(msg),
         sender ? name_of(object_classname(sender)) : "", sender,
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)));
    return KIV_ERR_NONE;
}

// "attrchar" has accessors of its own: one long atom out, and a long, a float
// or a symbol's number in.
t_kiv_err obex_tester_attrchar_get(t_obex_tester *x, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    t_kiv_err err = atom_alloc(ac, av, &alloc);
    if (err != KIV_ERR_NONE)
        return err;
    atom_setlong(*av, x->attrchar);
    return KIV_ERR_NONE;
}

t_kiv_err obex_tester_attrchar_set(t_obex_tester *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    switch (atom_gettype(av)) {
    case A_LONG:
        x->attrchar = static_cast<char>(atom_getlong(av));
        break;
    case A_FLOAT:
        x->attrchar = static_cast<char>(static_cast<t_atom_long>(atom_getfloat(av)));
        break;
    case A_SYM: {
        long long v = 0;
        if (std::sscanf(name_of(atom_getsym(av)), "%lld", &v) == 1)
            x->attrchar = static_cast<char>(v);
        break;
    }
    default:
        break;
    }
    return KIV_ERR_NONE;
}

// ---- The subclass ------------------------------------------------------------

void obex_tester_subclass_int(t_obex_tester *x, t_atom_long n)
{
    t_object *o = &x->ob;
    post("SUBCLASS int %lld", static_cast<long long>(n));
    post("SUBCLASS calling super int");
    object_super_method_imp(o, gensym("int"), reinterpret_cast<void *>(static_cast<intptr_t>(n)), nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    post("SUBCLASS calling fakebang");
    object_this_method_imp(o, gensym("fakebang"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr);
}

// ---- Building the classes ------------------------------------------------------

using tester_build = classbuild<t_obex_tester>;

// Adds a message whose method object carries the attributes (each "long" 1):
// they are sticky while the message is added.
void tester_addmethod_marked(t_kivclass *c, const classbuild_method &m, const char *name,
                             std::initializer_list<const char *> marks)
{
    t_symbol *table = gensym("sticky_method");
    for (const char *mark : marks) {
        if (t_object *attr = attribute_new_parse(mark, gensym("long"), 0, "1"))
            class_sticky(c, table, gensym(mark), attr);
    }
    class_addmethod_internal(c, m.fn, gensym(name), m.codes);
    class_sticky_clear(c, table, nullptr);
}

void tester_addattr(t_kivclass *c, t_object *attr)
{
    if (attr && class_addattr(c, attr) != 0)
        object_free(attr);
}

void tester_sticky(t_kivclass *c, const char *name, const char *text)
{
    if (t_object *attr = attribute_new_parse(name, gensym("symbol"), 0, text))
        class_sticky(c, gensym("sticky_attr"), gensym(name), attr);
}

void tester_messages(t_kivclass *c)
{
    tester_build b(c);
    tester_addmethod_marked(c, tester_build::entry<obex_tester_cant, A_CANT>(), "cant", {"documentable"});
    b.addmethod<obex_tester_gimme, A_GIMME>("gimme");
    b.addmethod<obex_tester_gimmeback, A_GIMMEBACK>("gimmeback");
    b.addmethod<obex_tester_bang>("bang");
    b.addmethod<obex_tester_int, A_DEFLONG>("int");
    b.addmethod<obex_tester_float, A_DEFFLOAT>("float");
    b.addmethod<obex_tester_symbol, A_DEFSYM>("symbol");
    b.addmethod<obex_tester_anything, A_GIMME>("anything");
    tester_addmethod_marked(c, tester_build::entry<obex_tester_anything, A_GIMME>(), "myhiddenmess",
                            {"undocumented", "obsolete"});
    b.addmethod<obex_tester_task, A_GIMME>("task");
    b.addmethod<obex_tester_complete, A_GIMME>("complete");
    b.addmethod<obex_tester_notify, A_CANT>("notify");
}

// The attributes, with the sticky table changing between them so that each
// group of attributes gets its own category.
void tester_attributes(t_kivclass *c)
{
    t_symbol *sticky = gensym("sticky_attr");
    tester_sticky(c, "category", "group1");
    tester_sticky(c, "anotherthing", "so damn sticky");
    tester_addattr(c, attr_offset_new("attrchar", gensym("char"), 0, tester_build::getter<obex_tester_attrchar_get>(),
                                      tester_build::setter<obex_tester_attrchar_set>(),
                                      offsetof(t_obex_tester, attrchar)));
    class_attr_addattr_parse(c, "attrchar", "default", gensym("char"), 0, "5");
    class_attr_addattr_parse(c, "attrchar", "save", gensym("long"), 0, "1");
    tester_addattr(c, attr_offset_new("attrint", gensym("long"), 0, nullptr, nullptr,
                                      offsetof(t_obex_tester, attrint)));
    class_attr_addattr_parse(c, "attrint", "save", gensym("long"), 0, "1");
    tester_sticky(c, "category", "group2");
    tester_addattr(c, attr_offset_new("attrfloat", gensym("float32"), 0, nullptr, nullptr,
                                      offsetof(t_obex_tester, attrfloat)));
    class_attr_addattr_parse(c, "attrfloat", "default", gensym("float32"), 0, "27.");
    tester_addattr(c, attr_offset_new("attrsym", gensym("symbol"), 0, nullptr, nullptr,
                                      offsetof(t_obex_tester, attrsym)));
    class_sticky_clear(c, sticky, gensym("category"));
    tester_addattr(c, attr_offset_array_new("attrintarray", gensym("long"), kArraySize, 0, nullptr, nullptr,
                                            offsetof(t_obex_tester, attrintarraycount),
                                            offsetof(t_obex_tester, attrintarray)));
    class_sticky_clear(c, sticky, nullptr);
    tester_addattr(c, attr_offset_array_new("attratomarray", gensym("atom"), kArraySize, 0, nullptr, nullptr,
                                            offsetof(t_obex_tester, attratomarraycount),
                                            offsetof(t_obex_tester, attratomarray)));
    class_attr_addattr_parse(c, "attratomarray", "default", gensym("atom"), 0, "wacky 2 39. stuff");
    static double four[] = {1.0, 2.0, 3.0, 4.0};
    class_attr_addattr_format(c, "attratomarray", "squigglestuff", gensym("atom"), 0, "cDsp", 0, 4, four,
                              gensym("five"), "6 seven 8.");
}

t_kivclass *tester_makeclass()
{
    t_kivclass *c = tester_build::make<obex_tester_new, obex_tester_free, A_GIMME>("obex_tester").klass();
    if (!c)
        return nullptr;
    class_obexoffset_set(c, offsetof(t_obex_tester, obex));
    // 0x4: the constructor is handed a creation dictionary.
    c->c_flags |= 6;
    tester_messages(c);
    tester_attributes(c);
    if (class_register(gensym("nobox"), c) != 0) {
        class_free(c);
        return nullptr;
    }
    return c;
}

t_kivclass *subclass_makeclass(t_kivclass *super)
{
    t_kivclass *c = classbuild<t_obex_tester_subclass>::make<obex_tester_subclass_new, nullptr, A_GIMME>(
                        "obex_tester_subclass")
                        .klass();
    if (!c)
        return nullptr;
    class_subclass(super, c);
    tester_build b(c);
    b.addmethod<obex_tester_bang>("fakebang");
    b.addmethod<obex_tester_subclass_int, A_DEFLONG>("int");
    tester_addattr(c, attr_offset_new("anotherattrint", gensym("long"), 0, nullptr, nullptr,
                                      offsetof(t_obex_tester_subclass, anotherattrint)));
    if (class_register(gensym("nobox"), c) != 0) {
        class_free(c);
        return nullptr;
    }
    return c;
}

}  // namespace

namespace {

constexpr class_deferred_name kTesterNames[] = {{"nobox", "obex_tester"}, {"nobox", "obex_tester_subclass"}};

void tester_build_classes()
{
    if (!s_tester.tester) {
        // Records that live for the whole run, made in a burst, as at start-up:
        // from the thread's bulk arena rather than block by block from the heap.
        sysmem_arena_begin();
        s_tester.tester = tester_makeclass();
        if (s_tester.tester)
            s_tester.subclass = subclass_makeclass(s_tester.tester);
        sysmem_arena_end();
    }
    s_tester.built.store(true, std::memory_order_release);
}

// The constructors are exported and may be called before anyone looked the
// classes up: they find them built through this.
void tester_ensure()
{
    if (s_tester.built.load(std::memory_order_acquire))
        return;
    if (s_tester.deferred)
        class_getifloaded(gensym("nobox"), gensym("obex_tester"));
    else
        tester_build_classes();
}

}  // namespace

const class_deferred_name *obex_tester_names(long *count)
{
    *count = static_cast<long>(sizeof kTesterNames / sizeof kTesterNames[0]);
    return kTesterNames;
}

void obex_tester_defer()
{
    if (s_tester.deferred || s_tester.built.load(std::memory_order_acquire))
        return;
    s_tester.deferred = true;
    long count = 0;
    const class_deferred_name *names = obex_tester_names(&count);
    class_defer_build("obex_tester", names, count, tester_build_classes);
}

bool obex_tester_built() { return s_tester.built.load(std::memory_order_acquire); }

extern "C" void *obex_tester_new(t_symbol *, long ac, t_atom *av) noexcept
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    tester_ensure();
    if (!d || !s_tester.tester)
        return nullptr;
    auto *x = static_cast<t_obex_tester *>(object_alloc(s_tester.tester));
    if (!x)
        return nullptr;
    static const t_atom_long starting[kArraySize] = {0, 10, 20, 30};
    x->attrint = 0;
    x->attrsym = gensym("");
    for (long i = 0; i < kArraySize; i++)
        x->attrintarray[i] = starting[i];
    x->attrintarraycount = kArraySize;
    // Saved values override the starting ones and leave nothing marked
    // modified.
    attr_dictionary_process(x, d);
    return x;
}

extern "C" void *obex_tester_subclass_new(t_symbol *s, long ac, t_atom *av) noexcept
{
    tester_ensure();
    auto *x = static_cast<t_obex_tester_subclass *>(class_super_construct_imp(
        s_tester.subclass, s, reinterpret_cast<void *>(static_cast<intptr_t>(ac)), av, nullptr, nullptr, nullptr,
        nullptr, nullptr));
    if (x)
        x->anotherattrint = 93;
    return x;
}

extern "C" void obex_tester_init(void) noexcept { tester_ensure(); }
