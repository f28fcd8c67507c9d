// Test helpers of the patcher model (started by the host): patchers that
// free themselves, a user-interface box class built from creation flags,
// and a view that records what the model tells it.
#ifndef KIV_TESTS_SUPPORT_PATCHER_TESTUTIL_H
#define KIV_TESTS_SUPPORT_PATCHER_TESTUTIL_H

#include <map>
#include <new>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/binbuf.h"
#include "kiv/dictionary.h"
#include "kiv/inlet.h"
#include "kiv/jbogus.h"
#include "kiv/jboxgeom.h"
#include "kiv/outlet.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/json.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "tests/kernel/data/dictionary_testutil.h"

namespace kivtest {

inline t_symbol *sym(const char *text) { return gensym(text); }

// A patcher made by name, freed with the helper unless freed before.
class Patcher {
public:
    explicit Patcher(long ac = 0, t_atom *av = nullptr)
    {
        p_ = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("jpatcher"), ac, av));
    }
    explicit Patcher(t_dictionary *d)
    {
        t_atom a;
        atom_setobj(&a, d);
        p_ = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("jpatcher"), 1, &a));
    }
    ~Patcher() { free(); }
    Patcher(const Patcher &) = delete;
    Patcher &operator=(const Patcher &) = delete;
    t_object *get() const { return p_; }
    operator t_object *() const { return p_; }
    void free()
    {
        if (p_)
            object_free(p_);
        p_ = nullptr;
    }

private:
    t_object *p_ = nullptr;
};

// The test box: the box record, then a saved long "value" (default 0) and
// a saved symbol "label" (default "none").
struct TestBox {
    t_jbox box;
    t_atom_long value;
    t_symbol *label;
    t_object *sub;  // the subpatcher answered for index 0 (null: none)
};

inline std::vector<t_object *> &freed_log()
{
    static std::vector<t_object *> log;
    return log;
}

inline std::map<std::string, long> &testbox_flags()
{
    static std::map<std::string, long> flags;
    return flags;
}

inline void *testbox_new_method(t_symbol *s, long ac, t_atom *av)
{
    t_kivclass *c = class_getifloaded(sym("box"), s);
    auto *x = static_cast<TestBox *>(object_alloc(c));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, testbox_flags()[s->s_name], ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = reinterpret_cast<t_object *>(x);
    x->label = sym("none");
    t_dictionary *d = (c->c_flags & KIV_CLASS_FLAG_NEWDICTIONARY) ? object_dictionaryarg(ac, av)
                      : ac > 1 && atomisdictionary(av + 1) ? static_cast<t_dictionary *>(atom_getobj(av + 1))
                                                          : nullptr;
    if (d)
        attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

inline void testbox_free(TestBox *x)
{
    // Tests that make allocations fail free boxes too: the log then goes
    // without the entry rather than end the test program.
    try {
        freed_log().push_back(reinterpret_cast<t_object *>(x));
    } catch (const std::bad_alloc &) {
    }
    jbox_free(&x->box);
}

inline t_kiv_err testbox_subpatcher(TestBox *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    long index = ac > 0 ? static_cast<long>(atom_getlong(av)) : 0;
    atom_setobj(rv, index == 0 ? x->sub : nullptr);
    return KIV_ERR_NONE;
}

// A registered box class of TestBox made with the creation flags (once per
// name); with dictionary set, made from creation dictionaries.
inline t_kivclass *testbox_class(const char *name, long flags, bool dictionary = false)
{
    if (t_kivclass *c = class_getifloaded(sym("box"), sym(name)))
        return c;
    testbox_flags()[name] = flags;
    auto b = classbuild<TestBox>::make<testbox_new_method, testbox_free>(name);
    t_kivclass *c = b.klass();
    if (dictionary)
        b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, flags);
    b.addmethod<testbox_subpatcher>("subpatcher");
    class_addattr(c, attr_offset_new("value", sym("long"), 0, nullptr, nullptr, offsetof(TestBox, value)));
    class_attr_addattr_parse(c, "value", "save", sym("long"), 0, "1");
    class_attr_addattr_parse(c, "value", "default", sym("long"), 0, "0");
    class_addattr(c, attr_offset_new("label", sym("symbol"), 0, nullptr, nullptr, offsetof(TestBox, label)));
    class_attr_addattr_parse(c, "label", "save", sym("long"), 0, "1");
    class_attr_addattr_parse(c, "label", "default", sym("symbol"), 0, "none");
    b.registerclass("box");
    return c;
}

// A new box of the class in the patcher, from the record when given.
inline TestBox *testbox_new(const char *name, t_object *patcher, t_dictionary *record = nullptr)
{
    t_atom av[2];
    atom_setobj(av, patcher);
    atom_setobj(av + 1, record);
    return static_cast<TestBox *>(object_new_typed(sym("box"), sym(name), record ? 2 : 1, av));
}

inline t_jbox *jb(TestBox *x) { return &x->box; }
inline t_object *ob(TestBox *x) { return reinterpret_cast<t_object *>(x); }

// ---- A recording view ------------------------------------------------------------

struct ViewCall {
    std::string msg;
    std::string what;
    t_object *x;
    bool mainthread;
};

struct TestView {
    t_object ob;
    std::vector<ViewCall> *calls;
    t_atom_long locked;
};

inline void view_record(TestView *v, const char *msg, t_symbol *s, t_object *x)
{
    v->calls->push_back(ViewCall{msg, s ? s->s_name : "", x, systhread_ismainthread() != 0});
}

inline void view_boxnotify(TestView *v, t_symbol *s, t_object *x) { view_record(v, "boxnotify", s, x); }
inline void view_linenotify(TestView *v, t_symbol *s, t_object *x) { view_record(v, "linenotify", s, x); }
inline void view_patchernotify(TestView *v, t_symbol *s, t_object *x) { view_record(v, "patchernotify", s, x); }
inline void view_notify(TestView *v, t_symbol *, t_symbol *msg, void *sender, void *)
{
    view_record(v, "notify", msg, static_cast<t_object *>(sender));
}
inline void view_free_method(TestView *v) { delete v->calls; }

inline t_kivclass *view_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<TestView>::make<nullptr, view_free_method>("testview");
        b.addmethod<view_boxnotify>("boxnotify");
        b.addmethod<view_linenotify>("linenotify");
        b.addmethod<view_patchernotify>("patchernotify");
        b.addmethod<view_notify, A_CANT>("notify");
        class_addattr(b.klass(), attr_offset_new("locked", sym("long"), 0, nullptr, nullptr, offsetof(TestView, locked)));
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

inline TestView *view_new(t_object *patcher)
{
    auto *v = static_cast<TestView *>(object_alloc(view_class()));
    v->calls = new std::vector<ViewCall>;
    jpatcher_linkview(patcher, &v->ob);
    return v;
}

inline void view_free(TestView *v, t_object *patcher)
{
    if (patcher)
        jpatcher_unlinkview(patcher, &v->ob);
    object_free(v);
}

inline std::vector<std::string> whats(const TestView *v, const std::string &msg)
{
    std::vector<std::string> out;
    for (const ViewCall &c : *v->calls)
        if (c.msg == msg)
            out.push_back(c.what);
    return out;
}

// ---- Values as text ---------------------------------------------------------------

inline std::string atoms_text(long ac, t_atom *av)
{
    char *text = nullptr;
    long size = 0;
    if (ac <= 0 || atom_gettext(ac, av, &size, &text, 0) != 0 || !text)
        return "";
    std::string out(text);
    sysmem_freeptr(text);
    return out;
}

// Sets the attribute from message text ("1 2 3", "\"two words\"").
inline t_kiv_err set_text(t_object *x, const char *name, const char *text)
{
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, text);
    t_kiv_err err = object_attr_setvalueof(x, sym(name), ac, av);
    sysmem_freeptr(av);
    return err;
}

inline std::string attr_text(t_object *x, const char *name)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(x, sym(name), &ac, &av) != 0)
        return "<error>";
    std::string out = atoms_text(ac, av);
    sysmem_freeptr(av);
    return out;
}

inline std::string json_of(t_dictionary *d)
{
    t_jsonwriter *w = jsonwriter_new();
    jsonwriter_writedictionary(w, d);
    t_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    std::string out = h && *h ? std::string(*h) : std::string();
    object_free(w);
    return out;
}

inline std::string record_json(t_jbox *b)
{
    t_dictionary *d = dictionary_new();
    jbox_appendtodictionary(b, d);
    std::string out = json_of(d);
    object_free(d);
    return out;
}

inline t_dictionary *dict_from_json(const std::string &text) { return dictionary_fromjson(text.c_str()); }

// The JSON text a save of the patcher writes; empty when none was made.
inline std::string saved_text(t_object *p)
{
    t_handle h = nullptr;
    if (jpatcher_savetohandle(p, &h) != 0 || !h)
        return "";
    std::string text(*h);
    sysmem_freehandle(h);
    return text;
}

// ---- Boxes with inlets and outlets ------------------------------------------------

// A box that shows a first inlet and takes "numinlets" and "numoutlets"
// from its record (defaults 1 and 1): proxies for the extra inlets, untyped
// outlets. Every int it receives is logged as "id:inlet:value"; it answers
// "enable" by logging "id:enable:value".
struct IoBox {
    t_jbox box;
    long inlet;  // the proxies' number
    std::vector<void *> *proxies;
};

inline std::vector<std::string> &io_log()
{
    static std::vector<std::string> log;
    return log;
}

inline void iobox_log(IoBox *x, const std::string &what)
{
    io_log().push_back(std::string(x->box.id->s_name) + ":" + what);
}

inline void iobox_int(IoBox *x, t_atom_long v)
{
    iobox_log(x, std::to_string(proxy_getinlet(reinterpret_cast<t_object *>(x))) + ":" + std::to_string(v));
}

inline void iobox_enable(IoBox *x, t_atom_long v) { iobox_log(x, "enable:" + std::to_string(v)); }

inline t_atom_long record_count(t_dictionary *d, const char *key, t_atom_long fallback, t_atom_long most)
{
    t_atom_long n = fallback;
    if (d && dictionary_hasentry(d, gensym(key)))
        dictionary_getlong(d, gensym(key), &n);
    return n < 0 ? 0 : n > most ? most : n;
}

inline void *iobox_new(t_symbol *s, long ac, t_atom *av)
{
    t_kivclass *c = class_getifloaded(gensym("box"), s);
    auto *x = static_cast<IoBox *>(object_alloc(c));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, JBOX_FLAG_DRAWFIRSTIN, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = reinterpret_cast<t_object *>(x);
    t_dictionary *d = ac > 1 && atomisdictionary(av + 1) ? static_cast<t_dictionary *>(atom_getobj(av + 1)) : nullptr;
    t_atom_long ins = record_count(d, "numinlets", 1, 64), outs = record_count(d, "numoutlets", 1, 64);
    x->proxies = new std::vector<void *>;
    for (t_atom_long i = 1; i < ins; ++i)
        x->proxies->push_back(proxy_append(x, static_cast<long>(i), &x->inlet));
    for (t_atom_long i = 0; i < outs; ++i)
        outlet_append(reinterpret_cast<t_object *>(x), nullptr, nullptr);
    jbox_ready(&x->box);
    return x;
}

// The proxies' inlets go with the box; the proxies themselves are freed
// here.
inline void iobox_free(IoBox *x)
{
    jbox_free(&x->box);
    if (!x->proxies)
        return;
    for (void *proxy : *x->proxies)
        object_free(proxy);
    delete x->proxies;
}

inline t_kivclass *iobox_class()
{
    if (t_kivclass *c = class_getifloaded(sym("box"), sym("iobox")))
        return c;
    auto b = classbuild<IoBox>::make<iobox_new, iobox_free>("iobox");
    jbox_initclass(b.klass(), JBOX_FLAG_DRAWFIRSTIN);
    b.addmethod<iobox_int>("int");
    b.addmethod<iobox_enable>("enable");
    b.registerclass("box");
    return b.klass();
}

// An object made by name from the patcher and a record in JSON text (the
// record is freed after).
inline void *new_from_json(const char *name_space, const char *cls, t_object *patcher, const std::string &json)
{
    t_dictionary *d = dictionary_fromjson(json.c_str());
    t_atom av[2];
    atom_setobj(av, patcher);
    atom_setobj(av + 1, d);
    void *x = object_new_typed(gensym(name_space), gensym(cls), 2, av);
    object_free(d);
    return x;
}

// An iobox in the patcher from record text, e.g.
// R"({"id":"obj-1","numinlets":2,"numoutlets":1,"patching_rect":[50,100,60,22]})".
inline IoBox *iobox_make(t_object *patcher, const std::string &json)
{
    iobox_class();
    return static_cast<IoBox *>(new_from_json("box", "iobox", patcher, json));
}

inline t_jbox *jb(IoBox *x) { return &x->box; }
inline t_object *ob(IoBox *x) { return reinterpret_cast<t_object *>(x); }

// An object box stand-in holding a "jbogus" placeholder: the box has no
// inlet or outlet of its own and is marked as a placeholder.
struct BogusHolder {
    t_jbox box;
};

inline void *bogusholder_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<BogusHolder *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, JBOX_FLAG_TEXTFIELD, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    auto *bogus = static_cast<t_object *>(jbogus_new());
    object_obex_store(bogus, gensym("#B"), reinterpret_cast<t_object *>(x));
    jbox_setinlet(&x->box, bogus);
    x->box.bogus = 1;
    jbox_ready(&x->box);
    return x;
}

inline void bogusholder_free(BogusHolder *x)
{
    t_object *bogus = x->box.object;
    jbox_free(&x->box);
    if (bogus)
        object_free(bogus);
}

inline t_kivclass *bogusholder_class()
{
    if (t_kivclass *c = class_getifloaded(sym("box"), sym("bogusholder")))
        return c;
    auto b = classbuild<BogusHolder>::make<bogusholder_new, bogusholder_free>("bogusholder");
    jbox_initclass(b.klass(), JBOX_FLAG_TEXTFIELD);
    b.registerclass("box");
    return b.klass();
}

inline t_jbox *bogusholder_make(t_object *patcher, const std::string &json)
{
    bogusholder_class();
    auto *x = static_cast<BogusHolder *>(new_from_json("box", "bogusholder", patcher, json));
    return x ? &x->box : nullptr;
}

// A user-interface placeholder made as the patcher makes one: the record
// with "#P" (not owned) and "realclass", marked as a placeholder.
inline t_jbox *juibogus_make(t_object *patcher, const std::string &json, const char *realclass)
{
    t_dictionary *d = dictionary_fromjson(json.c_str());
    if (!d)
        return nullptr;
    dictionary_appendobject_flags(d, gensym("#P"), patcher, DICTIONARY_FLAG_REFERENCE);
    dictionary_appendsym(d, gensym("realclass"), gensym(realclass));
    t_atom a;
    atom_setobj(&a, d);
    auto *b = static_cast<t_jbox *>(object_new_typed(sym("box"), sym("juibogus"), 1, &a));
    object_free(d);
    if (b)
        b->bogus = 1;
    return b;
}

// ---- An object for object boxes ---------------------------------------------------

// A plain object class ("box" registry) for box text: the left inlet's
// number plus the right inlet's (the first argument at first) out of its
// only outlet, as a two-inlet adder.
struct Adder {
    t_object ob;
    t_atom_long addend;
    void *out;
};

inline void *adder_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<Adder *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x)
        return nullptr;
    intin(x, 1);
    x->out = intout(x);
    x->addend = ac > 0 ? atom_getlong(av) : 0;
    return x;
}
inline void adder_int(Adder *x, t_atom_long n) { outlet_int(x->out, n + x->addend); }
inline void adder_in1(Adder *x, t_atom_long n) { x->addend = n; }

// The adder class of the name (registered once).
inline t_kivclass *adder_class(const char *name)
{
    if (t_kivclass *c = class_getifloaded(sym("box"), sym(name)))
        return c;
    auto b = classbuild<Adder>::make<adder_new, nullptr>(name);
    b.addmethod<adder_int>("int");
    b.addmethod<adder_in1>("in1");
    b.registerclass("box");
    return b.klass();
}

// A box made by the patcher ("newobject") from its record, which is used
// up; the box, or null.
inline t_object *box_from_record(t_object *patcher, t_dictionary *box)
{
    t_dictionary *d = dictionary_new();
    dictionary_appenddictionary(d, gensym("box"), reinterpret_cast<t_object *>(box));
    t_atom a, rv;
    atom_setobj(&a, d);
    atom_setobj(&rv, nullptr);
    object_method_typed(patcher, gensym("newobject"), 1, &a, &rv);
    object_free(d);
    return static_cast<t_object *>(atom_getobj(&rv));
}

// An object box made by the patcher from its text ("newobject" with
// {"box": {"kivclass": "newobj", "text": ..., "patching_rect": ...}}); the
// box, or null.
inline t_object *objectbox(t_object *patcher, const char *text, double left = 0, double top = 0)
{
    t_dictionary *box = dictionary_new();
    dictionary_appendsym(box, gensym("kivclass"), gensym("newobj"));
    dictionary_appendsym(box, gensym("text"), gensym(text));
    t_atom rect[4];
    atom_setfloat(rect, left);
    atom_setfloat(rect + 1, top);
    atom_setfloat(rect + 2, 40);
    atom_setfloat(rect + 3, 20);
    dictionary_appendatoms(box, gensym("patching_rect"), 4, rect);
    return box_from_record(patcher, box);
}

// A box of any class made by the patcher from its record in JSON text
// ("kivclass" included); the box, or null.
inline t_object *box_from_json(t_object *patcher, const std::string &json)
{
    t_dictionary *box = dictionary_fromjson(json.c_str());
    return box ? box_from_record(patcher, box) : nullptr;
}

// A cord from record text (the patcher first); null when none was made.
inline t_object *cord_from_json(t_object *patcher, const std::string &json)
{
    return static_cast<t_object *>(new_from_json("nobox", "jpatchline", patcher, json));
}

// A cord between two boxes by their objects and numbers.
inline t_object *connect(t_object *patcher, t_object *from, long outlet, t_object *to, long inlet)
{
    t_atom av[5];
    atom_setobj(av, patcher);
    atom_setobj(av + 1, from);
    atom_setlong(av + 2, outlet);
    atom_setobj(av + 3, to);
    atom_setlong(av + 4, inlet);
    return static_cast<t_object *>(object_new_typed(sym("nobox"), sym("jpatchline"), 5, av));
}

}  // namespace kivtest

#endif
