// A patcher window whose bottom toolbar holds the control items the test
// names (each defined as a control of the class given), with the shipped
// theme colours. The tests of the audio, transport and status items.
#ifndef KIV_TESTS_UI_TOOLBARS_CONTROLITEMS_H
#define KIV_TESTS_UI_TOOLBARS_CONTROLITEMS_H

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <utility>
#include <vector>

#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/systimer.h"
#include "shell/menus/jmenubar.h"
#include "tests/graphics/themecolours.h"
#include "tests/support/screenshot.h"
#include "tests/shell/menus/menutest.h"
#include "tests/ui/toolbars/toolbardefinition.h"
#include "tests/ui/windows/framefixture.h"
#include "ui/toolbars/PatcherToolbarComponent.h"
#include "ui/toolbars/PatcherToolbarItemComponent.h"

namespace kivtest {

// A mouse event at a point of a component, with modifiers and a click count.
inline juce::MouseEvent mouse_event(juce::Component &c, juce::Point<int> p, int modifiers = 0, int clicks = 1)
{
    const juce::Time now = juce::Time::getCurrentTime();
    const juce::Point<float> at = p.toFloat();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                            juce::ModifierKeys(modifiers | juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &c, &c, now, at, now, clicks, false);
}

// Writes the image where the tests' screenshots go, to look at.
inline void save_png(const juce::Image &image, const std::string &name)
{
    juce::File file(screenshot_path(name));
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream(image, out);
}

class ControlItemsTest : public FrameTest {
protected:
    // Items: (control id, class name, length).
    void define_items(const std::vector<std::pair<std::string, std::string>> &items, int length = 40)
    {
        std::string controls;
        std::vector<std::string> names;
        for (const auto &[id, classname] : items) {
            if (!controls.empty())
                controls += ", ";
            controls += "{\"id\": \"" + id + "\", \"classname\": \"" + classname + "\", \"length\": " +
                        std::to_string(length) + ", \"minlength\": " + std::to_string(length) + "}";
            names.push_back(id);
        }
        load_interface("{\"interface\": {\"controls\": [" + controls + "]}}");
        define_toolbar("kivtest_controlbar", names);
        jtoolbargroup_new(gensym("kivtest_controls"), gensym("kivtest_controlbar"), nullptr, nullptr, nullptr);
    }
    void SetUp() override
    {
        FrameTest::SetUp();
        if (!session)
            return;
        load_shipped_theme_colours();
    }
    void TearDown() override
    {
        FrameTest::TearDown();
        reset_menus();
    }
    ShownFrame show_items(const std::string &settings = "", int width = 400)
    {
        std::string s = "\"rect\": [200, 150, " + std::to_string(width) + ", 300], \"toolbarid\": \"kivtest_controls\"";
        if (!settings.empty())
            s += ", " + settings;
        return show(ui_document({ui_box("obj-1", "t b", 40, 40)}, {}, s));
    }
    static PatcherToolbarItemComponent *item(const ShownFrame &s, const char *name)
    {
        return s.frame ? dynamic_cast<PatcherToolbarItemComponent *>(
                             s.frame->toolbar(PatcherToolbarComponent::bottom)->getItemForCommand(gensym(name)))
                       : nullptr;
    }
    template <typename C>
    static C *control(const ShownFrame &s, const char *name)
    {
        PatcherToolbarItemComponent *i = item(s, name);
        return i ? dynamic_cast<C *>(i->getControlComponent()) : nullptr;
    }
    // Waits for the condition while serving the scheduler (at the clock's
    // time: no timer thread runs here) and the main thread's queue, as the
    // program's main loop does.
    template <typename F>
    static bool serve_scheduler_until(F condition)
    {
        return serve_until([&] {
            double now = systimer_gettime();
            sched_takepoll(1, &now);
            sched_dequeue();
            return condition();
        });
    }
    // The component's pixels as it paints itself now.
    static juce::Image snapshot(juce::Component &c)
    {
        return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
    }
};

}  // namespace kivtest

#endif
