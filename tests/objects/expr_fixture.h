// What the expression objects' tests share: the two classes registered once,
// boxes made from box text as a patch would make them, a receiver that
// records what reaches it, and tables.
#ifndef KIV_TESTS_OBJECTS_EXPR_FIXTURE_H
#define KIV_TESTS_OBJECTS_EXPR_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "objects/expr/expr.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/tabledata.h"

namespace exprtest {

// The two classes, registered once per test program unless the start-up
// registered them.
inline void register_classes()
{
    static const bool done = [] {
        if (!class_getifloaded(gensym("box"), gensym("expr"))) {
            expr_initclass();
            ifthen_initclass();
        }
        return true;
    }();
    (void)done;
}

// ---- A receiver that records every message as text ------------------------------------------

struct Sink {
    t_object ob;
    std::vector<std::string> *log;
};

inline std::string atom_text(const t_atom &a)
{
    char text[64];
    switch (a.a_type) {
    case A_LONG: std::snprintf(text, sizeof text, "%lld", static_cast<long long>(a.a_w.w_long)); return text;
    case A_FLOAT: std::snprintf(text, sizeof text, "%g", a.a_w.w_float); return text;
    case A_SYM: return a.a_w.w_sym ? a.a_w.w_sym->s_name : "(null)";
    default: return "?";
    }
}

inline void sink_bang(Sink *x) { x->log->push_back("bang"); }
inline void sink_int(Sink *x, t_atom_long n) { x->log->push_back("int " + std::to_string(n)); }
inline void sink_float(Sink *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    x->log->push_back("float " + atom_text(a));
}
inline void sink_anything(Sink *x, t_symbol *s, long ac, t_atom *av)
{
    std::string text = s ? s->s_name : "";
    for (long i = 0; i < ac; i++)
        text += " " + atom_text(av[i]);
    x->log->push_back(text);
}

inline t_kivclass *sink_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Sink>::make<nullptr, nullptr>("expr_test_sink");
        b.addmethod<sink_bang>("bang");
        b.addmethod<sink_int>("int");
        b.addmethod<sink_float>("float");
        b.addmethod<sink_anything>("list");
        b.addmethod<sink_anything>("anything");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

// ---- The fixture ----------------------------------------------------------------------------

class ExprObjects : public testing::Test {
protected:
    void SetUp() override { register_classes(); }

    void TearDown() override
    {
        for (t_object *x : objects_)
            freeobject(x);
        for (auto &[name, t] : tables_)
            kivtest::tabledata_free(name, t);
        for (t_symbol *s : bound_)
            s->s_thing = nullptr;
    }

    // A box of the class made from box text, as a patch makes it; freed at
    // the end of the test. Null when creation fails.
    t_object *box(const char *cls, const char *text)
    {
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, text);
        t_object *x = box_atoms(cls, ac, av);
        sysmem_freeptr(av);
        return x;
    }

    t_object *box_atoms(const char *cls, long ac, t_atom *av)
    {
        auto *x = static_cast<t_object *>(object_new_typed(gensym("box"), gensym(cls), ac, av));
        if (x)
            objects_.push_back(x);
        return x;
    }

    // A receiver connected to outlet n of x.
    std::vector<std::string> &listen(t_object *x, long n = 0)
    {
        logs_.emplace_back();
        auto *s = static_cast<Sink *>(object_alloc(sink_class()));
        s->log = &logs_.back();
        objects_.push_back(&s->ob);
        outlet_add(outlet_nth(x, n), s);
        return logs_.back();
    }

    // A receiver bound to the name.
    std::vector<std::string> &bind(const char *name)
    {
        logs_.emplace_back();
        auto *s = static_cast<Sink *>(object_alloc(sink_class()));
        s->log = &logs_.back();
        objects_.push_back(&s->ob);
        gensym(name)->s_thing = &s->ob;
        bound_.push_back(gensym(name));
        return logs_.back();
    }

    // A table published under the name, freed at the end of the test.
    kivtest::TableData *table(const char *name, std::vector<t_atom_long> values)
    {
        kivtest::TableData *t = kivtest::tabledata_new(name, values);
        tables_.emplace_back(name, t);
        return t;
    }

    // Messages into inlet n (0: the object itself).
    static void send(t_object *x, long n, const char *msg, std::vector<t_atom> atoms = {})
    {
        auto *target = static_cast<t_object *>(inlet_nth(x, n));
        ASSERT_NE(target, nullptr);
        typedmess(target, gensym(msg), static_cast<short>(atoms.size()), atoms.data());
    }
    static void send_int(t_object *x, long n, t_atom_long v) { send(x, n, "int", {kivtest::along(v)}); }
    static void send_float(t_object *x, long n, double v) { send(x, n, "float", {kivtest::afloat(v)}); }
    static void send_symbol(t_object *x, long n, const char *s) { send(x, n, "symbol", {kivtest::asym(s)}); }

    std::vector<std::string> errors() const { return console_.texts(KIV_POST_ERROR); }

    // The message type of inlet n, "" for a general inlet or none.
    static std::string inlet_type(t_object *x, long n)
    {
        auto *in = static_cast<t_inlet *>(inlet_nth(x, n));
        return in && in->i_type ? in->i_type->s_name : "";
    }

    // The help text of inlet (kind 1) or outlet (kind 2) n.
    static std::string assist(t_object *x, long kind, long n)
    {
        char text[512] = "";
        object_method(x, gensym("assist"), nullptr, reinterpret_cast<void *>(kind), reinterpret_cast<void *>(n),
                      text);
        return text;
    }

    kivtest::ConsoleSink console_;

private:
    std::vector<t_object *> objects_;
    std::vector<std::pair<const char *, kivtest::TableData *>> tables_;
    std::vector<t_symbol *> bound_;
    std::deque<std::vector<std::string>> logs_;
};

}  // namespace exprtest

#endif
