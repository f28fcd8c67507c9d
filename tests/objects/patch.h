// A small patch for the standard objects' tests: objects made by name as a
// box makes them, messages sent into their inlets through real patch cords
// from a source object, and every outlet heard by a probe that writes what
// it received, with the outlet's number, into one log in arrival order.
#ifndef KIV_TESTS_OBJECTS_PATCH_H
#define KIV_TESTS_OBJECTS_PATCH_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/boxtext.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"

namespace objtest {

// Atoms as the log writes them: a float always shows a point (3.0), so an
// int and a float of one value differ.
inline std::string atom_text(const t_atom *a)
{
    char buf[64];
    switch (atom_gettype(a)) {
    case A_LONG:
        return std::to_string(atom_getlong(a));
    case A_FLOAT: {
        std::snprintf(buf, sizeof buf, "%.10g", atom_getfloat(a));
        std::string t = buf;
        if (t.find_first_of(".en") == std::string::npos)
            t += ".0";
        return t;
    }
    case A_SYM:
        return atom_getsym(a)->s_name;
    default:
        return "?";
    }
}

inline std::string message_text(t_symbol *s, long ac, const t_atom *av)
{
    std::string t = s->s_name;
    for (long i = 0; i < ac; ++i)
        t += " " + atom_text(av + i);
    return t;
}

inline std::vector<std::string> &log()
{
    static std::vector<std::string> heard;
    return heard;
}

// ---- The probe: hears one outlet -------------------------------------------------------

struct Probe {
    t_object ob;
    long outlet;
};

inline void probe_hear(Probe *x, const std::string &what) { log().push_back(std::to_string(x->outlet) + ": " + what); }
inline void probe_bang(Probe *x) { probe_hear(x, "bang"); }
inline void probe_int(Probe *x, t_atom_long n) { probe_hear(x, "int " + std::to_string(n)); }
inline void probe_float(Probe *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    probe_hear(x, "float " + atom_text(&a));
}
inline void probe_anything(Probe *x, t_symbol *s, long ac, t_atom *av) { probe_hear(x, message_text(s, ac, av)); }

inline t_kivclass *probe_class()
{
    return kivtest::nobox_class("objtest_probe", sizeof(Probe), [](t_kivclass *c) {
        classbuild<Probe> b(c);
        b.addmethod<probe_bang>("bang");
        b.addmethod<probe_int>("int");
        b.addmethod<probe_float>("float");
        b.addmethod<probe_anything>("list");
        b.addmethod<probe_anything>("anything");
    });
}

// ---- The source: feeds one inlet ---------------------------------------------------------

struct Source {
    t_object ob;
};

inline t_kivclass *source_class() { return kivtest::nobox_class("objtest_source", sizeof(Source)); }

// ---- The patch --------------------------------------------------------------------------------

// An object made by name from box text arguments, as a box makes it; null
// when it cannot be made. The caller frees it.
inline t_object *make_object(const char *name, const char *args) { return kivtest::make_box(name, args); }

class Patch : public testing::Test {
protected:
    void SetUp() override { log().clear(); }

    void TearDown() override
    {
        // Cords first, so nothing is freed while a cord still reaches it.
        for (auto &[key, source] : sources_)
            kivtest::disconnect_all(source);
        for (t_object *x : made_)
            kivtest::disconnect_all(x);
        for (auto &[key, source] : sources_)
            object_free(source);
        for (t_object *x : made_)
            object_free(x);
        for (t_object *p : probes_)
            object_free(p);
    }

    // An object made by name from box text arguments, as a box makes it;
    // null when it cannot be made.
    t_object *make(const char *name, const char *args = "")
    {
        t_object *x = make_object(name, args);
        if (x)
            made_.push_back(x);
        return x;
    }

    // Frees a made object now (the cords into it and out of it first).
    void free_now(t_object *x)
    {
        forget(x);
        drop_sources(x);
        kivtest::disconnect_all(x);
        object_free(x);
    }
    // Frees every made object now, in the order made.
    void free_all()
    {
        std::vector<t_object *> made;
        std::swap(made, made_);
        for (t_object *x : made) {
            drop_sources(x);
            kivtest::disconnect_all(x);
        }
        for (t_object *x : made)
            object_free(x);
    }
    // The test frees the object itself (or something else frees it).
    void forget(t_object *x) { made_.erase(std::remove(made_.begin(), made_.end(), x), made_.end()); }

    // A made object with every outlet heard by a probe of its number.
    t_object *heard(const char *name, const char *args = "")
    {
        t_object *x = make(name, args);
        if (x)
            listen(x);
        return x;
    }

    // Probes on the first n outlets (all of them by default).
    void listen(t_object *x, long n = -1)
    {
        for (long i = 0; i < (n < 0 ? outlet_count(x) : n); ++i) {
            auto *p = static_cast<Probe *>(object_alloc(probe_class()));
            p->outlet = i;
            probes_.push_back(&p->ob);
            outlet_add(outlet_nth(x, i), p);
        }
    }

    // Connects outlet n of a to inlet m of b.
    static void connect(t_object *a, long n, t_object *b, long m)
    {
        outlet_add(outlet_nth(a, n), m == 0 ? static_cast<void *>(b) : inlet_nth(b, m));
    }

    // Sends message text into an inlet through a patch cord: one number as
    // "int" or "float", several atoms beginning with a number as a list, a
    // leading symbol as the selector of the rest.
    void send(t_object *x, long inlet, const char *text)
    {
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, text);
        void *out = source_outlet(x, inlet);
        if (ac > 0)
            outlet_atoms_or_message(out, ac, av);
        if (av)
            sysmem_freeptr(av);
    }
    void send(t_object *x, const char *text) { send(x, 0, text); }

    // A float sent exactly (message text would round it).
    void sendfloat(t_object *x, long inlet, double f) { outlet_float(source_outlet(x, inlet), f); }
    void sendint(t_object *x, long inlet, t_atom_long n) { outlet_int(source_outlet(x, inlet), n); }

    // What the probes heard since the last call.
    std::vector<std::string> heard_now()
    {
        std::vector<std::string> h;
        std::swap(h, log());
        return h;
    }

    // The help text of an inlet (kind 1) or outlet (kind 2).
    static std::string assist(t_object *x, long kind, long index)
    {
        char text[512] = "(none)";
        object_method(x, gensym("assist"), nullptr, reinterpret_cast<void *>(kind), reinterpret_cast<void *>(index),
                      text);
        return text;
    }

    // Whether inletinfo reports the inlet cold.
    static bool cold(t_object *x, long index)
    {
        char c = 0;
        object_method(x, gensym("inletinfo"), nullptr, reinterpret_cast<void *>(index), &c);
        return c != 0;
    }

    kivtest::ConsoleSink console;

private:
    // The sources feeding the object go with it.
    void drop_sources(t_object *x)
    {
        for (auto it = sources_.begin(); it != sources_.end();) {
            if (it->first.first != x) {
                ++it;
                continue;
            }
            kivtest::disconnect_all(it->second);
            object_free(it->second);
            it = sources_.erase(it);
        }
    }

    void *source_outlet(t_object *x, long inlet)
    {
        auto key = std::make_pair(x, inlet);
        auto it = sources_.find(key);
        if (it == sources_.end()) {
            auto *s = static_cast<t_object *>(object_alloc(source_class()));
            outlet_new(s, nullptr);
            connect(s, 0, x, inlet);
            it = sources_.emplace(key, s).first;
        }
        return outlet_nth(it->second, 0);
    }

    static void outlet_atoms_or_message(void *out, long ac, t_atom *av)
    {
        auto n = static_cast<short>(ac);
        if (atom_gettype(av) == A_SYM && atom_getsym(av) == gensym("bang") && ac == 1)
            outlet_bang(out);
        else if (atom_gettype(av) == A_SYM)
            outlet_anything(out, atom_getsym(av), static_cast<short>(n - 1), av + 1);
        else if (ac == 1 && atom_gettype(av) == A_LONG)
            outlet_int(out, atom_getlong(av));
        else if (ac == 1 && atom_gettype(av) == A_FLOAT)
            outlet_float(out, atom_getfloat(av));
        else
            outlet_list(out, gensym("list"), n, av);
    }

    std::vector<t_object *> made_;
    std::vector<t_object *> probes_;
    std::map<std::pair<t_object *, long>, t_object *> sources_;
};

using Log = std::vector<std::string>;

}  // namespace objtest

#endif
