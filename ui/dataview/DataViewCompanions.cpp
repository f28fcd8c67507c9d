/*
 * Provides the helpers around a data view: a caption above a column header, a round button that
 * opens a bubble with a cell's clue, and a layer that turns clicks into a message. The header
 * tracker maps the mouse to a column id, asks the client for text and places a caption window over
 * that column. The button appears when its timer fires and shows its bubble while the mouse is on
 * it. Both get their data through owner, which must be alive whenever they handle the mouse.
 */
#include "ui/dataview/DataViewCompanions.h"
#include "graphics/text/jfont_internal.h"

#include "graphics/menu/lookandfeel.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "shell/shell.h"
#include "ui/dataview/DataViewComponent.h"
#include "ui/dataview/dataviewclue.h"
#include "ui/widgets/MyBubbleMessageComponent.h"

namespace {

constexpr int kCaptionHeight = 26;
constexpr int kCaptionMargin = 7;

juce::Font system_font(float height, int style)
{
    return jfont_systemfont(height, style);
}

}  // namespace

// ---- Header captions --------------------------------------------------------------------------------------

juce::Font TableHeaderCaptionComponent::captionFont() { return system_font(12.0f, juce::Font::bold); }

void TableHeaderCaptionComponent::paint(juce::Graphics &g)
{
    g.fillAll(KivLookAndFeel::themeColour("toolbar_background_active"));
    g.setColour(KivLookAndFeel::themeColour("toolbar_enabled_off"));
    g.setFont(captionFont());
    // The caption is the whole text: it is never cut with an ellipsis.
    g.drawText(text, kCaptionMargin, 0, getWidth() - kCaptionMargin, getHeight(), juce::Justification::centredLeft,
               false);
}

TableHeaderCaptionTracker::TableHeaderCaptionTracker(DataViewComponent *o) : owner(o) {}

TableHeaderCaptionTracker::~TableHeaderCaptionTracker() { removeCaption(); }

// 0 stands for no column, both without a list and outside the columns. The event is converted
// first because it may be relative to another component than the header.
int TableHeaderCaptionTracker::columnAt(const juce::MouseEvent &event) const
{
    HierarchicalTableListBox *list = owner->getList();
    if (!list)
        return 0;
    juce::TableHeaderComponent &header = list->getHeader();
    return header.getColumnIdAtX(event.getEventRelativeTo(&header).x);
}

void TableHeaderCaptionTracker::removeCaption()
{
    if (caption && caption->isOnDesktop())
        caption->removeFromDesktop();
    caption.reset();
}

void TableHeaderCaptionTracker::mouseEnter(const juce::MouseEvent &event)
{
    columnid = columnAt(event);
    showCaption();
}

// Moves inside one column do nothing, so the client is not asked again until the mouse enters
// another column.
void TableHeaderCaptionTracker::mouseMove(const juce::MouseEvent &event)
{
    const int id = columnAt(event);
    if (id == columnid)
        return;
    if (columnid)
        removeCaption();
    columnid = id;
    showCaption();
}

void TableHeaderCaptionTracker::mouseExit(const juce::MouseEvent &)
{
    if (!columnid)
        return;
    columnid = 0;
    removeCaption();
}

// The caption is a desktop window of its own, so it would stay on screen after the watched
// component is gone.
void TableHeaderCaptionTracker::componentBeingDeleted(juce::Component &) { removeCaption(); }

// Any missing piece ends this without a new caption, and one already up is replaced only once the
// new text and position are known.
void TableHeaderCaptionTracker::showCaption()
{
    t_jdataview *dv = owner->getDataView();
    if (!columnid || !dv || !dv->showcolumnheadercaptions || !dv->client || !dv->columnheadercluemsg)
        return;
    t_jcolumn *col = owner->cellColumn(columnid);
    if (!col)
        return;
    char *text = nullptr, *second = nullptr, ismessage = 0;
    object_method(dv->client, dv->columnheadercluemsg, col, nullptr, &text, &second, &ismessage);
    if (!text)
        return;
    const char *shown = text;
    // A pair naming a stored clue shows that clue's headline.
    if (second && ismessage) {
        const char *headline = nullptr;
        if (!dataview_clue_getmessage(text, second, &headline, nullptr) || !headline)
            return;
        shown = headline;
    }
    const juce::String caption_text = juce::String::fromUTF8(shown);
    HierarchicalTableListBox *list = owner->getList();
    // A caption that repeats the column's name would add nothing to the header, so it is not
    // shown.
    if (caption_text.isEmpty() || !list || list->getHeader().getColumnName(columnid) == caption_text)
        return;
    juce::Rectangle<int> where;
    if (!determineCaptionPosition(where, caption_text))
        return;
    removeCaption();
    caption = std::make_unique<TableHeaderCaptionComponent>(caption_text);
    caption->setBounds(where);
    caption->setVisible(true);
    // Ignoring clicks and keys keeps the caption from taking input meant for the windows under it.
    caption->addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks |
                          juce::ComponentPeer::windowIgnoresKeyPresses);
}

bool TableHeaderCaptionTracker::determineCaptionPosition(juce::Rectangle<int> &out, const juce::String &text) const
{
    HierarchicalTableListBox *list = owner->getList();
    if (!list)
        return false;
    juce::TableHeaderComponent &header = list->getHeader();
    // Counts visible columns only, so a hidden column gives a negative index and no caption.
    const int index = header.getIndexOfColumnId(columnid, true);
    if (index < 0)
        return false;
    const juce::Rectangle<int> cell = header.getColumnPosition(index) + header.getScreenPosition();
    const int textwidth = TableHeaderCaptionComponent::captionFont().getStringWidth(text);
    // Centres the text over the column, with the caption resting on the header's top edge. A
    // column at x 100, y 200 and 80 wide with a text of 40 gives x 113, y 174, width 54 and height
    // 26, so the text runs from 120 to 160.
    out = {cell.getX() + cell.getWidth() / 2 - textwidth / 2 - kCaptionMargin, cell.getY() - kCaptionHeight,
           textwidth + 2 * kCaptionMargin, kCaptionHeight};
    return true;
}

// ---- Info button ------------------------------------------------------------------------------------------

InfoButtonComponent::InfoButtonComponent(DataViewComponent *o, juce::Rectangle<int> screenbounds, juce::Colour fill,
                                         juce::Colour symbol)
    : owner(o), symbolcolour(symbol), fillcolour(fill)
{
    setOpaque(false);
    setBounds(screenbounds);
}

InfoButtonComponent::~InfoButtonComponent()
{
    stopTimer();
    bubble.reset();
}

// Works as a one-shot delay: the first tick stops the timer and puts the button on the desktop.
void InfoButtonComponent::timerCallback()
{
    stopTimer();
    addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
    setVisible(true);
}

void InfoButtonComponent::paint(juce::Graphics &g)
{
    g.setColour(isMouseOver() ? fillcolour.darker(0.3f) : fillcolour);
    g.fillEllipse(getLocalBounds().toFloat());
    t_symbol *face = preferences_getsystemfontname_style(1, 1);
    g.setColour(symbolcolour);
    g.setFont(juce::Font(juce::String::fromUTF8(face ? face->s_name : ""), 11.5f, juce::Font::plain));
    g.drawText("i", 0, 1, getWidth(), getHeight() - 1, juce::Justification::centred, false);
}

void InfoButtonComponent::mouseEnter(const juce::MouseEvent &)
{
    showBubble();
    repaint();
}

void InfoButtonComponent::mouseExit(const juce::MouseEvent &)
{
    bubble.reset();
    repaint();
    // Off the button and not back on a cell: the button goes too (not from
    // within its own mouse handler).
    juce::MessageManager::callAsync([view = juce::Component::SafePointer<DataViewComponent>(owner),
                                     self = juce::Component::SafePointer<InfoButtonComponent>(this)] {
        // By the time this runs, the view or the button may be gone, or the view may hold another
        // button, so each is checked before removal.
        if (view && self && view->getInfoButton() == self.getComponent() && view->hoveredrow < 0 &&
            !self->getScreenBounds().contains(juce::Desktop::getMousePosition()))
            view->removeInfoButton();
    });
}

// A cell without a clue opens no bubble; otherwise assigning the new bubble deletes one still
// open.
void InfoButtonComponent::showBubble()
{
    juce::String text;
    if (!owner->getCellClue(section, row, columnid, text))
        return;
    bubble = std::make_unique<MyBubbleMessageComponent>();
    bubble->addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks |
                         juce::ComponentPeer::windowIgnoresKeyPresses);
    bubble->setAlwaysOnTop(true);
    bubble->setFadeTimes(0, 0);
    bubble->setShowArrow(true);
    bubble->centreOverRectangle = true;
    const juce::Colour background = KivLookAndFeel::themeColour("assistance_background");
    bubble->setColours(background, background, background.darker(0.15f).withAlpha(1.0f));
    bubble->textColour = KivLookAndFeel::themeColour("assistance_text");
    bubble->setRound(4);
    const juce::Rectangle<int> screen = getScreenBounds();
    // Points at the middle of the button's bottom edge: a button 20 wide at x 300 gives x 310.
    bubble->showAt(screen.getX() + screen.getWidth() / 2, screen.getBottom(), screen, text);
}

// ---- Click screen -----------------------------------------------------------------------------------------

DataViewClickScreenComponent::DataViewClickScreenComponent(DataViewComponent *o, t_object *t) : owner(o), target(t)
{
    // The layer takes the clicks itself and lets none through to child components.
    setInterceptsMouseClicks(true, false);
}

void DataViewClickScreenComponent::mouseDown(const juce::MouseEvent &)
{
    // Without a target the click is still taken, just not reported.
    if (target)
        object_method(target, gensym("clickinscreen"));
}
