// A one-column list whose rows are grouped into sections that open and
// close, each with an optional header row (disclosure triangle, name and
// row count, a "Show More" / "Show Less" toggle at its right end). The list
// knows nothing of the data: its model answers for sections (opaque
// handles it only compares) and for rows numbered within them, the header
// being row -1. Every toolkit row index is converted to a section and a row
// before the model is asked. Main thread only; the model outlives the list.
#ifndef KIV_UI_DATAVIEW_HIERARCHICALLISTBOX_H
#define KIV_UI_DATAVIEW_HIERARCHICALLISTBOX_H

#include <juce_gui_basics/juce_gui_basics.h>

class HierarchicalListBoxModel {
public:
    virtual ~HierarchicalListBoxModel() = default;

    virtual int getNumSections();
    virtual void *getSectionAtIndex(int index);
    virtual bool sectionHeaderIsSelectable(void *section);
    virtual bool isSectionOpen(void *section);
    virtual void sectionSetOpen(void *section, bool open);
    virtual bool sectionShowsAll(void *section);
    virtual void sectionSetShowsAll(void *section, bool all);
    virtual bool isSectionHeaderVisible(void *section);
    virtual void topWasSelected();
    virtual int getNumRowsForSection(void *section);
    virtual int sectionShowsMoreOrLess(void *section);
    virtual juce::String getSectionHeaderName(void *section);
    virtual int getSectionDefaultShowingItemCount(void *section);
    virtual juce::String getSectionHeaderShowMoreText(void *section);
    virtual bool getSectionHeaderShowItemCount(void *section);
    virtual juce::Image getSectionHeaderIcon(void *section);
    virtual juce::Font getSectionHeaderFont(void *section);
    // Fills the row's icon, text and detail; secondIcon may be null.
    virtual void getSectionItem(void *section, int row, juce::Image &icon, juce::Image *secondIcon, juce::String &text,
                                juce::String &detail);
    virtual juce::Font getSectionItemFont(void *section, int row);
    virtual void sectionOpeningChanged(void *section);
    virtual void sectionShowingAllChanged(void *section);
    virtual void sectionItemSelected(void *section, int row);
    virtual void sectionItemClicked(void *section, int row, const juce::MouseEvent &event);
    virtual void sectionItemDoubleClicked(void *section, int row, const juce::MouseEvent &event);
    virtual void sectionHeaderSelected(void *section);
    // True consumes the click.
    virtual bool sectionHeaderClicked(void *section, const juce::MouseEvent &event);
    virtual bool sectionHeaderDoubleClicked(void *section, const juce::MouseEvent &event);
    virtual void selectedRowsChangedInSection(void *section, int row);
    // True when the model painted the row or header itself.
    virtual bool paintSectionRowItem(void *section, int row, juce::Graphics &g, int width, int height, bool selected);
    virtual bool paintSectionHeader(void *section, juce::Graphics &g, int width, int height, bool selected);
    virtual void drawDisclosureTriangle(void *section, juce::Graphics &g, int width, int height, bool open,
                                        bool selected, bool flag);
    virtual void drawMoreOrLess(void *section, juce::Graphics &g, int width, int height);
    virtual juce::Component *refreshComponentForSectionRow(void *section, int row, bool selected,
                                                           juce::Component *existing);
    virtual juce::Colour getSectionHeaderBackgroundColour(void *section, bool selected);
    virtual juce::Colour getSectionHeaderTextColour(void *section, bool selected);
    virtual juce::Colour getSectionItemTextColour(void *section, int row, bool selected);
    virtual juce::Colour getSectionItemBackgroundColour(void *section, int row, bool selected);
    virtual int getRowHeight();
    // A key the list box does not use; true means used.
    virtual bool otherKeyPressed(const juce::KeyPress &key, int row);
    virtual void deleteKeyPressed(void *section, int row);
    virtual void returnKeyPressed(void *section, int row);
    virtual bool getSelectionIsCircular();
    virtual bool getTopIsSelectable();
    virtual juce::String getSectionDragSourceDescription(void *section, const juce::SparseSet<int> &rows);
    virtual void paintBackground(juce::Graphics &g, int x, int y, int width, int height);
};

// The header triangle, pointing down when open and right when closed, in
// a row of the height.
void hierarchical_disclosure_triangle(juce::Graphics &g, int height, bool open, juce::Colour colour);
// The system font at the height and style.
juce::Font hierarchical_system_font(float height, int style);

class HierarchicalListBox : public juce::ListBox, public juce::ListBoxModel {
public:
    HierarchicalListBox(const juce::String &name, HierarchicalListBoxModel *model);

    virtual HierarchicalListBoxModel *getModel() { return hmodel; }
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent &event) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent &event) override;
    virtual bool otherKeyPressed(const juce::KeyPress &key, int row);
    void deleteKeyPressed(int row) override;
    void returnKeyPressed(int row) override;
    virtual void selectNext();
    virtual void selectPrevious();
    juce::Component *refreshComponentForRow(int row, bool selected, juce::Component *existing) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int> &rows) override;
    void selectedRowsChanged(int lastRow) override;

    bool keyPressed(const juce::KeyPress &key) override;

    // Flat rows as rows within the last range's section, into a set shared
    // by all list boxes (valid until the next conversion).
    const juce::SparseSet<int> &transformRows(const juce::SparseSet<int> &rows, void **sectionOut);
    void rowToSectionAndRow(int row, void **sectionOut, int *rowOut, bool *isHeaderOut);
    // The flat row of a row within the section, open or closed; 0 for a
    // section the model does not hold.
    void sectionAndRowToRow(void *section, int rowInSection, int *rowOut);
    void scrollToSectionHeader(void *section);
    void setHeaderOpen(void *section, bool open);

private:
    void toggleOpen(void *section);
    // The model, or an empty one for a list box made without a model.
    HierarchicalListBoxModel &theModel();
    HierarchicalListBoxModel *hmodel;
};

#endif
