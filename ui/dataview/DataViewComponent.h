// One view of a data view: the component that shows the model inside one
// patcher view, in the component of the box that owns the model. It holds a
// sectioned table whose model it is, applies the model's notifications
// (passing each on to the model's dependants), keeps its size in step with
// the patcher canvas, and answers the table's questions by asking the model
// and its client. Main thread only. When the model goes first the view is
// detached: it paints its background and asks and sends nothing more.
#ifndef KIV_UI_DATAVIEW_DATAVIEWCOMPONENT_H
#define KIV_UI_DATAVIEW_DATAVIEWCOMPONENT_H

#include <map>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/dictionary.h"
#include "ui/canvas/DragRecipient.h"
#include "ui/dataview/HierarchicalTableListBox.h"
#include "ui/dataview/jdataview_internal.h"

class DataTableComponent;
class DataViewClickScreenComponent;
class InfoButtonComponent;
class TableHeaderCaptionTracker;

class DataViewComponent : public juce::Component,
                          public HierarchicalTableListBoxModel,
                          public juce::ComponentListener,
                          public juce::TableHeaderComponent::Listener,
                          public DragRecipient {
public:
    explicit DataViewComponent(t_jdataview *dv);
    ~DataViewComponent() override;

    // ---- What the model asks of its views ----
    void patchervis(t_object *patcherview);
    void handleNotification(t_jdataview *dv, t_symbol *msg, void *data);
    t_object *getPatcherView() const { return patcherview; }
    t_jdataview *getDataView() const { return dv; }
    HierarchicalTableListBox *getList() const { return list.get(); }
    void detach();
    // Ends a popup the view opened; with the view going, for good.
    void closing(bool forgood);
    int headerColumnIdAt(int index) const;
    long visibleIndexOfColumn(long columnId) const;
    long getSortColumnId() const;
    void **getSelection();
    long selectedRowCount() const;
    void deselectAll();
    void reselect(void **rowids);
    void selectRowId(void *rowid);
    void forceScroll(long columnId, void *rowid);
    void scrollToSection(t_jdv_section *section);
    void applyScrollVisibility();
    void getScrollValues(bool vertical, double values[4]) const;
    void setScrollValues(bool vertical, double start, double size);
    void appendColumnInfo(t_dictionary *d) const;
    long cellTextSelected() const { return 0; }
    // The list row of (section, index): -1 for a closed section.
    int listRowOf(t_jdv_section *section, long index) const;

    // Shows the view in the box's component of the patcher view: through
    // the view's "setcontainedcomponent" when it has one, else the box
    // component itself. False when no box component took it (it is then
    // deleted).
    static bool placeInBox(t_object *patcherview, t_object *box, DataViewComponent *view);
    static double fontHeightOfBox(t_object *box);
    // A colour of the model in 8 bits a component: clamped to 0..1, NaN as 0.
    static juce::Colour toColour(const t_jrgba &c);

    // ---- Component ----
    void lookAndFeelChanged() override;
    void paint(juce::Graphics &g) override;
    void paintOverChildren(juce::Graphics &g) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;
    void resized() override;

    // ---- The sectioned table's model ----
    int getNumSections() override;
    void *getSectionAtIndex(int index) override;
    bool isSectionOpen(void *section) override;
    void sectionSetOpen(void *section, bool open) override;
    bool sectionShowsAll(void *section) override;
    bool isSectionHeaderVisible(void *section) override;
    bool sectionHeaderDrawsGradient(void *section) override;
    int getNumRowsForSection(void *section) override;
    juce::String getSectionHeaderName(void *section) override;
    int getSectionDefaultShowingItemCount(void *section) override;
    juce::Image getSectionHeaderIcon(void *section) override;
    juce::Font getSectionHeaderFont(void *section) override;
    void paintSectionCell(juce::Graphics &g, void *section, int row, int columnId, int width, int height,
                          bool selected) override;
    void paintSectionRowBackground(juce::Graphics &g, void *section, int row, int width, int height,
                                   bool selected) override;
    juce::Component *refreshComponentForSectionCell(void *section, int row, int columnId, bool selected,
                                                    juce::Component *existing) override;
    void sectionCellClicked(void *section, int row, int columnId, const juce::MouseEvent &event) override;
    void sectionCellDoubleClicked(void *section, int row, int columnId, const juce::MouseEvent &event) override;
    void backgroundClicked(const juce::MouseEvent &event) override;
    void sortOrderChanged(int columnId, bool forwards) override;
    juce::String getSectionCellTooltip(void *section, int row, int columnId) override;
    juce::String getSectionDragSourceDescription(void *section, const juce::SparseSet<int> &rows) override;
    void mouseEnteredSectionCell(void *section, int row, int columnId, const juce::MouseEvent &event) override;
    void mouseExitedSectionCell(void *section, int row, int columnId, const juce::MouseEvent &event) override;
    void mouseMovedInSectionCell(void *section, int row, int columnId, const juce::MouseEvent &event) override;
    void paintBackground(juce::Graphics &g, int x, int y, int width, int height) override;
    void returnKeyPressedInSection(void *section, int row) override;
    void deleteKeyPressedInSection(void *section, int row) override;
    bool otherKeyPressedInSection(const juce::KeyPress &key, void *section, int row) override;
    bool keyPressedWhenNothingSelected(const juce::KeyPress &key) override;
    bool ignoreAllKeyPresses() override;
    juce::Colour getSectionHeaderBackgroundColour(void *section, bool selected) override;
    juce::Colour getSectionHeaderTextColour(void *section, bool selected) override;
    juce::Colour getSectionItemBackgroundColour(void *section, int row, bool selected) override;
    void getSectionHeaderOutline(bool &top, bool &bottom) override;
    juce::Colour getSectionHeaderOutlineColour(void *section, bool selected) override;
    int getRowHeight() override { return static_cast<int>(rowheight); }
    void selectedRowsChangedInSection(void *section, int row) override;
    void allRowsUnselected() override;
    int getColumnAutoSizeWidthForSection(void *section, int columnId) override;

    // ---- Listeners ----
    void componentMovedOrResized(juce::Component &component, bool moved, bool resized) override;
    void tableColumnsChanged(juce::TableHeaderComponent *header) override;
    void tableColumnsResized(juce::TableHeaderComponent *header) override;
    void tableSortOrderChanged(juce::TableHeaderComponent *header) override;

    // ---- Painting pieces (DataViewComponentPaint.cpp) ----
    // A cell's text drawn in the view's font with the style: nothing is
    // measured (a width measured for every menu cell painted was a scroll
    // step's cost, and no painter used it).
    void drawTextInCell(juce::Graphics &g, juce::Colour colour, const juce::String &text, double indent,
                        double availablewidth, int height, long style);
    juce::Colour getSectionCellTextColour(t_jcolumn *col, void *rowid);
    long getSectionCellTextStyle(t_jcolumn *col, void *rowid);
    double getSectionCellIndent(t_jcolumn *col, void *rowid);
    float getSectionCellTextWidth(void *section, int row, int columnId);


    // ---- Cell components (DataViewCells.cpp) ----
    // The kind's component, disabled with option 0x1000; null for a kind
    // that has none.
    class DataTableComponent *newCustomComponent(long kind, long options, t_symbol *optionsym);
    t_jcolumn *cellColumn(int columnId) const { return columnOf(columnId); }
    void *cellRowId(void *section, int row) const { return rowIdOf(section, row); }
    long getSectionCellIntegerValue(void *section, int row, int columnId);
    double getSectionCellDoubleValue(void *section, int row, int columnId);
    // The client's "getcellvalue" with room for room atoms; the count.
    long getSectionCellValues(void *section, int row, int columnId, long room, t_atom *av);
    void setSectionCellIntegerValue(void *section, int row, int columnId, long value);
    void setSectionCellDoubleValue(void *section, int row, int columnId, double value);
    void setSectionCellTextValue(void *section, int row, int columnId, const char *text, bool onesymbol,
                                 bool stringobject);
    void setSectionCellValues(void *section, int row, int columnId, long ac, t_atom *av);
    void notifyBeginChange(void *section, int row, int columnId);
    void notifyEndChange(void *section, int row, int columnId);
    // 0 and the length when the client answers "getcelltextlength".
    long getSectionCellTextLength(void *section, int row, int columnId, long *length);
    juce::String getSectionCellFilterVal(void *section, int row, int columnId);
    // A client without "getcelleditable" allows every edit.
    bool isSectionCellEditable(void *section, int row, int columnId);
    void notifySectionCellClicked(void *section, int row, int columnId);
    void notifySectionCellContextualClicked(void *section, int row, int columnId);
    void paintCellAsText(juce::Graphics &g, void *section, int row, int columnId, int width, int height,
                         bool selected)
    {
        paintSectionCell(g, section, row, columnId, width, height, selected);
    }
    void customPaintCell(juce::Graphics &g, void *section, int row, int columnId, int width, int height,
                         bool selected);
    const juce::Font &getCellFont() const { return font; }
    void *getContext() const { return context; }
    bool columnMenuShowing = false;
    // The cell whose text editor is open; row and column -1 for none.
    t_jdv_section *editedsection = nullptr;
    long editedrow = -1;
    long editedcolumn = -1;
    bool toldWantFree() const { return wantfree; }
    void editCell(t_jdv_section *section, long row, long columnId);

    // ---- Input (DataViewInput.cpp) ----
    // The column's menu over the cell; the chosen id goes to the client.
    void doColumnCustomMenu(void *section, int row, int columnId);
    // The second text of the cell's clue (its bubble text); false for none.
    bool getCellClue(void *section, int row, int columnId, juce::String &text);
    // The text editor of the cell being edited when it has the focus.
    juce::TextEditor *editedCellEditor() const;
    bool enableCellTextMenu(bool paste) const;
    void cellCut();
    void cellCopy();
    void cellPaste();
    // The cover that catches the next click for the target ("clickinscreen");
    // a new one replaces the last.
    void addClickScreen(t_object *target);
    void deleteClickScreen();
    DataViewClickScreenComponent *getClickScreen() const { return clickscreen.get(); }
    InfoButtonComponent *getInfoButton() const { return infobutton.get(); }
    TableHeaderCaptionTracker *getCaptionTracker() const { return captiontracker.get(); }
    void removeInfoButton();
    // The cell component whose popup is open (a colour cell), or null.
    juce::Component::SafePointer<DataTableComponent> openCellComponent;
    // The hovered cell; row and column -1 for none.
    void *hoveredsection = nullptr;
    int hoveredrow = -1;
    int hoveredcolumn = -1;
    // Tests stand in for the clock of the type-ahead and for whether the
    // view's window is the active one; null gives the real ones back.
    using KeyClock = juce::uint32 (*)();
    using WindowActiveTest = bool (*)(const juce::Component *);
    static void setKeyClock(KeyClock clock);
    static void setWindowActiveTest(WindowActiveTest test);
    static bool windowIsActive(const juce::Component *c);

    // ---- DragRecipient ----
    t_object *getDragReceiver() override;
    t_object *getDragReference() override { return patcherview; }

private:
    bool typeAhead(const juce::KeyPress &key, bool rowselected);
    void showInfoButton(void *section, int row, int columnId);

    // Whether the notification is passed on to the model's dependants.
    bool applyNotification(t_symbol *msg, void *data);
    bool applyColumnNotification(t_symbol *msg, t_jcolumn *col);
    bool applyCellNotification(t_symbol *msg, t_celldesc *desc);
    void initializeTable();
    void addColumn(t_jcolumn *col);
    int insertIndexFor(t_jcolumn *col) const;
    void resort();
    void showInvisibleColumns();
    void updateColumnVisibility();
    void followCanvas(int canvaswidth, int canvasheight);
    void buildFont();
    void refreshCell(t_jdv_section *section, long row, long columnId, bool *hadcomponent);
    void customPaint(t_symbol *msg, juce::Graphics &g, t_jcolumn *col, void *rowid, int row, int width, int height,
                     bool selected);
    juce::Colour rowColour(void *rowid, int parity);
    void drawCellText(juce::Graphics &g, juce::Colour colour, const juce::String &text, const juce::Font &f,
                      double indent, double availablewidth, int height);
    void fillWithGradient(juce::Graphics &g, juce::Rectangle<int> band, int height);
    void whiteLine(juce::Graphics &g, int x, int y, int width);
    t_jcolumn *columnOf(int columnId) const;
    void *rowIdOf(void *section, int row) const;
    int parityOf(void *section, int row) const;
    bool hasClient() const { return dv && dv->client; }
    void tellClient(t_symbol *msg, t_jcolumn *col, void *rowid);

    t_jdataview *dv;
    t_object *patcherview = nullptr;
    std::unique_ptr<HierarchicalTableListBox> list;
    juce::Font font;
    bool wantfree = false;
    void *context = nullptr;
    double rowheight = 18.0;
    float fontsize = 14.0f;
    t_symbol *fontname = nullptr;
    juce::Component::SafePointer<juce::Component> canvas;
    juce::uint32 lastkeytime = 0;
    juce::String typedtext;
    bool ignorekeys = false;
    bool fontbyheight = true;
    std::unique_ptr<InfoButtonComponent> infobutton;
    std::unique_ptr<DataViewClickScreenComponent> clickscreen;
    std::unique_ptr<TableHeaderCaptionTracker> captiontracker;
    // Per header column, the width this view last had from the model or
    // gave it.
    std::map<int, int> knownwidths;
    // The theme's cell text colour, looked up as each row's painting begins.
    t_jrgba rowtextcolour{0, 0, 0, 1};
};

#endif
