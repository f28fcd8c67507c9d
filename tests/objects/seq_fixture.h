// What the tests of seq and follow share: the patch of the standard
// objects' tests, with probes that also write the scheduler time at which
// they heard something, messages sent inside a clock function at a chosen
// scheduler time, a folder tree for the files, and the console's texts.
#ifndef KIV_TESTS_OBJECTS_SEQ_FIXTURE_H
#define KIV_TESTS_OBJECTS_SEQ_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/scheduler.h"
#include "tests/objects/patch.h"
#include "tests/support/sched_run.h"
#include "tests/support/temp_tree.h"

namespace seqtest {

using objtest::Log;
using Texts = std::vector<std::string>;

// ---- A probe that writes the time ---------------------------------------------------------

struct TimedProbe {
    t_object ob;
    long outlet;
};

inline std::string now_text()
{
    double t = 0;
    scheduler_gettime(nullptr, &t);
    char text[32];
    std::snprintf(text, sizeof text, "%g", t);
    return text;
}

inline void timed_hear(TimedProbe *x, const std::string &what)
{
    objtest::log().push_back(now_text() + " " + std::to_string(x->outlet) + ": " + what);
}
inline void timed_bang(TimedProbe *x) { timed_hear(x, "bang"); }
inline void timed_int(TimedProbe *x, t_atom_long n) { timed_hear(x, "int " + std::to_string(n)); }

inline t_kivclass *timed_probe_class()
{
    return kivtest::nobox_class("seqtest_timedprobe", sizeof(TimedProbe), [](t_kivclass *c) {
        classbuild<TimedProbe> b(c);
        b.addmethod<timed_bang>("bang");
        b.addmethod<timed_int>("int");
    });
}

class SeqTest : public objtest::Patch {
protected:
    void SetUp() override
    {
        Patch::SetUp();
        kivtest::sched_reset();
        ASSERT_TRUE(tree.ok());
    }

    void TearDown() override
    {
        Patch::TearDown();
        for (t_object *p : timed_)
            object_free(p);
        kivtest::sched_reset();
    }

    // Probes writing the time on every outlet of x.
    void listen_timed(t_object *x)
    {
        for (long i = 0; i < outlet_count(x); ++i) {
            auto *p = static_cast<TimedProbe *>(object_alloc(timed_probe_class()));
            p->outlet = i;
            timed_.push_back(&p->ob);
            outlet_add(outlet_nth(x, i), p);
        }
    }

    // Lets the scheduler run to t, polling every millisecond as the timer
    // does (a poll 25 ms late would run clocks at its own time instead).
    void run_to(double t)
    {
        for (double s = polled_ + 1; s <= t; s += 1)
            kivtest::poll_at(s);
        polled_ = t > polled_ ? t : polled_;
    }

    // Runs the scheduler to t, then sends the message text into the
    // object's left inlet inside a clock function at scheduler time t.
    void send_at(double t, t_object *x, const std::string &text)
    {
        run_to(t - 1);
        kivtest::run_at(t, [&] { send(x, text.c_str()); });
        polled_ = t;
    }

    // Posts of one kind (0 post, 1 error, 2 warning, 3 internal fault).
    Texts posted(long kind) const { return console.texts(kind); }

    std::string file(const std::string &name) const { return tree.path(name); }

    static std::string contents(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    kivtest::TempTree tree{"seqtest"};

private:
    std::vector<t_object *> timed_;
    double polled_ = 0;
};

}  // namespace seqtest

#endif
