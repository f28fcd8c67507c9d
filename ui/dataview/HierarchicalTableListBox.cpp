// The sectioned table: the toolkit table is its own table model; every
// flat row is converted to a section and a row within it first. A table
// made without a model behaves as an empty one.
#include "ui/dataview/HierarchicalTableListBox.h"

#include <algorithm>
#include <cstdio>

#include "ui/dataview/HierarchicalListBox.h"
#include "ui/dataview/sectionlayout.h"

// ---- The model's defaults ---------------------------------------------------------------------

bool HierarchicalTableListBoxModel::sectionHeaderIsSelectable(void *) { return false; }
void HierarchicalTableListBoxModel::sectionSetShowsAll(void *, bool) {}
void HierarchicalTableListBoxModel::topWasSelected() {}
// Returns 1 when some rows lie beyond the default count: with a default of 10, a section of 12
// rows gives 1 and one of 10 gives 0. A default of 0 switches the toggle off.
int HierarchicalTableListBoxModel::sectionShowsMoreOrLess(void *section)
{
    const int count = getSectionDefaultShowingItemCount(section);
    return count != 0 && count < getNumRowsForSection(section) ? 1 : 0;
}
// The label describes the next click. A section showing everything offers to go back to its
// default count; otherwise the label counts the hidden rows, so with 50 rows of which 20 are shown
// it reads "Show 30 More". The longest number an int can hold still fits the buffer.
juce::String HierarchicalTableListBoxModel::getSectionHeaderShowMoreText(void *section)
{
    char text[72];
    if (sectionShowsAll(section)) {
        std::snprintf(text, sizeof text, "Show First %d Results", getSectionDefaultShowingItemCount(section));
    } else {
        // The rows the layout hides (none for a negative row count, all for
        // a negative default count).
        const int rows = std::max(0, getNumRowsForSection(section));
        std::snprintf(text, sizeof text, "Show %d More", rows - sectionlayout::shownRows(*this, section));
    }
    return juce::String::fromUTF8(text);
}
void HierarchicalTableListBoxModel::sectionOpeningChanged(void *) {}
void HierarchicalTableListBoxModel::sectionShowsAllChanged(void *) {}
void HierarchicalTableListBoxModel::sectionHeaderSelected(void *) {}
bool HierarchicalTableListBoxModel::sectionHeaderClicked(void *, const juce::MouseEvent &) { return false; }
bool HierarchicalTableListBoxModel::sectionHeaderDoubleClicked(void *, const juce::MouseEvent &) { return false; }
juce::Colour HierarchicalTableListBoxModel::getSectionItemTextColour(void *, int, bool)
{
    return juce::Colours::black;
}
int HierarchicalTableListBoxModel::getRowHeight() { return 20; }

// ---- The table --------------------------------------------------------------------------------

HierarchicalTableListBox::HierarchicalTableListBox(const juce::String &name, HierarchicalTableListBoxModel *model)
    : juce::TableListBox(name, nullptr), hmodel(model)
{
    // The base was given a null model because the table model part of this object was not yet
    // built at that point. hmodel is already set here, so calls made by setModel find it.
    setModel(this);
    if (hmodel)
        setRowHeight(hmodel->getRowHeight());
    // The table owns its header component, which is why the header can keep a plain reference back
    // to the table.
    setHeader(std::make_unique<HierarchicalTableHeaderComponent>(*this));
}

// The one place where the callbacks turn a flat row into a section and a row. Without a model it
// returns a default Where, so callers test the result before they pass anything on.
sectionlayout::Where HierarchicalTableListBox::locate(int row)
{
    return hmodel ? sectionlayout::where(*hmodel, row) : sectionlayout::Where();
}

int HierarchicalTableListBox::getNumRows() { return hmodel ? sectionlayout::numRows(*hmodel) : 0; }

void HierarchicalTableListBox::rowToSectionAndRow(int row, void **sectionOut, int *rowOut, bool *isHeaderOut)
{
    if (hmodel) {
        sectionlayout::rowToSectionAndRow(*hmodel, row, sectionOut, rowOut, isHeaderOut);
        return;
    }
    // Without a model only the section and the header flag are written. A caller should look at
    // the section before it uses the row.
    if (sectionOut)
        *sectionOut = nullptr;
    if (isHeaderOut)
        *isHeaderOut = false;
}

// Unlike the list box, the table answers -1 for any row of a closed section, its header included.
// For an open section with a header at flat row 5, row 2 is 5 + 1 + 2 = 8. A section the model
// does not hold, or a table without a model, gives 0.
void HierarchicalTableListBox::sectionAndRowToRow(void *section, int rowInSection, int *rowOut)
{
    int64_t start = 0;
    if (!rowOut)
        return;
    if (!hmodel || !sectionlayout::spanStart(*hmodel, section, &start)) {
        *rowOut = 0;
        return;
    }
    if (!hmodel->isSectionOpen(section)) {
        *rowOut = -1;
        return;
    }
    *rowOut = sectionlayout::clampRows(start + (hmodel->isSectionHeaderVisible(section) ? 1 : 0) + rowInSection);
}

const juce::SparseSet<int> &HierarchicalTableListBox::transformRows(const juce::SparseSet<int> &rows,
                                                                     void **sectionOut)
{
    // One set serves all tables, so each conversion overwrites the one before; copy the result to
    // keep it. The list box has a separate set of its own.
    static juce::SparseSet<int> shared;
    void *section = nullptr;
    if (hmodel)
        section = sectionlayout::transformRows(*hmodel, rows, shared);
    else
        shared.clear();
    if (sectionOut)
        *sectionOut = section;
    return shared;
}

void HierarchicalTableListBox::getSelectedRowsAndSection(juce::SparseSet<int> &rowsOut, void **sectionOut)
{
    const juce::SparseSet<int> &result = transformRows(getSelectedRows(), sectionOut);
    // Copies the rows out of the shared set, so the caller's result survives the next conversion.
    // The test skips the copy when the caller's set is the shared one.
    if (&rowsOut != &result)
        rowsOut = result;
}

void HierarchicalTableListBox::selectedRowsChanged(int lastRow)
{
    if (!hmodel)
        return;
    const sectionlayout::Where w = locate(lastRow);
    // A selection change that does not end on an item row is reported as nothing selected, so the
    // model can drop what it holds for the previous row.
    if (w.item())
        hmodel->selectedRowsChangedInSection(w.section, w.row);
    else
        hmodel->allRowsUnselected();
}

void HierarchicalTableListBox::deleteKeyPressed(int row)
{
    if (!hmodel)
        return;
    const sectionlayout::Where w = locate(row);
    // Row -1 tells the model that the key was pressed on a section's header. With no section at
    // that row, the key goes to the same handler that otherKeyPressed uses for an empty selection,
    // as a newly made delete key press.
    if (w.section)
        hmodel->deleteKeyPressedInSection(w.section, w.header ? -1 : w.row);
    else
        hmodel->keyPressedWhenNothingSelected(juce::KeyPress(juce::KeyPress::deleteKey));
}

void HierarchicalTableListBox::returnKeyPressed(int row)
{
    if (!hmodel)
        return;
    const sectionlayout::Where w = locate(row);
    // Unlike delete, return does nothing when the row belongs to no section.
    if (w.section)
        hmodel->returnKeyPressedInSection(w.section, w.header ? -1 : w.row);
}

void HierarchicalTableListBox::backgroundClicked(const juce::MouseEvent &event)
{
    if (hmodel)
        hmodel->backgroundClicked(event);
}

void HierarchicalTableListBox::paintRowBackground(juce::Graphics &g, int row, int width, int height, bool selected)
{
    if (!hmodel)
        return;
    const sectionlayout::Where w = locate(row);
    // Header rows get no background here: their component fills its whole area and is as wide as
    // the table.
    if (w.item())
        hmodel->paintSectionRowBackground(g, w.section, w.row, width, height, selected);
}

void HierarchicalTableListBox::paintCell(juce::Graphics &g, int row, int columnId, int width, int height,
                                         bool selected)
{
    if (!hmodel)
        return;
    const sectionlayout::Where w = locate(row);
    if (w.item())
        hmodel->paintSectionCell(g, w.section, w.row, columnId, width, height, selected);
}

// The toolkit passes ownership of existing, so each path deletes it, returns it, or hands it to
// the model, which then has the same duty.
juce::Component *HierarchicalTableListBox::refreshComponentForCell(int row, int columnId, bool selected,
                                                                   juce::Component *existing)
{
    if (!hmodel) {
        delete existing;
        return nullptr;
    }
    const sectionlayout::Where w = locate(row);
    if (w.header) {
        delete existing;
        // One component stands for the whole header row and is placed in the leftmost visible
        // column; the other columns get none. It is made anew on each refresh, so the row, section
        // and selection it is built with need no later updating.
        if (getHeader().getIndexOfColumnId(columnId, true) == 0)
            return new HTLBSectionHeaderComponent(row, this, hmodel, w.section, selected);
        return nullptr;
    }
    // The toolkit reuses cells for other rows, so a cell that held a section header may now belong
    // to an item. The header component is removed here, because the model expects to get back only
    // components it made itself.
    if (dynamic_cast<HTLBSectionHeaderComponent *>(existing)) {
        delete existing;
        existing = nullptr;
    }
    return hmodel->refreshComponentForSectionCell(w.section, w.row, columnId, selected, existing);
}

void HierarchicalTableListBox::cellClicked(int row, int columnId, const juce::MouseEvent &event)
{
    if (!hmodel)
        return;
    const sectionlayout::Where w = locate(row);
    // Clicks on a header row are not passed on as cell clicks; the header component handles its
    // own mouse events.
    if (w.item())
        hmodel->sectionCellClicked(w.section, w.row, columnId, event);
}

void HierarchicalTableListBox::cellDoubleClicked(int row, int columnId, const juce::MouseEvent &event)
{
    if (!hmodel)
        return;
    const sectionlayout::Where w = locate(row);
    if (w.item())
        hmodel->sectionCellDoubleClicked(w.section, w.row, columnId, event);
}

void HierarchicalTableListBox::sortOrderChanged(int columnId, bool forwards)
{
    if (hmodel)
        hmodel->sortOrderChanged(columnId, forwards);
}

// Takes the widest answer over all sections, open or closed, so opening a section later does not
// call for a wider column. Sections answering 80, 120 and 95 give 120. Without a model or sections
// the result is 0, which the toolkit takes as no automatic width.
int HierarchicalTableListBox::getColumnAutoSizeWidth(int columnId)
{
    if (!hmodel)
        return 0;
    int width = 0;
    const int sections = hmodel->getNumSections();
    for (int i = 0; i < sections; ++i)
        width = juce::jmax(width, hmodel->getColumnAutoSizeWidthForSection(hmodel->getSectionAtIndex(i), columnId));
    return width;
}

juce::String HierarchicalTableListBox::getCellTooltip(int row, int columnId)
{
    if (!hmodel)
        return {};
    const sectionlayout::Where w = locate(row);
    return w.item() ? hmodel->getSectionCellTooltip(w.section, w.row, columnId) : juce::String();
}

bool HierarchicalTableListBox::otherKeyPressed(const juce::KeyPress &key, int row)
{
    if (!hmodel)
        return false;
    const sectionlayout::Where w = locate(row);
    // With no section at the row there is nowhere to step from, so the model gets the key at once
    // and the arrows are not tried. Otherwise arrowStep goes first and the model sees only what it
    // leaves.
    if (!w.section)
        return hmodel->keyPressedWhenNothingSelected(key);
    return sectionlayout::arrowStep(*this, key) || hmodel->otherKeyPressedInSection(key, w.section, w.header ? -1 : w.row);
}

bool HierarchicalTableListBox::ignoreAllKeyPresses() { return hmodel && hmodel->ignoreAllKeyPresses(); }

void HierarchicalTableListBox::mouseEnteredCell(int row, int columnId, const juce::MouseEvent &event)
{
    if (!hmodel)
        return;
    const sectionlayout::Where w = locate(row);
    if (w.item())
        hmodel->mouseEnteredSectionCell(w.section, w.row, columnId, event);
}

void HierarchicalTableListBox::mouseExitedCell(int row, int columnId, const juce::MouseEvent &event)
{
    if (!hmodel)
        return;
    const sectionlayout::Where w = locate(row);
    if (w.item())
        hmodel->mouseExitedSectionCell(w.section, w.row, columnId, event);
}

void HierarchicalTableListBox::mouseMovedInCell(int row, int columnId, const juce::MouseEvent &event)
{
    if (!hmodel)
        return;
    const sectionlayout::Where w = locate(row);
    if (w.item())
        hmodel->mouseMovedInSectionCell(w.section, w.row, columnId, event);
}

void HierarchicalTableListBox::paintBackground(juce::Graphics &g, int x, int y, int width, int height)
{
    if (hmodel)
        hmodel->paintBackground(g, x, y, width, height);
}

juce::var HierarchicalTableListBox::getDragSourceDescription(const juce::SparseSet<int> &rows)
{
    if (!hmodel)
        return {};
    void *section = nullptr;
    // This is a copy of the shared set, so a conversion made while the model builds its
    // description cannot change the rows it was given.
    const juce::SparseSet<int> sectionRows = transformRows(rows, &section);
    return hmodel->getSectionDragSourceDescription(section, sectionRows);
}

bool HierarchicalTableListBox::keyPressed(const juce::KeyPress &key)
{
    // Returning false leaves the key unused, so it can travel on to the parent component. This
    // test has to come before the toolkit's handling, which would otherwise act on the key.
    if (ignoreAllKeyPresses())
        return false;
    if (juce::TableListBox::keyPressed(key))
        return true;
    return otherKeyPressed(key, getLastRowSelected());
}

void HierarchicalTableListBox::selectNext()
{
    // Both settings are read from the model's fields on each step, so changing them takes effect
    // with the next key or call.
    if (hmodel)
        sectionlayout::step(*hmodel, *this, true, hmodel->selectionIsCircular, hmodel->topIsSelectable);
}

void HierarchicalTableListBox::selectPrevious()
{
    if (hmodel)
        sectionlayout::step(*hmodel, *this, false, hmodel->selectionIsCircular, hmodel->topIsSelectable);
}

// ---- The column header ------------------------------------------------------------------------

HierarchicalTableHeaderComponent::HierarchicalTableHeaderComponent(HierarchicalTableListBox &table) : owner(table) {}

void HierarchicalTableHeaderComponent::addMenuItems(juce::PopupMenu &menu, int columnIdClicked)
{
    // The two entries go above the toolkit's own. The first is disabled when the click hit no
    // column, which arrives as id 0, and the second when no column is visible.
    if (owner.isAutoSizeMenuOptionShown()) {
        menu.addItem(autoSizeColumnId, TRANS("Auto-size this column"), columnIdClicked != 0);
        menu.addItem(autoSizeAllId, TRANS("Auto-size all columns"), getNumColumns(true) > 0);
        menu.addSeparator();
    }
    juce::TableHeaderComponent::addMenuItems(menu, columnIdClicked);
}

// Returns the id of the column whose right edge lies within 3 pixels of x, or 0, which is never a
// valid column id. An edge at 100 is hit from 97 to 103. The search runs from the right, so with
// edges at 100 and 104 a press at 102 picks the column ending at 104.
int HierarchicalTableHeaderComponent::columnEdgeAt(int x)
{
    // The toolkit's own distance within which a press grabs an edge.
    constexpr int kEdgeDistance = 3;
    for (int i = getNumColumns(true); --i >= 0;) {
        const juce::Rectangle<int> cell = getColumnPosition(i);
        const int id = getColumnIdOfIndex(i, true);
        if (std::abs(x - cell.getRight()) <= kEdgeDistance)
            return id;
    }
    return 0;
}

void HierarchicalTableHeaderComponent::mouseDoubleClick(const juce::MouseEvent &e)
{
    if (const int id = columnEdgeAt(e.x))
        owner.autoSizeColumn(id);
}

void HierarchicalTableHeaderComponent::reactToMenuItem(int menuReturnId, int columnIdClicked)
{
    switch (menuReturnId) {
    case autoSizeColumnId:
        owner.autoSizeColumn(columnIdClicked);
        break;
    case autoSizeAllId:
    {
        // The columns first take the width of their content, and those widths are then adjusted to
        // fill the visible row. In the other order the fit would be undone by the automatic
        // widths.
        owner.autoSizeAllColumns();
        // The toolkit fits the columns only while it stretches them to fit:
        // asked to for this one fit, whatever the table's own setting.
        const bool stretching = isStretchToFitActive();
        setStretchToFitActive(true);
        resizeAllColumnsToFit(owner.getVisibleRowWidth());
        // Puts the table's own setting back, so later resizing behaves as it did before the menu
        // was used.
        setStretchToFitActive(stretching);
        break;
    }
    default:
        juce::TableHeaderComponent::reactToMenuItem(menuReturnId, columnIdClicked);
        break;
    }
}

// ---- The section header row -------------------------------------------------------------------

HTLBSectionHeaderComponent::HTLBSectionHeaderComponent(int r, HierarchicalTableListBox *t,
                                                       HierarchicalTableListBoxModel *m, void *s, bool sel)
    : row(r), table(t), model(m), section(s), selected(sel)
{
}

// The toolkit sizes the component to its one cell; this widens it to the whole table so that the
// header spans the columns. setSize calls resized again when the size changes, and the resizing
// flag stops that inner call at once.
void HTLBSectionHeaderComponent::resized()
{
    if (resizing || !table)
        return;
    resizing = true;
    setSize(table->getWidth(), getHeight());
    resizing = false;
}

void HTLBSectionHeaderComponent::drawDisclosureTriangle(void *s, juce::Graphics &g, int, int height, bool open,
                                                        bool sel)
{
    hierarchical_disclosure_triangle(g, height, open, model->getSectionHeaderTextColour(s, sel));
}

void HTLBSectionHeaderComponent::paint(juce::Graphics &g)
{
    if (!model)
        return;
    const int w = getWidth(), h = getHeight();
    // The fill and the outline show the selection only if the header may be selected. The triangle
    // and the text use the plain selected flag.
    const bool selectedForFill = model->sectionHeaderIsSelectable(section) && selected;
    if (model->sectionHeaderDrawsGradient(section)) {
        // The gradient runs from the model's colour for item row 1, a little lighter, down to that
        // for row 2, a little darker. Both are asked for as unselected, so a gradient header does
        // not show the selection in its fill.
        const juce::Colour top = model->getSectionItemBackgroundColour(section, 1, false).brighter(0.1f);
        const juce::Colour bottom = model->getSectionItemBackgroundColour(section, 2, false).darker(0.1f);
        g.setGradientFill(juce::ColourGradient(top, 0.0f, 0.0f, bottom, 0.0f, static_cast<float>(h), false));
    } else {
        g.setColour(model->getSectionHeaderBackgroundColour(section, selectedForFill));
    }
    g.fillRect(getLocalBounds());
    // Both start as false, so a model that sets neither gets no outline. The lines are drawn after
    // the fill, which would cover them.
    bool lineTop = false, lineBottom = false;
    model->getSectionHeaderOutline(lineTop, lineBottom);
    if (lineTop || lineBottom) {
        g.setColour(model->getSectionHeaderOutlineColour(section, selectedForFill));
        if (lineTop)
            g.fillRect(0, 0, w, 1);
        if (lineBottom)
            g.fillRect(0, h - 1, w, 1);
    }
    const bool open = model->isSectionOpen(section);
    drawDisclosureTriangle(section, g, w, h, open, selected);
    g.setFont(hierarchical_system_font(15.0f, juce::Font::bold));
    g.setColour(model->getSectionHeaderTextColour(section, selected));
    int x = 26;
    const juce::Image icon = model->getSectionHeaderIcon(section);
    if (icon.isValid()) {
        // The icon is a square of h - 4 placed at 26, and the name moves to h + 32, which leaves a
        // gap of 10. In a row 20 high the icon covers 26 to 42 and the name starts at 52.
        g.drawImage(icon, juce::Rectangle<float>(26.0f, 2.0f, static_cast<float>(h - 4), static_cast<float>(h - 4)));
        x = h + 32;
    }
    if (x < w)
        g.drawText(model->getSectionHeaderName(section), x, 0, w - x, h - 1, juce::Justification::centredLeft, true);
    if (open && model->sectionShowsMoreOrLess(section) != 0) {
        const juce::String more = model->getSectionHeaderShowMoreText(section);
        // The label's left edge is kept for mouseDown, which compares the press with it. In a
        // header 400 wide a label of 90 starts at 305. It is measured in the font set above, so
        // that font must still be current.
        showMoreX = w - g.getCurrentFont().getStringWidth(more) - 5;
        g.drawText(more, showMoreX, 0, w - showMoreX, h, juce::Justification::centredLeft, true);
    }
}

// Telling the model may refresh the rows, which deletes this header: the
// model, the section and the table are taken first, and the table is
// brought up to date whether or not the header is still there.
void HTLBSectionHeaderComponent::changeSection(bool showAll)
{
    HierarchicalTableListBoxModel *m = model;
    void *s = section;
    // A plain pointer would dangle if the model's handler deleted the table; this one turns null
    // instead, and the update below is skipped.
    juce::Component::SafePointer<HierarchicalTableListBox> t(table);
    if (showAll) {
        // The state is changed before the model is told, so its handler already sees the new
        // value. From here on only the local copies are used.
        m->sectionSetShowsAll(s, !m->sectionShowsAll(s));
        m->sectionShowsAllChanged(s);
    } else {
        m->sectionSetOpen(s, !m->isSectionOpen(s));
        m->sectionOpeningChanged(s);
    }
    if (t) {
        t->updateContent();
        t->repaint();
    }
}

void HTLBSectionHeaderComponent::mouseDown(const juce::MouseEvent &event)
{
    if (!model)
        return;
    // Up to 17 the press is on the triangle, and to the right of showMoreX it is on the toggle; a
    // press on the name in between does nothing here. changeSection is the last step of either
    // branch, since this header may no longer exist when it returns.
    if (event.x <= 17)
        changeSection(false);
    else if (model->sectionShowsMoreOrLess(section) != 0 && event.x > showMoreX)
        changeSection(true);
}

void HTLBSectionHeaderComponent::mouseDoubleClick(const juce::MouseEvent &)
{
    if (model)
        changeSection(false);
}
