// Fuzz target for the list boxes with sections and with tall rows: any
// bytes become sectioned models (row counts, default counts, header, open
// and show-all states, negative and huge counts included) and line counts,
// then a series of keys, header clicks, selections, state changes and
// content updates on a sectioned list, a sectioned table and a
// variable-height list. After every step it asserts:
// - the list and the table have the flat rows the layout rule gives, and
//   every row converts to its section and row and back;
// - the selection lies within the rows;
// - the tall list's rows start where the sums of the heights before them
//   end (each height the line height times the lines, none negative), and
//   the content is at most 2^30 pixels high.
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/ui/dataview/sectionmodels.h"
#include "ui/dataview/HierarchicalListBox.h"
#include "ui/dataview/HierarchicalTableListBox.h"
#include "ui/dataview/IrregularListBox.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("sectioned_lists_fuzz", what, text);
}

// Reads the input front to back and gives zeros once it has run out, so a short input still fills
// in every model.
struct Bytes {
    const uint8_t *data;
    size_t size, at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    // Takes two bytes, or three when the kind picks a power of two. The ranges are -40 to -1, 1 to
    // 2^30 and 0 to 39. With the input used up both bytes are 0, which gives -1 and not 0.
    int count()
    {
        // Mostly small, now and then negative or huge.
        const uint8_t kind = byte();
        const int small = byte() % 40;
        switch (kind % 16) {
        case 0:
            return -small - 1;
        case 1:
            // The shift stops at 30 because 1 shifted by 31 does not fit an int.
            return 1 << (byte() % 31);
        default:
            return small;
        }
    }
    bool more() const { return at < size; }
};

class Lines : public juce::IrregularListBoxModel {
public:
    int getNumRows() override { return static_cast<int>(lines.size()); }
    int getLinesForRow(int row) override
    {
        // Rows outside the vector answer 0 lines instead of reading beyond it.
        return row >= 0 && row < static_cast<int>(lines.size()) ? lines[static_cast<size_t>(row)] : 0;
    }
    void paintListBoxItem(int, juce::Graphics &, int, int, bool) override {}
    std::vector<int> lines;
};

// At most this many flat rows are compared one by one.
constexpr int kChecked = 3000;

// The flat rows as the layout rule lists them, the first kChecked only,
// and their total.
std::vector<kivtest::FlatRow> expectedRows(const std::vector<kivtest::Section> &sections, int64_t *total)
{
    // Holds min(total, kChecked) rows, while the total goes on counting. The total is 64 bits wide
    // since several sections of 2^30 rows add up to more than an int holds.
    std::vector<kivtest::FlatRow> out;
    *total = 0;
    for (int i = 0; i < static_cast<int>(sections.size()); ++i) {
        const kivtest::Section &s = sections[static_cast<size_t>(i)];
        // A header takes a flat row even when its section is closed, and its row within the
        // section is -1.
        if (s.header) {
            ++*total;
            if (out.size() < kChecked)
                out.push_back({i, -1, true});
        }
        if (!s.open)
            continue;
        int64_t shown = std::max(0, s.rows);
        // The default count cuts a section short only if it is not 0, is below the row count and
        // show-all is off. With 10 rows, a default of 3 shows 3, 0 or 12 shows 10, and -2 shows
        // none.
        if (s.defaultCount != 0 && s.defaultCount < shown && !s.all)
            shown = std::max(0, s.defaultCount);
        for (int64_t r = 0; r < shown && out.size() < kChecked; ++r)
            out.push_back({i, static_cast<int>(r), false});
        *total += shown;
    }
    return out;
}

// Compares a box with expectedRows, row by row and in both directions. The box must have been
// updated since its model last changed, or the row counts differ.
template <class Box, class Store>
void checkLayout(Box &box, Store &model, bool closedGivesMinusOne)
{
    int64_t total = 0;
    const std::vector<kivtest::FlatRow> expected = expectedRows(model.sections, &total);
    // A box counts its rows in an int, so a larger total is expected to stop at INT32_MAX.
    if (box.getNumRows() != std::min<int64_t>(total, INT32_MAX))
        fail("row count", std::to_string(box.getNumRows()) + " for " + std::to_string(total));
    // The row count was just found equal to the capped total, so expected has at least n entries
    // and the indexing below stays inside it.
    const int n = std::min(kChecked, box.getNumRows());
    for (int r = 0; r < n; ++r) {
        const kivtest::FlatRow &want = expected[static_cast<size_t>(r)];
        void *s = nullptr;
        // The starting values -7 here and -9 below match no right answer, so a conversion that
        // leaves its result unwritten fails.
        int in = -7;
        bool header = false;
        box.rowToSectionAndRow(r, &s, &in, &header);
        if (model.index(s) != want.section || in != want.row || header != want.header)
            fail("conversion", std::to_string(r));
        int back = -9;
        box.sectionAndRowToRow(s, in, &back);
        // A closed section's one flat row is its header. If that is row 0, it converts back to 0
        // in the list but to -1 in the table.
        const bool closed = !model.sections[static_cast<size_t>(want.section)].open;
        if (back != (closedGivesMinusOne && closed ? -1 : r))
            fail("conversion back", std::to_string(r) + " gave " + std::to_string(back));
    }
    // All three start with values a real row might leave. For the first row past the end, the box
    // must clear the section and the header flag and leave the row number alone.
    void *s = &model;
    int in = 12345;
    bool header = true;
    box.rowToSectionAndRow(box.getNumRows(), &s, &in, &header);
    if (s || header || in != 12345)
        fail("past the end");
    // No selection, -1, passes; in an empty box a selection of 0 fails.
    if (box.getSelectedRow() >= box.getNumRows())
        fail("selection past the rows");
}

void checkGeometry(juce::IrregularListBox &list, const Lines &model)
{
    int64_t top = 0;
    const int n = std::min(kChecked, list.getNumRows());
    for (int r = 0; r < n; ++r) {
        if (list.getRowTop(r) != std::min<int64_t>(top, int64_t(1) << 30))
            fail("row top", std::to_string(r));
        const int h = list.getRowHeight(r);
        if (h < 0)
            fail("negative height", std::to_string(r));
        // Worked out in 64 bits, since 2^30 lines times the line height overflows an int.
        const int64_t want = int64_t(std::max(0, model.lines[static_cast<size_t>(r)])) * list.getLineHeight();
        // The exact height is asked for only while the row ends within 2^30. The row that crosses
        // the limit may be cut to any height that is not negative.
        if (top + want <= (int64_t(1) << 30) && h != want)
            fail("row height", std::to_string(r));
        top += h;
    }
    if (list.getContentHeight() < 0 || list.getContentHeight() > (1 << 30))
        fail("content height");
    if (list.getSelectedRow() >= list.getNumRows())
        fail("tall selection past the rows");
}

// The press and the event share one place and time, so it is a click and not a drag. Callers take
// x from a byte, up to 255, so it can fall right of a box 200 wide.
juce::MouseEvent eventAt(juce::Component &c, float x, int clicks)
{
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, 5.0f}, juce::ModifierKeys(), 0.0f,
                            0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, {x, 5.0f}, now, clicks, false);
}

const int kKeys[] = {juce::KeyPress::upKey,       juce::KeyPress::downKey,     juce::KeyPress::pageUpKey,
                     juce::KeyPress::pageDownKey, juce::KeyPress::homeKey,     juce::KeyPress::endKey,
                     juce::KeyPress::returnKey,   juce::KeyPress::deleteKey,   juce::KeyPress::backspaceKey,
                     'a',                         juce::KeyPress::escapeKey};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    // Static, so the toolkit starts with the first input and stays up for the later ones.
    static juce::ScopedJuceInitialiser_GUI toolkit;
    Bytes in{data, size};
    std::vector<kivtest::Section> sections(in.byte() % 7);
    for (kivtest::Section &s : sections) {
        s.rows = in.count();
        s.defaultCount = in.count();
        const uint8_t flags = in.byte();
        s.header = flags & 1;
        s.open = flags & 2;
        s.all = flags & 4;
        s.selectable = flags & 8;
    }
    // The models are declared before the boxes that point to them, so they are destroyed after
    // them.
    kivtest::ListModel listModel;
    listModel.sections = sections;
    listModel.circular = in.byte() & 1;
    listModel.topSelectable = in.byte() & 1;
    kivtest::TableModel tableModel;
    tableModel.sections = sections;
    tableModel.selectionIsCircular = listModel.circular;
    tableModel.topIsSelectable = listModel.topSelectable;
    Lines lines;
    for (int i = in.byte() % 64; i > 0; --i)
        lines.lines.push_back(in.count());

    HierarchicalListBox list("list", &listModel);
    list.setSize(200, 120);
    HierarchicalTableListBox table("table", &tableModel);
    table.getHeader().addColumn("a", 1, 60);
    table.getHeader().addColumn("b", 2, 60);
    table.setSize(200, 120);
    juce::IrregularListBox tall("tall", &lines);
    tall.setVisible(true);
    tall.setSize(200, 120);
    // Gives -5 to 34, so zero and negative line heights are tried too; checkGeometry uses the
    // height the list reports back.
    tall.setLineHeight(static_cast<int>(in.byte() % 40) - 5);
    list.updateContent();
    table.updateContent();
    tall.updateContent();

    for (int step = 0; step < 64 && in.more(); ++step) {
        const uint8_t op = in.byte();
        const uint8_t arg = in.byte();
        // At least 1, so the remainders below never divide by zero. An empty box is then asked for
        // row 0, which it does not have.
        const int listRows = std::max(1, list.getNumRows()), tableRows = std::max(1, table.getNumRows());
        switch (op % 10) {
        case 0:
            list.selectNext();
            table.selectNext();
            break;
        case 1:
            list.selectPrevious();
            table.selectPrevious();
            break;
        case 2:
            list.listBoxItemClicked(arg % listRows, eventAt(list, static_cast<float>(in.byte()), 1));
            break;
        case 3:
            list.listBoxItemDoubleClicked(arg % listRows, eventAt(list, static_cast<float>(in.byte()), 2));
            break;
        case 4: {
            const juce::KeyPress key(kKeys[arg % (sizeof kKeys / sizeof kKeys[0])]);
            list.keyPressed(key);
            table.keyPressed(key);
            tall.keyPressed(key);
            break;
        }
        case 5:
            list.selectRow(arg % listRows);
            table.selectRow(arg % tableRows);
            tall.selectRow(arg % std::max(1, tall.getNumRows()));
            break;
        case 6:
            // The cast gives null when the cell holds no section header, and the step then does
            // nothing but the checks.
            if (auto *header = dynamic_cast<HTLBSectionHeaderComponent *>(table.getCellComponent(1, arg % tableRows))) {
                if (in.byte() & 1)
                    header->mouseDown(eventAt(*header, static_cast<float>(in.byte()), 1));
                else
                    header->mouseDoubleClick(eventAt(*header, static_cast<float>(in.byte()), 2));
            }
            break;
        case 7:
            if (!sections.empty()) {
                // A state changed behind the boxes' backs, then their update.
                const size_t s = arg % sections.size();
                const uint8_t what = in.byte();
                // Both models get the same change, so the copying after the switch loses nothing
                // of it.
                for (kivtest::SectionStore *m : {static_cast<kivtest::SectionStore *>(&listModel),
                                                 static_cast<kivtest::SectionStore *>(&tableModel)}) {
                    kivtest::Section &x = m->sections[s];
                    // The low two bits choose the change. In the last case what is 3 to 255, so
                    // the rows become -97 to 155.
                    if (what % 4 == 0)
                        x.open = !x.open;
                    else if (what % 4 == 1)
                        x.all = !x.all;
                    else if (what % 4 == 2)
                        x.header = !x.header;
                    else
                        x.rows = static_cast<int>(what) - 100;
                }
                list.updateContent();
                table.updateContent();
            }
            break;
        case 8:
            if (!lines.lines.empty())
                lines.lines[arg % lines.lines.size()] = in.count();
            // Half of a single line is none, so the tall list can become empty.
            if (arg & 1)
                lines.lines.resize(lines.lines.size() / 2);
            // Needed right after the resize: checkGeometry indexes the lines by the list's own row
            // count, and a stale count would read past the vector.
            tall.updateContent();
            break;
        default:
            tall.getViewport()->setViewPosition(0, static_cast<int>(arg) * 37);
            // The row can be up to 255 while there are at most 63, so rows past the end are asked
            // for too.
            tall.scrollToEnsureRowIsOnscreen(in.byte());
            break;
        }
        // The list's model changes behind the table's and the other way
        // round (clicks toggle one model): keep them the same for the
        // checks, as one client would.
        if (listModel.sections.size() == tableModel.sections.size()) {
            // Step 6 clicks only the table's headers, so the table's state is kept then; after any
            // other step the list's state wins.
            if (op % 10 == 6)
                listModel.sections = tableModel.sections;
            else
                tableModel.sections = listModel.sections;
        }
        // The copy above may have changed either model, so both boxes are updated before the
        // checks. The tall list needs no update here, as its lines change only in step 8.
        list.updateContent();
        table.updateContent();
        checkLayout(list, listModel, false);
        checkLayout(table, tableModel, true);
        checkGeometry(tall, lines);
    }
    return 0;
}
