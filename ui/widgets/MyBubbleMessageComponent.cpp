/*
 * Measures a message and paints it as one line or as a balanced layout, with singleLineWidth
 * deciding in both places. updateTextLayout must run before any placement, because setPosition
 * asks getContentSize for the result; each showAt keeps that order and then lights the indicator.
 */
#include "ui/widgets/MyBubbleMessageComponent.h"

#include <cmath>

#include "kernel/services/interfaces.h"
#include "kiv/symbol.h"

namespace {

// A null or empty system font name falls back to the default sans serif. withPointHeight replaces
// the 12 given to the constructor.
juce::Font messageFont()
{
    t_symbol *name = interface_preferences_getsystemfontname();
    const juce::String family = name && name->s_name[0] ? juce::String::fromUTF8(name->s_name)
                                                        : juce::Font::getDefaultSansSerifFontName();
    return juce::Font(family, 12.0f, juce::Font::bold).withPointHeight(13.0f);
}

// The text's start: after the indicator when there is one.
constexpr int kTextStart = 8;
constexpr int kTextStartAfterIndicator = 19;

}  // namespace

MyBubbleMessageComponent::MyBubbleMessageComponent() : textColour(messageColour()), font(messageFont()) {}

MyBubbleMessageComponent::~MyBubbleMessageComponent() = default;

void MyBubbleMessageComponent::updateTextLayout(const juce::String &message)
{
    text = message.replaceCharacter('\n', ' ');
    singleLineWidth = font.getStringWidth(text);
    // A line of 250 stays single and 251 goes on to the layout. On this return textLayout keeps
    // its old contents, which are not read while the line is short.
    if (singleLineWidth < wideFrom)
        return;
    juce::AttributedString wide;
    wide.append(message, font, textColour);
    wide.setJustification(juce::Justification::centredLeft);
    textLayout.createLayoutWithBalancedLineLengths(wide, static_cast<float>(wideWidth));
}

// The bubble is repainted because the indicator is drawn as part of paintContent.
void MyBubbleMessageComponent::flash()
{
    if (!activityIndicator)
        return;
    activityIndicator->active = 1;
    repaint();
    activityIndicator->startTimer(ActivityIndicator::flashMs);
}

void MyBubbleMessageComponent::showAt(int x, int y, juce::Rectangle<int> r, const juce::String &message)
{
    updateTextLayout(message);
    setPosition(x, y, r);
    fadeIn();
    flash();
}

void MyBubbleMessageComponent::showAt(juce::Rectangle<int> r, const juce::String &message)
{
    updateTextLayout(message);
    setPosition(r);
    fadeIn();
    flash();
}

void MyBubbleMessageComponent::showAt(juce::Component *c, const juce::String &message)
{
    updateTextLayout(message);
    toFront(false);
    repaint();
    // Done before showContentAt, which returns false for a target already followed, where the new
    // message must still appear.
    flash();
    if (showContentAt(c))
        flash();
}

void MyBubbleMessageComponent::getContentSize(int &width, int &height)
{
    if (singleLineWidth < wideFrom) {
        width = singleLineWidth;
        height = static_cast<int>(std::ceil(font.getHeight()));
    } else {
        width = static_cast<int>(std::ceil(textLayout.getWidth()));
        height = static_cast<int>(std::ceil(textLayout.getHeight()));
    }
    width += activityIndicator ? kTextStartAfterIndicator : kTextStart;
}

void MyBubbleMessageComponent::paintContent(juce::Graphics &g, int width, int height)
{
    int x0 = kTextStart;
    if (activityIndicator) {
        activityIndicator->paint(g, width, height);
        x0 = kTextStartAfterIndicator;
    }
    // Must be the same test as in getContentSize, or the text is drawn in a form the bubble was
    // not sized for.
    if (singleLineWidth < wideFrom) {
        g.setFont(font);
        g.setColour(textColour);
        g.drawText(text, x0, 0, width - x0, height, juce::Justification::centredLeft, true);
    } else {
        textLayout.draw(g, juce::Rectangle<int>(x0, 0, width - x0, height).toFloat());
    }
    paintExtraContent(g);
}

void MyBubbleMessageComponent::paintExtraContent(juce::Graphics &) {}
