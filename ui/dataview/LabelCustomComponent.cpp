// The text cell: a label edited in place, numbers dragged up and down,
// units and choices picked from a menu, and a button that chooses a file,
// clears the text, opens a larger editor or starts a scan.
#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/draw/jgraphics_internal.h"
#include "graphics/text/jfont_internal.h"
#include "graphics/menu/jpopupmenu_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/jcolor.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "ui/dataview/DataTableComponent.h"
#include "ui/dataview/DataViewComponent.h"
#include "ui/dataview/ModalEditorWindow.h"
#include "ui/dataview/jdataview_syms.h"

namespace {

// Builds a table cell from a label and an optional button, with one word of option bits choosing
// the behaviour. setState reads the client's value into the label; typing, dragging, a menu choice
// and the button write back through the owner, addressed by section, row and column id. Typed text
// and text set by the button both arrive at labelTextChanged, which puts the write between a begin
// and an end change notice, while a drag sends its begin on the press and its end on release.
// Client calls can delete the cell, so safe pointers and local copies carry the work past them.
juce::String tr(const char *text) { return DataTableComponent::translated(text); }

}  // namespace

// ---- Look and feel -----------------------------------------------------------------------------------------

void BoxyLabelLookAndFeel::drawLabel(juce::Graphics &g, juce::Label &label)
{
    // A BoxyLabel hands over its cached colours; another kind of label has its three colours
    // looked up on each paint.
    auto *boxy = dynamic_cast<BoxyLabel *>(&label);
    const BoxyLabel::PaintColours found =
        boxy ? boxy->paintColours()
             : BoxyLabel::PaintColours{label.findColour(juce::Label::backgroundColourId),
                                       label.findColour(juce::Label::textColourId),
                                       label.findColour(juce::Label::outlineColourId)};
    g.fillAll(found.background);
    if (!label.isBeingEdited()) {
        const juce::Font font(getLabelFont(label));
        // Full alpha also when disabled: the cell dims nothing itself.
        g.setColour(found.text);
        g.setFont(font);
        const juce::Rectangle<int> area = label.getBorderSize().subtractedFrom(label.getLocalBounds());
        // The line count is how many font heights fit, but at least one: a 40 pixel area with a 15
        // pixel font allows 2 lines, and a 10 pixel area gives 0, raised to 1 so that text still
        // shows.
        g.drawFittedText(label.getText(), area, label.getJustificationType(),
                         std::max(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight())),
                         label.getMinimumHorizontalScale());
    }
    // The outline's colour is set as the label is not being edited or is
    // enabled; a disabled label's editor keeps the colour it had. A
    // transparent outline, the cells' own, changes no pixel: it is not
    // drawn (its rectangle took as long as the text on every paint).
    if (!label.isBeingEdited() || label.isEnabled()) {
        if (found.outline.isTransparent())
            return;
        g.setColour(found.outline);
    }
    g.drawRect(label.getLocalBounds());
}

namespace {

// One instance serves the labels. The toolkit deletes it at shutdown, and its destructor clears
// the pointer so that shared() cannot hand out a deleted object.
class SharedBoxyLook : public BoxyLabelLookAndFeel, private juce::DeletedAtShutdown {
public:
    static SharedBoxyLook *instance;
    ~SharedBoxyLook() override { instance = nullptr; }
};
SharedBoxyLook *SharedBoxyLook::instance = nullptr;  // main thread only

}  // namespace

BoxyLabelLookAndFeel &BoxyLabelLookAndFeel::shared()
{
    if (!SharedBoxyLook::instance)
        SharedBoxyLook::instance = new SharedBoxyLook;
    return *SharedBoxyLook::instance;
}

juce::Font BoxyTextButton::BoxyTextButtonLookAndFeel::getTextButtonFont(juce::TextButton &, int height)
{
    // The font takes 60% of the button's height up to 15: a height of 20 gives 12, and a height of
    // 30 would give 18 but is held at 15.
    return jfont_systemfont(std::min(0.6f * static_cast<float>(height), 15.0f), juce::Font::bold);
}

BoxyTextButton::BoxyTextButton(const juce::String &caption) : juce::TextButton(caption)
{
    setLookAndFeel(&lookandfeel);
}

// A component keeps only a pointer to its look and feel, so it is detached before the base
// destructor runs.
BoxyTextButton::~BoxyTextButton() { setLookAndFeel(nullptr); }

// ---- The label -----------------------------------------------------------------------------------------------

juce::String BoxyLabel::DisallowedCharactersInputFilter::strip(const juce::String &text, const juce::String &refused)
{
    // Each character of the refused set is removed wherever it occurs: "a/b:c" with "/:" refused
    // becomes "abc".
    return refused.isEmpty() ? text : text.removeCharacters(refused);
}

juce::String BoxyLabel::DisallowedCharactersInputFilter::filterNewText(juce::TextEditor &, const juce::String &text)
{
    // The editor passes newly inserted text through here, so a pasted run loses its refused
    // characters just as typed ones do.
    return strip(text, disallowed);
}

// The listener is only stored, not registered with the toolkit's label; textWasEdited is what
// calls it.
BoxyLabel::BoxyLabel(DataTableComponent *c, juce::Label::Listener *l) : juce::Label({}, {}), cell(c), textlistener(l)
{
    setLookAndFeel(&BoxyLabelLookAndFeel::shared());
}

BoxyLabel::~BoxyLabel()
{
    stopTimer();
    // A cell deleted mid-drag (its row refreshed by the client) still ends
    // the change it began and gives the pointer back its cursor.
    if (dragging) {
        dragging = false;
        juce::Desktop::getInstance().getMainMouseSource().showMouseCursor(savedcursor);
        cell->getOwner()->notifyEndChange(cell->getSection(), cell->getRow(), cell->getColumnId());
    }
    setLookAndFeel(nullptr);
}

// Walks the characters from x0, adding up their widths until one spans x. With "12.5" starting at
// 5, digits 8 wide and the point 4 wide, a press at 15 falls on the "2" and steps by 1, one at 27
// falls on the "5" and steps by 0.1, and one at 40 is past the text and steps by 0.01. Text
// without a point steps by 0.01 wherever it is pressed.
double BoxyLabel::determineIncrement(const juce::String &text, const juce::Font &font, int x0, int x)
{
    const int point = text.lastIndexOfChar('.');
    if (point < 0)
        return 0.01;
    if (x < x0)
        return 1;
    double left = x0;
    for (int j = 0; j < text.length(); ++j) {
        const double right = left + static_cast<double>(font.getStringWidthFloat(text.substring(j, j + 1)));
        if (x >= left && x < right) {
            if (j < point)
                return 1;
            if (j == point)
                return 0.1;
            return 1.0 / (10.0 * (j - point));
        }
        left = right;
    }
    return 0.01;
}

double BoxyLabel::determineIncrement(int x) const
{
    // The characters are measured from where the label draws its text, its
    // left inset: counting the right inset too put every character's span
    // that much right of its glyph, so a press on the right digit stepped by
    // the digit before it.
    return determineIncrement(getText(), getFont(), getBorderSize().getLeft(), x);
}

void BoxyLabel::showEditor()
{
    DataViewComponent *owner = cell->getOwner();
    // Whether the cell may be edited is asked at each attempt, so a change in the client's answer
    // takes effect without rebuilding the cell.
    if (!isEnabled() || !owner->isSectionCellEditable(cell->getSection(), cell->getRow(), cell->getColumnId()))
        return;
    // The owner learns which cell is being edited before the base class opens the editor;
    // editorAboutToBeHidden resets these three fields.
    owner->editedsection = cell->getSection();
    owner->editedrow = cell->getRow();
    owner->editedcolumn = cell->getColumnId();
    juce::Label::showEditor();
}

void BoxyLabel::hideEditor(bool discard) { juce::Label::hideEditor(discard); }

// Every way the editor closes (Return, Escape, focus lost, a click
// elsewhere) comes here first.
void BoxyLabel::editorAboutToBeHidden(juce::TextEditor *)
{
    DataViewComponent *owner = cell->getOwner();
    owner->editedsection = nullptr;
    owner->editedrow = -1;
    owner->editedcolumn = -1;
}

juce::TextEditor *BoxyLabel::createEditorComponent()
{
    juce::TextEditor *ed = juce::Label::createEditorComponent();
    DataViewComponent *owner = cell->getOwner();
    ed->setFont(getFont());
    // A theme colour that is missing takes the colour set before it.
    juce::Colour c = owner->getSectionItemBackgroundColour(cell->getSection(), cell->getRow() + 1, false);
    ed->setColour(juce::TextEditor::backgroundColourId, c);
    jcolor_getjucecolor(gensym("toolbar_searchbar_text"), c);
    ed->setColour(juce::TextEditor::textColourId, c);
    ed->setColour(juce::TextEditor::highlightedTextColourId, c);
    ed->setColour(juce::CaretComponent::caretColourId, c);
    jcolor_getjucecolor(gensym("toolbar_searchbar_hilite"), c);
    ed->setColour(juce::TextEditor::highlightColourId, c);
    ed->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    ed->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    // Setting the colour id governs text inserted later, so text already in the editor is
    // recoloured separately.
    ed->applyColourToAllText(ed->findColour(juce::TextEditor::textColourId));
    // With this option the client supplies the characters to refuse. The editor takes ownership of
    // the filter (the true argument) and deletes it.
    if (cell->getOptions() & 0x2000) {
        const juce::String refused =
            owner->getSectionCellFilterVal(cell->getSection(), cell->getRow(), cell->getColumnId());
        if (refused.isNotEmpty())
            ed->setInputFilter(new DisallowedCharactersInputFilter(refused), true);
    }
    return ed;
}

// The toolkit's label calls this when an edit has changed the text, and setTextAsEdit calls it
// directly; both lead to the cell's labelTextChanged.
void BoxyLabel::textWasEdited() { textlistener->labelTextChanged(this); }

void BoxyLabel::paint(juce::Graphics &g)
{
    // A custom painted column is drawn by the cell itself, so the label must not put its text on
    // top.
    if (!cell->shouldNotPaint())
        juce::Label::paint(g);
}

// Colours are looked up once and kept until colourChanged or lookAndFeelChanged clears the flag.
// Both overrides must go on clearing it, or labels would paint with stale colours.
const BoxyLabel::PaintColours &BoxyLabel::paintColours()
{
    if (!coloursknown) {
        colours = {findColour(backgroundColourId), findColour(textColourId), findColour(outlineColourId)};
        coloursknown = true;
    }
    return colours;
}

void BoxyLabel::setTextColour(juce::Colour colour)
{
    // The cell calls this from its own paint, and setting a colour makes the label repaint, so an
    // unchanged colour is left alone.
    if (paintColours().text != colour)
        setColour(textColourId, colour);
}

void BoxyLabel::colourChanged()
{
    coloursknown = false;
    juce::Label::colourChanged();
}

void BoxyLabel::lookAndFeelChanged()
{
    coloursknown = false;
    juce::Label::lookAndFeelChanged();
}

void BoxyLabel::mouseDown(const juce::MouseEvent &event)
{
    const DataTableComponent::Hold hold(cell);
    // notifyClicked and the contextual click can lead to this label's deletion, so the pointer is
    // tested after them before a member is touched.
    juce::Component::SafePointer<BoxyLabel> self(this);
    cell->notifyClicked();
    if (!self)
        return;
    DataViewComponent *owner = cell->getOwner();
    // Both the drag and the contextual click need an enabled, editable cell. The popup button does
    // not start a drag.
    if (isEnabled() && owner->isSectionCellEditable(cell->getSection(), cell->getRow(), cell->getColumnId())) {
        if (draggable && !event.mods.isPopupMenu())
            beginDrag(event);
        if (event.mods.isPopupMenu())
            cell->notifyContextualClicked();
        if (!self)
            return;
    }
    // A button still held after 200 ms counts as a long press, which timerCallback passes to the
    // cell.
    startTimer(200);
    released = false;
}

void BoxyLabel::timerCallback()
{
    // The timer fires once. It stops before notifyDrag, which may run a menu for as long as the
    // user likes, with ticks otherwise still arriving.
    stopTimer();
    // A long press is dropped when the editor has opened meanwhile, when mouseUp has arrived, or
    // when no button is down any more.
    if (!isBeingEdited() && !released && juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        cell->notifyDrag();
}

void BoxyLabel::mouseDoubleClick(const juce::MouseEvent &event)
{
    if (isEditableOnDoubleClick() && !event.mods.isPopupMenu())
        showEditor();
}

void BoxyLabel::beginDrag(const juce::MouseEvent &event)
{
    // Opens a change that endDrag, or the destructor if the cell goes first, must close with
    // notifyEndChange. The press position is kept because the pointer may be moved during the drag
    // and is put back at the end.
    DataViewComponent *owner = cell->getOwner();
    dragging = true;
    lastscreeny = event.getScreenY();
    pressscreen = event.getScreenPosition();
    owner->notifyBeginChange(cell->getSection(), cell->getRow(), cell->getColumnId());
    if (fractional) {
        // The digit under the press fixes the step for the whole drag; sideways movement later
        // does not change it.
        step = determineIncrement(event.x);
        fractionalvalue = owner->getSectionCellDoubleValue(cell->getSection(), cell->getRow(), cell->getColumnId());
    } else {
        wholevalue = owner->getSectionCellIntegerValue(cell->getSection(), cell->getRow(), cell->getColumnId());
    }
    // The cursor is saved before it is hidden, since endDrag and the destructor both restore it
    // from here.
    savedcursor = getMouseCursor();
    setMouseCursor(juce::MouseCursor::NoCursor);
    juce::Desktop::getInstance().getMainMouseSource().showMouseCursor(juce::MouseCursor::NoCursor);
}

void BoxyLabel::mouseDrag(const juce::MouseEvent &event)
{
    if (dragging)
        dragStep(event.getScreenY());
}

void BoxyLabel::dragStep(int screeny)
{
    // Screen y grows downwards, so moving up gives a positive difference: from 300 to 296 is 4,
    // which adds 4 to a whole number or 0.4 to a fractional one whose step is 0.1.
    const int d = lastscreeny - screeny;
    lastscreeny = screeny;
    if (d != 0) {
        juce::Component::SafePointer<BoxyLabel> self(this);
        DataTableComponent *c = cell;
        if (fractional) {
            fractionalvalue += d * step;
            c->changeValue(juce::String(fractionalvalue));
        } else {
            wholevalue += d;
            c->changeValue(juce::String(static_cast<juce::int64>(wholevalue)));
        }
        // The client may have refreshed the row and deleted this cell.
        if (!self)
            return;
        DataViewComponent *owner = c->getOwner();
        // Read back, so the client's clipping applies to the next step.
        if (fractional)
            fractionalvalue = owner->getSectionCellDoubleValue(c->getSection(), c->getRow(), c->getColumnId());
        else
            wholevalue = owner->getSectionCellIntegerValue(c->getSection(), c->getRow(), c->getColumnId());
    }
    // Keep the pointer on the display the drag began on.
    const juce::Displays::Display *display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(pressscreen);
    if (!display)
        return;
    const juce::Rectangle<int> area = display->userArea;
    // The 10 pixel margin on each side used below would leave nothing of a smaller area.
    if (area.getWidth() < 20 || area.getHeight() < 20)
        return;
    const juce::Point<int> now = juce::Desktop::getMousePosition();
    // Near an edge the pointer jumps to the middle, so a drag is not stopped by the screen's
    // height. An area of 1920 by 1080 at the origin gives 10 + 1900 / 2 = 960 across and 10 + 1060
    // / 2 = 540 down.
    if (!area.reduced(10).contains(now)) {
        const juce::Point<int> centre(area.getX() + 10 + (area.getWidth() - 20) / 2,
                                      area.getY() + 10 + (area.getHeight() - 20) / 2);
        juce::Desktop::setMousePosition(centre);
        // The jump must not count as movement: going from y 5 to 540 would otherwise take 535
        // steps off the value.
        lastscreeny = centre.y;
    }
}

void BoxyLabel::endDrag()
{
    // Cleared first, so that if the end notice deletes this cell the destructor does not send a
    // second one.
    dragging = false;
    juce::Desktop::setMousePosition(pressscreen);
    setMouseCursor(savedcursor);
    juce::Desktop::getInstance().getMainMouseSource().showMouseCursor(savedcursor);
    cell->getOwner()->notifyEndChange(cell->getSection(), cell->getRow(), cell->getColumnId());
}

void BoxyLabel::mouseUp(const juce::MouseEvent &)
{
    if (dragging)
        endDrag();
    released = true;
}

void BoxyLabel::inputAttemptWhenModal()
{
    // Closing the editor can send the typed text to the client, which may delete the cell, so the
    // cell is used afterwards only if the label survived.
    juce::Component::SafePointer<BoxyLabel> self(this);
    DataTableComponent *c = cell;
    juce::Label::inputAttemptWhenModal();
    if (self)
        c->resetCreatedTime();
}

// ---- The cell ---------------------------------------------------------------------------------------------------

LabelCustomComponent::LabelCustomComponent(DataViewComponent *o, long opts, t_symbol *sym)
    : DataTableComponent(o, opts, sym)
{
    label = std::make_unique<BoxyLabel>(this, this);
    addAndMakeVisible(label.get());
    // A single click does not edit and a double click does unless 0x400 is set. The last argument
    // keeps the typed text when focus is lost instead of discarding it.
    label->setEditable(false, (opts & 0x400) == 0, false);
    label->setFont(owner->getCellFont());
    // The tests run in order and the first match sets caption and width, so 0x10 wins over 0x10000
    // when both are set. A button with none of these bits reads "edit".
    if (opts & 0x8) {
        juce::String caption;
        if (opts & 0x10) {
            caption = tr("choose");
            buttonwidth = 60;
        } else if (opts & 0x10000) {
            caption = tr("set");
            buttonwidth = 60;
        } else if (opts & 0x20) {
            caption = tr("view");
            buttonwidth = 40;
        } else if (opts & 0x20000) {
            caption = tr("scan");
            buttonwidth = 40;
        } else {
            caption = tr("edit");
            buttonwidth = 40;
        }
        button = std::make_unique<BoxyTextButton>(caption);
        addAndMakeVisible(button.get());
        button->addListener(this);
    }
    // 0x200 overrides the two bits of 0x180. With none of the three set, the label keeps its
    // default.
    if (opts & 0x200)
        label->setDraggable(false);
    else if (opts & 0x180)
        label->setDraggable(true);
}

LabelCustomComponent::~LabelCustomComponent()
{
    // An edit in progress is kept and sent before the label goes.
    if (label && label->isBeingEdited())
        label->hideEditor(false);
    // The label goes while the cell's base is still intact, because the label's destructor calls
    // the cell to end an unfinished drag.
    label.reset();
    button.reset();
}

// The number part takes 60% of the cell up to 60 pixels: a cell 80 wide gives 48, one 200 wide
// gives 60.
int LabelCustomComponent::unitWidth() const { return std::min(static_cast<int>(0.6 * getWidth()), 60); }

void LabelCustomComponent::setState()
{
    juce::String text;
    t_object *client = cellClient();
    t_jcolumn *col = column();
    void *rowid = rowId();
    if (client && col && rowid) {
        // The last atom is the unit and stays out of the label: for the values 12 and ms the label
        // holds "12", and paint draws "ms" beside it.
        if (options & kUnitBits) {
            t_atom av[16];
            const long n = owner->getSectionCellValues(section, row, columnid, 16, av);
            text = atomsText(n - 1, av);
        } else {
            long length = 0;
            // A result of 0 means the client gave a length. A length of zero skips the fetch and
            // leaves the text empty; without an answer a buffer of 2048 is used.
            const bool haslength = owner->getSectionCellTextLength(section, row, columnid, &length) == 0;
            if (!haslength || length > 0) {
                const long size = haslength ? length + 1 : 2048;
                auto *buf = static_cast<char *>(sysmem_newptr(size));
                if (buf) {
                    buf[0] = 0;
                    object_method(client, dvsyms().getcelltext, col->name, rowid, buf, reinterpret_cast<void *>(size));
                    // The last byte is forced to zero so that the conversion below stops inside
                    // the buffer whatever the client wrote.
                    buf[size - 1] = 0;
                    text = juce::String::fromUTF8(buf);
                    sysmem_freeptr(buf);
                }
            }
        }
    }
    // While the text is being edited a refresh of the row (the client's
    // redraw, a selection updating the row) leaves the editor alone: the
    // label's text went into the editor and took what was typed with it.
    if (!label->isBeingEdited())
        label->setText(text, juce::dontSendNotification);
    // The caption follows the same test for empty text that buttonClicked uses to decide between
    // choosing a file and clearing.
    if ((options & 0x10000) && button)
        button->setButtonText(text.isEmpty() ? tr("set") : tr("clear"));
}

void LabelCustomComponent::notifyDrag()
{
    // A long press on the label opens the menu only for cells with 0x800.
    if (options & 0x800)
        doMouseDown(false);
}

bool LabelCustomComponent::returnKeyPressed()
{
    // Returns false when the editor is already open. Otherwise the result is true even if
    // showEditor declines because the cell is not editable.
    if (label->isBeingEdited())
        return false;
    label->showEditor();
    return true;
}

void LabelCustomComponent::changeValue(const juce::String &text)
{
    // Sends no begin or end notice of its own: during a drag, beginDrag and endDrag provide them
    // around the whole series of values.
    changeValueInternal(text, owner, section, row, columnid, options);
}

void LabelCustomComponent::edit() { label->showEditor(); }
bool LabelCustomComponent::isEditing() const { return label->isBeingEdited(); }

bool LabelCustomComponent::shouldNotPaint() const
{
    t_jcolumn *col = owner->cellColumn(columnid);
    return col && col->custompaint;
}

void LabelCustomComponent::paint(juce::Graphics &g)
{
    t_jcolumn *col = owner->cellColumn(columnid);
    void *rowid = rowId();
    if (col && col->custompaint) {
        // A row that has no place in the list is painted as unselected.
        const int listrow = owner->listRowOf(section, row);
        owner->customPaintCell(g, section, row, columnid, getWidth(), getHeight(),
                               listrow >= 0 && owner->getList()->isRowSelected(listrow));
        return;
    }
    // A parent paints before its children, so the colour and font set here are in place when the
    // label draws.
    label->setTextColour(owner->getSectionCellTextColour(col, rowid));
    const long style = owner->getSectionCellTextStyle(col, rowid);
    const int flags = ((style & 1) ? juce::Font::bold : 0) | ((style & 2) ? juce::Font::italic : 0) |
                      ((style & 4) ? juce::Font::underlined : 0);
    // The font is replaced only when its style differs, because setting it makes the label repaint
    // and this code runs on every paint.
    if (flags != label->getFont().getStyleFlags())
        label->setFont(label->getFont().withStyle(flags));
    if ((options & 0x4) && col && rowid) {
        // The client fills in the surface, and a pointer left null draws no icon. resized keeps
        // the left 20 pixels free of the label.
        t_jsurface *icon = nullptr;
        if (t_object *c = cellClient())
            object_method(c, gensym("getcellicon"), col->name, rowid, &icon);
        if (icon) {
            if (t_jgraphics *jg = jgraphics_create_internal(g, {}, getWidth(), getHeight())) {
                jgraphics_image_surface_draw_fast(jg, icon);
                jgraphics_destroy(jg);
            }
        }
    }
    if (options & kUnitBits) {
        // In a cell 200 wide the number takes 60, the arrows go at 72 and the unit starts at 82
        // with 118 pixels left.
        const int w = unitWidth();
        t_atom av[16];
        const long n = owner->getSectionCellValues(section, row, columnid, 16, av);
        if (n > 0) {
            const juce::String unit = atomsText(1, av + n - 1);
            juce::Colour colour = owner->getSectionCellTextColour(col, rowid).withAlpha(isEnabled() ? 1.0f : 0.5f);
            owner->drawTextInCell(g, colour, unit, w + 22, getWidth() - w - 22, getHeight(), 0);
        }
        drawArrows(g, w + 12);
    }
    if (options & 0x800)
        drawArrows(g, 6);
    drawSeparator(g);
}

void LabelCustomComponent::resized()
{
    label->setBounds(getLocalBounds());
    // Only the first matching layout applies: icon, then button, then menu. A 60 pixel button in a
    // cell 200 wide leaves the label 140 pixels.
    if (options & 0x4) {
        label->setBounds(label->getBounds().withTrimmedLeft(20));
    } else if ((options & 0x8) && button) {
        button->setBounds(label->getX(), label->getY(), buttonwidth, label->getHeight());
        label->setBounds(label->getBounds().withTrimmedLeft(buttonwidth));
    } else if (options & kMenuBits) {
        label->setSize(unitWidth(), label->getHeight());
        // Moves the label clear of the arrows that paint draws at 6.
        if (options & 0x800)
            label->setTopLeftPosition(label->getX() + 10, label->getY());
    }
}

void LabelCustomComponent::mouseDown(const juce::MouseEvent &)
{
    // A press within 50 ms of created is ignored, as is one while a menu is up, so that the same
    // click does not open another menu.
    if (juce::Time::getApproximateMillisecondCounter() - created < 50 || owner->columnMenuShowing)
        return;
    doMouseDown(true);
}

void LabelCustomComponent::lookAndFeelChanged() { label->setFont(owner->getCellFont()); }

void LabelCustomComponent::labelTextChanged(juce::Label *)
{
    const juce::String text = label->getText();
    // The begin notice may delete the cell, so all that the write and the end notice need is
    // copied first and no member is read afterwards.
    juce::Component::SafePointer<DataViewComponent> view(owner);
    t_jdv_section *s = section;
    const int r = row, c = columnid;
    const long o = options;
    owner->notifyBeginChange(s, r, c);
    changeValueInternal(text, view, s, r, c, o);
    if (view)
        view->notifyEndChange(s, r, c);
}

void LabelCustomComponent::changeValueInternal(const juce::String &text,
                                               juce::Component::SafePointer<DataViewComponent> view,
                                               t_jdv_section *section, int row, int columnid, long options)
{
    if (!view)
        return;
    if (options & kUnitBits) {
        // The stored value is read first because its last atom is the unit, which the typed text
        // replaces nothing of. Typing "20" over 12 ms sends 20 and ms.
        t_atom current[16];
        const long n = view->getSectionCellValues(section, row, columnid, 16, current);
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, text.toRawUTF8());
        // Text that parses to nothing leaves the stored value as it was.
        if (ac <= 0 || !av) {
            sysmem_freeptr(av);
            return;
        }
        // Every parsed atom goes, then the unit when the value has one.
        std::vector<t_atom> out(av, av + ac);
        if (n > 0)
            out.push_back(current[n - 1]);
        sysmem_freeptr(av);
        view->setSectionCellValues(section, row, columnid, static_cast<long>(out.size()), out.data());
        return;
    }
    view->setSectionCellTextValue(section, row, columnid, text.toRawUTF8(), (options & 0x1) != 0,
                                  (options & 0x4000) != 0);
}

void LabelCustomComponent::doMouseDown(bool)
{
    if (!isEnabled() || !(options & kMenuBits))
        return;
    const Hold hold(this);
    juce::Component::SafePointer<LabelCustomComponent> self(this);
    juce::Component::SafePointer<DataViewComponent> view(owner);
    // Clicking can make the client refresh its rows, so both the cell and the view are checked
    // before the client is asked for a menu.
    notifyClicked();
    if (!self || !view)
        return;
    t_object *client = cellClient();
    t_jcolumn *col = column();
    void *rowid = rowId();
    if (!client || !col || !rowid)
        return;
    std::vector<t_atom> items;
    long current = -1;
    int xoffset = 0;
    if (options & kUnitBits) {
        long count = 0;
        t_atom *units = nullptr;
        // The client returns an allocated array; its atoms are copied into items before the array
        // is freed.
        object_method(client, gensym("getcellunitsyms"), col->name, rowid, &count, &units);
        if (units && count > 0)
            items.assign(units, units + count);
        sysmem_freeptr(units);
        t_atom value[16];
        // The tick goes on the unit in use, found by comparing each item with the value's last
        // atom. Without a match, current stays -1.
        const long n = owner->getSectionCellValues(section, row, columnid, 16, value);
        for (size_t i = 0; n > 0 && i < items.size(); ++i)
            if (atom_equal(&items[i], &value[n - 1])) {
                current = static_cast<long>(i);
                break;
            }
        xoffset = unitWidth() + 12;
    } else {
        long count = 0;
        t_atom choices[128];
        char *enables = nullptr;
        object_method(client, gensym("getcellmenu"), col->name, rowid, &count, choices, &enables, &current);
        sysmem_freeptr(enables);
        // The count comes from the client, so it is held to the size of the choices array before
        // anything is copied from it.
        count = std::clamp(count, 0L, 128L);
        items.assign(choices, choices + count);
        if (current >= count)
            current = -1;
    }
    if (items.empty())
        return;
    const t_jrgba header = menuHeaderColour();
    DarkStylePopupMenu menu(0, &header);
    // Item ids start at 1 because a menu result of 0 means nothing was chosen; the index is the id
    // less one.
    for (size_t i = 0; i < items.size(); ++i)
        menu.addItem(static_cast<int>(i) + 1, juce::String::fromUTF8(atom_string(&items[i])), true,
                     static_cast<long>(i) == current);
    // With 5 items, "Other..." gets id 6. It is ticked when no item matches, and current then
    // becomes its index, 5, to position the menu.
    const int other = static_cast<int>(items.size()) + 1;
    if (options & 0x800) {
        menu.addItem(other, tr("Other..."), true, current < 0);
        if (current < 0)
            current = other - 1;
    }
    juce::Rectangle<int> area = getScreenBounds();
    // The menu is shifted up so that the current item lies over the cell: index 3 with items 20
    // high and the cell at y 400 gives 400 - 60 - 2 = 338. With no current item the cell's own
    // bounds are used.
    if (current >= 0)
        area = {getScreenX() + xoffset, getScreenY() - static_cast<int>(current) * cellmenu_itemheight() - 2,
                getWidth(), 1};
    owner->columnMenuShowing = true;
    const int chosen = cellmenu_run(menu, area, cellmenu_itemheight());
    if (!view)
        return;
    // The view is dealt with before the cell: its flag must be cleared even if the cell was
    // deleted while the menu was open, or mouseDown would go on ignoring presses.
    view->columnMenuShowing = false;
    if (chosen <= 0 || !self)
        return;
    if ((options & 0x800) && chosen == other) {
        edit();
        return;
    }
    if (chosen > static_cast<int>(items.size()))
        return;
    // The value is read again because it may have changed while the menu was open. Only its last
    // atom is replaced, so choosing s for 12 ms stores 12 s.
    t_atom value[16];
    const long n = owner->getSectionCellValues(section, row, columnid, 16, value);
    if (n <= 0)
        return;
    value[n - 1] = items[static_cast<size_t>(chosen - 1)];
    // Copied because the notices and the write can delete the cell before the end notice is sent.
    t_jdv_section *s = section;
    const int r = row, c = columnid;
    owner->notifyBeginChange(s, r, c);
    owner->setSectionCellValues(s, r, c, n, value);
    if (view)
        view->notifyEndChange(s, r, c);
    if (self) {
        // The label is filled from what the client stored, which may differ from what was chosen.
        setState();
        repaint();
    }
}

void LabelCustomComponent::setTextAsEdit(const juce::String &text)
{
    label->setText(text, juce::sendNotification);
    // setText alone does not reach the cell, which is not a registered listener of the label. This
    // call sends the text on, even when it equals the old text.
    label->textWasEdited();
}

void LabelCustomComponent::chooseFile()
{
    t_object *client = cellClient();
    t_jcolumn *col = column();
    void *rowid = rowId();
    if (!client || !col || !rowid)
        return;
    const Hold hold(this);
    juce::Component::SafePointer<LabelCustomComponent> self(this);
    long count = 0;
    t_fourcc *types = nullptr;
    char allocated = 0;
    object_method(client, gensym("getcellfiletypes"), col->name, rowid, &count, &types, &allocated);
    juce::String chosen;
    bool ok = false;
    short path = 0;
    char pathname[KIV_PATH_CHARS] = {0};
    // This type code, given alone, asks for a folder instead of a file, and the folder's full path
    // becomes the text.
    if (count == 1 && types && types[0] == static_cast<t_fourcc>(0x666f6c64)) {
        if (getfolder(&path) == 0 && path_topathname(path, "", pathname) == 0) {
            chosen = juce::String::fromUTF8(pathname);
            ok = true;
        }
    } else {
        char name[KIV_PATH_CHARS] = {0};
        t_fourcc outtype = 0;
        const short n = static_cast<short>(std::clamp(count, 0L, 128L));
        if (open_dialog(name, &path, &outtype, types, n) == 0) {
            char found[KIV_PATH_CHARS];
            // The search is given a copy, so the chosen name stays intact for the text whatever
            // the search writes into its argument.
            std::memcpy(found, name, sizeof found);  // both are a path's size, name ends within it
            found[sizeof found - 1] = 0;
            short vol = 0;
            t_fourcc type = 0;
            // A file in the search path that can be found by name is stored by name alone;
            // otherwise the full path is stored.
            if (path_insearchpath(path) && locatefile_extended(found, &vol, &type, nullptr, 0) == 0) {
                chosen = juce::String::fromUTF8(name);
                ok = true;
            } else if (path_topathname(path, name, pathname) == 0) {
                chosen = juce::String::fromUTF8(pathname);
                ok = true;
            }
        }
    }
    // The client's flag says whether the type list was allocated for this call. It is freed only
    // now because the dialog reads it.
    if (allocated)
        sysmem_freeptr(types);
    if (ok && self)
        setTextAsEdit(chosen);
}

void LabelCustomComponent::buttonClicked(juce::Button *)
{
    const Hold hold(this);
    if (options & 0x10) {
        chooseFile();
    } else if (options & 0x10000) {
        if (label->getText().isEmpty())
            chooseFile();
        else
            setTextAsEdit({});
    } else if (options & 0x20) {
    } else if (options & 0x40) {
        t_object *client = cellClient();
        t_jcolumn *col = column();
        void *rowid = rowId();
        if (!client || !col || !rowid)
            return;
        char description[2048] = {0};
        object_method(client, gensym("getcelldescription"), col->name, rowid, description);
        description[2047] = 0;
        juce::Component::SafePointer<LabelCustomComponent> self(this);
        // The client is marked modal just while the editor window runs, and the mark is taken off
        // whether or not the edit was accepted.
        object_attr_setlong(client, gensym("modal"), 1);
        juce::String text;
        const bool ok = ModalEditorWindow::run(owner, label->getText(), juce::String::fromUTF8(description), text);
        object_attr_setlong(client, gensym("modal"), 0);
        // A cancelled window leaves the text as it was, and an accepted one is dropped if the cell
        // was deleted meanwhile.
        if (ok && self)
            setTextAsEdit(text);
    } else if (options & 0x20000) {
        // The placeholder goes out as an ordinary edit, so the client receives it as the cell's
        // new text.
        setTextAsEdit(tr("scanning..."));
    }
}
