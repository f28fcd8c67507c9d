// The message bar of obtrusive errors and its check box. Main thread only.
#include "ui/windows/MessageBarComponent.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "graphics/menu/lookandfeel.h"
#include "kiv/dictionary.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/translate.h"
#include "ui/widgets/KivHyperlinkButton.h"

// The lookup goes through gensym_tr, and the original text stands in when that gives no symbol or
// a symbol without a name. Null gives the empty string, so callers need not test for it.
juce::String String_tr(const char *text)
{
    if (!text)
        return {};
    t_symbol *s = gensym_tr(text);
    return juce::String::fromUTF8(s && s->s_name ? s->s_name : text);
}

// A patcher's texts come from scripts and plug-ins: bytes that are not
// UTF-8 show as replacement characters rather than reach the toolkit's
// decoder, which reads past a broken sequence.
juce::String String_fromBytes(const char *bytes)
{
    if (!bytes)
        return {};
    // The toolkit takes the length as an int, so longer input is cut at INT_MAX rather than
    // wrapping to a negative count. Text that is valid throughout leaves here in one conversion,
    // and the loop below runs only for broken input.
    const size_t n = std::strlen(bytes);
    if (juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(std::min<size_t>(n, INT_MAX))))
        return juce::String::fromUTF8(bytes, static_cast<int>(std::min<size_t>(n, INT_MAX)));
    juce::String out;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < n;) {
        // The lead byte tells the length of its sequence: 0x41 gives 1, and 0xC3 gives 2 because
        // 0xC3 >> 5 is 6. A stray continuation byte such as 0x80 matches none of the patterns and
        // gives 0, which counts as broken.
        int len = b[i] < 0x80 ? 1 : (b[i] >> 5) == 6 ? 2 : (b[i] >> 4) == 14 ? 3 : (b[i] >> 3) == 30 ? 4 : 0;
        // The length is held against the end of the input before the following bytes are read, so
        // a sequence cut off by the end is refused without reading past it.
        bool ok = len > 0 && i + static_cast<size_t>(len) <= n;
        for (int k = 1; ok && k < len; ++k)
            ok = (b[i + static_cast<size_t>(k)] & 0xC0) == 0x80;
        if (ok && juce::CharPointer_UTF8::isValidString(bytes + i, len)) {
            out += juce::String::fromUTF8(bytes + i, len);
            i += static_cast<size_t>(len);
        } else {
            // Only one byte is skipped after a failure, so that good text right behind it
            // survives. The bytes 0x61 0xC3 0x62 give "a", a replacement character and "b": 0xC3
            // wants a continuation byte, 0x62 is none, and 0x62 is then read afresh.
            out += juce::String::charToString(static_cast<juce::juce_wchar>(0xFFFD));
            ++i;
        }
    }
    return out;
}

namespace {

juce::Font system_font(float height)
{
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), height, juce::Font::plain);
}

// Where the clear button's circle starts and its diameter.
constexpr int kClearDiameter = 12;

}  // namespace

// ---- The check box --------------------------------------------------------------------------------

CheckBoxToggleButton::CheckBoxToggleButton(const juce::String &text)
    : juce::ToggleButton(text), font(system_font(14.0f)), colourName(gensym(""))
{
}

void CheckBoxToggleButton::paintButton(juce::Graphics &g, bool, bool)
{
    // The box scales with the font: at height 14 its side is 11, so it spans x 4 to 15. The cross
    // runs from 7 to s + 1 = 12, which leaves 3 pixels free on either side, and the text starts at
    // 14 + 7 = 21.
    const float s = font.getHeight() - 3.0f;
    const float y0 = (static_cast<float>(getHeight()) - s) / 2.0f;
    // The theme colour is looked up at each paint, so a change of theme shows at the next repaint.
    // A missing or empty name falls back to black.
    juce::Colour c = colourName && colourName->s_name[0] ? KivLookAndFeel::themeColour(colourName->s_name)
                                                         : juce::Colours::black;
    if (!isEnabled())
        c = c.withMultipliedAlpha(0.5f);
    g.setColour(c);
    g.drawRect(juce::Rectangle<float>(4.0f, y0, s, s), 1.0f);
    if (getToggleState()) {
        g.drawLine(7.0f, y0 + 3.0f, s + 1.0f, y0 + s - 3.0f, 2.0f);
        g.drawLine(7.0f, y0 + s - 3.0f, s + 1.0f, y0 + 3.0f, 2.0f);
    }
    g.setFont(font);
    const float left = font.getHeight() + 7.0f;
    g.drawText(getButtonText(),
               juce::Rectangle<float>(left, 0.0f, static_cast<float>(getWidth()) - (s + 8.5f),
                                      static_cast<float>(getHeight())),
               juce::Justification::centredLeft, true);
}

// ---- The bar ------------------------------------------------------------------------------------

MessageBarComponent::MessageBarComponent() : font(system_font(14.0f)) { setBounds(0, 0, 0, barHeight); }

MessageBarComponent::~MessageBarComponent()
{
    if (link)
        link->removeListener(this);
    if (dontShowAgain)
        dontShowAgain->removeListener(this);
}

// Null and a listener already present are ignored, so each is told once per event and one
// removeListener call is enough. The list holds plain pointers and owns nothing: a listener has to
// remove itself before it is destroyed.
void MessageBarComponent::addListener(MessageBarComponentListener *l)
{
    if (l && std::find(listeners.begin(), listeners.end(), l) == listeners.end())
        listeners.push_back(l);
}

void MessageBarComponent::removeListener(MessageBarComponentListener *l)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
}

// Stores the texts, asks the preferences whether the key silences the message, and then either
// builds the check box and link or takes both down. The result is true when the bar has nothing to
// show; hiding it is left to the caller.
bool MessageBarComponent::setMessage(const juce::String &newTitle, const juce::String &newMessage,
                                     const juce::String &linkText, const juce::String &linkUrl, t_symbol *key,
                                     const juce::String &dontShowText)
{
    // Both texts are stored before the check box and link are made, because making either calls
    // resized, which measures them to place the two.
    title = newTitle;
    message = newMessage;
    bool suppressed = false;
    if (key && key->s_name[0])
        if (t_dictionary *prefs = simpleprefs_dictionary()) {
            t_atom_long v = 0;
            // Only a successful lookup (result 0) with a non-zero value silences the message. A
            // key that was never stored, or one stored as 0 by unticking the box, lets it show.
            suppressed = dictionary_getlong(prefs, key, &v) == 0 && v != 0;
        }
    if (message.isNotEmpty() && !suppressed) {
        setDontShowAgain(key && key->s_name[0] ? key : nullptr, dontShowText);
        if (linkText.isNotEmpty() || linkUrl.isNotEmpty()) {
            addHyperLink(linkText, linkUrl);
        } else {
            if (link)
                link->removeListener(this);
            link.reset();
            url.reset();
        }
        repaint();
        return false;
    }
    if (link)
        link->removeListener(this);
    link.reset();
    url.reset();
    dontShowKey = nullptr;
    dontShowAgain.reset();
    repaint();
    return true;
}

void MessageBarComponent::setDontShowAgain(t_symbol *key, const juce::String &text)
{
    // The key is taken over even when a check box already exists, since buttonClicked writes the
    // preference under the current key. A null key removes the box.
    dontShowKey = key;
    if (!key) {
        dontShowAgain.reset();
        return;
    }
    if (dontShowAgain)
        return;
    dontShowAgain = std::make_unique<CheckBoxToggleButton>(text.isEmpty() ? String_tr("Don't show again") : text);
    addAndMakeVisible(*dontShowAgain);
    dontShowAgain->setFont(font);
    dontShowAgain->setColourName(gensym("inspector_disabled_text"));
    dontShowAgain->addListener(this);
    resized();
}

// Makes the link anew each time, after leaving the old button that the assignment destroys. With
// an empty address the text itself serves as the stored URL.
void MessageBarComponent::addHyperLink(const juce::String &text, const juce::String &address)
{
    if (link)
        link->removeListener(this);
    link = std::make_unique<KivHyperlinkButton>(text, address);
    url = std::make_unique<juce::URL>(address.isEmpty() ? text : address);
    addAndMakeVisible(*link);
    link->addListener(this);
    resized();
}

// Gives the width of the text before the link, not of the link itself, capped at the bar's width
// less 36. A title of 60, a colon of 4 and a message of 200 give 264; resized puts the link at
// 294, which is 14 past the message's end at 80 + 200.
int MessageBarComponent::hyperLinkWidth() const
{
    int w = font.getStringWidth(message);
    if (title.isNotEmpty())
        w += font.getStringWidth(title) + font.getStringWidth(":");
    return std::min(w, getWidth() - 36);
}

// The 16 is made of the title's left margin of 10 and a gap of 6 after the colon. Without a title
// the message starts at 16.
int MessageBarComponent::messageX() const
{
    const int titleWidth = title.isNotEmpty() ? font.getStringWidth(title) : 0;
    const int colonWidth = title.isNotEmpty() ? font.getStringWidth(":") : 0;
    return titleWidth + colonWidth + 16;
}

void MessageBarComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    if (link) {
        juce::Font underlined = font;
        underlined.setUnderline(true);
        link->setFont(underlined, false, juce::Justification::centred);
        link->setBounds(hyperLinkWidth() + 30, 0, underlined.getStringWidth(link->getButtonText()) + 3, h);
    }
    if (dontShowAgain) {
        const juce::Font &f = dontShowAgain->getFont();
        const int cw = static_cast<int>(static_cast<float>(font.getStringWidth(dontShowAgain->getButtonText())) +
                                        (f.getHeight() - 1.0f + 8.0f));
        // The box is laid out from the right, 12 pixels before the clear circle. In a bar 600 wide
        // and 26 high the circle starts at 600 - 19 = 581; a box 141 wide then gets x = 581 - 141
        // - 12 = 428.
        const int x = (w - (h / 2 - 6 + kClearDiameter)) + (clearHover ? 1 : 0) - cw - 12;
        dontShowAgain->setBounds(x, 0, cw, h);
        const int titleWidth = title.isNotEmpty() ? font.getStringWidth(title) : 0;
        const int colonWidth = title.isNotEmpty() ? font.getStringWidth(":") : 0;
        // The check box gives way before the title and message do. With a box of 141 and 264 of
        // text, the bar must be wider than 141 + 264 + 48 = 453 for the box to show.
        dontShowAgain->setVisible(w > cw + titleWidth + colonWidth + font.getStringWidth(message) + 12 + 36);
    }
}

void MessageBarComponent::paint(juce::Graphics &g)
{
    const int w = getWidth(), h = getHeight();
    g.setGradientFill(juce::ColourGradient(juce::Colour(255, 242, 182), 0.0f, 0.0f, juce::Colour(250, 231, 147), 0.0f,
                                           static_cast<float>(h), false));
    g.fillRect(0, 0, w, h);
    g.setColour(juce::Colours::black);
    if (title.isNotEmpty()) {
        juce::Font underlined = font;
        underlined.setUnderline(true);
        g.setFont(underlined);
        g.drawText(title, 10, 0, w - h, h, juce::Justification::centredLeft, true);
        g.setFont(font);
        g.drawText(":", 10 + underlined.getStringWidth(title), 0, 100, h, juce::Justification::centredLeft, false);
    }
    const int x = messageX();
    // The message ends 22 pixels before the right edge, so 23 is the least that leaves it a pixel
    // of width. messageDrawn in the header makes the same test and has to change with this one.
    if (w - x >= 23) {
        g.setFont(font);
        g.drawText(message, x, 0, w - x - 22, h, juce::Justification::centredLeft, true);
    }
    // The circle is centred in the bar's height: at 26, c is 7 and the circle spans 7 to 19, with
    // the same 7 pixels to its right. While pressed and hovered it shifts by one pixel right and
    // down, as a pushed button would.
    const int c = h / 2 - 6;
    const float cx = static_cast<float>(w - (c + kClearDiameter) + (clearHover ? 1 : 0));
    const float cy = static_cast<float>(c + (clearHover ? 1 : 0));
    g.setColour(juce::Colours::grey);
    g.fillEllipse(cx, cy, static_cast<float>(kClearDiameter), static_cast<float>(kClearDiameter));
    g.setColour(juce::Colours::white.withAlpha(0.8f));
    g.drawLine(cx + 3.0f, cy + 3.0f, cx + 9.0f, cy + 9.0f, 1.5f);
    g.drawLine(cx + 3.0f, cy + 9.0f, cx + 9.0f, cy + 3.0f, 1.5f);
    g.setColour(juce::Colour(182, 186, 192));
    g.drawHorizontalLine(h - 1, 0.0f, static_cast<float>(w));
}

// The clickable area is a square as wide as the bar is high, larger than the drawn circle. Both
// axes are tested because a drag can leave the bar on any side.
bool MessageBarComponent::inClearSquare(juce::Point<int> p) const
{
    return p.x >= getWidth() - getHeight() && p.x < getWidth() && p.y >= 0 && p.y < getHeight();
}

void MessageBarComponent::mouseDown(const juce::MouseEvent &e)
{
    if (e.x >= getWidth() - getHeight()) {
        // A press here only arms the button; mouseUp decides whether it counts.
        clearPressed = clearHover = true;
        repaint();
        return;
    }
    // Listeners may go while they are told (a click can close the window).
    const std::vector<MessageBarComponentListener *> told = listeners;
    // The loop runs over a copy, so listeners may be added or removed meanwhile, and it stops once
    // a listener has destroyed the bar. Those added last are told first.
    juce::Component::SafePointer<MessageBarComponent> alive(this);
    for (auto it = told.rbegin(); it != told.rend() && alive; ++it)
        (*it)->messageBarClicked(this);
}

void MessageBarComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (!clearPressed)
        return;
    const bool over = inClearSquare(e.getPosition());
    if (over != clearHover) {
        clearHover = over;
        repaint();
    }
}

void MessageBarComponent::mouseUp(const juce::MouseEvent &)
{
    if (!clearPressed)
        return;
    // The outcome is kept in a local and the flags are cleared before anyone is told, since a
    // listener may delete the bar. Dragging off the square before releasing cancels the click.
    const bool dismiss = clearHover;
    clearPressed = clearHover = false;
    repaint();
    if (!dismiss)
        return;
    const std::vector<MessageBarComponentListener *> told = listeners;
    juce::Component::SafePointer<MessageBarComponent> alive(this);
    for (auto it = told.rbegin(); it != told.rend() && alive; ++it)
        (*it)->messageBarClearButtonClicked(this);
}

// Tells the two buttons apart by address. A tick is stored as 1 or 0 under the current key, where
// the next setMessage with that key finds it; a click on the link is passed to the listeners.
void MessageBarComponent::buttonClicked(juce::Button *b)
{
    if (b == dontShowAgain.get()) {
        if (dontShowKey && dontShowKey->s_name[0])
            if (t_dictionary *prefs = simpleprefs_dictionary())
                dictionary_appendlong(prefs, dontShowKey, b->getToggleState() ? 1 : 0);
        return;
    }
    if (b == link.get()) {
        const std::vector<MessageBarComponentListener *> told = listeners;
        juce::Component::SafePointer<MessageBarComponent> alive(this);
        for (auto it = told.rbegin(); it != told.rend() && alive; ++it)
            (*it)->messageBarLinkButtonClicked(this, b);
    }
}
