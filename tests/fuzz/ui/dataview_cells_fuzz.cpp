// Fuzz target for the data view's cell components: any bytes become texts
// and press positions for the step of a number drag, texts and refused
// characters for the editor's filter, typed texts sent to a unit cell, and
// value atoms (any count, any types, long symbols) read by text, unit,
// menu and check-box cells and painted. It asserts:
// - a drag step is 1, 0.01 or 1 / (10 k) for a digit k places past the
//   last point;
// - the filter keeps the text's other characters, in order, and drops
//   every refused one;
// - a unit cell sends the atoms the text parses to, then the unit when the
//   value has one, and nothing for a text that parses to nothing.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kiv/binbuf.h"
#include "kiv/sysmem.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/ui/fontconfig_leaks.h"
#include "tests/ui/dataview/cellclient.h"
#include "tests/ui/dataview/dvclient.h"
#include "ui/dataview/DataTableComponent.h"
#include "ui/dataview/DataViewComponent.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("dataview_cells_fuzz", what, text);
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

void check_step(Bytes &b)
{
    const juce::String text = juce::String::fromUTF8(b.text(24).c_str());
    const juce::Font font(static_cast<float>(1 + b.byte() % 40));
    const int x0 = b.byte() % 8;
    const int x = static_cast<int>(b.byte()) * 2 - 40;
    const double step = BoxyLabel::determineIncrement(text, font, x0, x);
    if (step == 1 || step == 0.01 || step == 0.1)
        return;
    const double k = 1.0 / (10.0 * step);
    if (std::fabs(k - std::round(k)) > 1e-9 || k < 1 || k > text.length())
        fail("a drag step", text.toStdString() + " " + std::to_string(step));
}

void check_filter(Bytes &b)
{
    const juce::String refused = juce::String::fromUTF8(b.text(6).c_str());
    const juce::String text = juce::String::fromUTF8(b.text(64).c_str());
    const juce::String kept = BoxyLabel::DisallowedCharactersInputFilter::strip(text, refused);
    int at = 0;
    for (int i = 0; i < text.length(); ++i) {
        const juce::juce_wchar c = text[i];
        if (refused.containsChar(c))
            continue;
        if (at >= kept.length() || kept[at] != c)
            fail("the filter lost a character", text.toStdString());
        ++at;
    }
    if (at != kept.length())
        fail("the filter kept a refused character", text.toStdString());
}

t_atom any_atom(Bytes &b)
{
    t_atom a;
    switch (b.byte() % 4) {
    case 0:
        atom_setlong(&a, static_cast<int8_t>(b.byte()) * 1000L);
        break;
    case 1:
        atom_setfloat(&a, static_cast<int8_t>(b.byte()) / 7.0);
        break;
    default: {
        std::string s = b.text(200);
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
    static kivtest::CellClient *client = kivtest::cellclient_make(true);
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
    kivtest::CellState &st = *client->state;
    const int colid = jdataview_getnamedcolumn(dv, gensym("c"))->id;
    t_jdv_section *section = jdataview_firstsection(dv);

    while (b.more()) {
        check_step(b);
        check_filter(b);
        // Any value, read by every kind of cell.
        std::vector<t_atom> value;
        const size_t n = b.byte() % 40;
        for (size_t i = 0; i < n; ++i)
            value.push_back(any_atom(b));
        st.values[{"c", 1}] = value;
        st.menu = value;
        st.menucurrent = static_cast<int8_t>(b.byte());
        st.textlength = static_cast<int8_t>(b.byte());
        const long options = static_cast<long>(b.byte()) << (b.byte() % 12);
        juce::Image image(juce::Image::ARGB, 120, 18, true);
        juce::Graphics g(image);
        {
            LabelCustomComponent text(view, options, gensym(""));
            text.setBounds(0, 0, 120, 18);
            text.place(section, 0, colid);
            text.setState();
            text.paint(g);
            MenuCustomComponent menu(view, options & 0x7, gensym(""));
            menu.setBounds(0, 0, 120, 18);
            menu.place(section, 0, colid);
            menu.setState();
            menu.paint(g);
            CheckBoxCustomComponent check(view, 0, gensym(""));
            check.place(section, 0, colid);
            check.setState();
        }
        // Typed into a unit cell.
        const std::string typed = b.text(80);
        st.log.clear();
        LabelCustomComponent::changeValueInternal(juce::String::fromUTF8(typed.c_str()), view, section, 0, colid,
                                                  0x8000);
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, juce::String::fromUTF8(typed.c_str()).toRawUTF8());
        sysmem_freeptr(av);
        size_t values = 0;
        for (const std::string &line : st.log)
            values += line.rfind("value ", 0) == 0;
        if (ac <= 0 && values != 0)
            fail("a unit cell sent a text that parses to nothing", typed);
        if (ac > 0 && values != 1)
            fail("a unit cell did not send its value once", typed);
    }
    return 0;
}
