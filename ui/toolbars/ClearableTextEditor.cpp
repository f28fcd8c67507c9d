/*
 * Draws a rounded field and lays a transparent text editor over its middle, leaving 18 units at
 * either side for the glass and the clear button when they are on. Presses on those margins reach
 * this component rather than the editor, which is how the clear button works. As a listener of the
 * editor it repaints when the text turns empty or stops being empty, since only then does the
 * button appear or vanish.
 */
#include "ui/toolbars/ClearableTextEditor.h"
#include "graphics/text/jfont_internal.h"

#include <algorithm>

#include "graphics/menu/lookandfeel.h"
#include "kiv/jpatcherapi.h"

ClearableTextEditor::ClearableTextEditor(bool focusOnClick)
    : editor(focusOnClick ? std::make_unique<UnfocusedTextEditor>() : std::make_unique<juce::TextEditor>()),
      highlight(KivLookAndFeel::themeColour("standardappletexthilite"))
{
    editor->setName({});
    editor->setPasswordCharacter(0);
    editor->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor->setColour(juce::TextEditor::highlightColourId, highlight);
    editor->addListener(this);
    editor->setPopupMenuEnabled(false);
    editor->setIndents(5, 3);
    editor->setFont(jfont_systemfont(14.0f, juce::Font::plain));
    addAndMakeVisible(*editor);
}

ClearableTextEditor::~ClearableTextEditor() { editor->removeListener(this); }

void ClearableTextEditor::setTextColour(juce::Colour c)
{
    editor->setColour(juce::TextEditor::backgroundColourId, c.withAlpha(0.0f));
    editor->setColour(juce::TextEditor::textColourId, c);
    editor->setColour(juce::TextEditor::highlightedTextColourId, c);
    editor->setColour(juce::CaretComponent::caretColourId, c);
    // The colour ids affect only text inserted later; text already in the editor is recoloured
    // here.
    editor->applyColourToAllText(c);
}

void ClearableTextEditor::setEmptyTextColour(juce::Colour c)
{
    emptyColour = c;
    editor->setTextToShowWhenEmpty(emptyText, emptyColour);
}

void ClearableTextEditor::setEmptyText(const juce::String &t)
{
    emptyText = t;
    editor->setTextToShowWhenEmpty(emptyText, emptyColour);
}

void ClearableTextEditor::setHighlightBackgroundColour(juce::Colour c)
{
    highlight = c;
    editor->setColour(juce::TextEditor::highlightColourId, c);
}

void ClearableTextEditor::setHasClearButton(bool on)
{
    clearButton = on;
    // Text changes are ignored while the button is off, so the remembered state is taken afresh
    // when it is switched on.
    text = on && editor->getTotalNumChars() > 0;
    repaint();
}

juce::Rectangle<int> ClearableTextEditor::clearButtonArea() const
{
    return {getWidth() - 18, getHeight() / 2 - 6, 12, 12};
}

void ClearableTextEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    const int glassWidth = magnifyingGlass ? std::min(w, 18) : 0;
    // A field 100 wide with both extras gives 100 - 18 - 18 = 64. One 10 wide gives 10 - 10 - 18 =
    // -18, which is raised to 0.
    int width = w - glassWidth - (clearButton ? 18 : 0);
    if (width < 0)
        width = 0;
    editor->setBounds(glassWidth, 0, width, h);
}

void ClearableTextEditor::paint(juce::Graphics &g)
{
    const int w = getWidth(), h = getHeight();
    // The shorter side decides the rounding: 100 x 24 gives min(40, 10) = 10.
    const float corner = static_cast<float>(std::min(std::lround(0.4 * w), std::lround(0.4 * h)));
    const juce::Rectangle<float> field(2.0f, 2.0f, static_cast<float>(w - 4), static_cast<float>(h - 4));
    g.setColour(background);
    g.fillRoundedRectangle(field, corner);
    if (editor->hasKeyboardFocus(false)) {
        g.setColour(highlight);
        g.drawRoundedRectangle(field, corner, 2.5f);
    }
    if (magnifyingGlass) {
        const int t = h / 2 - 6;
        g.setColour(glass);
        g.drawEllipse(7.0f, static_cast<float>(t + 1), 8.0f, 8.0f, 2.0f);
        g.drawLine(14.0f, static_cast<float>(t + 8), 18.0f, static_cast<float>(t + 12), 2.0f);
    }
    // Asks the editor itself rather than the remembered flag, so text set without a notification
    // counts too.
    if (clearButton && hasText()) {
        g.setColour(pressed ? glass.darker(0.4f) : glass);
        g.fillEllipse(clearButtonArea().toFloat());
        // The centre of the clear button's area: w - 18 plus half of 12.
        const float cx = static_cast<float>(w - 12), cy = static_cast<float>(h / 2);
        g.setColour(background);
        g.drawLine(cx - 3, cy - 3, cx + 3, cy + 3, 1.0f);
        g.drawLine(cx - 3, cy + 3, cx + 3, cy - 3, 1.0f);
    }
}

void ClearableTextEditor::mouseDown(const juce::MouseEvent &e)
{
    pressed = clearButtonArea().contains(e.getPosition());
    repaint();
}

void ClearableTextEditor::mouseUp(const juce::MouseEvent &e)
{
    // The press must both start and end on the button, so dragging off it cancels. Passing true
    // tells the editor's listeners that the text was emptied.
    if (pressed && clearButtonArea().contains(e.getPosition()))
        editor->setText({}, true);
    pressed = false;
    repaint();
}

void ClearableTextEditor::textEditorTextChanged(juce::TextEditor &)
{
    if (!clearButton)
        return;
    const bool now = editor->getTotalNumChars() > 0;
    if (now != text) {
        text = now;
        repaint();
    }
}
