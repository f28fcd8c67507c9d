// A scrolling list whose rows are whole numbers of lines high: the model
// tells each row's line count and all lines share one height. Otherwise it
// behaves as the toolkit's own list box (one reusable component per
// visible row, a sparse set of selected rows, modifier-key selection,
// keyboard navigation, drag and drop, tooltips, cursors, an outline). The
// rows' tops are kept as running sums of their heights, rebuilt when the
// content or the line height changes, so that finding a row is a binary
// search. A negative line count counts as none and the content is at most
// 2^30 pixels high. Main thread only; the model outlives the list.
#ifndef KIV_UI_DATAVIEW_IRREGULARLISTBOX_H
#define KIV_UI_DATAVIEW_IRREGULARLISTBOX_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace juce {

class IrregularListBoxModel {
public:
    virtual ~IrregularListBoxModel() = default;
    virtual int getNumRows() = 0;
    virtual int getLinesForRow(int row);
    virtual void paintListBoxItem(int row, Graphics &g, int width, int height, bool selected) = 0;
    // The model reuses or deletes the existing component it is handed.
    virtual Component *refreshComponentForRow(int row, bool selected, Component *existing);
    virtual void listBoxItemClicked(int row, const MouseEvent &event);
    virtual void listBoxItemDoubleClicked(int row, const MouseEvent &event);
    // Row -1: the mouse is over no row.
    virtual void listBoxItemMouseMoved(int row, const MouseEvent &event);
    virtual void backgroundClicked(const MouseEvent &event);
    virtual void selectedRowsChanged(int lastRowSelected);
    virtual void deleteKeyPressed(int lastRowSelected);
    virtual void returnKeyPressed(int lastRowSelected);
    virtual void listWasScrolled();
    virtual var getDragSourceDescription(const SparseSet<int> &rows);
    virtual String getTooltipForRow(int row);
    virtual MouseCursor getMouseCursorForRow(int row);
    virtual void paintBackground(Graphics &g, int x, int y, int width, int height);
};

class IrregularListBox : public Component, public SettableTooltipClient {
public:
    IrregularListBox(const String &name = {}, IrregularListBoxModel *model = nullptr);
    ~IrregularListBox() override;

    IrregularListBoxModel *getModel() const noexcept { return model; }
    void setModel(IrregularListBoxModel *newModel);

    void updateContent();
    void setLineHeight(int height);
    int getLineHeight() const noexcept { return lineHeight; }

    void setMultipleSelectionEnabled(bool on) noexcept { multipleSelection = on; }
    void setClickingTogglesRowSelection(bool on) noexcept { alwaysFlipSelection = on; }
    void setRowSelectedOnMouseDown(bool on) noexcept { selectOnMouseDown = on; }
    bool getRowSelectedOnMouseDown() const noexcept { return selectOnMouseDown; }
    void setMinimumContentWidth(int width);
    void setOutlineThickness(int thickness);
    void setHeaderComponent(std::unique_ptr<Component> header);

    void selectRow(int row, bool dontScroll = false, bool deselectOthersFirst = true);
    void selectRangeOfRows(int firstRow, int lastRow, bool dontScrollToShowThisRange = false);
    void deselectRow(int row);
    void deselectAllRows();
    void flipRowSelection(int row);
    SparseSet<int> getSelectedRows() const { return selected; }
    void setSelectedRows(const SparseSet<int> &rows, NotificationType notify = sendNotification);
    bool isRowSelected(int row) const { return selected.contains(row); }
    int getNumSelectedRows() const { return selected.size(); }
    int getSelectedRow(int index = 0) const;
    int getLastRowSelected() const;
    void selectRowsBasedOnModifierKeys(int row, ModifierKeys modifiers, bool isMouseUpEvent);

    // Row geometry: a row's top within the content and its height; the
    // content height (at most 2^30).
    int getRowTop(int row) const;
    int getRowHeight(int row) const;
    int getContentHeight() const;
    int getNumRows() const noexcept { return totalItems; }
    // The row under a point of this component, -1 for none.
    int getRowContainingPosition(int x, int y) const;
    Rectangle<int> getRowPosition(int row, bool relativeToComponentTopLeft) const;
    // The custom component the model gave a visible row, or null.
    Component *getComponentForRowNumber(int row) const;
    int getVisibleRowWidth() const;
    int getNumRowsOnScreen() const;
    Viewport *getViewport() const noexcept;
    ScrollBar &getVerticalScrollBar() const;
    ScrollBar &getHorizontalScrollBar() const;
    void scrollToEnsureRowIsOnscreen(int row);
    void repaintRow(int row);
    virtual ScaledImage createSnapshotOfRows(const SparseSet<int> &rows, int &x, int &y);
    void startDragAndDrop(const MouseEvent &event, const SparseSet<int> &rows, const var &description,
                          bool allowDraggingToOtherWindows);

    void paint(Graphics &g) override;
    void paintOverChildren(Graphics &g) override;
    void resized() override;
    void visibilityChanged() override;
    void colourChanged() override;
    void parentHierarchyChanged() override;
    bool keyPressed(const KeyPress &key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void mouseWheelMove(const MouseEvent &event, const MouseWheelDetails &wheel) override;
    void mouseUp(const MouseEvent &event) override;
    void mouseMove(const MouseEvent &event) override;
    void mouseExit(const MouseEvent &event) override;

    class ListViewport;
    class RowComponent;

private:
    friend class ListViewport;
    friend class RowComponent;
    void selectRowInternal(int row, bool dontScroll, bool deselectOthersFirst, bool isMouseClick);
    void rebuildRowTops();
    // The first row whose last pixel is at or below y (the last row when
    // none is; -1 without rows).
    int rowEndingAtOrAfter(int64_t y) const;

    IrregularListBoxModel *model;
    std::unique_ptr<ListViewport> viewport;
    std::unique_ptr<Component> headerComponent;
    SparseSet<int> selected;
    int totalItems = 0, lineHeight = 22, minimumRowWidth = 0, outlineThickness = 0, lastRowSelected = -1;
    bool multipleSelection = false, alwaysFlipSelection = false, hasDoneInitialUpdate = false,
         selectOnMouseDown = true;
    // rowTops[r]: the sum of the heights of rows 0 .. r-1 (totalItems + 1
    // entries).
    std::vector<int64_t> rowTops{0};

    JUCE_DECLARE_NON_COPYABLE(IrregularListBox)
};

}  // namespace juce

#endif
