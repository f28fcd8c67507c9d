// What the frame's tests share: a shown patcher with its frame, and the
// small objects the frame talks to (a drawer controller, a click-screen
// target, a find bar from the factory, a recorder of the view's tinges).
#ifndef KIV_TESTS_UI_WINDOWS_FRAMEFIXTURE_H
#define KIV_TESTS_UI_WINDOWS_FRAMEFIXTURE_H

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/object.h"
#include "tests/support/ondisplay.h"
#include "tests/ui/canvastest.h"
#include "tests/ui/uitest.h"
#include "tests/ui/windows/drawercontroller.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/patcherview_internal.h"
#include "ui/windows/KivTopLevelWindow.h"
#include "ui/windows/PatcherFrameComponent.h"
#include "ui/windows/patcherframe.h"

namespace kivtest {

struct ShownFrame {
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    unsigned long window = 0;
    PatcherComponent *canvas = nullptr;
    PatcherFrameComponent *frame = nullptr;
};

inline unsigned long native_window_of_view(t_object *view)
{
    t_object *wind = nullptr;
    object_method(view, gensym("getholder"), &wind);
    auto *peer = wind ? static_cast<juce::ComponentPeer *>(object_method(wind, gensym("getcomponentpeer"))) : nullptr;
    return peer ? static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle())) : 0;
}

inline bool animating(const PatcherFrameComponent *f)
{
    return f->isAnimating() || juce::Desktop::getInstance().getAnimator().isAnimating();
}

inline t_object *box_of(t_object *patcher, const char *id) { return jpatcher_getboxfromid(patcher, gensym(id)); }

// The window tests' start: the display and the view and window classes.
class FrameTest : public CanvasTest {
protected:
    // The patcher of the document shown in its window, once the window
    // manager shows it and its frame has laid the canvas out. A test that
    // aims the pointer at the window also waits for it to stand where the
    // program put it; one that gives it no pointer input (aimed false) does
    // not: a window with tabs re-made after the manager framed it may stay
    // where the manager put it, and that wait would last its whole timeout.
    ShownFrame show(const std::string &text, bool aimed = true)
    {
        ShownFrame s;
        s.patcher = ui_patcher(text);
        if (!s.patcher)
            return s;
        object_method(s.patcher, gensym("vis"));
        serve_until([&] {
            s.view = jpatcher_get_firstview(s.patcher);
            s.window = s.view ? native_window_of_view(s.view) : 0;
            return s.window && input().managed(s.window) && input().viewable(s.window);
        });
        if (!s.view)
            return s;
        s.canvas = static_cast<PatcherComponent *>(object_method(s.view, gensym("patchercomponent")));
        s.frame = reinterpret_cast<t_patcherview *>(s.view)->framecomponent;
        if (s.frame)
            serve_until([&] {
                auto *top = dynamic_cast<KivTopLevelWindow *>(s.frame->getTopLevelComponent());
                return s.frame->isShowing() && !animating(s.frame) && (!aimed || !top || top->standsAsPlaced()) &&
                       stands_where_shown(input(), *s.frame->getTopLevelComponent());
            });
        return s;
    }
};

// ---- The view's tinges, recorded when the view does not answer them ----

struct Tinge {
    t_object *view;
    t_object *object;
    std::vector<long> flags;  // count, scroll, animate, keep
};

inline std::vector<Tinge> &tinges()
{
    static std::vector<Tinge> heard;
    return heard;
}

inline void record_tinge(t_object *view, void *count, void *atoms, void *, void *scroll, void *animate, void *keep)
{
    auto n = [](void *v) { return static_cast<long>(reinterpret_cast<t_ptr_int>(v)); };
    auto *a = static_cast<t_atom *>(atoms);
    tinges().push_back({view, a && n(count) > 0 ? static_cast<t_object *>(atom_getobj(a)) : nullptr,
                        {n(count), n(scroll), n(animate), n(keep)}});
}

// The views answer "tinge" once the view services come; until then the
// tests give the class a recorder.
inline void record_tinges()
{
    static bool added = false;
    if (added || !patcherview_class())
        return;
    added = true;
    class_addmethod(patcherview_class(), classbuild<t_object>::entry<record_tinge, A_CANT>().fn, "tinge", A_CANT, 0);
}

// ---- A click screen's target, counting "clickinscreen" ----

struct ClickTarget {
    t_object ob;
    long clicks;
};

inline void clicktarget_clicked(ClickTarget *x) { ++x->clicks; }

inline t_object *clicktarget_new()
{
    static t_kivclass *made = [] {
        auto b = classbuild<ClickTarget>::make<nullptr, nullptr>("kivtestclicktarget");
        b.addmethod<clicktarget_clicked, A_CANT>("clickinscreen");
        b.registerclass("nobox");
        return b.klass();
    }();
    auto *x = static_cast<ClickTarget *>(object_alloc(made));
    x->clicks = 0;
    return &x->ob;
}

inline long clicktarget_count(t_object *x) { return reinterpret_cast<ClickTarget *>(x)->clicks; }

// ---- A find bar from the factory ----

class TestFindBar final : public juce::Component, public PatcherFindBarControl {
public:
    static constexpr int height = 30;
    TestFindBar()
    {
        setSize(300, height);
        addAndMakeVisible(editor);
    }
    void resized() override { editor.setBounds(getLocalBounds().reduced(4)); }
    void setSelectAllVisible(bool v) override { selectAll = v; }
    void activateFind(bool a) override { active = a; }

    static juce::Component *make(t_object *) { return new TestFindBar(); }
    static void install() { patcherframe_setfindbarfactory(&TestFindBar::make); }
    static void uninstall() { patcherframe_setfindbarfactory(nullptr); }

    juce::TextEditor editor;
    bool selectAll = false, active = false;
};

}  // namespace kivtest

#endif
