// Fuzz target for the data view's colour cell: any bytes become value
// atoms (any count up to 16, any types, NaN and infinite floats, a
// dictionary in the first place) read by the cell and painted, and texts
// offered and dropped as drags. It asserts:
// - the cell's dynamic mode is 0, 1 or 2 and a value it does not read
//   leaves the cell as it was;
// - a drag text names a drag only when it is the shared drag's own text:
//   any other text is refused and its drop sends nothing.
// The cell paints its text: fontconfig's caches are left out of the leak
// checks.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kiv/dictionary.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/ui/fontconfig_leaks.h"
#include "tests/ui/dataview/cellclient.h"
#include "tests/ui/dataview/dvclient.h"
#include "ui/dataview/ColorCustomComponent.h"
#include "ui/dataview/DataViewComponent.h"
#include "ui/drag/jdrag_internal.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("dataview_colorcell_fuzz", what, text);
}

struct Bytes {
    const uint8_t *data;
    size_t size, at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string text(size_t most)
    {
        const size_t n = byte() % (most + 1);
        std::string s;
        for (size_t i = 0; i < n && at < size; ++i)
            s.push_back(static_cast<char>(byte()));
        return s;
    }
    bool more() const { return at < size; }
};

t_atom any_atom(Bytes &b, t_dictionary *dict)
{
    t_atom a;
    switch (b.byte() % 6) {
    case 0:
        atom_setlong(&a, static_cast<int8_t>(b.byte()));
        break;
    case 1:
        atom_setfloat(&a, static_cast<int8_t>(b.byte()) / 50.0);
        break;
    case 2: {
        const double odd[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 1e308, -0.0};
        atom_setfloat(&a, odd[b.byte() % 5]);
        break;
    }
    case 3:
        atom_setobj(&a, dict);
        break;
    default: {
        const std::string s = b.text(40);
        atom_setsym(&a, gensym(s.c_str()));
    }
    }
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    Bytes b{data, size};
    static kivtest::CellClient *client = kivtest::cellclient_make();
    static t_jdataview *dv = [] {
        t_jdataview *d = jdataview_new();
        jdataview_setclient(d, &client->ob);
        t_jcolumn *col = jdataview_addcolumn(d, gensym("c"), nullptr);
        jcolumn_setrowcomponentmsg(col, gensym("rowcomponent"));
        jcolumn_setvaluemsg(col, gensym("value"), gensym("begin"), gensym("end"));
        jdataview_addrow(d, kivtest::rowid(1));
        return d;
    }();
    static DataViewComponent *view = new DataViewComponent(dv);
    static t_dictionary *dict = dictionary_new();
    kivtest::CellState &st = *client->state;
    const int colid = jdataview_getnamedcolumn(dv, gensym("c"))->id;
    ColorCustomComponent cell(view, 0, gensym("bgcolor"));
    cell.setBounds(0, 0, 100 + b.byte(), 18);
    cell.place(jdataview_firstsection(dv), 0, colid);
    juce::Image image(juce::Image::ARGB, 400, 18, true);
    juce::Graphics g(image);
    while (b.more()) {
        // Dictionary entries the fill reader meets.
        dictionary_clear(dict);
        if (b.byte() & 1) {
            std::vector<t_atom> dyn;
            for (size_t i = 0, n = b.byte() % 14; i < n; ++i)
                dyn.push_back(any_atom(b, nullptr));
            dictionary_appendatoms(dict, gensym("dynamiccolor"), static_cast<long>(dyn.size()), dyn.data());
            dictionary_appendsym(dict, gensym("type"), gensym(b.text(8).c_str()));
        }
        std::vector<t_atom> value;
        for (size_t i = 0, n = b.byte() % 17; i < n; ++i)
            value.push_back(any_atom(b, dict));
        st.values[{"c", 1}] = value;
        const juce::Colour before = cell.displayedColour();
        const long beforemode = cell.getDynamicMode();
        cell.setState();
        const size_t n = value.size();
        const bool read = (n >= 3 && n <= 5) || n == 11 ||
                          ((n == 1 || n == 2) && atom_gettype(&value[0]) == A_OBJ && atom_getobj(&value[0]));
        if (cell.getDynamicMode() < 0 || cell.getDynamicMode() > 2)
            fail("a dynamic mode out of range", std::to_string(cell.getDynamicMode()));
        if (!read && (cell.displayedColour() != before || cell.getDynamicMode() != beforemode))
            fail("a value the cell does not read changed it", std::to_string(n));
        cell.paint(g);
        // A text from anywhere offered and dropped.
        // The description ends at a zero byte, as the cell is given it.
        const std::string bytes = b.text(40), text = bytes.c_str();
        const juce::DragAndDropTarget::SourceDetails details(juce::String::fromUTF8(text.c_str()), nullptr, {1, 1});
        const t_jdrag *shared = jdrag_shared();
        const bool own = shared && text == jdrag_tostring(jdrag_shared());
        st.log.clear();
        if (cell.isInterestedInDragSource(details) && !own)
            fail("a text that is no drag was taken", text);
        cell.itemDropped(details);
        if (!own && !st.log.empty())
            fail("a drop of a text that is no drag sent something", text);
        if (b.byte() % 8 == 0)
            jdrag_color_tostring(gensym(""), b.byte() & 1, gensym(b.text(8).c_str()), b.byte() & 1,
                                 b.byte() / 255.0, b.byte() / 255.0, b.byte() / 255.0, b.byte() / 255.0);
    }
    return 0;
}
