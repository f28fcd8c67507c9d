// The sectioned list box: the toolkit list box is its own list model and
// turns every flat row into a section and a row within it before the
// sectioned model is asked.
#include "ui/dataview/HierarchicalListBox.h"
#include "graphics/text/jfont_internal.h"

#include "graphics/menu/lookandfeel.h"
#include "kernel/services/interfaces.h"
#include "kiv/symbol.h"
#include "kiv/translate.h"
#include "ui/dataview/sectionlayout.h"

// ---- The model's defaults ---------------------------------------------------------------------

int HierarchicalListBoxModel::getNumSections() { return 0; }
void *HierarchicalListBoxModel::getSectionAtIndex(int) { return nullptr; }
bool HierarchicalListBoxModel::sectionHeaderIsSelectable(void *) { return false; }
// A model whose sections can open must override this together with sectionSetOpen. The defaults
// keep no state, so a section would stay closed however often its header is clicked.
bool HierarchicalListBoxModel::isSectionOpen(void *) { return false; }
void HierarchicalListBoxModel::sectionSetOpen(void *, bool) {}
// This pairs with sectionSetShowsAll in the same way: the toggle has an effect only if the model
// stores the flag and reports it here.
bool HierarchicalListBoxModel::sectionShowsAll(void *) { return false; }
void HierarchicalListBoxModel::sectionSetShowsAll(void *, bool) {}
bool HierarchicalListBoxModel::isSectionHeaderVisible(void *) { return false; }
void HierarchicalListBoxModel::topWasSelected() {}
int HierarchicalListBoxModel::getNumRowsForSection(void *) { return 0; }
// Returns 1 when the section has rows beyond its default count, so that a toggle makes sense. With
// the default of 20, a section of 25 rows gives 1 and one of exactly 20 gives 0. A default count
// of 0 turns the toggle off however many rows there are.
int HierarchicalListBoxModel::sectionShowsMoreOrLess(void *section)
{
    const int count = getSectionDefaultShowingItemCount(section);
    return count != 0 && count < getNumRowsForSection(section) ? 1 : 0;
}
juce::String HierarchicalListBoxModel::getSectionHeaderName(void *) { return {}; }
int HierarchicalListBoxModel::getSectionDefaultShowingItemCount(void *) { return 20; }
juce::String HierarchicalListBoxModel::getSectionHeaderShowMoreText(void *section)
{
    // The label names what a click will do, not the present state: a section that already shows
    // all its rows offers "Show Less".
    return juce::String::fromUTF8(str_tr(sectionShowsAll(section) ? "Show Less" : "Show More"));
}
bool HierarchicalListBoxModel::getSectionHeaderShowItemCount(void *) { return true; }
juce::Image HierarchicalListBoxModel::getSectionHeaderIcon(void *) { return {}; }
juce::Font HierarchicalListBoxModel::getSectionHeaderFont(void *)
{
    return hierarchical_system_font(13.0f, juce::Font::bold);
}
// Clears each output, so a caller that reuses its variables is not left with the previous row's
// values. An override must test secondIcon before writing to it, because paintListBoxItem passes
// null there.
void HierarchicalListBoxModel::getSectionItem(void *, int, juce::Image &icon, juce::Image *secondIcon,
                                              juce::String &text, juce::String &detail)
{
    icon = {};
    if (secondIcon)
        *secondIcon = {};
    text = {};
    detail = {};
}
juce::Font HierarchicalListBoxModel::getSectionItemFont(void *, int)
{
    return hierarchical_system_font(13.0f, juce::Font::plain);
}
void HierarchicalListBoxModel::sectionOpeningChanged(void *) {}
void HierarchicalListBoxModel::sectionShowingAllChanged(void *) {}
void HierarchicalListBoxModel::sectionItemSelected(void *, int) {}
void HierarchicalListBoxModel::sectionItemClicked(void *, int, const juce::MouseEvent &) {}
void HierarchicalListBoxModel::sectionItemDoubleClicked(void *, int, const juce::MouseEvent &) {}
void HierarchicalListBoxModel::sectionHeaderSelected(void *) {}
bool HierarchicalListBoxModel::sectionHeaderClicked(void *, const juce::MouseEvent &) { return false; }
bool HierarchicalListBoxModel::sectionHeaderDoubleClicked(void *, const juce::MouseEvent &) { return false; }
void HierarchicalListBoxModel::selectedRowsChangedInSection(void *, int) {}
bool HierarchicalListBoxModel::paintSectionRowItem(void *, int, juce::Graphics &, int, int, bool) { return false; }
bool HierarchicalListBoxModel::paintSectionHeader(void *, juce::Graphics &, int, int, bool) { return false; }
void HierarchicalListBoxModel::drawDisclosureTriangle(void *section, juce::Graphics &g, int, int height, bool open,
                                                      bool selected, bool)
{
    hierarchical_disclosure_triangle(g, height, open, getSectionHeaderTextColour(section, selected));
}
// Right-aligns the label with a 5 pixel margin, measured in whatever font is current, so the
// header font must still be set when this is called. In a row 200 wide with a label of 60, the
// text starts at 135 and its box of 65 ends at the row's edge.
void HierarchicalListBoxModel::drawMoreOrLess(void *section, juce::Graphics &g, int width, int height)
{
    const juce::String text = getSectionHeaderShowMoreText(section);
    const int tw = g.getCurrentFont().getStringWidth(text);
    g.drawText(text, width - 5 - tw, 0, tw + 5, height, juce::Justification::centredLeft, true);
}
juce::Component *HierarchicalListBoxModel::refreshComponentForSectionRow(void *, int, bool, juce::Component *existing)
{
    // The toolkit hands over ownership of the existing component: an override must either return
    // it for reuse or delete it, as done here, or it leaks.
    delete existing;
    return nullptr;
}
juce::Colour HierarchicalListBoxModel::getSectionHeaderBackgroundColour(void *, bool)
{
    return juce::Colours::lightgrey;
}
juce::Colour HierarchicalListBoxModel::getSectionHeaderTextColour(void *, bool) { return juce::Colours::darkgrey; }
juce::Colour HierarchicalListBoxModel::getSectionItemTextColour(void *, int, bool) { return juce::Colours::black; }
juce::Colour HierarchicalListBoxModel::getSectionItemBackgroundColour(void *, int row, bool selected)
{
    if (selected)
        return juce::Colours::lightblue;
    // The stripes follow the row number within the section, not the flat row, so row 0 of each
    // section is whitesmoke and row 1 white, whatever comes before the section.
    return row % 2 ? juce::Colours::white : juce::Colours::whitesmoke;
}
int HierarchicalListBoxModel::getRowHeight() { return 20; }
bool HierarchicalListBoxModel::otherKeyPressed(const juce::KeyPress &, int) { return false; }
void HierarchicalListBoxModel::deleteKeyPressed(void *, int) {}
void HierarchicalListBoxModel::returnKeyPressed(void *, int) {}
bool HierarchicalListBoxModel::getSelectionIsCircular() { return true; }
bool HierarchicalListBoxModel::getTopIsSelectable() { return false; }
juce::String HierarchicalListBoxModel::getSectionDragSourceDescription(void *, const juce::SparseSet<int> &)
{
    return {};
}
void HierarchicalListBoxModel::paintBackground(juce::Graphics &, int, int, int, int) {}

// ---- Shared drawing ---------------------------------------------------------------------------

void hierarchical_disclosure_triangle(juce::Graphics &g, int height, bool open, juce::Colour colour)
{
    KivLookAndFeel::drawDisclosureTriangle(g, colour, height, open);
}

juce::Font hierarchical_system_font(float height, int style)
{
    return jfont_systemfont(height, style);
}

// ---- The list box -----------------------------------------------------------------------------

namespace {

// Answers every question as an empty list: a list box made without a model.
HierarchicalListBoxModel &emptyModel()
{
    // One instance serves all list boxes without a model. Sharing it has no side effects, because
    // the default setters store nothing.
    static HierarchicalListBoxModel none;
    return none;
}

}  // namespace

// The base is built with a null model because the ListBoxModel part of this object does not exist
// until the ListBox part is complete. hmodel is set before the body runs, since setModel can ask
// for the row count at once.
HierarchicalListBox::HierarchicalListBox(const juce::String &name, HierarchicalListBoxModel *model)
    : juce::ListBox(name, nullptr), hmodel(model)
{
    setModel(this);
    // The height is read only here. A model that changes its row height later has to have
    // setRowHeight called on the list again.
    if (hmodel)
        setRowHeight(hmodel->getRowHeight());
}

// Lets the callbacks below ask the model without a null test. The constructor tests hmodel itself,
// so a list without a model keeps the toolkit's row height.
HierarchicalListBoxModel &HierarchicalListBox::theModel() { return hmodel ? *hmodel : emptyModel(); }

int HierarchicalListBox::getNumRows() { return sectionlayout::numRows(theModel()); }

void HierarchicalListBox::rowToSectionAndRow(int row, void **sectionOut, int *rowOut, bool *isHeaderOut)
{
    sectionlayout::rowToSectionAndRow(theModel(), row, sectionOut, rowOut, isHeaderOut);
}

// Adds up the section's first flat row, one for a visible header, and the row within the section.
// If a section with a header starts at flat row 5, its row 2 is 5 + 1 + 2 = 8, and row -1 gives 5,
// the header itself. The sum is made in 64 bits and then brought into the range of an int.
void HierarchicalListBox::sectionAndRowToRow(void *section, int rowInSection, int *rowOut)
{
    auto &m = theModel();
    int64_t start = 0;
    if (!rowOut)
        return;
    if (!sectionlayout::spanStart(m, section, &start)) {
        *rowOut = 0;
        return;
    }
    *rowOut = sectionlayout::clampRows(start + (m.isSectionHeaderVisible(section) ? 1 : 0) + rowInSection);
}

const juce::SparseSet<int> &HierarchicalListBox::transformRows(const juce::SparseSet<int> &rows, void **sectionOut)
{
    static juce::SparseSet<int> shared;
    void *section = sectionlayout::transformRows(theModel(), rows, shared);
    if (sectionOut)
        *sectionOut = section;
    return shared;
}

// The model may paint the whole row itself by returning true; otherwise the row is drawn here from
// the model's colours, fonts and texts. A flat row that belongs to no section is left unpainted.
void HierarchicalListBox::paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected)
{
    auto &m = theModel();
    const auto [section, r, header] = sectionlayout::where(theModel(), row);
    if (!section)
        return;
    if (header) {
        if (m.paintSectionHeader(section, g, width, height, selected))
            return;
        // The fill shows the selection only if the header may be selected, while the triangle and
        // the text colour get the plain selected flag. The fill has to come first, as it covers
        // the whole row.
        g.fillAll(m.getSectionHeaderBackgroundColour(section, selected && m.sectionHeaderIsSelectable(section)));
        const bool open = m.isSectionOpen(section);
        m.drawDisclosureTriangle(section, g, width, height, open, selected, false);
        // Font and colour are set after the triangle, which draws in a colour of its own. The font
        // set here also serves the width measurements and drawMoreOrLess further down.
        g.setFont(m.getSectionHeaderFont(section));
        g.setColour(m.getSectionHeaderTextColour(section, selected));
        juce::String text = m.getSectionHeaderName(section);
        // The count is the section's full number of rows, even while only the default number is
        // showing.
        if (m.getSectionHeaderShowItemCount(section))
            text << " (" << m.getNumRowsForSection(section) << ")";
        g.drawText(text, 26, 0, width - 26, height, juce::Justification::centredLeft, true);
        // The toggle is drawn only for an open section, and only if it fits beside the name, which
        // starts at 26. In a row 200 wide with a name of 90, 84 pixels are left: a label of 60 is
        // drawn, one of 84 is not.
        if (open && m.sectionShowsMoreOrLess(section) != 0) {
            const juce::Font font = g.getCurrentFont();
            const int tw = font.getStringWidth(m.getSectionHeaderShowMoreText(section));
            if (tw < width - 26 - font.getStringWidth(text))
                m.drawMoreOrLess(section, g, width, height);
        }
        return;
    }
    if (m.paintSectionRowItem(section, r, g, width, height, selected))
        return;
    g.fillAll(m.getSectionItemBackgroundColour(section, r, selected));
    const juce::Font font = m.getSectionItemFont(section, r);
    g.setColour(m.getSectionItemTextColour(section, r, selected));
    juce::Image icon;
    juce::String text, detail;
    m.getSectionItem(section, r, icon, nullptr, text, detail);
    if (icon.isValid())
        g.drawImageAt(icon, 16, 4);
    // The main text is bold and the detail follows in the plain font. The detail's start must
    // therefore be measured with the bold one: a text 80 wide puts it at 36 + 80 = 116, and the
    // leading space makes the gap.
    const juce::Font bold = font.boldened();
    g.setFont(bold);
    g.drawText(text, 36, 0, width - 36, height, juce::Justification::centredLeft, true);
    if (detail.isNotEmpty()) {
        const int x = 36 + bold.getStringWidth(text);
        g.setFont(font);
        g.drawText(" " + detail, x, 0, width - x, height, juce::Justification::centredLeft, true);
    }
}

// The model changes its state first and is then told of the change, so its handler already sees
// the new state. updateContent comes after both, since it asks for the row count again, which
// opening or closing alters.
void HierarchicalListBox::toggleOpen(void *section)
{
    auto &m = theModel();
    m.sectionSetOpen(section, !m.isSectionOpen(section));
    m.sectionOpeningChanged(section);
    updateContent();
    repaint();
}

void HierarchicalListBox::listBoxItemClicked(int row, const juce::MouseEvent &event)
{
    auto &m = theModel();
    const auto [section, r, header] = sectionlayout::where(theModel(), row);
    if (!section)
        return;
    if (!header) {
        m.sectionItemClicked(section, r, event);
        return;
    }
    // The model gets the click first and can consume it, in which case neither the triangle nor
    // the toggle reacts.
    if (m.sectionHeaderClicked(section, event))
        return;
    // The first 18 pixels, 0 to 17, belong to the triangle; the name starts at 26. Beyond them the
    // click goes to the toggle, if the section has more rows than its default count.
    if (event.x <= 17) {
        toggleOpen(section);
    } else if (m.sectionShowsMoreOrLess(section) != 0) {
        m.sectionSetShowsAll(section, !m.sectionShowsAll(section));
        m.sectionShowingAllChanged(section);
        updateContent();
        repaint();
    }
}

// A double click anywhere on a header opens or closes the section, without regard to the x
// position that listBoxItemClicked tests.
void HierarchicalListBox::listBoxItemDoubleClicked(int row, const juce::MouseEvent &event)
{
    const auto [section, r, header] = sectionlayout::where(theModel(), row);
    if (!section)
        return;
    if (header)
        toggleOpen(section);
    else
        theModel().sectionItemDoubleClicked(section, r, event);
}

bool HierarchicalListBox::keyPressed(const juce::KeyPress &key)
{
    // Up and down walk the sections (skipping what may not be selected)
    // instead of the toolkit's plain row steps.
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
        return otherKeyPressed(key, getLastRowSelected());
    // Other keys go to the toolkit first, and only those it leaves unused are offered to the
    // model.
    if (juce::ListBox::keyPressed(key))
        return true;
    return otherKeyPressed(key, getLastRowSelected());
}

bool HierarchicalListBox::otherKeyPressed(const juce::KeyPress &key, int row)
{
    // The model sees an arrow key only if arrowStep did not use it.
    return sectionlayout::arrowStep(*this, key) || theModel().otherKeyPressed(key, row);
}

void HierarchicalListBox::deleteKeyPressed(int row)
{
    // The section is not tested before the call, so an override of the model's method should check
    // the handle it receives.
    const sectionlayout::Where w = sectionlayout::where(theModel(), row);
    theModel().deleteKeyPressed(w.section, w.row);
}

void HierarchicalListBox::returnKeyPressed(int row)
{
    const sectionlayout::Where w = sectionlayout::where(theModel(), row);
    theModel().returnKeyPressed(w.section, w.row);
}

void HierarchicalListBox::selectNext()
{
    auto &m = theModel();
    // The model is asked about wrapping and about the top on each step, so its answers may change
    // while the list is in use.
    sectionlayout::step(m, *this, true, m.getSelectionIsCircular(), m.getTopIsSelectable());
}

void HierarchicalListBox::selectPrevious()
{
    auto &m = theModel();
    sectionlayout::step(m, *this, false, m.getSelectionIsCircular(), m.getTopIsSelectable());
}

juce::Component *HierarchicalListBox::refreshComponentForRow(int row, bool selected, juce::Component *existing)
{
    const auto [section, r, header] = sectionlayout::where(theModel(), row);
    // For an item row the model takes over the existing component and must reuse or delete it.
    // Other rows carry no component, so it is deleted here.
    if (section && !header)
        return theModel().refreshComponentForSectionRow(section, r, selected, existing);
    delete existing;
    return nullptr;
}

juce::var HierarchicalListBox::getDragSourceDescription(const juce::SparseSet<int> &rows)
{
    void *section = nullptr;
    // Takes a copy of the shared set, so the rows passed to the model stay the same even if it
    // causes another conversion while it builds the description.
    const juce::SparseSet<int> sectionRows = transformRows(rows, &section);
    return theModel().getSectionDragSourceDescription(section, sectionRows);
}

void HierarchicalListBox::selectedRowsChanged(int lastRow)
{
    const auto [section, r, header] = sectionlayout::where(theModel(), lastRow);
    // The model hears only of item rows: a selected header or an emptied selection is not
    // reported.
    if (section && !header)
        theModel().selectedRowsChangedInSection(section, r);
}

void HierarchicalListBox::scrollToSectionHeader(void *section)
{
    const int total = getNumRows();
    const int onScreen = getNumRowsOnScreen();
    // If everything fits there is nothing to scroll, and the division below would be by zero or by
    // a negative number.
    if (total - onScreen <= 0) {
        setVerticalPosition(0);
        return;
    }
    int row = 0;
    // Row -1 cancels the one that sectionAndRowToRow adds for a visible header, so either way the
    // result is the section's first flat row. For a section the model does not hold it is 0, which
    // scrolls to the top.
    sectionAndRowToRow(section, theModel().isSectionHeaderVisible(section) ? -1 : 0, &row);
    // The toolkit wants the position as a share of the scrollable part, not of all rows. With 100
    // rows, 20 on screen and the section at row 40, 40 / 80 = 0.5 brings that row to the top.
    setVerticalPosition(static_cast<double>(row) / static_cast<double>(total - onScreen));
}

// Sets a given state where toggleOpen flips it, with the same order of steps. The model is told
// even if the section was already in that state.
void HierarchicalListBox::setHeaderOpen(void *section, bool open)
{
    auto &m = theModel();
    m.sectionSetOpen(section, open);
    m.sectionOpeningChanged(section);
    updateContent();
    repaint();
}
