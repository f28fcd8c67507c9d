// print and error through the application's headless console: the rows
// print writes, and every error row handed to the listening error
// objects on the posting thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/app/registered.h"
#include "tests/objects/patch.h"
#include "tests/support/sched_run.h"

namespace {

class ConsoleObjects : public apptest::RegisteredServices {
protected:
    void TearDown() override
    {
        for (t_object *x : made_)
            kivtest::disconnect_all(x);
        for (t_object *x : made_)
            object_free(x);
        RegisteredServices::TearDown();
    }

    t_object *make(const char *name, const char *args = "")
    {
        t_object *x = objtest::make_object(name, args);
        if (x)
            made_.push_back(x);
        return x;
    }

    // Sends message text into an inlet through a cord.
    void send(t_object *x, long inlet, const char *sel, const char *args)
    {
        t_object *source = make_source();
        void *out = outlet_new(source, nullptr);
        outlet_add(out, inlet ? inlet_nth(x, inlet) : static_cast<void *>(x));
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, args);
        outlet_anything(out, gensym(sel), static_cast<short>(ac), av);
        if (av)
            sysmem_freeptr(av);
    }

    // What the error object's outlet sent, as text.
    std::vector<std::string> heard() const { return objtest::log(); }

    t_object *make_source()
    {
        auto *s = static_cast<t_object *>(object_alloc(objtest::source_class()));
        made_.push_back(s);
        return s;
    }

    t_object *listening_error()
    {
        t_object *e = make("error", "1");
        auto *p = static_cast<objtest::Probe *>(object_alloc(objtest::probe_class()));
        probes_.push_back(&p->ob);
        outlet_add(outlet_nth(e, 0), p);
        objtest::log().clear();
        return e;
    }

    std::vector<t_object *> made_;
    std::vector<t_object *> probes_;

public:
    ~ConsoleObjects() override
    {
        for (t_object *p : probes_)
            object_free(p);
    }
};

TEST_F(ConsoleObjects, PrintWritesOneNamedRow)
{
    t_object *p = make("print", "a b");
    apptest::StdoutCapture out;
    send(p, 1, "abc", "1 2");
    send(p, 0, "bang", "");
    EXPECT_EQ(out.text(), "b: abc 1 2\na: bang\n");
}

TEST_F(ConsoleObjects, ErrorRowsReachTheListeningErrorObjects)
{
    t_object *p = make("print", "a b @level 2");
    listening_error();
    apptest::StdoutCapture out;
    send(p, 1, "abc", "1 2");
    EXPECT_EQ(out.text(), "error: b: abc 1 2\n");
    EXPECT_EQ(heard(), std::vector<std::string>{"0: error b: abc 1 2"});
    // Warnings and posts reach no error subscriber; an error without a
    // source has no name atom.
    objtest::log().clear();
    t_object *w = make("print", "w @level 1");
    apptest::StdoutCapture again;
    send(w, 0, "careful", "");
    error("plain %d", 3);
    again.text();
    EXPECT_EQ(heard(), std::vector<std::string>{"0: error plain 3"});
}

// The error object sends on the thread that posted the error.
TEST_F(ConsoleObjects, ErrorsPostedOnAnotherThreadAreHeardThere)
{
    listening_error();
    t_object *p = make("print", "far @level 2");
    apptest::StdoutCapture out;
    kivtest::on_scheduler_thread([&] { object_error(p, "from afar"); });
    out.text();
    EXPECT_EQ(heard(), std::vector<std::string>{"0: error far: from afar"});
}

TEST_F(ConsoleObjects, TheTimePrefixComesFirst)
{
    t_object *p = make("print", "@time 1");
    apptest::StdoutCapture out;
    kivtest::run_at(1234.56, [&] { send(p, 0, "tick", ""); });
    EXPECT_EQ(out.text(), "print: 1234.6 ms - tick\n");
}

}  // namespace
