// The toolbar's audio items: the meter's law (peaks to levels, clicks to
// knob values, knob values to gain) as tables, and in a patcher window
// with stand-ins of the audio framework: the power switch sends
// "audiopower" and takes the running colours, the meter makes the mixer
// objects with their routes, polls the peaks (repainting only on a change,
// holding any list an outside object answers) and sets the gain from the
// knob; without a mixer owner both stay inert.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graphics/menu/lookandfeel.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "tests/support/temp_tree.h"
#include "tests/ui/toolbars/controlitems.h"
#include "tests/ui/toolbars/iconfolder.h"
#include "tests/ui/toolbars/mixerdoubles.h"
#include "ui/toolbars/toolbaraudio.h"

namespace {

using kivtest::serve_until;
using kivtest::ShownFrame;
using Meter = ToolbarMeterSliderComponent;

t_symbol *S(const char *s) { return gensym(s); }

constexpr double k = Meter::kGainMidiPower;
constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

TEST(AudioMeterLaw, PeaksInDecibelsGiveLevelsClampedAndDefined)
{
    const struct {
        double db;
        int level;
    } cases[] = {{0.0, 100},  {0.1, 104},  {-200.0, 0}, {-6.0, 86}, {10.0, 127}, {3.0, 111},
                 {inf, 127},  {-inf, 0},   {nan, 0},    {1e300, 127}, {-1e300, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(Meter::levelForDecibels(c.db), c.level) << c.db;
}

TEST(AudioMeterLaw, ClicksSetTheKnobAlongTheTrackAndTheKnobSetsTheGain)
{
    const struct {
        int y, h, value;
    } clicks[] = {{8, 40, 127}, {0, 40, 127}, {-30, 40, 127}, {32, 40, 0}, {40, 40, 0}, {500, 40, 0}, {20, 40, 63}};
    for (const auto &c : clicks) {
        int v = -1;
        ASSERT_TRUE(Meter::valueForClick(c.y, c.h, v)) << c.y;
        EXPECT_EQ(v, c.value) << "y " << c.y << " in " << c.h;
    }
    int v = 55;
    ASSERT_TRUE(Meter::valueForClick(INT_MIN, INT_MAX, v));
    EXPECT_EQ(v, 127);
    ASSERT_TRUE(Meter::valueForClick(INT_MAX, INT_MAX, v));
    EXPECT_EQ(v, 0);
    v = 55;
    EXPECT_FALSE(Meter::valueForClick(4, INT_MIN, v));
    EXPECT_FALSE(Meter::valueForClick(4, 16, v)) << "no room for a knob";
    EXPECT_EQ(v, 55);
    EXPECT_DOUBLE_EQ(Meter::gainForValue(100), 1.0);
    EXPECT_NEAR(Meter::gainForValue(127), std::pow(1.27, k), 1e-12);
    EXPECT_NEAR(20 * std::log10(Meter::gainForValue(127)), 10.0, 0.01) << "127 is +10 dB";
    EXPECT_DOUBLE_EQ(Meter::gainForValue(0), 0.0);
    const struct {
        double gain;
        int value;
    } gains[] = {{1.0, 100}, {0.0, 0}, {-1.0, 0}, {nan, 0}, {inf, 127}, {std::pow(0.5, k), 50}};
    for (const auto &g : gains)
        EXPECT_EQ(Meter::valueForGain(g.gain), g.value) << g.gain;
}

// ---- In a window -------------------------------------------------------------------------------

const char *kIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">
<rect x="0" y="0" width="16" height="16" fill="#ffffff"/><circle cx="8" cy="8" r="6" fill="#000000"/></svg>)";

class AudioItems : public kivtest::ControlItemsTest {
protected:
    void SetUp() override
    {
        ControlItemsTest::SetUp();
        if (!session)
            return;
        kivtest::use_icon_folder(tree, "audiopower.svg", kIcon);
        toolbaraudiopower_initclass();
        toolbarmeterslider_initclass();
        kivtest::register_mixer_classes();
        kivtest::mixer_heard().clear();
        define_items({{"tba_power", "toolbaraudiopower"}, {"tba_meter", "toolbarmeterslider"}});
    }
    void TearDown() override
    {
        ControlItemsTest::TearDown();
        if (owner)
            object_free(owner);
        path_setdefault(0, 0);
    }
    // The window with the mixer owner stored in its patcher (unique name
    // "demo"); its items set up again as when the window turns active.
    ShownFrame show_with_owner(bool withOwner = true)
    {
        ShownFrame s = show_items();
        if (!s.frame)
            return s;
        if (withOwner) {
            owner = kivtest::mixerowner_new("demo");
            // The framework owns it, not the patcher.
            object_obex_storeflags(s.patcher, S("##mixerpatcherowner##"), &owner->ob, HASHTAB_FLAG_KEEP);
        }
        for (const char *name : {"tba_power", "tba_meter"})
            if (auto *i = item(s, name)) {
                i->setEnabled(false);
                i->setEnabled(true);
            }
        return s;
    }
    void forget_owner(const ShownFrame &s) { object_obex_chuck(s.patcher, S("##mixerpatcherowner##")); }

    kivtest::TempTree tree;
    kivtest::MixerOwner *owner = nullptr;
};

TEST_F(AudioItems, PowerSendsAudiopowerAndShowsTheRunningColours)
{
    ShownFrame s = show_with_owner();
    ASSERT_NE(s.frame, nullptr);
    auto *power = control<ToolbarAudioPowerComponent>(s, "tba_power");
    ASSERT_NE(power, nullptr);
    ASSERT_TRUE(power->hasIcon());
    juce::Colour on, off;
    power->getEnabledColors(on, off);
    EXPECT_EQ(power->iconColour(), off) << "audio off";
    // A real click on the item turns audio on: the command with 1, and the
    // started owner's colour.
    input().activate(s.window);
    ASSERT_TRUE(serve_until([&] { return toolbar_windowisactive(power); }));
    kivtest::mixer_heard().clear();
    kivtest::click_on(input(), *power);
    ASSERT_TRUE(serve_until([&] { return !kivtest::mixer_heard().empty(); }));
    EXPECT_EQ(kivtest::mixer_heard(), std::vector<std::string>{"audiopower 1"});
    EXPECT_EQ(owner->started, 1);
    EXPECT_EQ(power->iconColour(), KivLookAndFeel::themeColour("audiocolor"));
    // The icon is drawn in it: the centre of the item shows the colour.
    ASSERT_TRUE(serve_until([&] {
        const juce::Image image = snapshot(*power);
        return image.getPixelAt(image.getWidth() / 2, image.getHeight() / 2) ==
               KivLookAndFeel::themeColour("audiocolor");
    }));
    // Audio of this patcher alone: the local colour.
    owner->exclusive = 1;
    EXPECT_EQ(power->iconColour(), KivLookAndFeel::themeColour("local_audiocolor"));
    // A second press turns it off with 0; presses with Control or the right
    // button are the toolbar's.
    kivtest::mixer_heard().clear();
    kivtest::click_on(input(), *power);
    ASSERT_TRUE(serve_until([&] { return !kivtest::mixer_heard().empty(); }));
    EXPECT_EQ(kivtest::mixer_heard(), std::vector<std::string>{"audiopower 0"});
    // The owner goes: the item forgets it and a press sends nothing.
    forget_owner(s);
    object_free(owner);
    owner = nullptr;
    kivtest::mixer_heard().clear();
    power->getEnabledColors(on, off);  // the window is active by now
    EXPECT_EQ(power->iconColour(), off);
    power->mouseDown(kivtest::mouse_event(*power, {5, 5}));
    EXPECT_TRUE(kivtest::mixer_heard().empty());
    object_free(s.patcher);
}

TEST_F(AudioItems, MeterMakesTheMixerObjectsPollsThePeaksAndSetsTheGain)
{
    ShownFrame s = show_with_owner();
    ASSERT_NE(s.frame, nullptr);
    auto *meter = control<Meter>(s, "tba_meter");
    ASSERT_NE(meter, nullptr);
    t_object *gain = toolbarmeterslider_gaincontrol(meter->control);
    t_object *audio = toolbarmeterslider_audiometer(meter->control);
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(audio, nullptr);
    const std::vector<std::string> routes = {
        "mixer_global new ",
        "mixer_gaincontrol new demo.OutputGain",
        "mixer_global patcher demo audiooutput Output gaincontrol demo.OutputGain",
        "mixer_audiometer new ",
        "mixer_audiometer patcher demo audiooutput Output",
    };
    EXPECT_EQ(kivtest::mixer_heard(), routes);
    // Setting up again makes nothing new.
    toolbarmeterslider_setupmixerobjects(meter->control);
    EXPECT_EQ(kivtest::mixer_heard().size(), routes.size());

    // Peaks: 0 dB lights level 100 on the left, a missing right side is
    // silence; the same peaks again repaint nothing.
    t_atom zero;
    atom_setfloat(&zero, 0.0);
    kivtest::set_peaks(audio, {zero});
    EXPECT_TRUE(meter->poll());
    EXPECT_EQ(meter->getLevel(0), 100);
    EXPECT_EQ(meter->getLevel(1), 0);
    EXPECT_FALSE(meter->poll()) << "unchanged levels repaint nothing";
    // Lists from outside: NaN, infinities and symbols are held.
    t_atom odd[4];
    atom_setfloat(&odd[0], nan);
    atom_setfloat(&odd[1], inf);
    kivtest::set_peaks(audio, {odd[0], odd[1]});
    meter->poll();
    EXPECT_EQ(meter->getLevel(0), 0);
    EXPECT_EQ(meter->getLevel(1), 127);
    atom_setsym(&odd[2], S("loud"));
    atom_setfloat(&odd[3], -inf);
    kivtest::set_peaks(audio, {odd[2], odd[3]});
    meter->poll();
    EXPECT_EQ(meter->getLevel(0), 0);
    EXPECT_EQ(meter->getLevel(1), 0);
    // The timer polls by itself.
    kivtest::set_peaks(audio, {zero, zero});
    ASSERT_TRUE(serve_until([&] { return meter->getLevel(0) == 100 && meter->getLevel(1) == 100; }));

    // A click 8 pixels from the top sets 127 and the gain 1.27^k; Option
    // sets 100 and gain 1; a change of the control's gain moves the knob.
    meter->mouseDown(kivtest::mouse_event(*meter, {meter->getWidth() / 2, 8}));
    EXPECT_EQ(meter->getValue(), 127);
    EXPECT_NEAR(object_attr_getfloat(gain, S("gain")), std::pow(1.27, k), 1e-9);
    meter->mouseDown(kivtest::mouse_event(*meter, {meter->getWidth() / 2, 8}, juce::ModifierKeys::altModifier));
    EXPECT_EQ(meter->getValue(), 100);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(gain, S("gain")), 1.0);
    meter->mouseDown(kivtest::mouse_event(*meter, {2, 8}, juce::ModifierKeys::ctrlModifier));
    EXPECT_EQ(meter->getValue(), 100) << "Control is the toolbar's";
    object_attr_setfloat(gain, S("gain"), std::pow(0.5, k));
    EXPECT_EQ(meter->getValue(), 50);

    // Painted: the left track lights its lowest segment in the base colour,
    // the knob stands in the middle.
    const juce::Image image = snapshot(*meter);
    const int h = meter->getHeight() / 4 * 4;
    const int left = static_cast<int>(meter->getWidth() * 0.5 - 9) + 3;
    EXPECT_EQ(image.getPixelAt(left, h - 2), KivLookAndFeel::themeColour("audiocolor"));
    kivtest::save_png(image.rescaled(image.getWidth() * 4, image.getHeight() * 4), "kiv_toolbar_meter");
    object_free(s.patcher);
}

TEST_F(AudioItems, WithoutAMixerOwnerTheItemsStayInert)
{
    ShownFrame s = show_with_owner(false);
    ASSERT_NE(s.frame, nullptr);
    auto *meter = control<Meter>(s, "tba_meter");
    auto *power = control<ToolbarAudioPowerComponent>(s, "tba_power");
    ASSERT_NE(meter, nullptr);
    ASSERT_NE(power, nullptr);
    EXPECT_EQ(toolbarmeterslider_gaincontrol(meter->control), nullptr);
    EXPECT_TRUE(kivtest::mixer_heard().empty()) << "nothing of the framework is made";
    EXPECT_FALSE(meter->poll());
    meter->mouseDown(kivtest::mouse_event(*meter, {meter->getWidth() / 2, 8}));
    EXPECT_EQ(meter->getValue(), 127) << "only the stored value moves";
    juce::Colour on, off;
    power->getEnabledColors(on, off);
    EXPECT_EQ(power->iconColour(), off);
    power->mouseDown(kivtest::mouse_event(*power, {5, 5}));
    EXPECT_TRUE(kivtest::mixer_heard().empty());
    object_free(s.patcher);
}

}  // namespace
