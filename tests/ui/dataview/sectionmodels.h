// Sectioned models for the list boxes' tests: sections as plain records
// (rows, default count, header, open and show-all states), answered by a
// list model and by a table model over the same records, and the flat
// layout worked out the long way, row by row, to compare with.
#ifndef KIV_TESTS_UI_DATAVIEW_SECTIONMODELS_H
#define KIV_TESTS_UI_DATAVIEW_SECTIONMODELS_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "ui/dataview/HierarchicalListBox.h"
#include "ui/dataview/HierarchicalTableListBox.h"

namespace kivtest {

// Plain section records are the one source of truth for the whole header: flat_rows expands them
// into the rows a box should show, while the list and table models answer the box's questions from
// the same records through SectionAnswers. A model inherits its records and its log from
// SectionStore, so a test fills the sections, drives the box and reads back what was called. A
// section's handle is its address in the vector, so the vector must not grow or shrink while a box
// still holds handles.
struct Section {
    int rows = 0;
    int defaultCount = 0;
    bool header = true;
    bool open = true;
    bool all = false;
    bool selectable = false;
    std::string name = "S";
};

// A header has row -1, and an item row counts from 0 within its section. Equality takes in the
// header flag as well, so a header and an item never compare equal.
struct FlatRow {
    int section;  // index, -1 for none
    int row;
    bool header;
    bool operator==(const FlatRow &o) const { return section == o.section && row == o.row && header == o.header; }
};

// The flat rows, one by one, as the layout's rule says.
inline std::vector<FlatRow> flat_rows(const std::vector<Section> &sections)
{
    std::vector<FlatRow> out;
    for (int i = 0; i < static_cast<int>(sections.size()); ++i) {
        const Section &s = sections[static_cast<size_t>(i)];
        // The header is listed before the open state is looked at, so a closed section still gives
        // one row, or none if it has no header.
        if (s.header)
            out.push_back({i, -1, true});
        if (!s.open)
            continue;
        // A negative count is read as an empty section.
        int shown = s.rows < 0 ? 0 : s.rows;
        // A default count of 0 means no limit, and a limit not below the row count changes
        // nothing. With 10 rows, a default of 3 shows 3, or 10 once all is set; a default of 12
        // shows 10, and a negative default shows none.
        if (s.defaultCount != 0 && s.defaultCount < shown && !s.all)
            shown = s.defaultCount < 0 ? 0 : s.defaultCount;
        for (int r = 0; r < shown; ++r)
            out.push_back({i, r, false});
    }
    return out;
}

// Every call the tests look at, in order, as text.
struct CallLog {
    std::vector<std::string> calls;
    void add(const std::string &c) { calls.push_back(c); }
    // Gives an empty string while nothing is logged, so a test can compare without checking first.
    std::string last() const { return calls.empty() ? std::string() : calls.back(); }
    // Matches whole entries only: "clicked 1" does not find "clicked 1 2".
    bool has(const std::string &c) const
    {
        for (const auto &x : calls)
            if (x == c)
                return true;
        return false;
    }
};

// Section handles are the records' addresses.
struct SectionStore {
    std::vector<Section> sections;
    CallLog log;
    // Does no range check; getSectionAtIndex makes it before calling.
    void *handle(int i) { return &sections[static_cast<size_t>(i)]; }
    // Searches by address and never reads through the pointer, so null or a foreign pointer gives
    // -1, which then shows up in the logged text.
    int index(void *s) const
    {
        for (size_t i = 0; i < sections.size(); ++i)
            if (&sections[i] == s)
                return static_cast<int>(i);
        return -1;
    }
    // Reads through the handle without looking it up, so it needs a handle of a section still in
    // the vector, never null.
    Section &at(void *s) { return *static_cast<Section *>(s); }
};

// The answers both model kinds give alike.
template <class Model>
class SectionAnswers : public Model, public SectionStore {
public:
    int getNumSections() override { return static_cast<int>(sections.size()); }
    void *getSectionAtIndex(int i) override
    {
        // An index outside the records, negative ones included, answers null.
        return i >= 0 && i < static_cast<int>(sections.size()) ? handle(i) : nullptr;
    }
    bool sectionHeaderIsSelectable(void *s) override { return at(s).selectable; }
    bool isSectionOpen(void *s) override { return at(s).open; }
    // Changes the record without logging; only sectionOpeningChanged logs, so a test can tell the
    // state from the notification.
    void sectionSetOpen(void *s, bool open) override { at(s).open = open; }
    bool sectionShowsAll(void *s) override { return at(s).all; }
    void sectionSetShowsAll(void *s, bool all) override { at(s).all = all; }
    bool isSectionHeaderVisible(void *s) override { return at(s).header; }
    void topWasSelected() override { log.add("top"); }
    int getNumRowsForSection(void *s) override { return at(s).rows; }
    juce::String getSectionHeaderName(void *s) override { return at(s).name; }
    int getSectionDefaultShowingItemCount(void *s) override { return at(s).defaultCount; }
    void sectionOpeningChanged(void *s) override { log.add("opening " + std::to_string(index(s))); }
};

// Adds the item contents and the row callbacks of the plain list. A row callback logs a word, the
// section's index and the row, so a click on row 3 of the first section reads "clicked 0 3".
class ListModel : public SectionAnswers<HierarchicalListBoxModel> {
public:
    void getSectionItem(void *s, int row, juce::Image &icon, juce::Image *, juce::String &text,
                        juce::String &detail) override
    {
        icon = itemIcon;
        // A text set by the test replaces that of every row; otherwise it is the section's name
        // and the row number, such as "S2" for row 2 of a section named "S".
        text = itemText.isNotEmpty() ? itemText : juce::String(at(s).name) + juce::String(row);
        detail = itemDetail;
    }
    void sectionShowingAllChanged(void *s) override { log.add("showall " + std::to_string(index(s))); }
    void sectionItemClicked(void *s, int row, const juce::MouseEvent &) override
    {
        log.add("clicked " + std::to_string(index(s)) + " " + std::to_string(row));
    }
    void sectionItemDoubleClicked(void *s, int row, const juce::MouseEvent &) override
    {
        log.add("double " + std::to_string(index(s)) + " " + std::to_string(row));
    }
    void selectedRowsChangedInSection(void *s, int row) override
    {
        log.add("selected " + std::to_string(index(s)) + " " + std::to_string(row));
    }
    void returnKeyPressed(void *s, int row) override
    {
        log.add("return " + std::to_string(index(s)) + " " + std::to_string(row));
    }
    void deleteKeyPressed(void *s, int row) override
    {
        log.add("delete " + std::to_string(index(s)) + " " + std::to_string(row));
    }
    void drawMoreOrLess(void *s, juce::Graphics &g, int width, int height) override
    {
        log.add("toggle drawn " + std::to_string(index(s)));
        // The base class still draws after the call is logged, so the log and the picture can both
        // be checked.
        HierarchicalListBoxModel::drawMoreOrLess(s, g, width, height);
    }
    bool getSelectionIsCircular() override { return circular; }
    bool getTopIsSelectable() override { return topSelectable; }
    juce::String getSectionDragSourceDescription(void *, const juce::SparseSet<int> &) override { return drag; }

    // Set by the tests before the box asks; the answers above return them as they stand.
    bool circular = true, topSelectable = false;
    juce::Image itemIcon;
    juce::String itemText, itemDetail, drag;
};

// Gives the table's answers with fixed, easily told colours and logs the calls that carry a
// section in the same form as ListModel. The callbacks with empty bodies leave no trace in the
// log.
class TableModel : public SectionAnswers<HierarchicalTableListBoxModel> {
public:
    bool sectionHeaderDrawsGradient(void *) override { return gradient; }
    juce::Image getSectionHeaderIcon(void *) override { return headerIcon; }
    juce::Font getSectionHeaderFont(void *) override { return juce::Font(15.0f); }
    void paintSectionCell(juce::Graphics &g, void *, int, int, int width, int height, bool) override
    {
        // The cell's content is a line one pixel high over the left quarter: in a cell of 100 by
        // 20 it runs 25 pixels wide at y 10.
        g.setColour(juce::Colours::black);
        g.fillRect(0, height / 2, width / 4, 1);
    }
    void paintSectionRowBackground(juce::Graphics &g, void *s, int row, int, int, bool selected) override
    {
        // Asks the model's own colour method, so the painted background and the answered colour
        // cannot differ.
        g.fillAll(getSectionItemBackgroundColour(s, row, selected));
    }
    juce::Component *refreshComponentForSectionCell(void *, int, int, bool, juce::Component *existing) override
    {
        // The component handed in is owned here: it is deleted, and null is returned, so no cell
        // keeps a component. Deleting null does nothing.
        delete existing;
        return nullptr;
    }
    // Logs the same "showall" text as ListModel does under its differently named callback.
    void sectionShowsAllChanged(void *s) override { log.add("showall " + std::to_string(index(s))); }
    void sectionCellClicked(void *s, int row, int column, const juce::MouseEvent &) override
    {
        log.add("cell " + std::to_string(index(s)) + " " + std::to_string(row) + " " + std::to_string(column));
    }
    void sectionCellDoubleClicked(void *, int, int, const juce::MouseEvent &) override {}
    void backgroundClicked(const juce::MouseEvent &) override {}
    void sortOrderChanged(int, bool) override {}
    juce::String getSectionCellTooltip(void *, int, int) override { return {}; }
    juce::String getSectionDragSourceDescription(void *, const juce::SparseSet<int> &) override { return {}; }
    void mouseEnteredSectionCell(void *, int, int, const juce::MouseEvent &) override {}
    void mouseExitedSectionCell(void *, int, int, const juce::MouseEvent &) override {}
    void mouseMovedInSectionCell(void *, int, int, const juce::MouseEvent &) override {}
    void paintBackground(juce::Graphics &, int, int, int, int) override {}
    void returnKeyPressedInSection(void *s, int row) override
    {
        log.add("return " + std::to_string(index(s)) + " " + std::to_string(row));
    }
    void deleteKeyPressedInSection(void *s, int row) override
    {
        log.add("delete " + std::to_string(index(s)) + " " + std::to_string(row));
    }
    bool otherKeyPressedInSection(const juce::KeyPress &, void *, int) override { return false; }
    bool keyPressedWhenNothingSelected(const juce::KeyPress &key) override
    {
        // Logs the key code as a decimal number, and the true below reports the key as used.
        log.add("nothing " + std::to_string(key.getKeyCode()));
        return true;
    }
    bool ignoreAllKeyPresses() override { return false; }
    juce::Colour getSectionHeaderBackgroundColour(void *, bool selected) override
    {
        return selected ? juce::Colours::orange : juce::Colours::lightgrey;
    }
    juce::Colour getSectionHeaderTextColour(void *, bool selected) override
    {
        return selected ? juce::Colours::darkblue : juce::Colours::darkgrey;
    }
    juce::Colour getSectionItemBackgroundColour(void *, int row, bool selected) override
    {
        // Selection wins over the stripes; without it, odd rows get the darker blue and even rows
        // the lighter.
        if (selected)
            return juce::Colours::lightblue;
        return row % 2 ? juce::Colour(0xff406080) : juce::Colour(0xff80a0c0);
    }
    void getSectionHeaderOutline(bool &top, bool &bottom) override
    {
        top = outlineTop;
        bottom = outlineBottom;
    }
    juce::Colour getSectionHeaderOutlineColour(void *, bool) override { return juce::Colours::red; }
    void selectedRowsChangedInSection(void *s, int row) override
    {
        log.add("selected " + std::to_string(index(s)) + " " + std::to_string(row));
    }
    void allRowsUnselected() override { log.add("unselected"); }
    int getColumnAutoSizeWidthForSection(void *s, int column) override
    {
        // The width depends on both column and section: column 2 gives 20 in section 0 and 45 in
        // section 1, so for a given column the last section is the widest.
        return column * 10 + index(s) * 25;
    }

    bool gradient = false, outlineTop = false, outlineBottom = false;
    juce::Image headerIcon;
};

}  // namespace kivtest

#endif
