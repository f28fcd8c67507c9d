// The veil over a canvas in mapping mode, without a display: it shows and
// hides with the view's mode and takes the source's colour; painted, the
// parameter boxes stay clear and tinted (the learning one framed, a mapped
// one marked), boxes that could become parameters are outlined and the
// rest is veiled; a click names the learning parameter, Command on a box
// that could become one makes it a parameter first in one undo step, and a
// click on nothing clears the learning box.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/registry.h"
#include "tests/shell/menus/menutest.h"
#include "tests/support/objects.h"
#include "tests/support/parameter_testutil.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/ParameterMappingOverlay.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview.h"
#include "ui/view/patcherview_internal.h"

namespace {

using kivtest::ui_box;
using kivtest::ui_document;

t_symbol *sym(const char *s) { return gensym(s); }

// The box each context menu was popped up for. The menus never show here:
// shown, one would wait modally for a choice no one makes (the mapping
// menu is defined once another test of the program loaded its definition).
std::vector<t_object *> g_menus;
t_object *g_view = nullptr;

long record_menu(t_jm *)
{
    g_menus.push_back(g_view ? object_attr_getobj(g_view, sym("mapping_ctx_box")) : nullptr);
    return 0;
}

// A dial box: in parameter mode (named) or not.
std::string dial(const std::string &id, double x, double y, const char *name)
{
    std::string extra = ", \"saved_object_attributes\": {\"parameter_enable\": " + std::string(name ? "1" : "0") + "}";
    if (name)
        extra += std::string(", \"saved_attribute_attributes\": {\"valueof\": {\"parameter_longname\": \"") + name +
                 "\", \"parameter_shortname\": \"" + name + "\", \"parameter_type\": 0}}";
    return ui_box(id, "overlaydial", x, y, 60, 30, extra);
}

class MappingOverlay : public testing::Test {
protected:
    void SetUp() override
    {
        patcherview_initclass();
        kivtest::paramdial_class("overlaydial");
        // cutoff is mapped for MIDI; depth is a parameter, not mapped;
        // "free" could become one; [t b] cannot.
        const std::string map = "\"rect\": [100, 100, 400, 300], \"parameter_map\": {\"midi\": {\"cutoff\": "
                                "{\"srcname\": \"7.ctrl.0.chan.midi\", \"min\": 0.0, \"max\": 1.0, \"flags\": 2}}}";
        patcher = kivtest::ui_patcher(ui_document({dial("cut", 20, 20, "cutoff"), dial("dep", 120, 20, "depth"),
                                                   dial("free", 220, 20, nullptr),
                                                   ui_box("plain", "t b", 20, 120, 60, 22)},
                                                  {}, map));
        ASSERT_NE(patcher, nullptr);
        view = kivtest::ui_bareview(patcher);
        ASSERT_NE(view, nullptr);
        g_view = view;
        g_menus.clear();
        jm_setpopuphook(record_menu);
        // The patcher's parameters as the hub lists them after a load: the
        // load tells them, and the hub gathers them.
        object_notify(patcher, sym("loadbang_parameter"), nullptr);
        t_object *hub = static_cast<t_object *>(object_method(patcher, sym("gethub"), reinterpret_cast<void *>(1)));
        ASSERT_NE(hub, nullptr);
        object_method(hub, sym("gather"), reinterpret_cast<void *>(1));
        canvas()->setSize(400, 300);
        overlay = static_cast<ParameterMappingOverlay *>(
            static_cast<juce::Component *>(object_method(view, sym("mappingoverlaycomponent"))));
    }
    void TearDown() override
    {
        jm_setpopuphook(nullptr);
        g_view = nullptr;
        if (record() && record()->ismappingenabled)
            parameter_map_mappingenabled(patcher, record()->ismappingenabled == 2 ? sym("key") : sym("midi"), 0);
        object_free(view);
        object_free(patcher);
    }
    t_patcherview *record() const { return reinterpret_cast<t_patcherview *>(view); }
    PatcherComponent *canvas() const { return record()->patchercomponent; }
    t_object *box(const char *id) const { return jpatcher_getboxfromid(patcher, sym(id)); }
    BoxComponent *component(const char *id) const { return canvas()->boxComponentFromBox(box(id)); }
    // The middle of the box's own rectangle in the overlay.
    juce::Point<int> middle(const char *id) const
    {
        BoxComponent *c = component(id);
        return overlay->getLocalArea(c, c->getLocalBounds()).getCentre();
    }
    // The overlay painted alone over white.
    juce::Image painted() const
    {
        juce::Image image(juce::Image::ARGB, overlay->getWidth(), overlay->getHeight(), true);
        juce::Graphics g(image);
        g.fillAll(juce::Colours::white);
        overlay->paint(g);
        return image;
    }
    void click(juce::Point<int> at, juce::ModifierKeys mods = {})
    {
        const juce::Time now = juce::Time::getCurrentTime();
        const juce::Point<float> p = at.toFloat();
        overlay->mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f,
                                            0.0f, 0.0f, 0.0f, overlay, overlay, now, p, now, 1, false));
    }
    t_object *learning() const { return static_cast<t_object *>(object_method(view, sym("getlearningfocusbox"))); }

    juce::ScopedJuceInitialiser_GUI toolkit;
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    ParameterMappingOverlay *overlay = nullptr;
};

TEST_F(MappingOverlay, ItCoversTheViewportWhileTheViewMapsInTheSourcesColour)
{
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay, canvas()->getViewport()->getMappingOverlay());
    EXPECT_EQ(overlay->getBounds(), canvas()->getViewport()->getLocalBounds());
    EXPECT_FALSE(overlay->isVisible()) << "hidden until the view maps";
    struct Step {
        long on;
        const char *source;
        t_jrgba colour;
        bool visible;
        const char *type;
    } steps[] = {
        {1, "midi", {0, 1, 0, 1}, true, "midi"},
        {1, "key", {0, 0, 1, 1}, true, "key"},
        {0, "key", {1, 1, 0, 1}, false, ""},
    };
    for (const Step &s : steps) {
        t_jrgba c = s.colour;
        object_method(view, sym("mappingenabled"), reinterpret_cast<void *>(s.on), sym(s.source), &c);
        EXPECT_EQ(overlay->isVisible(), s.visible) << s.source;
        EXPECT_EQ(overlay->getSourceType(), sym(s.type)) << s.source;
        EXPECT_EQ(overlay->getMappingColour(), juce::Colour::fromFloatRGBA(c.red, c.green, c.blue, 1)) << s.source;
    }
    // Through the mapping layer, with the source's registered colour.
    ASSERT_EQ(parameter_map_mappingenabled(patcher, sym("midi"), 1), 0);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(record()->ismappingenabled, 1);
    parameter_map_mappingenabled(patcher, sym("midi"), 0);
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(MappingOverlay, ParametersStayClearMappedOnesAreMarkedAndTheRestIsVeiled)
{
    ASSERT_NE(overlay, nullptr);
    ASSERT_EQ(parameter_map_mappingenabled(patcher, sym("midi"), 1), 0);
    object_method(view, sym("setlearningfocusbox"), box("dep"));
    ASSERT_EQ(learning(), box("dep"));
    const juce::Colour c = overlay->getMappingColour();
    const juce::Colour tint = juce::Colours::white.overlaidWith(c.withMultipliedSaturation(1.5f).withAlpha(0.2f));
    const juce::Colour veil = juce::Colours::white.overlaidWith(juce::Colours::whitesmoke.withAlpha(0.5f));
    const juce::Image image = painted();
    const auto near = [](juce::Colour a, juce::Colour b) {
        return std::abs(a.getRed() - b.getRed()) <= 3 && std::abs(a.getGreen() - b.getGreen()) <= 3 &&
               std::abs(a.getBlue() - b.getBlue()) <= 3;
    };
    struct Case {
        const char *what;
        juce::Point<int> at;
        juce::Colour colour;
    } cases[] = {
        {"a parameter's box", middle("cut"), tint},
        {"the learning box", middle("dep"), tint},
        {"a box that could become a parameter", middle("free"), veil},
        {"a box that cannot", middle("plain"), veil},
        {"the empty canvas", {300, 200}, veil},
    };
    for (const Case &k : cases)
        EXPECT_TRUE(near(image.getPixelAt(k.at.x, k.at.y), k.colour))
            << k.what << ": " << image.getPixelAt(k.at.x, k.at.y).toDisplayString(true);
    // The mapped parameter's mark in its top right corner; none on the
    // unmapped one.
    const int m = int(component("cut")->getMargin());
    const auto mark = [&](const char *id) {
        const juce::Rectangle<int> r = overlay->getLocalArea(component(id), component(id)->getLocalBounds());
        return image.getPixelAt(r.getRight() - m - 4, r.getY() + m + 3);
    };
    EXPECT_TRUE(near(mark("cut"), tint.overlaidWith(c.darker(0.4f).withAlpha(0.8f))))
        << mark("cut").toDisplayString(true);
    EXPECT_TRUE(near(mark("dep"), tint)) << mark("dep").toDisplayString(true);
    // The candidate's dashed outline lies on its edge; the learning box's
    // frame just outside its own rectangle.
    const juce::Rectangle<int> free = overlay->getLocalArea(component("free"), component("free")->getLocalBounds());
    bool outlined = false;
    for (int x = free.getX() + m; x < free.getRight() - m && !outlined; ++x)
        outlined = image.getPixelAt(x, free.getY() + m).getGreen() < 200;
    EXPECT_TRUE(outlined) << "no outline along the candidate's top";
    const juce::Rectangle<int> dep = overlay->getLocalArea(component("dep"), component("dep")->getLocalBounds());
    EXPECT_LT(image.getPixelAt(dep.getCentreX(), dep.getY() + m - 1).getGreen(), 200) << "no frame";
    // The view is its own top view: the frame round the whole overlay.
    EXPECT_LT(image.getPixelAt(1, 150).getGreen(), 200);
}

TEST_F(MappingOverlay, AClickChoosesTheLearningParameterAndCommandMakesOneFirst)
{
    ASSERT_NE(overlay, nullptr);
    ASSERT_EQ(parameter_map_mappingenabled(patcher, sym("midi"), 1), 0);
    EXPECT_EQ(overlay->boxUnder(middle("cut")), component("cut"));
    EXPECT_EQ(overlay->boxUnder({300, 200}), nullptr);
    t_jpatchercontroller *controller = canvas()->getController();
    struct Case {
        const char *what;
        juce::Point<int> at;
        juce::ModifierKeys mods;
        const char *learns;  // null: nothing learns
        const char *menu;    // the box whose context menu pops up, if any
    } cases[] = {
        {"a parameter", middle("dep"), {}, "dep", nullptr},
        {"the empty canvas", {300, 200}, {}, nullptr, nullptr},
        {"a parameter", middle("cut"), {}, "cut", nullptr},
        // Without Command a box that is no parameter leaves the learning
        // box and offers its menu instead.
        {"a candidate without Command", middle("free"), {}, "cut", "free"},
        {"a box that cannot be one, with Command", middle("plain"), juce::ModifierKeys::commandModifier, "cut",
         "plain"},
    };
    const bool menuDefined = jmenu_lookup(sym("boxmappingcontextmenu")) != nullptr;
    for (const Case &k : cases) {
        g_menus.clear();
        click(k.at, k.mods);
        EXPECT_EQ(learning(), k.learns ? box(k.learns) : nullptr) << k.what;
        if (k.menu && menuDefined)
            EXPECT_EQ(g_menus, std::vector<t_object *>{box(k.menu)}) << k.what;
        else
            EXPECT_TRUE(g_menus.empty()) << k.what;
    }
    g_menus.clear();
    EXPECT_EQ(object_attr_getlong(jbox_get_object(box("free")), sym("parameter_enable")), 0);
    const long before = jpatchercontroller_canundo(controller);
    click(middle("free"), juce::ModifierKeys::commandModifier);
    EXPECT_EQ(object_attr_getlong(jbox_get_object(box("free")), sym("parameter_enable")), 1);
    EXPECT_EQ(learning(), box("free"));
    EXPECT_TRUE(g_menus.empty()) << "made a parameter, it offers no menu";
    EXPECT_EQ(jpatchercontroller_canundo(controller), 1);
    jpatchercontroller_undo(controller);
    EXPECT_EQ(object_attr_getlong(jbox_get_object(box("free")), sym("parameter_enable")), 0);
    if (!before) {
        EXPECT_EQ(jpatchercontroller_canundo(controller), 0) << "one step";
    }
}

TEST_F(MappingOverlay, DeleteMappingTakesTheContextBoxsMappingForTheSourceMapped)
{
    ASSERT_EQ(parameter_map_mappingenabled(patcher, sym("midi"), 1), 0);
    record()->mapping_ctx_box = box("dep");
    EXPECT_EQ(patcherview_commandenabled(view, sym("deletemapping")), 0) << "depth is not mapped";
    record()->mapping_ctx_box = box("cut");
    ASSERT_EQ(patcherview_commandenabled(view, sym("deletemapping")), 1);
    patcherview_docommand(view, sym("deletemapping"), 0, nullptr, nullptr);
    EXPECT_EQ(patcherview_commandenabled(view, sym("deletemapping")), 0);
    EXPECT_FALSE(canvas()->isBoxMapped(component("cut"), sym("midi")));
    jpatchercontroller_undo(canvas()->getController());
    EXPECT_TRUE(canvas()->isBoxMapped(component("cut"), sym("midi")));
    record()->mapping_ctx_box = nullptr;
    // Outside mapping mode it is off.
    parameter_map_mappingenabled(patcher, sym("midi"), 0);
    record()->mapping_ctx_box = box("cut");
    EXPECT_EQ(patcherview_commandenabled(view, sym("deletemapping")), 0);
    record()->mapping_ctx_box = nullptr;
}

TEST_F(MappingOverlay, APatcherInsideAHostedDevicePaintsNoVeil)
{
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->paintsAnything());
    t_kivclass *c = kivtest::nobox_class("kivtilde_plugdevice", sizeof(t_object));
    t_object *device = static_cast<t_object *>(object_alloc(c));
    t_object *hosted = kivtest::ui_patcher(ui_document({dial("in", 20, 20, "inside")}));
    ASSERT_NE(hosted, nullptr);
    object_obex_store(hosted, sym("##plugdevice##"), device);
    t_object *hostedView = kivtest::ui_bareview(hosted);
    ASSERT_NE(hostedView, nullptr);
    auto *hostedCanvas = reinterpret_cast<t_patcherview *>(hostedView)->patchercomponent;
    hostedCanvas->setSize(200, 100);
    ParameterMappingOverlay *veil = hostedCanvas->getViewport()->getMappingOverlay();
    EXPECT_FALSE(veil->paintsAnything());
    t_jrgba red{1, 0, 0, 1};
    object_method(hostedView, sym("mappingenabled"), reinterpret_cast<void *>(1), sym("midi"), &red);
    EXPECT_TRUE(veil->isVisible()) << "shown, though it paints nothing";
    juce::Image image(juce::Image::ARGB, 200, 100, true);
    {
        juce::Graphics g(image);
        veil->paint(g);
    }
    bool blank = true;
    for (int y = 0; y < 100 && blank; ++y)
        for (int x = 0; x < 200 && blank; ++x)
            blank = image.getPixelAt(x, y).getAlpha() == 0;
    EXPECT_TRUE(blank);
    object_method(hostedView, sym("mappingenabled"), reinterpret_cast<void *>(0), sym("midi"), &red);
    object_free(hostedView);
    // The patcher's store frees the device with it.
    object_free(hosted);
}

}  // namespace
