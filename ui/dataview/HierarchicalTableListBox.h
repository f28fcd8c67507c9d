// The multi-column form of the sectioned list: a toolkit table whose rows
// are grouped into sections with optional header rows, opening and
// closing, and a default number of shown rows with a toggle in the header.
// The table is its own toolkit table model and forwards cells, clicks,
// keys, hover, tooltips, sorting and dragging to the sectioned model with
// rows numbered within their section (-1 for a header). A header row is
// drawn by one header component spanning all columns. Its column header's
// menu adds the automatic column widths. Main thread only; the model
// outlives the table.
#ifndef KIV_UI_DATAVIEW_HIERARCHICALTABLELISTBOX_H
#define KIV_UI_DATAVIEW_HIERARCHICALTABLELISTBOX_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/dataview/sectionlayout.h"

class HierarchicalTableListBoxModel {
public:
    virtual ~HierarchicalTableListBoxModel() = default;

    virtual int getNumSections() = 0;
    virtual void *getSectionAtIndex(int index) = 0;
    virtual bool sectionHeaderIsSelectable(void *section);
    virtual bool isSectionOpen(void *section) = 0;
    virtual void sectionSetOpen(void *section, bool open) = 0;
    virtual bool sectionShowsAll(void *section) = 0;
    virtual void sectionSetShowsAll(void *section, bool all);
    virtual bool isSectionHeaderVisible(void *section) = 0;
    virtual void topWasSelected();
    virtual bool sectionHeaderDrawsGradient(void *section) = 0;
    virtual int getNumRowsForSection(void *section) = 0;
    virtual int sectionShowsMoreOrLess(void *section);
    virtual juce::String getSectionHeaderName(void *section) = 0;
    virtual int getSectionDefaultShowingItemCount(void *section) = 0;
    virtual juce::String getSectionHeaderShowMoreText(void *section);
    virtual juce::Image getSectionHeaderIcon(void *section) = 0;
    virtual juce::Font getSectionHeaderFont(void *section) = 0;
    virtual void paintSectionCell(juce::Graphics &g, void *section, int row, int columnId, int width, int height,
                                  bool selected) = 0;
    virtual void paintSectionRowBackground(juce::Graphics &g, void *section, int row, int width, int height,
                                           bool selected) = 0;
    virtual juce::Component *refreshComponentForSectionCell(void *section, int row, int columnId, bool selected,
                                                            juce::Component *existing) = 0;
    virtual void sectionOpeningChanged(void *section);
    virtual void sectionShowsAllChanged(void *section);
    virtual void sectionHeaderSelected(void *section);
    virtual bool sectionHeaderClicked(void *section, const juce::MouseEvent &event);
    virtual bool sectionHeaderDoubleClicked(void *section, const juce::MouseEvent &event);
    virtual void sectionCellClicked(void *section, int row, int columnId, const juce::MouseEvent &event) = 0;
    virtual void sectionCellDoubleClicked(void *section, int row, int columnId, const juce::MouseEvent &event) = 0;
    virtual void backgroundClicked(const juce::MouseEvent &event) = 0;
    virtual void sortOrderChanged(int columnId, bool forwards) = 0;
    virtual juce::String getSectionCellTooltip(void *section, int row, int columnId) = 0;
    virtual juce::String getSectionDragSourceDescription(void *section, const juce::SparseSet<int> &rows) = 0;
    virtual void mouseEnteredSectionCell(void *section, int row, int columnId, const juce::MouseEvent &event) = 0;
    virtual void mouseExitedSectionCell(void *section, int row, int columnId, const juce::MouseEvent &event) = 0;
    virtual void mouseMovedInSectionCell(void *section, int row, int columnId, const juce::MouseEvent &event) = 0;
    virtual void paintBackground(juce::Graphics &g, int x, int y, int width, int height) = 0;
    virtual void returnKeyPressedInSection(void *section, int row) = 0;
    virtual void deleteKeyPressedInSection(void *section, int row) = 0;
    // True means used.
    virtual bool otherKeyPressedInSection(const juce::KeyPress &key, void *section, int row) = 0;
    virtual bool keyPressedWhenNothingSelected(const juce::KeyPress &key) = 0;
    virtual bool ignoreAllKeyPresses() = 0;
    virtual juce::Colour getSectionHeaderBackgroundColour(void *section, bool selected) = 0;
    virtual juce::Colour getSectionHeaderTextColour(void *section, bool selected) = 0;
    virtual juce::Colour getSectionItemTextColour(void *section, int row, bool selected);
    virtual juce::Colour getSectionItemBackgroundColour(void *section, int row, bool selected) = 0;
    virtual void getSectionHeaderOutline(bool &top, bool &bottom) = 0;
    virtual juce::Colour getSectionHeaderOutlineColour(void *section, bool selected) = 0;
    virtual int getRowHeight();
    virtual void selectedRowsChangedInSection(void *section, int row) = 0;
    virtual void allRowsUnselected() = 0;
    virtual int getColumnAutoSizeWidthForSection(void *section, int columnId) = 0;

    // Key selection wraps at the ends; moving past either end reaches a
    // "top" state instead of wrapping.
    bool selectionIsCircular = true;
    bool topIsSelectable = false;
};

class HierarchicalTableListBox : public juce::TableListBox, public juce::TableListBoxModel {
public:
    HierarchicalTableListBox(const juce::String &name, HierarchicalTableListBoxModel *model);

    HierarchicalTableListBoxModel *getHierarchicalModel() const { return hmodel; }

    int getNumRows() override;
    void selectedRowsChanged(int lastRow) override;
    void deleteKeyPressed(int row) override;
    void returnKeyPressed(int row) override;
    void backgroundClicked(const juce::MouseEvent &event) override;
    void paintRowBackground(juce::Graphics &g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics &g, int row, int columnId, int width, int height, bool selected) override;
    juce::Component *refreshComponentForCell(int row, int columnId, bool selected, juce::Component *existing) override;
    void cellClicked(int row, int columnId, const juce::MouseEvent &event) override;
    void cellDoubleClicked(int row, int columnId, const juce::MouseEvent &event) override;
    void sortOrderChanged(int columnId, bool forwards) override;
    int getColumnAutoSizeWidth(int columnId) override;
    juce::String getCellTooltip(int row, int columnId) override;
    virtual bool otherKeyPressed(const juce::KeyPress &key, int row);
    virtual bool ignoreAllKeyPresses();
    void mouseEnteredCell(int row, int columnId, const juce::MouseEvent &event) override;
    void mouseExitedCell(int row, int columnId, const juce::MouseEvent &event) override;
    void mouseMovedInCell(int row, int columnId, const juce::MouseEvent &event) override;
    virtual void paintBackground(juce::Graphics &g, int x, int y, int width, int height);
    juce::var getDragSourceDescription(const juce::SparseSet<int> &rows) override;

    bool keyPressed(const juce::KeyPress &key) override;

    void rowToSectionAndRow(int row, void **sectionOut, int *rowOut, bool *isHeaderOut);
    // The flat row of a row within an open section; -1 when the section is
    // closed, 0 when the model does not hold it.
    void sectionAndRowToRow(void *section, int rowInSection, int *rowOut);
    const juce::SparseSet<int> &transformRows(const juce::SparseSet<int> &rows, void **sectionOut);
    void getSelectedRowsAndSection(juce::SparseSet<int> &rowsOut, void **sectionOut);
    void selectNext();
    void selectPrevious();

private:
    sectionlayout::Where locate(int row);
    HierarchicalTableListBoxModel *hmodel;
};

// The column header of a sectioned table: its menu adds "Auto-size this
// column" and "Auto-size all columns" (the latter then fits the columns to
// the table's width).
class HierarchicalTableHeaderComponent : public juce::TableHeaderComponent {
public:
    explicit HierarchicalTableHeaderComponent(HierarchicalTableListBox &owner);
    void addMenuItems(juce::PopupMenu &menu, int columnIdClicked) override;
    void reactToMenuItem(int menuReturnId, int columnIdClicked) override;
    void mouseEnter(const juce::MouseEvent &e) override { juce::TableHeaderComponent::mouseEnter(e); }
    void mouseExit(const juce::MouseEvent &e) override { juce::TableHeaderComponent::mouseExit(e); }
    // A double click on a column's right edge fits the column (its width
    // stays within its limits).
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    // The visible column whose right edge is within the dragging distance
    // of x, or 0.
    int columnEdgeAt(int x);

    enum { autoSizeColumnId = 0xf836743, autoSizeAllId = 0xf836744 };

private:
    HierarchicalTableListBox &owner;
};

// The header row of a section: one component on the first visible column,
// widened to the whole table.
class HTLBSectionHeaderComponent : public juce::Component {
public:
    HTLBSectionHeaderComponent(int row, HierarchicalTableListBox *table, HierarchicalTableListBoxModel *model,
                               void *section, bool selected);

    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent &event) override;
    void mouseDoubleClick(const juce::MouseEvent &event) override;
    void drawDisclosureTriangle(void *section, juce::Graphics &g, int width, int height, bool open, bool selected);

    int getRow() const { return row; }
    void *getSection() const { return section; }
    bool isSelected() const { return selected; }
    // Where the show-more text began when last painted (0 before).
    int getShowMoreX() const { return showMoreX; }

private:
    // Opens or closes the section (or shows all or fewer of its rows) and
    // brings the table up to date; this header may be gone after.
    void changeSection(bool showAll);

    int row;
    HierarchicalTableListBox *table;
    HierarchicalTableListBoxModel *model;
    void *section;
    bool selected;
    bool resizing = false;
    int showMoreX = 0;
};

#endif
