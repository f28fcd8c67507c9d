// The platform font and colour panels of the cocoa_utils_ family. Linux
// has no system font panel: the selection and its rules live here, and the
// toolkit font panel reports the user's choices through handle_change. The
// colour panel is a floating window holding the toolkit's colour selector.
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

#include "shell/shell.h"
#include "shell/desktop/widgetglue.h"
#include "graphics/text/jfont_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/jgraphics.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"

namespace {

// The selected font: what the panel shows and what a refused change keeps.
struct FontSelection {
    juce::String family;  // an installed family (with its style when not regular)
    double size = 12;
    t_jrgba color = {0, 0, 0, 1};
    bool hascolor = false;
};

struct FontPanelGlueState {
    std::unique_ptr<FontSelection> selected;  // null until a selection is set
    bool fixedwidthonly = false;
    bool multiple = false;
};

FontPanelGlueState s_fonts;

// The name as the font list spells it ("DejaVu Sans", "DejaVu Sans Bold"),
// or empty when no installed face has it.
juce::String installed_name(const juce::String &name)
{
    if (name.isEmpty())
        return {};
    for (const auto &family : juce::Font::findAllTypefaceNames()) {
        if (!name.startsWithIgnoreCase(family))
            continue;
        if (name.equalsIgnoreCase(family))
            return family;
        for (const auto &style : juce::Font::findAllTypefaceStyles(family)) {
            const juce::String full = style.equalsIgnoreCase("Regular") ? family : family + " " + style;
            if (name.equalsIgnoreCase(full))
                return full;
        }
    }
    return {};
}

// The family part of a listed name, which the fixed-width test takes.
juce::String family_of(const juce::String &name)
{
    t_symbol *family = nullptr;
    jfont_normalizefontname(gensym(name.toRawUTF8()), &family, nullptr);
    return family ? juce::String::fromUTF8(family->s_name) : name;
}

bool fixed_width(const juce::String &name) { return jfont_isfixedwidth(family_of(name).toRawUTF8()) != 0; }

// Where the asked font is missing: the preferences' default font, else the
// toolkit's sans-serif face (the system's own last resort is not installed
// here).
juce::String fallback_name()
{
    t_symbol *preferred = preferences_getdefaultfontname();
    juce::String name = installed_name(preferred ? juce::String::fromUTF8(preferred->s_name) : juce::String());
    if (name.isEmpty())
        name = juce::Font(juce::Font::getDefaultSansSerifFontName(), 12.0f, 0).getTypefacePtr()->getName();
    return name;
}

void fontpanel_refresh_deferred(t_object *, t_symbol *, short, t_atom *) { jucefontpanel_refreshcomponent(); }

// The application object hears the font now selected (or kept).
void report(const FontSelection &font)
{
    t_object *app = gensym("kiv")->s_thing;
    if (!app)
        return;
    object_attr_setsym(app, gensym("fontpanelfontname"), gensym(font.family.toRawUTF8()));
    object_attr_setfloat(app, gensym("fontpanelfontsize"), font.size);
    if (font.hascolor) {
        double rgba[4] = {font.color.red, font.color.green, font.color.blue, font.color.alpha};
        object_attr_setdouble_array(app, gensym("fontpanelfontcolor"), 4, rgba);
    }
}

}  // namespace

void cocoa_utils_fontpanel_show(long) {}

long cocoa_utils_fontpanel_isvisible(void) { return 0; }

void cocoa_utils_fontpanel_setselection(const char *name, const t_jrgba *color, long fixedwidthonly, long multiple,
                                        double size)
{
    auto font = std::make_unique<FontSelection>();
    font->family = installed_name(juce::String::fromUTF8(name ? name : ""));
    if (font->family.isEmpty())
        font->family = fallback_name();
    font->size = size > 0 ? size : 12;
    if (color) {
        font->color = *color;
        font->hascolor = true;
    }
    s_fonts.selected = std::move(font);
    s_fonts.fixedwidthonly = fixedwidthonly != 0;
    s_fonts.multiple = multiple != 0;
}

void cocoa_utils_fontpanel_handle_change(const t_fontpanel_choice *choice)
{
    if (!s_fonts.selected)
        return;
    FontSelection &selected = *s_fonts.selected;
    FontSelection candidate = selected;
    if (choice) {
        // A family nobody has installed converts to the font already
        // selected, as a font manager does.
        if (choice->family) {
            juce::String family = installed_name(juce::String::fromUTF8(choice->family));
            if (family.isNotEmpty())
                candidate.family = family;
        }
        if (choice->size > 0)
            candidate.size = choice->size;
        if (choice->color) {
            candidate.color = *choice->color;
            candidate.hascolor = true;
        }
    }
    if (s_fonts.fixedwidthonly && !fixed_width(candidate.family)) {
        // The panel still shows the refused face: it is set back once the
        // application has heard the font that stays.
        report(selected);
        defer_low_typed<fontpanel_refresh_deferred>(nullptr, nullptr, 0, nullptr);
        return;
    }
    selected = candidate;
    report(selected);
}

long cocoa_utils_fontpanel_getselection(char *family, long size, double *points)
{
    if (!s_fonts.selected)
        return -1;
    if (family && size > 0) {
        juce::String name = s_fonts.selected->family;
        name.copyToUTF8(family, static_cast<size_t>(size));
    }
    if (points)
        *points = s_fonts.selected->size;
    return 0;
}

void widgetglue_fontpanel_reset(void)
{
    s_fonts.selected.reset();
    s_fonts.fixedwidthonly = false;
    s_fonts.multiple = false;
}

// ---- The colour panel -------------------------------------------------------------------------

namespace {

juce::Colour to_colour(const t_jrgba &c)
{
    return juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green),
                                       static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

t_jrgba from_colour(juce::Colour c)
{
    return {c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha()};
}

class ColourPanelWindow;

struct ColourPanelState {
    bool initialised = false;
    t_object *receiver = nullptr;
    // Set while the program itself changes the panel's colour, and while
    // the receiver hears a change, so neither comes back as a change.
    bool settingcolour = false;
    // Made on first show; the toolkit deletes it at its shut-down.
    ColourPanelWindow *window = nullptr;
};

ColourPanelState s_colours;

void colourpanel_changed(juce::Colour colour)
{
    if (s_colours.settingcolour || !s_colours.receiver)
        return;
    t_jrgba rgba = from_colour(colour);
    s_colours.settingcolour = true;
    object_method(s_colours.receiver, gensym("colorchanged"), &rgba);
    s_colours.settingcolour = false;
}

// Floats above the program's windows; closing it hides it and tells the
// receiver.
class ColourPanelWindow final : public juce::DocumentWindow,
                                private juce::ChangeListener,
                                private juce::DeletedAtShutdown {
public:
    ColourPanelWindow()
        : juce::DocumentWindow("Colors", juce::Colours::lightgrey, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar(true);
        setAlwaysOnTop(true);
        setResizable(false, false);
        makeSelector(false);
        centreWithSize(getWidth(), getHeight());
    }
    ~ColourPanelWindow() override
    {
        selector->removeChangeListener(this);
        clearContentComponent();
        if (s_colours.window == this)
            s_colours.window = nullptr;
    }

    void setAlphaShown(bool alpha)
    {
        if (alpha != alphashown)
            makeSelector(alpha);
    }

    // Changes the colour without telling anyone.
    void setColour(juce::Colour colour) { selector->setCurrentColour(colour, juce::dontSendNotification); }
    juce::ColourSelector &getSelector() { return *selector; }

    void closeButtonPressed() override
    {
        setVisible(false);
        if (s_colours.receiver)
            object_method(s_colours.receiver, gensym("panelclosing"));
    }

private:
    // The selector takes its parts once: showing or hiding the alpha
    // control makes a new one with the same colour.
    void makeSelector(bool alpha)
    {
        using juce::ColourSelector;
        juce::Colour colour = selector ? selector->getCurrentColour() : juce::Colours::white;
        if (selector) {
            selector->removeChangeListener(this);
            clearContentComponent();
        }
        const int flags = ColourSelector::showColourAtTop | ColourSelector::editableColour |
                          ColourSelector::showSliders | ColourSelector::showColourspace |
                          (alpha ? ColourSelector::showAlphaChannel : 0);
        selector = std::make_unique<ColourSelector>(flags);
        selector->setSize(300, 320);
        selector->setCurrentColour(colour, juce::dontSendNotification);
        selector->addChangeListener(this);
        setContentNonOwned(selector.get(), true);
        alphashown = alpha;
    }

    void changeListenerCallback(juce::ChangeBroadcaster *) override
    {
        colourpanel_changed(selector->getCurrentColour());
    }

    std::unique_ptr<juce::ColourSelector> selector;
    bool alphashown = false;
};

}  // namespace

void cocoa_utils_colorpanel_init(t_object *receiver)
{
    s_colours.initialised = true;
    s_colours.receiver = receiver;
}

void cocoa_utils_colorpanel_show(const t_jrgba *color, long alpha)
{
    if (!s_colours.initialised)
        return;
    if (!s_colours.window)
        s_colours.window = new ColourPanelWindow();
    ColourPanelWindow &w = *s_colours.window;
    w.setAlphaShown(alpha != 0);
    if (color) {
        s_colours.settingcolour = true;
        w.setColour(to_colour(*color));
        s_colours.settingcolour = false;
    }
    w.setVisible(true);
    w.toFront(true);
}

void cocoa_utils_colorpanel_setcolor(const t_jrgba *color)
{
    if (!s_colours.initialised || s_colours.settingcolour || !color || !s_colours.window)
        return;
    s_colours.settingcolour = true;
    s_colours.window->setColour(to_colour(*color));
    s_colours.settingcolour = false;
}

juce::Component *widgetglue_colorpanel_window(void) { return s_colours.window; }

void widgetglue_colorpanel_reset(void)
{
    delete s_colours.window;
    s_colours.receiver = nullptr;
    s_colours.initialised = false;
    s_colours.settingcolour = false;
}
