// The patcher window's toolbars in the program, with the shipped interface:
// the four toolbars pinned around the canvas with their icons in the
// theme's colour, captions on hovering, items that run their commands, the
// pins that let every toolbar go (the window shrinking round the patcher)
// and the left one sliding in at the edge and out again, the edit menu's
// removal kept in the document over a restart and its addition, the title
// item and the zoom menu; a caption's window holding its whole text; the
// search field and the calendar in their places, the field also at the
// right end of the Parameter Objects window's toolbar.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>

#include "kiv/systimer.h"
#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;
using kivtest::ScreenRect;

uint32_t pixel(const Pixels &p, int x, int y)
{
    if (x < 0 || y < 0 || x >= p.width || y >= p.height)
        return 0;
    return p.argb[size_t(y) * size_t(p.width) + size_t(x)];
}

bool near(uint32_t c, int grey, int tolerance = 3)
{
    for (int shift : {16, 8, 0})
        if (std::abs(int((c >> shift) & 0xFF) - grey) > tolerance)
            return false;
    return true;
}

// The shipped theme's greys (kivcolors.json): the toolbars' background in
// an active and an inactive window, and the items' off colour.
constexpr int kBackgroundActive = 222, kBackgroundInactive = 237, kItemOff = 64;

bool toolbar_background(uint32_t c) { return near(c, kBackgroundActive) || near(c, kBackgroundInactive); }

class Toolbars : public kivtest::ProgramOnScreen {
protected:
    std::string console_of(kivtest::KivProcess &kiv)
    {
        std::string all;
        for (const std::string &line : kiv.console())
            all += line + "\n";
        return all;
    }

    Pixels shot(const ScreenRect &r) { return kivtest::screenshot(*input, r); }

    // The pixel of the screen.
    uint32_t at(int x, int y)
    {
        const Pixels p = shot({x, y, 1, 1});
        return p.argb.empty() ? 0 : p.argb[0];
    }

    // Waits until the screen's pixel answers the question.
    bool comes(int x, int y, const std::function<bool(uint32_t)> &holds, int timeout_ms = 20000)
    {
        return serve([&] { return holds(at(x, y)); }, timeout_ms);
    }

    // Whether an icon's off colour shows within a few pixels of the point.
    bool icon_near(int x, int y)
    {
        const Pixels p = shot({x - 4, y - 4, 9, 9});
        for (uint32_t c : p.argb)
            if (near(c, kItemOff, 6))
                return true;
        return false;
    }
    bool icon_comes(int x, int y, bool shows = true)
    {
        return serve([&] { return icon_near(x, y) == shows; }, 20000);
    }

    // Clicks at the point with the button and, once the menu that comes
    // shows over the probed area, walks down its entries and takes one.
    bool choose(int x, int y, int button, const ScreenRect &probe, int downs)
    {
        const Pixels before = shot(probe);
        // On a loaded machine a click can come while the menu before it is
        // still going: it is sent again until the menu shows.
        bool shown = false;
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            input->move(x, y);
            input->click(button);
            shown = serve([&] { return shot(probe).argb != before.argb; }, 10000);
        }
        if (!shown)
            return false;
        for (int i = 0; i < downs; i++)
            input->key("Down");
        input->key("Return");
        return true;
    }

    // The bands the pinned toolbars take around the canvas.
    ScreenRect top_band(const OnScreen &s) const { return {s.canvas.x - 34, s.canvas.y - 34, s.canvas.width + 68, 34}; }
    ScreenRect left_band(const OnScreen &s) const { return {s.canvas.x - 34, s.canvas.y - 34, 34, s.canvas.height + 68}; }
    ScreenRect right_band(const OnScreen &s) const
    {
        return {s.canvas.x + s.canvas.width, s.canvas.y - 34, 34, s.canvas.height + 68};
    }

    // The centre of the item of the top toolbar that starts at the offset
    // (items are 34 wide first, then 29).
    static int item_centre(int offset, int width) { return offset + width / 2; }

    bool focused(const OnScreen &s)
    {
        return serve([&] { return focus(s); }, 20000);
    }
};

// A new window's four toolbars are pinned around the still canvas, their
// icons drawn in the theme's off colour; hovering an item captions it,
// clicking one runs its command; Alt-clicking a pin lets every toolbar go
// and the window shrinks round the canvas, which stays where it was; the
// left toolbar then slides in at the canvas's edge and out again once the
// pointer has left it.
TEST_F(Toolbars, PinnedWithIconsCaptionedRunAndLetGoByThePins)
{
    const std::string file = copy_in(std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat");
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "answer: 42")) << console_of(kiv);
    OnScreen s = window_titled("hello", 300);
    ASSERT_NE(s.window, 0u);
    ASSERT_EQ(canvas_placed_at(s, 100, 100).x, 100) << "the canvas stands where the document has it";
    EXPECT_EQ(s.canvas.width, 400);
    const ScreenRect pinned = input->geometry(s.window);
    EXPECT_EQ(pinned.width, 400 + 68) << "a toolbar on each side";
    ASSERT_TRUE(focused(s));

    // The bands around the canvas are the toolbars': their background at
    // their outer edges, an icon's off colour at an item's centre.
    const ScreenRect top = top_band(s), left = left_band(s), right = right_band(s);
    ASSERT_TRUE(comes(top.x + top.width / 2, top.y + 1, [](uint32_t c) { return near(c, kBackgroundActive); }))
        << "the top toolbar, active";
    EXPECT_TRUE(toolbar_background(at(left.x + 1, left.y + left.height / 2)));
    EXPECT_TRUE(toolbar_background(at(right.x + right.width - 2, right.y + right.height / 2)));
    EXPECT_TRUE(toolbar_background(at(s.canvas.x + s.canvas.width / 2, s.canvas.y + s.canvas.height + 33)));
    // "New Patcher", "Open" and "Save" lead the top toolbar.
    const int newX = top.x + item_centre(0, 34), openX = top.x + item_centre(34, 29), y = top.y + 17;
    for (int x : {newX, openX, top.x + item_centre(63, 29)})
        EXPECT_TRUE(icon_comes(x, y)) << "an icon at " << x;
    // The console's item leads the right toolbar, below its margin.
    const int consoleX = right.x + 17, consoleY = right.y + 34 + 17;
    EXPECT_TRUE(icon_comes(consoleX, consoleY));

    // Hovering "Open" shows its caption under it after the pause; moving on
    // to "Save" shows the next one.
    const ScreenRect below{top.x, top.y + 34, 160, 40};
    const Pixels quiet = shot(below);
    input->move(openX, y);
    EXPECT_TRUE(serve([&] { return shot(below).argb != quiet.argb; }, 20000)) << "no caption came";
    input->move(s.canvas.x + 200, s.canvas.y + 200);
    EXPECT_TRUE(serve([&] { return shot(below).argb == quiet.argb; }, 20000)) << "the caption stayed";

    // A click on "New Patcher" runs its command: a new window shows.
    input->move(newX, y);
    input->click();
    EXPECT_TRUE(serve([&] { return !input->windows_named("Untitled1").empty(); }, 30000))
        << "no new patcher came";
    ASSERT_TRUE(focused(s));

    // Alt and a click on the right toolbar's pin (on its edge by the
    // canvas, half-way down: the toolbar's middle is empty) let every
    // toolbar go: the window shrinks to the canvas, which stays put.
    const int pinX = right.x + 3, pinY = right.y + right.height / 2;
    input->move(pinX, pinY);
    input->key_down("alt");
    input->click();
    input->key_up("alt");
    ASSERT_TRUE(serve([&] {
        const ScreenRect now = input->geometry(s.window);
        return now.width == 400;
    }, 30000)) << "the window kept its toolbars' room";
    s.room = kivtest::kNoToolbars;
    EXPECT_EQ(canvas_placed_at(s, 100, 100).x, 100) << "the canvas moved with the shrinking window";
    EXPECT_EQ(canvas_placed_at(s, 100, 100).y, 100);

    // The pointer at the canvas's left edge slides the left toolbar in over
    // it, its lock item first below its margin; away from it the toolbar
    // goes again.
    const int edgeY = s.canvas.y + s.canvas.height / 2, lockX = s.canvas.x + 17, lockY = s.canvas.y + 34 + 17;
    ASSERT_FALSE(icon_near(lockX, lockY));
    input->move(s.canvas.x + 1, edgeY);
    input->move(s.canvas.x + 2, edgeY);
    EXPECT_TRUE(icon_comes(lockX, lockY)) << "the left toolbar did not slide in";
    input->move(s.canvas.x + 250, edgeY);
    EXPECT_TRUE(icon_comes(lockX, lockY, false)) << "it did not go again";

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

// The screen rectangle of the caption showing: the viewable window of the
// root, outside the window manager's care, that is a caption's 26 high;
// empty while none shows.
ScreenRect caption_window(kivtest::InputDriver &input)
{
    Display *x = input.connection();
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ScreenRect found;
    if (!XQueryTree(x, input.root(), &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count; i++) {
        XWindowAttributes a;
        if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.override_redirect &&
            a.height == 26 && a.width > 0)
            found = {a.x, a.y, a.width, a.height};
    }
    if (children)
        XFree(children);
    return found;
}

// The columns of a caption's picture that its text inks: every column
// with a pixel far from the background (the caption's top-left corner, which
// no glyph reaches); -1, -1 without text.
std::pair<int, int> inked_columns(const Pixels &p)
{
    const uint32_t bg = pixel(p, 1, 1);
    int first = -1, last = -1;
    for (int x = 0; x < p.width; x++)
        for (int y = 0; y < p.height; y++) {
            const uint32_t c = pixel(p, x, y);
            int far = 0;
            for (int shift : {16, 8, 0})
                far = std::max(far, std::abs(int((c >> shift) & 0xFF) - int((bg >> shift) & 0xFF)));
            if (far > 60) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    return {first, last};
}

// A caption is as wide as its text drawn in its own font and a margin: the
// text starts 7 pixels in, ends clear of the right edge, and takes the
// room measured for it (the window less the 14 of the margins), for the
// captions of the top toolbar's "Open" and "Save" and of the left
// toolbar's "Select All".
TEST_F(Toolbars, ACaptionsWindowHoldsItsWholeText)
{
    const std::string file = copy_in(std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat");
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "answer: 42")) << console_of(kiv);
    OnScreen s = window_titled("hello", 300);
    ASSERT_NE(s.window, 0u);
    ASSERT_EQ(canvas_placed_at(s, 100, 100).x, 100);
    ASSERT_TRUE(focused(s));
    const ScreenRect top = top_band(s), left = left_band(s);
    ASSERT_TRUE(icon_comes(top.x + item_centre(63, 29), top.y + 17)) << "Save's icon";
    struct Case {
        const char *item;
        int x, y;
        bool unlock;  // the item is enabled (and captioned) in an unlocked patcher only
    };
    // The left toolbar: its margin, the lock (34) and a divider, then
    // "Select All".
    const int lockY = left.y + 34 + 18;
    const Case cases[] = {
        {"Open", top.x + item_centre(34, 29), top.y + 17, false},
        {"Save", top.x + item_centre(63, 29), top.y + 17, false},
        {"Select All", left.x + 17, left.y + 92, true},
    };
    for (const Case &c : cases) {
        if (c.unlock) {
            input->move(left.x + 17, lockY);
            input->click();
            ASSERT_TRUE(icon_comes(c.x, c.y)) << c.item << " stays disabled";
        }
        input->move(s.canvas.x + 250, s.canvas.y + 250);
        ASSERT_TRUE(serve([&] { return caption_window(*input).empty(); }, 20000)) << c.item;
        // What the caption will stand over.
        const ScreenRect around{c.x - 60, c.y - 60, 300, 120};
        const Pixels under = shot(around);
        input->move(c.x, c.y);
        input->move(c.x + 1, c.y);
        ScreenRect r;
        Pixels p, before;
        // The caption once it shows, painted over what was there (a window
        // just mapped still shows it) with the toolbars' background, and its
        // picture has settled.
        ASSERT_TRUE(serve([&] {
            r = caption_window(*input);
            if (r.empty())
                return false;
            before = p;
            p = shot(r);
            bool filled = true;
            for (int x : {1, r.width - 2})
                for (int y : {1, r.height - 2})
                    filled = filled && near(pixel(p, x, y), kBackgroundActive);
            long covered = 0;
            for (int y = 0; y < p.height; y++)
                for (int x = 0; x < p.width; x++)
                    covered += pixel(p, x, y) != pixel(under, r.x - around.x + x, r.y - around.y + y);
            // A loaded run can stall between the caption's ground and its
            // text: it has settled once it shows text past the icon's place.
            return filled && covered > long(p.width) * p.height / 4 && p.argb == before.argb &&
                   inked_columns(p).second > 9;
        }, 20000)) << "no caption for " << c.item;
        const auto [first, last] = inked_columns(p);
        // (The first column may show an icon the caption stands against.)
        EXPECT_LE(first, 9) << c.item;
        EXPECT_LE(last, r.width - 4) << c.item << ": its text runs to the edge of " << r.width;
        EXPECT_GE(last - 7 + 1, r.width - 14 - 4) << c.item << ": its text is narrower than measured";
    }
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

// The longest run of pixels of the grey along a row of the picture.
int longest_run(const Pixels &p, int y, int grey)
{
    int best = 0, run = 0;
    for (int x = 0; x < p.width; x++) {
        run = near(pixel(p, x, y), grey) ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

// The pixels of the picture near the grey.
long count_near(const Pixels &p, int grey)
{
    long n = 0;
    for (uint32_t c : p.argb)
        n += near(c, grey, 6) ? 1 : 0;
    return n;
}

// The pixels of the picture darker than the grey, as a text's strokes are
// on a light field.
long count_darker(const Pixels &p, int grey)
{
    long n = 0;
    for (uint32_t c : p.argb) {
        bool dark = true;
        for (int shift : {16, 8, 0})
            dark = dark && int((c >> shift) & 0xFF) < grey;
        n += dark ? 1 : 0;
    }
    return n;
}

// The shipped toolbars hold the search field (in the bottom toolbar: its
// light field across the middle, and what is typed into it shows there)
// and the calendar (in the right toolbar, below the clue window's item:
// the month's days as dots in the items' off colour).
TEST_F(Toolbars, TheShippedToolbarsHoldTheSearchFieldAndTheCalendar)
{
    constexpr int kSearchBackground = 247, kSearchText = 51;
    const std::string file = copy_in(std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat");
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "answer: 42")) << console_of(kiv);
    OnScreen s = window_titled("hello", 300);
    ASSERT_NE(s.window, 0u);
    ASSERT_EQ(canvas_placed_at(s, 100, 100).x, 100);
    ASSERT_TRUE(focused(s));
    const ScreenRect bottom{s.canvas.x - 34, s.canvas.y + s.canvas.height, s.canvas.width + 68, 34};
    Pixels band;
    ASSERT_TRUE(serve([&] {
        band = shot(bottom);
        return longest_run(band, 17, kSearchBackground) >= 90;
    }, 20000)) << "no search field across the bottom toolbar";
    // The field's left edge: its light background first shows there along
    // the middle (the toolbar's other items are darker); its text starts
    // after the magnifying glass.
    int fieldX = -1;
    for (int x = 0; x < band.width && fieldX < 0; x++)
        if (near(pixel(band, x, 17), kSearchBackground))
            fieldX = bottom.x + x;
    ASSERT_GE(fieldX, 0);
    const ScreenRect text{fieldX + 18, bottom.y + 10, 44, 14};
    EXPECT_LT(count_darker(shot(text), kSearchText + 80), 3) << "text before any was typed";
    input->move(fieldX + 60, bottom.y + 17);
    input->click();
    for (const char *key : {"m", "w", "m"})
        input->key(key);
    EXPECT_TRUE(serve([&] { return count_darker(shot(text), kSearchText + 80) >= 8; }, 20000))
        << "the typing shows not";

    const ScreenRect right = right_band(s);
    const ScreenRect calendar{right.x, right.y + 34 + 34 + 29 + 4, 34, 36};
    EXPECT_TRUE(serve([&] { return count_near(shot(calendar), kItemOff) >= 100; }, 20000))
        << "no calendar below the clue window's item";
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

// The Parameter Objects window's toolbar holds the search field, at its
// right end.
TEST_F(Toolbars, TheParameterWindowsToolbarHoldsTheSearchFieldAtItsRightEnd)
{
    constexpr int kSearchBackground = 247;
    bundle_in("winprobe");
    bundle_in("paramdial");
    tree.write("pw.kivpat",
               "{\"patcher\": {\"fileversion\": 1, \"rect\": [40.0, 40.0, 300.0, 200.0], \"boxes\": [\n"
               " {\"box\": {\"id\": \"obj-1\", \"kivclass\": \"newobj\", \"text\": \"paramdial\", \"numinlets\": 1,"
               " \"numoutlets\": 0, \"patching_rect\": [20.0, 20.0, 80.0, 22.0],"
               " \"saved_object_attributes\": {\"parameter_enable\": 1}}},\n"
               " {\"box\": {\"id\": \"obj-2\", \"kivclass\": \"newobj\", \"text\": \"winprobe params\","
               " \"numinlets\": 1, \"numoutlets\": 0, \"patching_rect\": [20.0, 60.0, 160.0, 22.0]}}],\n"
               " \"lines\": []}}\n");
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", tree.path("pw.kivpat")});
    OnScreen s = window_titled("Parameter Objects in pw", 100, kivtest::FrameRoom{0, 0, 0, 34});
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    const ScreenRect g = input->geometry(s.window);
    const ScreenRect bottom{g.x, g.y + g.height - 34, g.width, 34};
    Pixels band;
    ASSERT_TRUE(serve([&] {
        band = shot(bottom);
        return longest_run(band, 17, kSearchBackground) >= 90;
    }, 20000)) << "no search field";
    int fieldX = -1;
    for (int x = 0; x < band.width && fieldX < 0; x++)
        if (near(pixel(band, x, 17), kSearchBackground))
            fieldX = x;
    EXPECT_GT(fieldX, band.width / 2) << "the field is not at the right end";
    kivtest::write_png(shot(g), kivtest::screenshot_path("e2e_parameterwindow_toolbar"));
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

// The rows where the boxes' white bars start down a column of the canvas.
std::vector<int> bar_rows(const Pixels &column)
{
    std::vector<int> rows;
    bool in = false;
    for (int y = 0; y < column.height; y++) {
        const bool white = near(pixel(column, 0, y), 255, 8);
        if (white && !in)
            rows.push_back(y);
        in = white;
    }
    return rows;
}

// The edit menu of the top toolbar takes "Open" out, and the document
// saved keeps it out: after a restart the toolbar shows it no more, and
// the menu's "Add Open" puts it back in its place. The title item draws the
// document's title; the zoom menu's 150% zooms the canvas by half again.
TEST_F(Toolbars, TheEditMenuRemovesAnItemForTheDocumentAndAddsItBackTheTitleAndTheZoomMenu)
{
    namespace fs = std::filesystem;
    const std::string file = copy_in(std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat");
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    {
        const fs::file_time_type before = fs::last_write_time(file);
        kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
        ASSERT_TRUE(said(kiv, "answer: 42")) << console_of(kiv);
        OnScreen s = window_titled("hello", 300);
        ASSERT_NE(s.window, 0u);
        canvas_placed_at(s, 100, 100);
        ASSERT_TRUE(focused(s));
        const ScreenRect top = top_band(s);
        const int openX = top.x + item_centre(34, 29), thirdX = top.x + item_centre(63, 29), y = top.y + 17;
        ASSERT_TRUE(icon_comes(thirdX, y)) << "Save's icon";
        // The right button on "Open": its menu's first entry removes it.
        ASSERT_TRUE(choose(openX, y, 3, {openX + 100, y + 27, 40, 1}, 1)) << "no edit menu";
        EXPECT_TRUE(icon_comes(thirdX, y, false)) << "Open still takes its place";
        double pressed = -1e9;
        ASSERT_TRUE(serve([&] {
            if (fs::last_write_time(file) != before)
                return true;
            if (systimer_gettime() - pressed > 3000 && focus(s)) {
                input->key("ctrl+s");
                pressed = systimer_gettime();
            }
            return false;
        })) << "Ctrl+S wrote nothing";
        kiv.signal(SIGTERM);
        EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
    }
    std::string saved = kivtest::read_file(file);
    EXPECT_NE(saved.find("\"toolbarexclusions\" : [ \"open\" ]"), std::string::npos) << saved.substr(0, 1200);

    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "answer: 42")) << console_of(kiv);
    OnScreen s = window_titled("hello", 300);
    ASSERT_NE(s.window, 0u);
    canvas_placed_at(s, 100, 100);
    ASSERT_TRUE(focused(s));
    const ScreenRect top = top_band(s);
    const int thirdX = top.x + item_centre(63, 29), y = top.y + 17;
    ASSERT_TRUE(icon_comes(top.x + item_centre(34, 29), y));
    EXPECT_TRUE(icon_comes(thirdX, y, false)) << "Open came back";

    // The title: "hello" drawn between the commands and the zoom menu.
    const ScreenRect titleArea{top.x + 100, top.y + 4, top.width - 200, 26};
    EXPECT_TRUE(serve([&] {
        const Pixels p = shot(titleArea);
        long marks = 0;
        for (uint32_t c : p.argb)
            marks += toolbar_background(c) ? 0 : 1;
        return marks > 40;
    })) << "no title drawn";

    // The right button where the toolbar is empty offers "Add Open" alone.
    ASSERT_TRUE(choose(thirdX + 40, y, 3, {thirdX + 80, y + 27, 40, 1}, 1)) << "no edit menu";
    EXPECT_TRUE(icon_comes(thirdX, y)) << "Open was not added back";

    // The zoom menu, last on the top toolbar: its sixth entry, 150%. Down a
    // column through the boxes, the tops of the first two come half as far
    // apart again (from 40 to 60).
    const ScreenRect column{s.canvas.x + 60, s.canvas.y, 1, s.canvas.height};
    std::vector<int> rows = bar_rows(shot(column));
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[2] - rows[0], 40) << "the boxes 40 apart";
    const int zoomX = top.x + top.width - 40;
    ASSERT_TRUE(choose(zoomX, y, 1, {zoomX - 5, y + 117, 30, 1}, 6)) << "no zoom menu";
    EXPECT_TRUE(serve([&] {
        rows = bar_rows(shot(column));
        return rows.size() >= 3 && std::abs(rows[2] - rows[0] - 60) <= 1;
    }, 20000)) << (rows.size() >= 3 ? rows[2] - rows[0] : -1);
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

}  // namespace
