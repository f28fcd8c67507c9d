// The find bar's row and the messages it sends its master.
#include "ui/view/FindComponent.h"

#include "kiv/message.h"
#include "kiv/symbol.h"

namespace {

// What the field holds at most: a search reads no more than this many
// bytes, so longer text is never kept.
constexpr int kMaxTextLength = 2047;
constexpr int kMinEditorWidth = 80;
constexpr int kMaxEditorWidth = 220;

}  // namespace

FindComponent::FindComponent()
{
    setName("FindComponent");
    editor.setMultiLine(false);
    editor.setReturnKeyStartsNewLine(false);
    editor.setEscapeAndReturnKeysConsumed(true);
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
    setFindEnablement(false);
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
    settingText = true;
    editor.setText(text.substring(0, kMaxTextLength), juce::dontSendNotification);
    settingText = false;
}

void FindComponent::setFindResult1Text(const juce::String &text)
{
    result1.setText(text, juce::dontSendNotification);
    resized();
}

void FindComponent::setFindResult2Text(const juce::String &text)
{
    result2.setText(text, juce::dontSendNotification);
    resized();
}

void FindComponent::setFindEnablement(bool enabled)
{
    for (juce::TextButton *b : {&previous, &next, &selectAll})
        b->setEnabled(enabled);
}

void FindComponent::setFindMaster(t_object *m) { master = m; }

void FindComponent::setSelectAllVisible(bool visible)
{
    if (selectAll.isVisible() == visible)
        return;
    selectAll.setVisible(visible);
    resized();
}

void FindComponent::focusText()
{
    if (editor.isShowing())
        editor.grabKeyboardFocus();
    editor.selectAll();
}

void FindComponent::activateFind(bool active)
{
    if (active)
        focusText();
}

// The buttons from the right edge; the field on the left takes what the
// labels leave, the first label its count, the second its text.
void FindComponent::resized()
{
    auto area = getLocalBounds().reduced(4, 3);
    auto place = [&area](juce::Component &c, int width, int gap) {
        c.setBounds(area.removeFromRight(width));
        area.removeFromRight(gap);
    };
    place(done, 48, 4);
    if (selectAll.isVisible())
        place(selectAll, 70, 4);
    place(next, 46, 2);
    place(previous, 64, 6);
    const auto textWidth = [](juce::Label &l) {
        return l.getText().isEmpty() ? 0 : l.getFont().getStringWidth(l.getText()) + 8;
    };
    const int first = juce::jmax(64, textWidth(result1));
    const int room = area.getWidth() - first - kMinEditorWidth;
    const int second = juce::jlimit(0, juce::jmax(0, room), textWidth(result2));
    const int editorWidth = juce::jlimit(kMinEditorWidth, kMaxEditorWidth, area.getWidth() - first - second);
    editor.setBounds(area.removeFromLeft(editorWidth));
    result1.setBounds(area.removeFromLeft(first));
    result2.setBounds(area.removeFromLeft(second));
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
    if (master && zgetfn(master, gensym(message)))
        object_method(master, gensym(message));
}

void FindComponent::tellLabelClicked(const char *message, juce::Label &label)
{
    if (!master || !zgetfn(master, gensym(message)))
        return;
    const juce::Rectangle<int> screen = label.getScreenBounds();
    object_method(master, gensym(message), reinterpret_cast<void *>(static_cast<t_atom_long>(screen.getX())),
                  reinterpret_cast<void *>(static_cast<t_atom_long>(screen.getBottom())));
}
