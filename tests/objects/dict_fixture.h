// What the tests of the dictionary classes share: the classes registered
// once, dict boxes and dictwrap objects made from text as a patch or a
// script makes them, receivers that record what outlets send and what
// "modified" notifications arrive, and dictionaries compared through the
// JSON writer's text.
#ifndef KIV_TESTS_OBJECTS_DICT_FIXTURE_H
#define KIV_TESTS_OBJECTS_DICT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/inlet.h"
#include "kiv/json.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "objects/dict/dictobj.h"
#include "objects/dict/dictobj_internal.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"

namespace dicttest {

inline void register_classes()
{
    static const bool done = [] {
        dictobj_initclass();
        return true;
    }();
    (void)done;
}

inline std::string atom_text(const t_atom &a)
{
    char text[64];
    switch (a.a_type) {
    case A_LONG: std::snprintf(text, sizeof text, "%lld", static_cast<long long>(a.a_w.w_long)); return text;
    case A_FLOAT: std::snprintf(text, sizeof text, "%g", a.a_w.w_float); return text;
    case A_SYM: return a.a_w.w_sym ? a.a_w.w_sym->s_name : "(null)";
    case A_OBJ: return "<object>";
    default: return "?";
    }
}

inline std::string atoms_text(long ac, const t_atom *av)
{
    std::string text;
    for (long i = 0; i < ac; i++)
        text += (i ? " " : "") + atom_text(av[i]);
    return text;
}

// ---- Receivers -------------------------------------------------------------------------------

// Records every message sent to it as text.
struct Sink {
    t_object ob;
    std::vector<std::string> *log;
};

inline void sink_int(Sink *x, t_atom_long n) { x->log->push_back("int " + std::to_string(n)); }
inline void sink_anything(Sink *x, t_symbol *s, long ac, t_atom *av)
{
    std::string text = s ? s->s_name : "";
    if (ac > 0)
        text += " " + atoms_text(ac, av);
    x->log->push_back(text);
}

inline t_kivclass *sink_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Sink>::make<nullptr, nullptr>("dict_test_sink");
        b.addmethod<sink_int>("int");
        b.addmethod<sink_anything>("list");
        b.addmethod<sink_anything>("anything");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

// Counts the "modified" notifications of the objects it is attached to,
// and keeps the data of the last "editor_closed".
struct Listener {
    t_object ob;
    long modified;
    void *sender;
    void *closed;
};

inline void listener_notify(Listener *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (msg == gensym("modified")) {
        x->modified++;
        x->sender = sender;
    } else if (msg == gensym("editor_closed")) {
        x->closed = data;
    }
}

inline t_kivclass *listener_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Listener>::make<nullptr, nullptr>("dict_test_listener");
        b.addmethod<listener_notify, A_CANT>("notify");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

// ---- JSON texts ---------------------------------------------------------------------------------

// The JSON writer's text of the dictionary.
inline std::string json_of(t_dictionary *d) { return dict_jsontext(d); }

// A JSON text as the writer writes what the reader reads of it: texts that
// mean the same dictionary compare equal. "(does not parse)" otherwise.
inline std::string canon(const std::string &json)
{
    t_dictionary *d = dictionary_fromjson(json.c_str());
    if (!d)
        return "(does not parse)";
    std::string text = json_of(d);
    object_free(d);
    return text;
}

inline t_dictionary *dict_of(t_object *x) { return reinterpret_cast<t_dictobj *>(x)->dictionary; }
inline t_symbol *name_of(t_object *x) { return reinterpret_cast<t_dictobj *>(x)->name; }

inline std::vector<t_atom> parse_atoms(const char *text)
{
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, text);
    std::vector<t_atom> atoms(av, av + ac);
    sysmem_freeptr(av);
    return atoms;
}

// ---- The fixture ----------------------------------------------------------------------------------

class DictTest : public testing::Test {
public:
    t_object *keep(void *x)
    {
        if (x)
            objects_.push_back(static_cast<t_object *>(x));
        return static_cast<t_object *>(x);
    }

    void bind(t_symbol *s, t_object *x)
    {
        s->s_thing = x;
        bound_.push_back(s);
    }

protected:
    void SetUp() override { register_classes(); }

    void TearDown() override
    {
        // In the order of making: senders and servers go before the
        // receivers and clients made for them.
        for (t_object *x : objects_)
            object_free(x);
        for (t_symbol *s : bound_)
            s->s_thing = nullptr;
    }

    // A dict box made from box text; freed at the end of the test.
    t_object *dict(const char *text = "")
    {
        std::vector<t_atom> atoms = parse_atoms(text);
        return keep(object_new_typed(gensym("box"), gensym("dict"), static_cast<long>(atoms.size()), atoms.data()));
    }

    t_object *wrap(const char *text = "")
    {
        std::vector<t_atom> atoms = parse_atoms(text);
        return keep(
            object_new_typed(gensym("nobox"), gensym("dictwrap"), static_cast<long>(atoms.size()), atoms.data()));
    }

    // What outlet n of x sends.
    std::vector<std::string> &listen(t_object *x, long n)
    {
        logs_.emplace_back();
        auto *s = static_cast<Sink *>(object_alloc(sink_class()));
        s->log = &logs_.back();
        keep(s);
        outlet_add(outlet_nth(x, n), s);
        return logs_.back();
    }

    // A listener attached to x.
    Listener *attach(t_object *x)
    {
        auto *l = static_cast<Listener *>(object_alloc(listener_class()));
        keep(l);
        object_attach_byptr_register(l, x, gensym("nobox"));
        return l;
    }

    // A message into inlet n (0: the object itself) with atoms parsed from
    // text.
    static void send(t_object *x, const char *msg, const char *text = "", long inlet = 0)
    {
        std::vector<t_atom> atoms = parse_atoms(text);
        send_atoms(x, msg, atoms, inlet);
    }

    static void send_atoms(t_object *x, const char *msg, std::vector<t_atom> atoms, long inlet = 0)
    {
        auto *target = static_cast<t_object *>(inlet ? inlet_nth(x, inlet) : x);
        ASSERT_NE(target, nullptr);
        typedmess(target, gensym(msg), static_cast<short>(atoms.size()), atoms.data());
    }

    // The result of a dictwrap method.
    static t_atom call(t_object *x, const char *msg, std::vector<t_atom> atoms, t_kiv_err *err = nullptr)
    {
        t_atom rv;
        atom_setlong(&rv, -99);
        t_kiv_err e = object_method_typed(x, gensym(msg), static_cast<long>(atoms.size()), atoms.data(), &rv);
        if (err)
            *err = e;
        return rv;
    }

    std::vector<std::string> errors() const { return console_.texts(KIV_POST_ERROR); }
    std::vector<std::string> warnings() const { return console_.texts(KIV_POST_WARNING); }

    kivtest::ConsoleSink console_;

private:
    std::vector<t_object *> objects_;
    std::vector<t_symbol *> bound_;
    std::deque<std::vector<std::string>> logs_;
};

}  // namespace dicttest

#endif
