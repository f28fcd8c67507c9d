// Helpers of the tests of the patcher's history: a clock the tests move by
// hand (so consecutive steps merge only when a test wants them to), a view
// with a box and cord selection, documents written to disk and loaded as
// the program loads them, and the controller of a patcher.
#ifndef KIV_TESTS_PATCHER_UNDO_TESTUTIL_H
#define KIV_TESTS_PATCHER_UNDO_TESTUTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/loader.h"
#include "kiv/path.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/editing/editinghooks.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/temp_tree.h"

namespace kivtest {

// The merge window's clock while the test lives: it stands still until the
// test moves it, and starts far from the last end time of a new controller.
class HandClock {
public:
    HandClock() { controller_setclock(read); }
    ~HandClock() { controller_setclock(nullptr); }
    HandClock(const HandClock &) = delete;
    HandClock &operator=(const HandClock &) = delete;
    static void set(double ms) { now() = ms; }
    static void advance(double ms) { now() += ms; }
    // Far past any merge window of what came before.
    static void later() { advance(100000); }

private:
    static double &now()
    {
        static double t = 1e6;
        return t;
    }
    static double read() { return now(); }
};

// A view that answers "selectedboxes" and "selectedlines" (atoms),
// "presentation" and "locked", and records the notices it hears; it shows
// the canvas rectangle "visible" ("getvisiblecanvasrect"), has the mouse
// at the canvas point "mouse" wherever the screen has it ("screentocanvas")
// and keeps what it was asked to scroll to and to edit.
struct SelectView {
    t_object ob;
    long nboxes;
    t_atom boxes[64];
    long nlines;
    t_atom lines[64];
    char presentation;
    char locked;
    std::vector<std::string> *heard;
    t_rect visible;
    long scrolls;
    t_rect scrolledto;
    t_object *editing;
    t_pt mouse;
};

inline void selectview_visible(SelectView *v, t_rect *r) { *r = v->visible; }
inline void selectview_scroll(SelectView *v, t_rect *r, long)
{
    ++v->scrolls;
    v->scrolledto = *r;
}
inline void selectview_edit(SelectView *v, t_object *box) { v->editing = box; }
inline void selectview_screentocanvas(SelectView *v, long, long, double *x, double *y)
{
    *x = v->mouse.x;
    *y = v->mouse.y;
}

inline void selectview_notify(SelectView *v, t_symbol *, t_symbol *msg, void *, void *)
{
    v->heard->push_back(msg ? msg->s_name : "");
}
inline void selectview_free(SelectView *v) { delete v->heard; }

inline t_kivclass *selectview_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<SelectView>::make<nullptr, selectview_free>("undotestview");
        b.addmethod<selectview_notify, A_CANT>("notify");
        b.addmethod<selectview_visible, A_CANT>("getvisiblecanvasrect");
        b.addmethod<selectview_scroll, A_CANT>("scrollviewtoshow");
        b.addmethod<selectview_edit, A_CANT>("begineditbox");
        b.addmethod<selectview_screentocanvas, A_CANT>("screentocanvas");
        t_kivclass *k = b.klass();
        class_addattr(k, attr_offset_array_new("selectedboxes", gensym("atom"), 64, 0, nullptr, nullptr,
                                               offsetof(SelectView, nboxes), offsetof(SelectView, boxes)));
        class_addattr(k, attr_offset_array_new("selectedlines", gensym("atom"), 64, 0, nullptr, nullptr,
                                               offsetof(SelectView, nlines), offsetof(SelectView, lines)));
        class_addattr(k, attr_offset_new("presentation", gensym("char"), 0, nullptr, nullptr,
                                         offsetof(SelectView, presentation)));
        class_addattr(k, attr_offset_new("locked", gensym("char"), 0, nullptr, nullptr, offsetof(SelectView, locked)));
        b.registerclass("nobox");
        return k;
    }();
    return c;
}

inline SelectView *selectview_new()
{
    auto *v = static_cast<SelectView *>(object_alloc(selectview_class()));
    v->heard = new std::vector<std::string>;
    v->visible = t_rect{0, 0, 1000, 800};
    return v;
}

// The objects the view's selection of the kind holds, in order.
inline std::vector<t_object *> selected(SelectView *v, bool lines = false)
{
    std::vector<t_object *> out;
    long n = lines ? v->nlines : v->nboxes;
    for (long i = 0; i < n; ++i)
        out.push_back(static_cast<t_object *>(atom_getobj((lines ? v->lines : v->boxes) + i)));
    return out;
}

inline t_jpatchercontroller *controller_of(t_object *p)
{
    return reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
}

// The box class of the documents: a box with a saved long "value" and a
// saved symbol "label".
inline t_kivclass *undobox_class() { return testbox_class("undobox", 0); }

// A box record of the class at the rectangle.
inline std::string undobox(const std::string &id, double x, double y, double w = 40, double h = 20, long value = 0)
{
    return "{ \"box\" : { \"id\" : \"" + id + "\", \"kivclass\" : \"undobox\", \"patching_rect\" : [ " +
           std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " + std::to_string(h) +
           " ], \"value\" : " + std::to_string(value) + " } }";
}

inline std::string undodocument(const std::vector<std::string> &boxes, const std::string &lines = "")
{
    std::string text = "{ \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ ";
    for (size_t i = 0; i < boxes.size(); ++i)
        text += (i ? ", " : "") + boxes[i];
    return text + " ], \"lines\" : [ " + lines + " ] } }";
}

// Documents in a folder of their own, loaded as the program loads them;
// the default folder (where undo logs go) is the folder while the test
// lives.
class UndoDocuments : public ::testing::Test {
protected:
    void SetUp() override
    {
        undobox_class();
        savedpath_ = path_getdefault();
        path_frompathname(tree_.root().c_str(), &folder_, nullptr);
        path_setdefault(folder_, 0);
    }
    void TearDown() override
    {
        for (t_object *p : loaded_)
            object_free(p);
        path_setdefault(savedpath_, 0);
    }

    t_object *open(const std::string &name, const std::string &text)
    {
        tree_.write(name, text);
        return reopen(name);
    }

    // Loads the file as it stands.
    t_object *reopen(const std::string &name)
    {
        char filename[KIV_PATH_CHARS] = {};
        short path = 0;
        EXPECT_EQ(path_frompathname(tree_.path(name).c_str(), &path, filename), 0);
        t_object *p = fileload(filename, path);
        path_setdefault(folder_, 0);
        if (p)
            loaded_.push_back(p);
        return p;
    }

    void close(t_object *p)
    {
        for (auto it = loaded_.begin(); it != loaded_.end(); ++it)
            if (*it == p) {
                loaded_.erase(it);
                break;
            }
        object_free(p);
    }

    // Saves the patcher to its file; 0 on success.
    t_kiv_err save(t_object *p, const std::string &name)
    {
        char filename[KIV_PATH_CHARS] = {};
        short path = 0;
        EXPECT_EQ(path_frompathname(tree_.path(name).c_str(), &path, filename), 0);
        return jpatcher_saveto(p, nullptr, filename, path, 0);
    }

    std::string save_text(t_object *p)
    {
        std::string text = saved_text(p);
        EXPECT_FALSE(text.empty());
        return text;
    }

    t_object *box(t_object *p, const char *id) { return jpatcher_getboxfromid(p, gensym(id)); }

    TempTree tree_{"kivundo"};
    HandClock clock_;
    short folder_ = 0;
    short savedpath_ = 0;
    std::vector<t_object *> loaded_;
};

// The system clipboard as a text in memory with a change number, and the
// keyboard's modifiers, while the object lives (the editor's hooks are
// cleared after).
class MemoryClipboard {
public:
    MemoryClipboard()
    {
        text() = "";
        number() = 1;
        modifiers() = 0;
        static const patcher_editing_hooks hooks = {nullptr, gettext, puttext, changenumber, nullptr, getmodifiers};
        patcher_set_editing_hooks(&hooks);
        clipboard_test_reset();
    }
    ~MemoryClipboard()
    {
        patcher_set_editing_hooks(nullptr);
        clipboard_test_reset();
    }
    MemoryClipboard(const MemoryClipboard &) = delete;
    MemoryClipboard &operator=(const MemoryClipboard &) = delete;

    // A put from another program: the text and a new change number.
    static void set(const std::string &t)
    {
        text() = t;
        ++number();
    }
    static std::string &text()
    {
        static std::string t;
        return t;
    }
    static long &number()
    {
        static long n = 1;
        return n;
    }
    static long &modifiers()
    {
        static long m = 0;
        return m;
    }

private:
    static long gettext(t_ptr_size *size, t_handle h)
    {
        if (size)
            *size = static_cast<t_ptr_size>(text().size());
        if (h) {
            if (sysmem_resizehandle(h, static_cast<t_ptr_size>(text().size() + 1)) != 0)
                return -1;
            std::memcpy(*h, text().c_str(), text().size() + 1);
        }
        return 0;
    }
    static long puttext(const char *t, t_ptr_size length)
    {
        set(std::string(t ? t : "", t ? length : 0));
        return 0;
    }
    static long changenumber() { return number(); }
    static long getmodifiers() { return modifiers(); }
};

}  // namespace kivtest

#endif
