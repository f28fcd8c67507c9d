// Fuzz target for the mouse on the canvas: any bytes become a patcher of
// object boxes with cords between them, shown by an unlocked view without
// a window, and a run of presses, drags and releases with modifiers: on
// the empty canvas, on a box's content, inlets and outlets, anywhere. After
// every release no cord may be left pending, no step left open and no
// press left in progress; at the end undoing every step must give back the
// patcher's saved text byte for byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/object.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/ZoomController.h"
#include "ui/view/BoxComponent.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("canvas_gestures_fuzz", what, text);
}

constexpr int kWidth = 640, kHeight = 480;

std::string document(FuzzedDataProvider &in, int boxes)
{
    static const char *const texts[] = {"t b b", "pack 0 0 0", "+ 1", "route a b", "print x", "unpack 0 0"};
    std::string text = R"({"patcher": {"fileversion": 1, "rect": [100, 100, 640, 480], "boxes": [)";
    for (int i = 0; i < boxes; ++i) {
        const std::string rect = std::to_string(in.ConsumeIntegralInRange<int>(0, kWidth - 80)) + ", " +
                                 std::to_string(in.ConsumeIntegralInRange<int>(0, kHeight - 30)) + ", " +
                                 std::to_string(in.ConsumeIntegralInRange<int>(30, 120)) + ", 22";
        text += std::string(i ? ", " : "") + R"({"box": {"id": "obj-)" + std::to_string(i) +
                R"(", "kivclass": "newobj", "text": ")" + texts[in.ConsumeIntegralInRange<int>(0, 5)] +
                R"(", "patching_rect": [)" + rect + "]}}";
    }
    text += R"(], "lines": [)";
    for (int i = 0, n = in.ConsumeIntegralInRange<int>(0, boxes); i < n; ++i) {
        text += std::string(i ? ", " : "") + R"({"patchline": {"source": ["obj-)" +
                std::to_string(in.ConsumeIntegralInRange<int>(0, boxes - 1)) + R"(", 0], "destination": ["obj-)" +
                std::to_string(in.ConsumeIntegralInRange<int>(0, boxes - 1)) + R"(", 0])";
        if (in.ConsumeBool())
            text += R"(, "midpoints": [)" + std::to_string(in.ConsumeIntegralInRange<int>(0, kWidth)) + ", " +
                    std::to_string(in.ConsumeIntegralInRange<int>(0, kHeight)) + "]";
        text += "}}";
    }
    return text + "]}}";
}

juce::ModifierKeys modifiers(FuzzedDataProvider &in)
{
    static const int choices[] = {0,
                                  juce::ModifierKeys::shiftModifier,
                                  juce::ModifierKeys::altModifier,
                                  juce::ModifierKeys::commandModifier,
                                  juce::ModifierKeys::ctrlModifier,
                                  juce::ModifierKeys::shiftModifier | juce::ModifierKeys::altModifier,
                                  juce::ModifierKeys::shiftModifier | juce::ModifierKeys::commandModifier};
    return juce::ModifierKeys(choices[in.ConsumeIntegralInRange<int>(0, 6)] | juce::ModifierKeys::leftButtonModifier);
}

// An event for the component (the canvas's content or a box) at the canvas
// point, its press at `down`.
juce::MouseEvent event(PatcherComponent *c, juce::Component *target, juce::Point<double> at, juce::Point<double> down,
                       juce::ModifierKeys mods, int clicks, bool dragged)
{
    juce::Component *content = c->getContentComponent();
    auto local = [&](juce::Point<double> p) {
        return target->getLocalPoint(content, c->getZoomController()->canvasToContent(p.x, p.y)).toFloat();
    };
    juce::ModifierKeys::currentModifiers = mods;
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), local(at), mods, 1, 0, 0, 0, 0, target,
                            target, now, local(down), now, clicks, dragged);
}

juce::Point<double> point(FuzzedDataProvider &in)
{
    return {static_cast<double>(in.ConsumeIntegralInRange<int>(-40, kWidth + 40)),
            static_cast<double>(in.ConsumeIntegralInRange<int>(-40, kHeight + 40))};
}

void gesture(PatcherComponent *c, t_object *patcher, FuzzedDataProvider &in)
{
    std::vector<t_object *> boxes;
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        boxes.push_back(b);
    const juce::ModifierKeys mods = modifiers(in);
    const int clicks = in.ConsumeIntegralInRange<int>(1, 2);
    std::vector<juce::Point<double>> path;
    for (int i = 0, n = in.ConsumeIntegralInRange<int>(0, 6); i < n; ++i)
        path.push_back(point(in));
    BoxComponent *b = nullptr;
    juce::Point<double> at = point(in);
    int kind = 0;
    long number = 0;
    if (!boxes.empty() && in.ConsumeBool()) {
        t_object *hit = boxes[in.ConsumeIntegralInRange<size_t>(0, boxes.size() - 1)];
        b = c->boxComponentFromBox(hit);
        t_rect r{};
        jbox_get_patching_rect(hit, &r);
        kind = in.ConsumeIntegralInRange<int>(HitBoxContent, HitOutlet);
        const long ins = jbox_numinlets(reinterpret_cast<t_jbox *>(hit));
        const long outs = jbox_numoutlets(reinterpret_cast<t_jbox *>(hit));
        number = kind == HitInlet && ins > 0    ? in.ConsumeIntegralInRange<long>(0, ins - 1)
                 : kind == HitOutlet && outs > 0 ? in.ConsumeIntegralInRange<long>(0, outs - 1)
                                                 : 0;
        if ((kind == HitInlet && ins == 0) || (kind == HitOutlet && outs == 0))
            kind = HitBoxContent;
        at = {r.x + r.width / 2, kind == HitOutlet ? r.y + r.height - 1 : r.y + 1};
    }
    const juce::Point<double> to = path.empty() ? at : path.back();
    if (b) {
        juce::Component::SafePointer<BoxComponent> alive(b);
        c->mouseDown(event(c, b, at, at, mods, clicks, false), b, kind, number, true, false);
        for (const juce::Point<double> &p : path)
            if (alive)
                c->mouseDrag(event(c, b, p, at, mods, clicks, true), b);
        if (alive)
            c->mouseUp(event(c, b, to, at, mods, clicks, !path.empty()), b);
        else
            c->mouseUp(event(c, c->getContentComponent(), to, at, mods, clicks, !path.empty()));
    } else {
        juce::Component *content = c->getContentComponent();
        c->mouseDown(event(c, content, at, at, mods, clicks, false));
        for (const juce::Point<double> &p : path)
            c->mouseDrag(event(c, content, p, at, mods, clicks, true));
        c->mouseUp(event(c, content, to, at, mods, clicks, !path.empty()));
    }
    // A cord kept pending by a click (it follows the pointer until the next
    // one) goes with a Command-click on the canvas, as a user ends one.
    if (c->hasPendingLines()) {
        const juce::ModifierKeys command(juce::ModifierKeys::commandModifier | juce::ModifierKeys::leftButtonModifier);
        const juce::Point<double> corner(kWidth - 2, kHeight - 2);
        c->mouseDown(event(c, c->getContentComponent(), corner, corner, command, 1, false));
        c->mouseUp(event(c, c->getContentComponent(), corner, corner, command, 1, false));
    }
    // Typing a box the double-click opened is not this target's: the edit
    // ends with what it holds.
    c->endEditBox();
    juce::ModifierKeys::currentModifiers = {};
    if (c->hasPendingLines())
        fail("a cord was left pending after a release");
    if (jpatchercontroller_insidetransaction(c->getController()))
        fail("a step was left open after a release");
    if (c->getPressedComponent() || c->isInEditingGesture())
        fail("a press was left in progress after a release");
}

void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    juce::MessageManager::getInstance();
    kivfuzz::start_quietly();
    // The menus' interface, whose command labels name the undo steps, is
    // read on first use and kept to the end of the process, whose exit lets
    // go of its tables: read it here, out of the leak checks.
    kivfuzz::for_the_run([] { return jcommand_lookup(gensym("undo")); });
    patcherview_initclass();
    juce::Font(12.0f).getTypefacePtr();
}

}  // namespace

#include "fontconfig_leaks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    FuzzedDataProvider in(data, size);
    t_object *p = kivtest::ui_patcher(document(in, in.ConsumeIntegralInRange<int>(1, 8)));
    if (!p)
        return 0;
    t_object *view = kivtest::ui_bareview(p);
    if (!view) {
        object_free(p);
        return 0;
    }
    object_attr_setlong(view, gensym("locked"), 0);
    auto *c = static_cast<PatcherComponent *>(object_method(view, gensym("patchercomponent")));
    const std::string original = kivtest::saved_text(p);
    for (int i = 0, n = in.ConsumeIntegralInRange<int>(1, 24); c && i < n && in.remaining_bytes() > 0; ++i)
        gesture(c, p, in);
    if (c) {
        t_jpatchercontroller *controller = c->getController();
        for (int undone = 0; jpatchercontroller_canundo(controller) && undone < 10000; ++undone)
            jpatchercontroller_undo(controller);
        const std::string now = kivtest::saved_text(p);
        if (now != original)
            fail("undoing every step did not give the patcher back", original + "\n--- became ---\n" + now);
    }
    object_free(view);
    object_free(p);
    return 0;
}
