// The console tests' fixture: the kernel's posts reach the console (as the
// program's core interface hands them on), the global model starts empty,
// and the main-thread queue is served by hand, so a test decides when the
// model drains.
#ifndef KIV_TESTS_UI_CONSOLE_CONSOLE_FIXTURE_H
#define KIV_TESTS_UI_CONSOLE_CONSOLE_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kernel/services/kivcore.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "tests/support/objects.h"
#include "ui/console/kivwindow.h"

namespace kivtest {

// Hands every post to the console, as the application's core interface
// does.
class ConsoleCore final : public kivcore_interface {
public:
    void object_poststring(t_object *x, long kind, long flags, const char *text) override
    {
        ::object_poststring(x, kind, flags, text);
    }
};

// Serves the main-thread queue until the condition holds (false when it
// never did within a generous deadline).
inline bool console_serve_until(const std::function<bool()> &done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        sched_dequeue();
    }
    return true;
}

// Drains the model's queue and runs what its draining queued (the update
// check, an overflow report and the row that report posts).
inline void console_drain(t_object *model)
{
    for (int round = 0; round < 3; ++round) {
        console_serve_until([&] { return kivwindow_queued(model) == 0; });
        for (int i = 0; i < 4; ++i)
            sched_dequeue();
    }
}

// The texts of the model's listed rows.
inline std::vector<std::string> console_texts(t_object *model)
{
    std::vector<std::string> out;
    for (long i = 0; i < kivwindow_getsize(model); ++i)
        out.emplace_back(kivwindow_getrow(model, i)->text);
    return out;
}

// A test object: its class answers "postname" with the name it holds (the
// empty symbol: none), and "info" as a watchpoint does, with its target and
// id.
struct t_poster {
    t_object ob;
    t_symbol *postname;
    t_object *target;
    long id;
};

inline void poster_postname(t_poster *x, t_symbol **name) { *name = x->postname; }
inline void poster_info(t_poster *x, t_object **target, long *id)
{
    *target = x->target;
    *id = x->id;
}

inline t_poster *poster_new(const char *postname = "")
{
    t_kivclass *c = nobox_class("consoleposter", sizeof(t_poster), [](t_kivclass *k) {
        classbuild<t_poster> b(k);
        b.addmethod<poster_postname, A_CANT>("postname");
        b.addmethod<poster_info, A_CANT>("info");
    });
    auto *x = static_cast<t_poster *>(object_alloc(c));
    x->postname = gensym(postname);
    return x;
}

// Every notification a model sends, with the model's rows as the "clear"
// notification finds them (their texts read then: a row released before
// its viewers heard "clear" is a fault the address checker reports).
struct t_listener {
    t_object ob;
    std::vector<std::string> *heard;
    std::vector<Postrow *> *held;
};

inline t_kiv_err listener_notify(t_listener *x, t_symbol *, t_symbol *msg, void *, void *data)
{
    std::string entry = msg->s_name;
    if (msg == gensym("kivwindow_updated"))
        entry += " " + std::to_string(reinterpret_cast<intptr_t>(data));
    if (msg == gensym("clear"))
        for (Postrow *row : *x->held)
            entry += std::string(" ") + row->text;
    x->heard->push_back(entry);
    return KIV_ERR_NONE;
}

class Listener {
public:
    explicit Listener(t_object *model) : model_(model)
    {
        t_kivclass *c = nobox_class("consolelistener", sizeof(t_listener), [](t_kivclass *k) {
            classbuild<t_listener> b(k);
            b.addmethod<listener_notify, A_CANT>("notify");
        });
        x_ = static_cast<t_listener *>(object_alloc(c));
        x_->heard = &heard;
        x_->held = &held;
        object_attach_byptr_register(x_, model_, gensym("nobox"));
    }
    ~Listener()
    {
        object_detach_byptr(x_, model_);
        object_free(x_);
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    std::vector<std::string> heard;
    std::vector<Postrow *> held;

private:
    t_object *model_;
    t_listener *x_;
};

class Console : public testing::Test {
protected:
    void SetUp() override
    {
        before_ = kivcore_get_interface();
        kivcore_set_interface(&core_);
        model = kivwindow_global();
        ASSERT_NE(model, nullptr);
        console_drain(model);
        kivwindow_clear(model);
    }
    void TearDown() override
    {
        kivwindow_setqueuesize(10000);
        kivwindow_setdequeuesize(128);
        if ((model = kivwindow_global()) != nullptr) {
            console_drain(model);
            kivwindow_clear(model);
        }
        kivcore_set_interface(before_);
    }

    t_object *model = nullptr;

private:
    ConsoleCore core_;
    kivcore_interface *before_ = nullptr;
};

}  // namespace kivtest

#endif
