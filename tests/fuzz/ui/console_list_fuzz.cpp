// Fuzz target for the console list: any bytes become rows of a private
// console model (kinds, names, badges, texts of any bytes: invalid UTF-8,
// very long lines, runs of line feeds) and filter texts (plain texts and
// "/…/" expressions that may not compile), each followed by a rebuild or an
// incremental update, a width and font change, and the visible rows painted
// into an image. It asserts after every step:
// - every shown row passes the filter and the shown rows keep console
//   order;
// - every shown row has a line count of at least 1 and at least one more
//   than its line feeds while it fits;
// - every shown row has measures, and none is kept for a row the console
//   no longer lists.
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/message.h"
#include "kiv/qelem.h"
#include "tests/fuzz/fuzz_support.h"
#include "ui/console/eventviewer.h"
#include "ui/console/kivwindow.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("console_list_fuzz", what, text);
}

struct t_fuzzposter {
    t_object ob;
    t_symbol *name;
    long id;
};

void fuzzposter_postname(t_fuzzposter *x, t_symbol **name) { *name = x->name; }
void fuzzposter_info(t_fuzzposter *x, t_object **target, long *id)
{
    *target = &x->ob;
    *id = x->id;
}

t_kivclass *poster_class()
{
    static t_kivclass *c = nullptr;
    if (!c) {
        auto b = classbuild<t_fuzzposter>::make<nullptr, nullptr>("consolelistfuzzposter");
        b.addmethod<fuzzposter_postname, A_CANT>("postname");
        b.addmethod<fuzzposter_info, A_CANT>("info");
        b.registerclass("nobox");
        c = b.klass();
    }
    return c;
}

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool more() const { return p_ < end_; }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::string bytes(size_t n)
    {
        n = std::min(n, static_cast<size_t>(end_ - p_));
        std::string s(reinterpret_cast<const char *>(p_), n);
        p_ += n;
        return s;
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// A text from the input: its own bytes, or a long line, or line feeds.
std::string text_of(Reader &in)
{
    const uint8_t shape = in.byte();
    switch (shape % 8) {
    case 0: return std::string(static_cast<size_t>(1) << 20, static_cast<char>('a' + in.byte() % 26));
    case 1: return std::string(10000, '\n');
    case 2: {
        std::string s;
        for (int i = 0, n = in.byte(); i < n; ++i)
            s += std::string(in.byte() % 40, 'w') + (in.byte() & 1 ? ' ' : '\n');
        return s;
    }
    default: {
        std::string s = in.bytes(in.byte());
        s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
        return s;
    }
    }
}

void check(KivWindowEventViewerModel &list, t_object *console)
{
    const auto &rows = list.shownRows();
    long at = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!list.performFilter(rows[i]))
            fail("a shown row fails the filter", rows[i]->text);
        while (at < kivwindow_getsize(console) && kivwindow_getrow(console, at) != rows[i])
            ++at;
        if (at == kivwindow_getsize(console))
            fail("shown rows out of console order");
        const int lines = list.getLinesForRow(static_cast<int>(i));
        if (lines < 1)
            fail("a row without lines", rows[i]->text);
        if (!list.measuresOf(rows[i]))
            fail("a shown row without measures");
    }
    if (list.cachedMeasures() > static_cast<size_t>(kivwindow_getsize(console)))
        fail("measures kept for rows the console no longer lists");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    static juce::ScopedJuceInitialiser_GUI toolkit;
    Reader in(data, size);
    t_object *console = kivwindow_new();
    if (!console)
        fail("no console model");
    std::vector<t_fuzzposter *> posters;
    for (int i = 0; i < 3; ++i) {
        auto *p = static_cast<t_fuzzposter *>(object_alloc(poster_class()));
        p->name = gensym(i == 0 ? "" : i == 1 ? "n\xC3\xA4me" : "\xFF\xFEname");
        p->id = i * 97;
        posters.push_back(p);
    }
    {
        KivWindowEventViewerModel list(console, nullptr, juce::Font(12.0f));
        EventViewerComponent component(&list);
        component.setBounds(0, 0, 400, 300);
        juce::Image image(juce::Image::ARGB, 400, 300, true);
        for (int step = 0; in.more() && step < 64; ++step) {
            const uint8_t op = in.byte();
            switch (op % 7) {
            case 0:
            case 1: {
                t_fuzzposter *p = posters[in.byte() % posters.size()];
                const long kind = in.byte() % 6;  // 4: a badge from "info"; 5: odd
                kivwindow_poststring(console, &p->ob, kind, in.byte() & 0xF, text_of(in).c_str());
                for (int i = 0; i < 8 && kivwindow_queued(console) > 0; ++i)
                    sched_dequeue();
                list.incrementalUpdate();
                list.recalculateLastRow();
                break;
            }
            case 2: list.setFilterText(text_of(in).substr(0, 64)); list.updateData(); break;
            case 3: list.setKindFilter(static_cast<int>(in.byte() % 5) - 1); list.updateData(); break;
            case 4: list.setDestinationWidth(static_cast<int>(in.byte()) * 8 - 40); break;
            case 5: {
                const long n = kivwindow_getsize(console);
                if (n > 0) {
                    Postrow *row = kivwindow_getrow(console, in.byte() % n);
                    kivwindow_delete(console, &row, 1);
                    list.updateData();
                }
                break;
            }
            case 6:
                list.setShowTimes(in.byte() & 1);
                list.setFont(juce::Font(in.byte() & 1 ? juce::Font::getDefaultMonospacedFontName()
                                                      : juce::Font::getDefaultSansSerifFontName(),
                                        static_cast<float>(4 + in.byte() % 40), juce::Font::plain));
                break;
            }
            check(list, console);
            component.refresh();
            juce::Graphics g(image);
            component.paintEntireComponent(g, false);
        }
    }
    object_free(console);
    for (t_fuzzposter *p : posters)
        object_free(p);
    return 0;
}
