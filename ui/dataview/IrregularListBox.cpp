// The variable-height list box: the toolkit list box's rules with each row
// as tall as its lines, the rows found by binary search over the running
// sums of their heights.
#include "ui/dataview/IrregularListBox.h"

#include <algorithm>
#include <limits>

namespace juce {

namespace {

// The tallest content: beyond it rows are not reachable by scrolling.
constexpr int64_t kMaxContentHeight = int64_t(1) << 30;

int clampToContent(int64_t y) { return static_cast<int>(std::clamp<int64_t>(y, 0, kMaxContentHeight)); }

}  // namespace

// ---- The model's defaults ---------------------------------------------------------------------

int IrregularListBoxModel::getLinesForRow(int) { return 1; }
Component *IrregularListBoxModel::refreshComponentForRow(int, bool, Component *existing)
{
    delete existing;
    return nullptr;
}
void IrregularListBoxModel::listBoxItemClicked(int, const MouseEvent &) {}
void IrregularListBoxModel::listBoxItemDoubleClicked(int, const MouseEvent &) {}
void IrregularListBoxModel::listBoxItemMouseMoved(int, const MouseEvent &) {}
void IrregularListBoxModel::backgroundClicked(const MouseEvent &) {}
void IrregularListBoxModel::selectedRowsChanged(int) {}
void IrregularListBoxModel::deleteKeyPressed(int) {}
void IrregularListBoxModel::returnKeyPressed(int) {}
void IrregularListBoxModel::listWasScrolled() {}
var IrregularListBoxModel::getDragSourceDescription(const SparseSet<int> &) { return {}; }
String IrregularListBoxModel::getTooltipForRow(int) { return {}; }
MouseCursor IrregularListBoxModel::getMouseCursorForRow(int) { return MouseCursor::NormalCursor; }
void IrregularListBoxModel::paintBackground(Graphics &, int, int, int, int) {}

// ---- One row ----------------------------------------------------------------------------------

class IrregularListBox::RowComponent : public Component, public TooltipClient {
public:
    explicit RowComponent(IrregularListBox &lb) : owner(lb) {}

    void update(int newRow, bool nowSelected)
    {
        if (row != newRow || selected != nowSelected) {
            repaint();
            row = newRow;
            selected = nowSelected;
        }
        if (auto *m = owner.getModel()) {
            setMouseCursor(m->getMouseCursorForRow(row));
            custom.reset(m->refreshComponentForRow(newRow, nowSelected, custom.release()));
            if (custom) {
                addAndMakeVisible(custom.get());
                custom->setBounds(getLocalBounds());
            }
        }
    }

    void paint(Graphics &g) override
    {
        if (auto *m = owner.getModel())
            m->paintListBoxItem(row, g, getWidth(), getHeight(), selected);
    }

    void resized() override
    {
        if (custom)
            custom->setBounds(getLocalBounds());
    }

    void mouseMove(const MouseEvent &e) override
    {
        if (isEnabled())
            if (auto *m = owner.getModel())
                m->listBoxItemMouseMoved(row, e);
    }

    void mouseExit(const MouseEvent &e) override
    {
        if (isEnabled())
            if (auto *m = owner.getModel())
                m->listBoxItemMouseMoved(-1, e);
    }

    void mouseDown(const MouseEvent &e) override
    {
        dragging = draggingToScroll = selectOnMouseUp = false;
        if (!isEnabled())
            return;
        if (owner.selectOnMouseDown && !selected && !scrollsOnDrag(e.source))
            performSelection(e, false);
        else
            selectOnMouseUp = true;
    }

    void mouseUp(const MouseEvent &e) override
    {
        if (isEnabled() && selectOnMouseUp && !dragging && !draggingToScroll)
            performSelection(e, true);
    }

    void mouseDoubleClick(const MouseEvent &e) override
    {
        if (isEnabled())
            if (auto *m = owner.getModel())
                m->listBoxItemDoubleClicked(row, e);
    }

    void mouseDrag(const MouseEvent &e) override
    {
        if (!isEnabled())
            return;
        if (auto *m = owner.getModel()) {
            if (e.mouseWasDraggedSinceMouseDown() && !dragging) {
                SparseSet<int> rows;
                if (owner.selectOnMouseDown || owner.isRowSelected(row))
                    rows = owner.getSelectedRows();
                else
                    rows.addRange(Range<int>::withStartAndLength(row, 1));
                if (rows.size() > 0) {
                    const var description = m->getDragSourceDescription(rows);
                    if (!(description.isVoid() || (description.isString() && description.toString().isEmpty()))) {
                        dragging = true;
                        owner.startDragAndDrop(e, rows, description, true);
                    }
                }
            }
        }
        if (!draggingToScroll)
            if (auto *vp = owner.getViewport())
                draggingToScroll = vp->isCurrentlyScrollingOnDrag();
    }

    String getTooltip() override
    {
        if (auto *m = owner.getModel())
            return m->getTooltipForRow(row);
        return {};
    }

    IrregularListBox &owner;
    std::unique_ptr<Component> custom;
    int row = -1;
    bool selected = false, dragging = false, draggingToScroll = false, selectOnMouseUp = false;

private:
    void performSelection(const MouseEvent &e, bool isMouseUp)
    {
        owner.selectRowsBasedOnModifierKeys(row, e.mods, isMouseUp);
        if (auto *m = owner.getModel())
            m->listBoxItemClicked(row, e);
    }

    // A viewport that scrolls by dragging takes the press as a scroll.
    bool scrollsOnDrag(const MouseInputSource &source) const
    {
        auto *vp = owner.getViewport();
        if (!vp || !(vp->canScrollVertically() || vp->canScrollHorizontally()))
            return false;
        const auto mode = vp->getScrollOnDragMode();
        return mode == Viewport::ScrollOnDragMode::all ||
               (mode == Viewport::ScrollOnDragMode::nonHover && !source.canHover());
    }

    JUCE_DECLARE_NON_COPYABLE(RowComponent)
};

// ---- The scrolling area -----------------------------------------------------------------------

class IrregularListBox::ListViewport : public Viewport {
public:
    explicit ListViewport(IrregularListBox &lb) : Viewport(String()), owner(lb)
    {
        setWantsKeyboardFocus(false);
        auto *content = new Component();
        content->setWantsKeyboardFocus(false);
        setViewedComponent(content, true);
    }

    ~ListViewport() override { rows.clear(); }

    void visibleAreaChanged(const Rectangle<int> &) override
    {
        updateVisibleArea(true);
        if (auto *m = owner.getModel())
            m->listWasScrolled();
    }

    void updateVisibleArea(bool makeSureItUpdatesContent)
    {
        updated = false;
        auto &content = *getViewedComponent();
        const int w = jmax(owner.minimumRowWidth, getMaximumVisibleWidth());
        const int h = owner.getContentHeight();
        int y = content.getY();
        if (y + h < getMaximumVisibleHeight() && h > getMaximumVisibleHeight())
            y = getMaximumVisibleHeight() - h;
        content.setBounds(content.getX(), y, w, h);
        if (makeSureItUpdatesContent && !updated)
            updateContents();
    }

    void updateContents()
    {
        updated = true;
        auto &content = *getViewedComponent();
        if (owner.lineHeight > 0 && owner.totalItems > 0) {
            const int64_t y = getViewPositionY();
            const int64_t visible = getMaximumVisibleHeight();
            firstIndex = owner.rowEndingAtOrAfter(y);
            firstWholeIndex = owner.rowEndingAtOrAfter(y + owner.lineHeight - 1);
            lastWholeIndex = owner.rowEndingAtOrAfter(y + visible - 1);
            const size_t needed = static_cast<size_t>(jmax(0, lastWholeIndex - firstIndex + 1));
            rows.resize(jmin(needed, rows.size()));
            while (rows.size() < needed) {
                rows.emplace_back(new RowComponent(owner));
                content.addAndMakeVisible(*rows.back());
            }
            const int w = content.getWidth();
            for (int r = firstIndex; r <= lastWholeIndex; ++r) {
                RowComponent &c = *rows[static_cast<size_t>(r) % rows.size()];
                c.setBounds(0, owner.getRowTop(r), w, owner.getRowHeight(r));
                c.update(r, owner.isRowSelected(r));
            }
        } else {
            rows.clear();
            firstIndex = firstWholeIndex = lastWholeIndex = 0;
        }
        if (owner.headerComponent)
            owner.headerComponent->setBounds(owner.outlineThickness + content.getX(), owner.outlineThickness,
                                             jmax(owner.getWidth() - owner.outlineThickness * 2, content.getWidth()),
                                             owner.headerComponent->getHeight());
    }

    RowComponent *componentForRow(int row) const
    {
        if (rows.empty() || row < firstIndex || row > lastWholeIndex)
            return nullptr;
        return rows[static_cast<size_t>(row) % rows.size()].get();
    }

    void selectRow(int row, bool dontScroll, int lastSelectedRow, int totalRows, bool isMouseClick)
    {
        updated = false;
        const int x = getViewPositionX();
        const bool tall = owner.getRowHeight(row) > 1;
        if (row <= firstWholeIndex && !dontScroll) {
            if (!(row == firstWholeIndex && isMouseClick && tall))
                setViewPosition(x, owner.getRowTop(row));
        } else if (row >= lastWholeIndex && !dontScroll) {
            const int n = lastWholeIndex - firstWholeIndex;
            if (n < totalRows - 1 && row >= lastSelectedRow + n && !isMouseClick) {
                const int k = jlimit(0, jmax(0, totalRows - n), row);
                setViewPosition(x, owner.getRowTop(k));
            } else if (!(row == lastWholeIndex && isMouseClick && tall)) {
                scrollToBottomOf(row);
            }
        }
        if (!updated)
            updateContents();
    }

    void scrollToEnsureRowIsOnscreen(int row)
    {
        if (row < firstWholeIndex)
            setViewPosition(getViewPositionX(), owner.getRowTop(row));
        else if (row >= lastWholeIndex)
            scrollToBottomOf(row);
    }

    // Rows from the first visible one until their heights fill the view.
    int calculateVisibleRows() const
    {
        const int total = owner.totalItems;
        if (total <= 0)
            return 0;
        const int first = jmax(0, owner.rowEndingAtOrAfter(getViewPositionY()));
        const int64_t target = owner.rowTops[static_cast<size_t>(first)] + getMaximumVisibleHeight();
        // The first index j past first whose top reaches the target: the
        // rows first .. j-1 fill the view.
        auto it = std::lower_bound(owner.rowTops.begin() + first + 1, owner.rowTops.end(), target);
        const int reached = it == owner.rowTops.end() ? total : static_cast<int>(it - owner.rowTops.begin());
        return reached - first + 1;
    }

    void paint(Graphics &g) override
    {
        if (isOpaque())
            g.fillAll(owner.findColour(ListBox::backgroundColourId));
        if (auto *m = owner.getModel()) {
            const Rectangle<int> b = owner.getLocalBounds();
            m->paintBackground(g, b.getX(), b.getY(), b.getWidth(), b.getHeight());
        }
    }

    bool keyPressed(const KeyPress &key) override
    {
        if (Viewport::respondsToKey(key)) {
            const int allowed = owner.multipleSelection ? ModifierKeys::shiftModifier : 0;
            if ((key.getModifiers().getRawFlags() & ~allowed) == 0)
                return false;
        }
        return Viewport::keyPressed(key);
    }

    std::vector<std::unique_ptr<RowComponent>> rows;
    int firstIndex = 0, firstWholeIndex = 0, lastWholeIndex = 0;
    bool updated = false;

private:
    void scrollToBottomOf(int row)
    {
        const int64_t bottom = int64_t(owner.getRowTop(row)) + owner.getRowHeight(row);
        setViewPosition(getViewPositionX(), clampToContent(bottom - getMaximumVisibleHeight()));
    }

    IrregularListBox &owner;

    JUCE_DECLARE_NON_COPYABLE(ListViewport)
};

// ---- The list box -----------------------------------------------------------------------------

IrregularListBox::IrregularListBox(const String &name, IrregularListBoxModel *m) : Component(name), model(m)
{
    viewport = std::make_unique<ListViewport>(*this);
    addAndMakeVisible(viewport.get());
    setWantsKeyboardFocus(true);
    colourChanged();
}

IrregularListBox::~IrregularListBox()
{
    headerComponent.reset();
    viewport.reset();
}

void IrregularListBox::setModel(IrregularListBoxModel *newModel)
{
    if (model != newModel) {
        model = newModel;
        repaint();
        updateContent();
    }
}

void IrregularListBox::rebuildRowTops()
{
    rowTops.assign(static_cast<size_t>(totalItems) + 1, 0);
    int64_t top = 0;
    for (int r = 0; r < totalItems; ++r) {
        const int64_t lines = model ? std::max(0, model->getLinesForRow(r)) : 0;
        top = std::min(top + lines * lineHeight, kMaxContentHeight);
        rowTops[static_cast<size_t>(r) + 1] = top;
    }
}

int IrregularListBox::rowEndingAtOrAfter(int64_t y) const
{
    if (totalItems <= 0)
        return -1;
    // Row r's last pixel is rowTops[r + 1] - 1: the first r with
    // rowTops[r + 1] > y.
    auto it = std::upper_bound(rowTops.begin() + 1, rowTops.end(), y);
    if (it == rowTops.end())
        return totalItems - 1;
    return static_cast<int>(it - rowTops.begin()) - 1;
}

int IrregularListBox::getRowTop(int row) const
{
    const size_t r = static_cast<size_t>(jlimit(0, totalItems, row));
    return clampToContent(rowTops[r]);
}

int IrregularListBox::getRowHeight(int row) const
{
    if (row < 0 || row >= totalItems)
        return 0;
    return static_cast<int>(rowTops[static_cast<size_t>(row) + 1] - rowTops[static_cast<size_t>(row)]);
}

int IrregularListBox::getContentHeight() const { return clampToContent(rowTops.back()); }

void IrregularListBox::updateContent()
{
    hasDoneInitialUpdate = true;
    totalItems = model ? std::max(0, model->getNumRows()) : 0;
    rebuildRowTops();
    bool selectionChanged = false;
    if (selected.size() > 0 && selected[selected.size() - 1] >= totalItems) {
        selected.removeRange({totalItems, std::numeric_limits<int>::max()});
        lastRowSelected = getSelectedRow(0);
        selectionChanged = true;
    }
    viewport->updateVisibleArea(isVisible());
    viewport->resized();
    if (selectionChanged && model)
        model->selectedRowsChanged(lastRowSelected);
}

void IrregularListBox::setLineHeight(int height)
{
    lineHeight = jmax(1, height);
    viewport->setSingleStepSizes(20, lineHeight);
    updateContent();
}

void IrregularListBox::setMinimumContentWidth(int width)
{
    minimumRowWidth = width;
    updateContent();
}

void IrregularListBox::setOutlineThickness(int thickness)
{
    outlineThickness = thickness;
    resized();
}

void IrregularListBox::setHeaderComponent(std::unique_ptr<Component> header)
{
    headerComponent = std::move(header);
    if (headerComponent)
        addAndMakeVisible(headerComponent.get());
    IrregularListBox::resized();
}

// ---- Selection --------------------------------------------------------------------------------

void IrregularListBox::selectRow(int row, bool dontScroll, bool deselectOthersFirst)
{
    selectRowInternal(row, dontScroll, deselectOthersFirst, false);
}

void IrregularListBox::selectRowInternal(int row, bool dontScroll, bool deselectOthersFirst, bool isMouseClick)
{
    if (!multipleSelection)
        deselectOthersFirst = true;
    if (!isRowSelected(row) || (deselectOthersFirst && getNumSelectedRows() > 1)) {
        if (isPositiveAndBelow(row, totalItems)) {
            if (deselectOthersFirst)
                selected.clear();
            selected.addRange({row, row + 1});
            if (getHeight() == 0 || getWidth() == 0)
                dontScroll = true;
            viewport->selectRow(row, dontScroll, lastRowSelected, totalItems, isMouseClick);
            lastRowSelected = row;
            if (model)
                model->selectedRowsChanged(row);
        } else if (deselectOthersFirst) {
            deselectAllRows();
        }
    }
}

void IrregularListBox::deselectRow(int row)
{
    if (!selected.contains(row))
        return;
    selected.removeRange({row, row + 1});
    if (row == lastRowSelected)
        lastRowSelected = getSelectedRow(0);
    viewport->updateContents();
    if (model)
        model->selectedRowsChanged(lastRowSelected);
}

void IrregularListBox::setSelectedRows(const SparseSet<int> &rows, NotificationType notify)
{
    selected = rows;
    selected.removeRange({totalItems, std::numeric_limits<int>::max()});
    if (!isRowSelected(lastRowSelected))
        lastRowSelected = getSelectedRow(0);
    viewport->updateContents();
    if (model && notify == sendNotification)
        model->selectedRowsChanged(lastRowSelected);
}

void IrregularListBox::selectRangeOfRows(int firstRow, int lastRow, bool dontScrollToShowThisRange)
{
    if (multipleSelection && firstRow != lastRow) {
        const int last = jmax(0, totalItems - 1);
        firstRow = jlimit(0, last, firstRow);
        lastRow = jlimit(0, last, lastRow);
        selected.addRange({jmin(firstRow, lastRow), jmax(firstRow, lastRow) + 1});
        selected.removeRange({lastRow, lastRow + 1});
    }
    selectRowInternal(lastRow, dontScrollToShowThisRange, false, true);
}

void IrregularListBox::flipRowSelection(int row)
{
    if (isRowSelected(row))
        deselectRow(row);
    else
        selectRowInternal(row, false, false, true);
}

void IrregularListBox::deselectAllRows()
{
    if (selected.isEmpty())
        return;
    selected.clear();
    lastRowSelected = -1;
    viewport->updateContents();
    if (model)
        model->selectedRowsChanged(lastRowSelected);
}

void IrregularListBox::selectRowsBasedOnModifierKeys(int row, ModifierKeys mods, bool isMouseUpEvent)
{
    if (multipleSelection && (mods.isCommandDown() || alwaysFlipSelection))
        flipRowSelection(row);
    else if (multipleSelection && mods.isShiftDown() && lastRowSelected >= 0)
        selectRangeOfRows(lastRowSelected, row);
    else if (!mods.isPopupMenu() || !isRowSelected(row))
        selectRowInternal(row, false, !(multipleSelection && !isMouseUpEvent && isRowSelected(row)), true);
}

int IrregularListBox::getSelectedRow(int index) const
{
    return isPositiveAndBelow(index, selected.size()) ? selected[index] : -1;
}

int IrregularListBox::getLastRowSelected() const { return isRowSelected(lastRowSelected) ? lastRowSelected : -1; }

// ---- Geometry ---------------------------------------------------------------------------------

int IrregularListBox::getRowContainingPosition(int x, int y) const
{
    if (!isPositiveAndBelow(x, getWidth()) || totalItems <= 0)
        return -1;
    const int64_t contentY = int64_t(viewport->getViewPositionY()) + y - viewport->getY();
    if (contentY < 0 || contentY >= rowTops.back())
        return -1;
    return rowEndingAtOrAfter(contentY);
}

Rectangle<int> IrregularListBox::getRowPosition(int row, bool relativeToComponentTopLeft) const
{
    int y = viewport->getY() + getRowTop(row);
    if (relativeToComponentTopLeft)
        y -= viewport->getViewPositionY();
    return {viewport->getX(), y, viewport->getViewedComponent()->getWidth(), getRowHeight(row)};
}

Component *IrregularListBox::getComponentForRowNumber(int row) const
{
    if (auto *c = viewport->componentForRow(row))
        return c->custom.get();
    return nullptr;
}

int IrregularListBox::getVisibleRowWidth() const { return viewport->getViewWidth(); }
int IrregularListBox::getNumRowsOnScreen() const { return viewport->calculateVisibleRows(); }
Viewport *IrregularListBox::getViewport() const noexcept { return viewport.get(); }
ScrollBar &IrregularListBox::getVerticalScrollBar() const { return viewport->getVerticalScrollBar(); }
ScrollBar &IrregularListBox::getHorizontalScrollBar() const { return viewport->getHorizontalScrollBar(); }
void IrregularListBox::scrollToEnsureRowIsOnscreen(int row) { viewport->scrollToEnsureRowIsOnscreen(row); }
void IrregularListBox::repaintRow(int row) { repaint(getRowPosition(row, true)); }

ScaledImage IrregularListBox::createSnapshotOfRows(const SparseSet<int> &rows, int &imageX, int &imageY)
{
    Rectangle<int> area;
    const int first = viewport->firstIndex, last = viewport->lastWholeIndex;
    for (int r = first; r <= last; ++r)
        if (rows.contains(r))
            if (auto *c = viewport->componentForRow(r))
                area = area.getUnion(getLocalArea(c, c->getLocalBounds()));
    area = area.getIntersection(getLocalBounds());
    imageX = area.getX();
    imageY = area.getY();
    const float extra = 2.0f;
    const float scale = Component::getApproximateScaleFactorForComponent(this) * extra;
    Image snapshot(Image::ARGB, jmax(1, roundToInt(static_cast<float>(area.getWidth()) * scale)),
                   jmax(1, roundToInt(static_cast<float>(area.getHeight()) * scale)), true);
    for (int r = first; r <= last; ++r) {
        if (!rows.contains(r))
            continue;
        if (auto *c = viewport->componentForRow(r)) {
            Graphics g(snapshot);
            g.setOrigin((getLocalPoint(c, Point<int>()) - area.getPosition()) * extra);
            const float rowScale = Component::getApproximateScaleFactorForComponent(c) * extra;
            if (g.reduceClipRegion(c->getLocalBounds() * rowScale)) {
                g.beginTransparencyLayer(0.6f);
                g.addTransform(AffineTransform::scale(rowScale));
                c->paintEntireComponent(g, false);
                g.endTransparencyLayer();
            }
        }
    }
    return {snapshot, extra};
}

void IrregularListBox::startDragAndDrop(const MouseEvent &e, const SparseSet<int> &rows, const var &description,
                                        bool allowDraggingToOtherWindows)
{
    auto *container = DragAndDropContainer::findParentDragContainerFor(this);
    if (!container)
        return;
    int x = 0, y = 0;
    const ScaledImage image = createSnapshotOfRows(rows, x, y);
    const Point<int> offset = Point<int>(x, y) - e.getEventRelativeTo(this).position.toInt();
    container->startDragging(description, this, image, allowDraggingToOtherWindows, &offset, &e.source);
}

// ---- Component --------------------------------------------------------------------------------

void IrregularListBox::paint(Graphics &g)
{
    if (!hasDoneInitialUpdate)
        updateContent();
    g.fillAll(findColour(ListBox::backgroundColourId));
}

void IrregularListBox::paintOverChildren(Graphics &g)
{
    if (outlineThickness > 0) {
        g.setColour(findColour(ListBox::outlineColourId));
        g.drawRect(getLocalBounds(), outlineThickness);
    }
}

void IrregularListBox::resized()
{
    viewport->setBoundsInset(BorderSize<int>(outlineThickness + (headerComponent ? headerComponent->getHeight() : 0),
                                             outlineThickness, outlineThickness, outlineThickness));
    viewport->setSingleStepSizes(20, lineHeight);
    viewport->updateVisibleArea(false);
}

void IrregularListBox::visibilityChanged() { viewport->updateVisibleArea(true); }

void IrregularListBox::colourChanged()
{
    setOpaque(findColour(ListBox::backgroundColourId).isOpaque());
    viewport->setOpaque(isOpaque());
    repaint();
}

void IrregularListBox::parentHierarchyChanged() { colourChanged(); }

bool IrregularListBox::keyPressed(const KeyPress &key)
{
    const int page = jmax(1, viewport->calculateVisibleRows());
    const bool multiple = multipleSelection && lastRowSelected >= 0 && key.getModifiers().isShiftDown();
    if (key.isKeyCode(KeyPress::upKey)) {
        if (multiple)
            selectRangeOfRows(lastRowSelected, lastRowSelected - 1);
        else
            selectRow(jmax(0, lastRowSelected - 1));
    } else if (key.isKeyCode(KeyPress::downKey)) {
        if (multiple)
            selectRangeOfRows(lastRowSelected, lastRowSelected + 1);
        else
            selectRow(jmin(totalItems - 1, jmax(0, lastRowSelected + 1)));
    } else if (key.isKeyCode(KeyPress::pageUpKey)) {
        if (multiple)
            selectRangeOfRows(lastRowSelected, lastRowSelected - page);
        else
            selectRow(jmax(0, jmax(0, lastRowSelected) - page));
    } else if (key.isKeyCode(KeyPress::pageDownKey)) {
        if (multiple)
            selectRangeOfRows(lastRowSelected, lastRowSelected + page);
        else
            selectRow(jmin(totalItems - 1, jmax(0, lastRowSelected) + page));
    } else if (key.isKeyCode(KeyPress::homeKey)) {
        if (multiple)
            selectRangeOfRows(lastRowSelected, 0);
        else
            selectRow(0);
    } else if (key.isKeyCode(KeyPress::endKey)) {
        if (multiple)
            selectRangeOfRows(lastRowSelected, totalItems - 1);
        else
            selectRow(totalItems - 1);
    } else if (key.isKeyCode(KeyPress::returnKey) && isRowSelected(lastRowSelected)) {
        if (model)
            model->returnKeyPressed(lastRowSelected);
    } else if ((key.isKeyCode(KeyPress::deleteKey) || key.isKeyCode(KeyPress::backspaceKey)) &&
               isRowSelected(lastRowSelected)) {
        if (model)
            model->deleteKeyPressed(lastRowSelected);
    } else if (multipleSelection && key == KeyPress('a', ModifierKeys::commandModifier, 0)) {
        selectRangeOfRows(0, std::numeric_limits<int>::max());
    } else {
        return false;
    }
    return true;
}

bool IrregularListBox::keyStateChanged(bool isKeyDown)
{
    return isKeyDown && (KeyPress::isKeyCurrentlyDown(KeyPress::upKey) ||
                         KeyPress::isKeyCurrentlyDown(KeyPress::pageUpKey) ||
                         KeyPress::isKeyCurrentlyDown(KeyPress::downKey) ||
                         KeyPress::isKeyCurrentlyDown(KeyPress::pageDownKey) ||
                         KeyPress::isKeyCurrentlyDown(KeyPress::homeKey) ||
                         KeyPress::isKeyCurrentlyDown(KeyPress::endKey) ||
                         KeyPress::isKeyCurrentlyDown(KeyPress::returnKey));
}

void IrregularListBox::mouseWheelMove(const MouseEvent &e, const MouseWheelDetails &wheel)
{
    bool used = false;
    if (wheel.deltaX != 0.0f && getHorizontalScrollBar().isVisible()) {
        used = true;
        getHorizontalScrollBar().mouseWheelMove(e, wheel);
    }
    if (wheel.deltaY != 0.0f && getVerticalScrollBar().isVisible()) {
        used = true;
        getVerticalScrollBar().mouseWheelMove(e, wheel);
    }
    if (!used)
        Component::mouseWheelMove(e, wheel);
}

void IrregularListBox::mouseUp(const MouseEvent &e)
{
    if (e.mouseWasClicked() && model)
        model->backgroundClicked(e);
}

void IrregularListBox::mouseMove(const MouseEvent &e)
{
    if (model)
        model->listBoxItemMouseMoved(-1, e);
}

void IrregularListBox::mouseExit(const MouseEvent &e)
{
    if (model)
        model->listBoxItemMouseMoved(-1, e);
}

}  // namespace juce
