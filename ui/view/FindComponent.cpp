// The find bar's row and the messages it sends its master.
#include "ui/view/FindComponent.h"

#include "kiv/message.h"
#include "kiv/symbol.h"

namespace {

// What the field holds at most: a search reads no more than this many
// bytes, so longer text is never kept.
constexpr int kMaxTextLength = 2047;

}  // namespace

FindComponent::FindComponent()
{
    setName("FindComponent");
    editor.setMultiLine(false);
    editor.setReturnKeyStartsNewLine(false);
    editor.setEscapeAndReturnKeysConsumed(true);
    // This limits what is typed or pasted; text set by code bypasses it and is cut in setFindText.
    editor.setInputRestrictions(kMaxTextLength);
    editor.setTextToShowWhenEmpty("Find", juce::Colours::grey);
    editor.addListener(this);
    addAndMakeVisible(editor);
    for (juce::Label *l : {&result1, &result2}) {
        l->setFont(juce::Font(12.0f));
        l->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*l);
    }
    next.setButtonText("Next");
    previous.setButtonText("Previous");
    selectAll.setButtonText("Select All");
    done.setButtonText("Done");
    for (juce::TextButton *b : {&previous, &next, &selectAll, &done}) {
        b->addListener(this);
        addAndMakeVisible(*b);
    }
    // The stepping buttons and Select All stay disabled until setFindEnablement(true); Done is not
    // among them and can be clicked from the start.
    setFindEnablement(false);
    // Setting the size runs resized, so it comes last, when the children are added and selectAll
    // is already visible and gets its place.
    setSize(600, kHeight);
}

FindComponent::~FindComponent()
{
    editor.removeListener(this);
    for (juce::TextButton *b : {&previous, &next, &selectAll, &done})
        b->removeListener(this);
}

juce::String FindComponent::getFindText() const { return editor.getText(); }

void FindComponent::setFindText(const juce::String &text)
{
    // The flag drops a change callback that arrives during setText; one arriving after it is
    // cleared would be told to the master as typing.
    settingText = true;
    editor.setText(text.substring(0, kMaxTextLength), juce::dontSendNotification);
    settingText = false;
}

void FindComponent::setFindResult1Text(const juce::String &text) { result1.setText(text, juce::dontSendNotification); }
void FindComponent::setFindResult2Text(const juce::String &text) { result2.setText(text, juce::dontSendNotification); }

void FindComponent::setFindEnablement(bool enabled)
{
    for (juce::TextButton *b : {&previous, &next, &selectAll})
        b->setEnabled(enabled);
}

// The master is not owned: it must be replaced or set to null here before it is freed, because
// tell reads through the pointer.
void FindComponent::setFindMaster(t_object *m) { master = m; }

void FindComponent::setSelectAllVisible(bool visible)
{
    if (selectAll.isVisible() == visible)
        return;
    // Changing a child's visibility does not lay out the bar again, so resized is called to give
    // away or take back the button's 76 pixels and its gap of 4.
    selectAll.setVisible(visible);
    resized();
}

void FindComponent::focusText()
{
    // Focus can only be grabbed while the field is on screen; the text is selected either way.
    if (editor.isShowing())
        editor.grabKeyboardFocus();
    editor.selectAll();
}

void FindComponent::activateFind(bool active)
{
    if (active)
        focusText();
}

// Field, labels, then the buttons from the right edge.
void FindComponent::resized()
{
    auto area = getLocalBounds().reduced(4, 3);
    done.setBounds(area.removeFromRight(56));
    area.removeFromRight(4);
    if (selectAll.isVisible()) {
        selectAll.setBounds(area.removeFromRight(76));
        area.removeFromRight(4);
    }
    next.setBounds(area.removeFromRight(56));
    area.removeFromRight(2);
    previous.setBounds(area.removeFromRight(70));
    area.removeFromRight(6);
    // The field takes half of what the buttons leave, held between 80 and 220. At the initial
    // width of 600 with Select All shown, 318 pixels are left: the field gets 159, and after the
    // gap of 6 the labels share 153 as 51 and 102.
    editor.setBounds(area.removeFromLeft(juce::jmin(220, juce::jmax(80, area.getWidth() / 2))));
    area.removeFromLeft(6);
    result1.setBounds(area.removeFromLeft(area.getWidth() / 3));
    result2.setBounds(area);
}

void FindComponent::paint(juce::Graphics &g)
{
    g.fillAll(juce::Colour(0xffe8e8e8));
    g.setColour(juce::Colour(0xffb0b0b0));
    g.drawHorizontalLine(0, 0.0f, float(getWidth()));
}

// The labels take no clicks of their own: a click on one reaches the bar.
void FindComponent::mouseUp(const juce::MouseEvent &e)
{
    // A release that ends a drag is not a click and tells nothing.
    if (!e.mouseWasClicked())
        return;
    const juce::Point<int> at = e.getPosition();
    if (result1.getBounds().contains(at))
        tellLabelClicked("findresults1clicked", result1);
    else if (result2.getBounds().contains(at))
        tellLabelClicked("findresults2clicked", result2);
}

void FindComponent::textEditorTextChanged(juce::TextEditor &)
{
    if (!settingText)
        tell("findtextchanged");
}

void FindComponent::textEditorReturnKeyPressed(juce::TextEditor &) { tell("findreturnkeypressed"); }

void FindComponent::buttonClicked(juce::Button *button)
{
    if (button == &next)
        tell("findnextclicked");
    else if (button == &previous)
        tell("findprevclicked");
    else if (button == &selectAll)
        tell("findselectallclicked");
    else if (button == &done)
        tell("finddoneclicked");
}

void FindComponent::tell(const char *message)
{
    // A message the master has no method for is dropped silently, so a master implements just
    // those it needs.
    if (master && zgetfn(master, gensym(message)))
        object_method(master, gensym(message));
}

void FindComponent::tellLabelClicked(const char *message, juce::Label &label)
{
    if (!master || !zgetfn(master, gensym(message)))
        return;
    const juce::Rectangle<int> screen = label.getScreenBounds();
    // The coordinates travel as integers widened to pointer size, so the master's method must take
    // two t_atom_long values, not pointers.
    object_method(master, gensym(message), reinterpret_cast<void *>(static_cast<t_atom_long>(screen.getX())),
                  reinterpret_cast<void *>(static_cast<t_atom_long>(screen.getBottom())));
}
