// The flat row layout shared by the sectioned list and the sectioned table:
// section after section in index order, a header row when the section's
// header is visible, then, when it is open, its rows cut to the default
// count (unless it shows all). No row of its own for "show more": the
// toggle sits in the header row. Both model kinds answer the same
// questions under the same names, so the walks are written once here.
// Main thread only.
#ifndef KIV_UI_DATAVIEW_SECTIONLAYOUT_H
#define KIV_UI_DATAVIEW_SECTIONLAYOUT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace sectionlayout {

// Rows a section shows while open: a negative row count counts as none,
// and the default count cuts it only when non-zero, smaller and not
// overridden by show-all (a negative default count cuts to nothing).
template <class Model>
int shownRows(Model &m, void *section)
{
    const int rows = std::max(0, m.getNumRowsForSection(section));
    const int cut = m.getSectionDefaultShowingItemCount(section);
    if (cut != 0 && cut < rows && !m.sectionShowsAll(section))
        return std::max(0, cut);
    return rows;
}

// The flat rows of one section.
template <class Model>
int64_t span(Model &m, void *section)
{
    int64_t n = m.isSectionHeaderVisible(section) ? 1 : 0;
    if (m.isSectionOpen(section))
        n += shownRows(m, section);
    return n;
}

inline int clampRows(int64_t n) { return static_cast<int>(std::min<int64_t>(n, INT_MAX)); }

template <class Model>
int numRows(Model &m)
{
    int64_t n = 0;
    const int sections = m.getNumSections();
    for (int i = 0; i < sections; ++i)
        n += span(m, m.getSectionAtIndex(i));
    return clampRows(n);
}

// A flat row as a section, a row within it (-1 for the header) and the
// header flag; a row in no span leaves the row output untouched.
template <class Model>
void rowToSectionAndRow(Model &m, int row, void **sectionOut, int *rowOut, bool *isHeaderOut)
{
    void *ignoredSection;
    int ignoredRow;
    bool ignoredHeader;
    void *&section = sectionOut ? *sectionOut : ignoredSection;
    int &r = rowOut ? *rowOut : ignoredRow;
    bool &header = isHeaderOut ? *isHeaderOut : ignoredHeader;
    section = nullptr;
    header = false;
    // The flat rows are counted in an int (numRows): of a longer layout the
    // box holds the first INT_MAX, so row INT_MAX is past its end.
    if (row < 0 || row >= INT_MAX)
        return;
    int64_t start = 0;
    const int sections = m.getNumSections();
    for (int i = 0; i < sections; ++i) {
        void *s = m.getSectionAtIndex(i);
        const int64_t n = span(m, s);
        if (row < start + n) {
            const bool visible = m.isSectionHeaderVisible(s);
            section = s;
            header = visible && row == start;
            r = static_cast<int>(row - start - (visible ? 1 : 0));
            return;
        }
        start += n;
    }
}

// A flat row as its section (null outside every section), its row within
// the section and whether it is the header.
struct Where {
    void *section = nullptr;
    int row = 0;
    bool header = false;
    bool item() const { return section && !header; }
};

template <class Model>
Where where(Model &m, int row)
{
    Where w;
    rowToSectionAndRow(m, row, &w.section, &w.row, &w.header);
    return w;
}

// The first flat row of the section's span; false when the model does not
// hold the section.
template <class Model>
bool spanStart(Model &m, void *section, int64_t *startOut)
{
    int64_t start = 0;
    const int sections = m.getNumSections();
    for (int i = 0; i < sections; ++i) {
        void *s = m.getSectionAtIndex(i);
        if (s == section) {
            *startOut = start;
            return true;
        }
        start += span(m, s);
    }
    return false;
}

// Selected flat row ranges as ranges within one section; the section is
// the last range's (null with no rows).
template <class Model>
void *transformRows(Model &m, const juce::SparseSet<int> &rows, juce::SparseSet<int> &result)
{
    result.clear();
    void *section = nullptr;
    for (int i = 0; i < rows.getNumRanges(); ++i) {
        const juce::Range<int> range = rows.getRange(i);
        void *s = nullptr;
        int r = range.getStart();
        rowToSectionAndRow(m, range.getStart(), &s, &r, nullptr);
        section = s;
        result.addRange({r, r + std::max(0, range.getLength())});
    }
    return section;
}

// Moves a selection by one acceptable row (an item row, or a header whose
// section may be selected), wrapping at most once, stopping unchanged when
// the walk comes back to its start. The box gives the row count, the first
// selected row, row selection and the top state; the flags are the
// model's.
template <class Model, class Box>
void step(Model &m, Box &box, bool forwards, bool circular, bool topSelectable)
{
    const int total = box.getNumRows();
    if (total <= 0)
        return;
    const int start = box.getSelectedRow(0);
    auto acceptable = [&](int row) {
        void *s = nullptr;
        int r = 0;
        bool header = false;
        rowToSectionAndRow(m, row, &s, &r, &header);
        if (!s)
            return false;
        return !header || m.sectionHeaderIsSelectable(s);
    };
    auto top = [&] {
        box.deselectAllRows();
        m.topWasSelected();
    };
    int row = start;
    bool wrapped = false;
    if (!forwards && row < 0) {
        if (!circular)
            return;
        row = total;
        wrapped = true;
    }
    // Each row is visited at most once and a wrap happens at most once, so
    // the walk ends after two passes at most.
    for (int64_t guard = 0; guard <= 2 * static_cast<int64_t>(total) + 1; ++guard) {
        row += forwards ? 1 : -1;
        if (row >= total) {
            if (!circular)
                return;
            if (topSelectable) {
                top();
                return;
            }
            if (wrapped)
                return;
            wrapped = true;
            row = 0;
        } else if (row < 0) {
            if (topSelectable) {
                top();
                return;
            }
            if (!circular || wrapped)
                return;
            wrapped = true;
            row = total - 1;
        }
        if (row == start)
            return;
        if (acceptable(row)) {
            box.selectRow(row);
            return;
        }
    }
}

// Up and down (by key code alone) move the box's selection a step; false
// for every other key.
template <class Box>
bool arrowStep(Box &box, const juce::KeyPress &key)
{
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::upKey)
        box.selectPrevious();
    else if (code == juce::KeyPress::downKey)
        box.selectNext();
    else
        return false;
    return true;
}

}  // namespace sectionlayout

#endif
