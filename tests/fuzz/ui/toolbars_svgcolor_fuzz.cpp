// Fuzz target for toolbars and SVG buttons: any bytes become toolbar
// definitions (tokens, names of no command, empty and long names, up to
// 1,000 items) and a toolbar group, from which the item factory of every
// position offers its ids, its default set and its items; and a patcher of
// SVG buttons with attributes of any value (garbled pictures too), shown
// by a view without a window, sent remaps of any count and number (NaN,
// infinities), clears, values, pulsation and reloads, and painted. Beside
// the sanitizers' checks it asserts that ordinary ids name items, that no
// table holds more than eight pairs and that every colour kept is a
// number within 0..1.
#include <fuzzer/FuzzedDataProvider.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "shell/menus/jmenubar.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/ui/uitest.h"
#include "ui/toolbars/PatcherToolbarComponent.h"
#include "ui/toolbars/PatcherToolbarItemFactory.h"
#include "ui/toolbars/SvgButtonComponent.h"
#include "ui/toolbars/svgcolor.h"

namespace {

// Every check of this target ends here. As it never returns, check_tables() can test a count and
// then index by it with no further guard.
[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("toolbars_svgcolor_fuzz", what, text);
}

// Bytes below 12 give NaN when odd and an infinity otherwise, and those from 12 to 23 give up to
// about 2.1e12 either way. The rest give -2 to just under 2, where 16384 is exactly 1, so that
// colours land on both sides of the range 0..1 and on its edges.
double any_number(FuzzedDataProvider &in)
{
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    if (kind < 12)
        return kind & 1 ? std::nan("") : (kind & 2 ? INFINITY : -INFINITY);
    if (kind < 24)
        return in.ConsumeIntegral<int32_t>() * 1e3;
    return in.ConsumeIntegral<int16_t>() / 16384.0;
}

// JSON has no way to write NaN or an infinity, so these become 0; they reach the buttons only
// through messages. Seventeen digits keep a double exact, and the longest such text, 24
// characters, fits the buffer.
std::string json_number(double v)
{
    if (!std::isfinite(v))
        v = 0;
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Drops control characters, quotes, backslashes and bytes outside ASCII instead of escaping them,
// so the text cannot end the JSON string early. The bytes a"b come out as ab between quotes.
std::string quoted(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s)
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            out += static_cast<char>(c);
    return out + "\"";
}

// ---- Toolbars -------------------------------------------------------------------------------

void toolbars(FuzzedDataProvider &in)
{
    static const char *const names[] = {"-", " ", "--", ":", "", "lock", "zoomin", "newobject", "fuzz_unknown"};
    // Half of the draws allow up to 1,000 items, the others at most 16, which keeps many runs
    // fast. The index 0 to 8 below has to follow the length of names.
    const int count = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 1000) : in.ConsumeIntegralInRange<int>(0, 16);
    std::vector<t_atom> av(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string name = in.ConsumeBool() ? names[in.ConsumeIntegralInRange<int>(0, 8)]
                                                  : in.ConsumeRandomLengthString(300);
        atom_setsym(&av[static_cast<size_t>(i)], gensym(name.c_str()));
    }
    jtoolbar_new(gensym("fuzz_toolbar"), count, av.data());
    const char *entries[4];
    // "fuzz_missing" is defined nowhere in this target, so a group may name toolbars that do not
    // exist.
    for (const char *&e : entries)
        e = in.ConsumeBool() ? "fuzz_toolbar" : "fuzz_missing";
    jtoolbargroup_new(gensym("fuzz_group"), gensym(entries[0]), gensym(entries[1]), gensym(entries[2]),
                      gensym(entries[3]));
    juce::Toolbar toolbar;
    // JUCE turns a negative width or height into 0, so the draws below 0 make an empty toolbar
    // more likely.
    toolbar.setBounds(0, 0, in.ConsumeIntegralInRange<int>(-5, 2000), in.ConsumeIntegralInRange<int>(-5, 2000));
    for (int position = 0; position < 4; ++position) {
        // The second name belongs to a toolbar and not to a group, which tries the factory with a
        // group name that this target never defines.
        PatcherToolbarItemFactory f(&toolbar, gensym(in.ConsumeBool() ? "fuzz_group" : "fuzz_toolbar"), position);
        juce::Array<int> all, defaults;
        f.getAllToolbarItemIds(all);
        f.getDefaultItemSet(defaults);
        for (int id : defaults) {
            // JUCE keeps negative ids for its separator and spacers, which need no item behind
            // them; only positive ids must name one.
            if (id > 0 && !f.getItem(id))
                fail("an ordinary id names no item");
            // createItem hands over ownership, so the pointer frees the item at the end of each
            // turn. It may also be null, and then there are no sizes to check.
            std::unique_ptr<juce::ToolbarItemComponent> item(f.createItem(id));
            int preferred = 0, minimum = 0, maximum = 0;
            if (item) {
                item->getToolbarItemSizes(in.ConsumeIntegralInRange<int>(-5, 1000), f.isVertical(), preferred, minimum,
                                          maximum);
                // The sizes start at 0, so an item that sets none of them still passes as 0, 0, 0.
                if (minimum > preferred || preferred > maximum)
                    fail("item sizes out of order");
            }
        }
    }
    // A window's toolbar of the same definition, laid out, refreshed and
    // painted: its item components with their icons, menus and controls.
    for (int position = 0; position < 4; ++position) {
        PatcherToolbarComponent bar(nullptr, static_cast<PatcherToolbarComponent::Side>(position));
        PatcherToolbarItemFactory f(&bar, gensym(in.ConsumeBool() ? "fuzz_group" : "fuzz_toolbar"), position);
        bar.addDefaultItems(f);
        bar.setBounds(0, 0, in.ConsumeIntegralInRange<int>(-5, 2000), in.ConsumeIntegralInRange<int>(-5, 2000));
        f.updateToolbar();
        bar.positionPin();
        // An image needs a width and height above 0, so an empty bar is not painted.
        if (bar.getWidth() > 0 && bar.getHeight() > 0) {
            // Cut to 512 by 512, the image takes about 1 MB, where a bar of 2000 by 2000 would
            // take 16 MB for each position.
            juce::Image image(juce::Image::ARGB, std::min(bar.getWidth(), 512), std::min(bar.getHeight(), 512), true);
            juce::Graphics g(image);
            bar.paintEntireComponent(g, false);
        }
        // The factory is declared after the bar and so is destroyed before it. Clearing here
        // deletes the items while their factory still exists.
        bar.clear();
    }
}

// ---- SVG buttons ----------------------------------------------------------------------------

std::string svg_box(FuzzedDataProvider &in, int id)
{
    // start() writes the first three files; the fourth is never written and the last name is
    // empty. The index 0 to 4 below must follow this list.
    static const char *const files[] = {"fuzzgood.svg", "fuzzgarbled.svg", "fuzzempty.svg", "nowhere.svg", ""};
    std::string r = R"({"box": {"kivclass": "svgcolor", "id": "obj-)" + std::to_string(id) +
                    R"(", "patching_rect": [)" + json_number(in.ConsumeIntegralInRange<int>(-50, 400)) + ", " +
                    json_number(in.ConsumeIntegralInRange<int>(-50, 400)) + ", " +
                    json_number(in.ConsumeIntegralInRange<int>(-5, 300)) + ", " +
                    json_number(in.ConsumeIntegralInRange<int>(-5, 300)) + "]";
    if (in.ConsumeBool())
        r += R"(, "filename": ")" + std::string(files[in.ConsumeIntegralInRange<int>(0, 4)]) + "\"";
    static const char *const numbers[] = {"dataindex", "togglemode", "draggable", "freesize", "bordersize",
                                          "drawcontentarea", "visible"};
    for (const char *name : numbers)
        if (in.ConsumeBool())
            r += ", \"" + std::string(name) + "\": " + json_number(any_number(in) * 100);
    static const char *const colours[] = {"off_remap", "on_remap", "mouseover_remap", "mousedown_remap"};
    for (const char *name : colours)
        if (in.ConsumeBool()) {
            r += ", \"" + std::string(name) + "\": [";
            // A list of 0 to 6 numbers may be empty, too short for a colour's four components, or
            // too long.
            for (int i = 0, n = in.ConsumeIntegralInRange<int>(0, 6); i < n; ++i)
                r += (i ? ", " : "") + json_number(any_number(in));
            r += "]";
        }
    if (in.ConsumeBool())
        r += ", \"dataname\": " + quoted(in.ConsumeRandomLengthString(64));
    return r + "}}";
}

// Run after every message, so a bad table is caught at the step that made it. The count is checked
// before it serves as an index limit.
void check_tables(t_svgcolor *x)
{
    for (int s = 0; s < SVGREMAP_NUMSTATES; ++s) {
        const t_svgremaptable *t = svgcolor_table(x, s);
        if (t->count < 0 || t->count > kSvgRemapPairs)
            fail("a table count out of 0..8");
        for (long i = 0; i < t->count; ++i)
            for (const t_jrgba &c : {t->source[i], t->target[i]})
                for (double v : {c.red, c.green, c.blue, c.alpha})
                    if (!(v >= 0 && v <= 1))
                        fail("a kept colour out of 0..1");
    }
}

// Loads one to four buttons into a patcher, then sends up to 40 random messages, checking the
// tables and painting after each. State carries over from step to step, so a later message works
// on tables that earlier ones filled, cleared or set pulsating.
void buttons(FuzzedDataProvider &in)
{
    std::string boxes;
    const int n = in.ConsumeIntegralInRange<int>(1, 4);
    for (int i = 0; i < n; ++i)
        boxes += (i ? ", " : "") + svg_box(in, i);
    t_object *p = kivtest::ui_patcher(kivtest::ui_document({boxes}));
    if (!p)
        return;
    t_object *view = kivtest::ui_bareview(p);
    static const char *const messages[] = {"remap_global", "remap_mouseover", "remap_mousedown", "remap_on",
                                           "remap_off", "clear", "int", "pulsate", "reload"};
    for (int step = 0, steps = in.ConsumeIntegralInRange<int>(0, 40); step < steps; ++step) {
        // The ids run from obj-0 to obj-(n-1), as svg_box() wrote them. A box that holds no SVG
        // button is passed over.
        t_object *box = jpatcher_getboxfromid(p, gensym(("obj-" + std::to_string(in.ConsumeIntegralInRange<int>(0, n - 1))).c_str()));
        t_svgcolor *x = svgcolor_of(box);
        if (!x)
            continue;
        const char *message = messages[in.ConsumeIntegralInRange<int>(0, 8)];
        std::vector<t_atom> av(static_cast<size_t>(in.ConsumeIntegralInRange<int>(0, 10)));
        for (t_atom &a : av) {
            // About 8 in 100 atoms (20 of 256) are symbols, so most lists are numbers with a stray
            // symbol now and then.
            if (in.ConsumeIntegral<uint8_t>() < 20)
                atom_setsym(&a, gensym(messages[in.ConsumeIntegralInRange<int>(0, 8)]));
            else
                atom_setfloat(&a, any_number(in));
        }
        object_method_typed(reinterpret_cast<t_object *>(x), gensym(message), static_cast<long>(av.size()), av.data(),
                            nullptr);
        check_tables(x);
        for (SvgButtonComponent *c : svgcolor_components(x)) {
            c->setBounds(0, 0, in.ConsumeIntegralInRange<int>(0, 200), in.ConsumeIntegralInRange<int>(0, 200));
            if (c->getWidth() > 0 && c->getHeight() > 0) {
                juce::Image image(juce::Image::ARGB, c->getWidth(), c->getHeight(), true);
                juce::Graphics g(image);
                c->paintEntireComponent(g, false);
            }
            // No message loop runs here to fire the timer, so its callback is called by hand. It
            // comes after the painting, and what it changes shows at a later step.
            if (c->isPulsating())
                c->timerCallback();
        }
    }
    // The view shows the patcher, so it goes first. It may be null, since the steps above do not
    // depend on having one.
    if (view)
        object_free(view);
    object_free(p);
}

// Runs its body once per process. The home folder is isolated before HOME is read, so the icons
// land in the isolated one, and both classes are set up before the first patcher loads.
void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    juce::MessageManager::getInstance();
    kivfuzz::isolate_home();
    kivfuzz::start_quietly();
    // The interface definitions are read on first use and kept to the end
    // of the process, whose exit lets go of their tables.
    kivfuzz::for_the_run([] { return jtoolbar_lookup(gensym("fuzz_toolbar")); });
    patcherview_initclass();
    svgcolor_initclass();
    const std::string folder = std::string(getenv("HOME")) + "/icons";
    juce::File(folder).createDirectory();
    std::ofstream(folder + "/fuzzgood.svg") << "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>"
                                               "<rect width='20' height='20' fill='#000000'/></svg>";
    // Breaks the picture in several ways at once: a huge width, a negative height, a path point
    // that is no number, a colour that is no hex value, and a tag cut off in the middle.
    std::ofstream(folder + "/fuzzgarbled.svg") << "<svg xmlns='http://www.w3.org/2000/svg' width='1e9' height='-5'>"
                                                  "<path d='M 0 0 L nan 5 Z' fill='#zzz'/><rect width=";
    // Opening the stream creates the file; nothing is written to it. Like the two above, it is
    // closed at the end of its statement, so it is complete before any button reads it.
    std::ofstream(folder + "/fuzzempty.svg") << "";
    char name[KIV_PATH_CHARS];
    short path = 0;
    // The boxes name their files without a folder, so the icons' folder becomes the default one to
    // find them in.
    if (path_frompathname(folder.c_str(), &path, name) == 0)
        path_setdefault(path, 0);
    // Loads a typeface now, so that the first input that paints text does not bear the cost of it.
    juce::Font(12.0f).getTypefacePtr();
}

}  // namespace

// LeakSanitizer's runtime calls this hook by its exact name, so it stays outside the unnamed
// namespace with C linkage. It silences only leaks whose stack passes through fontconfig; other
// leaks are still reported.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    FuzzedDataProvider in(data, size);
    // An empty input draws false and goes to buttons(), where it makes a single button and sends
    // no messages.
    if (in.ConsumeBool())
        toolbars(in);
    else
        buttons(in);
    return 0;
}
