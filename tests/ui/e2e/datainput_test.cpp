// A data view under the real pointer and keys in the built program on the
// test display, through the test bundle's [dvinput] (a table of clue,
// info-button, menu, colour and fitted columns whose client posts what its
// cells send) and its doubles of the colour well and popup: a hovered clue
// cell fills the clue window and is asked once however the pointer moves
// within it; the info button's disc and "i" come over a hovered cell and
// its bubble once the pointer is on it; a caption stands above a cut
// header and follows the pointer to the next; a cell menu of two items and
// a separator gives ids 1 and 3; a swatch click selects its row and opens
// the popup, a click elsewhere in the table closes it without reaching
// the cell and a click at once after opens nothing; a theme colour picked
// in the popup sends six atoms between begin and end; a swatch dragged
// onto another sends its colour; a double click on a column's edge fits
// the column. The program's own [jdatatest] stands below, a second table
// of the same patcher that none of it disturbs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;
using kivtest::ScreenRect;

// The box stands at 20, 60 of the canvas and draws its table inside a
// margin of 1: a 22-pixel header from 61, then rows of 24 (their middles
// at 93, 117, 141); columns from 21: clue 90, info 90, menu 90, colour 70,
// fit 150. The window is narrow enough for the console window beside it
// to cover none of them.
constexpr int kLeft = 21, kHeaderTop = 61, kHeaderY = 72;
enum Column { kClue, kInfo, kMenu, kColour, kFit };
constexpr int kWidths[] = {90, 90, 90, 70, 150};
// The [msgclick] "choose text_editingcolor" under the table.
constexpr int kChooseX = 100, kChooseY = 181;

int column_x(int column)
{
    int x = kLeft;
    for (int c = 0; c < column; ++c)
        x += kWidths[c];
    return x;
}
int row_y(int row) { return 93 + (row - 1) * 24; }

class DataInputOnScreen : public kivtest::ProgramOnScreen {
protected:
    void SetUp() override
    {
        ProgramOnScreen::SetUp();
        if (!session)
            return;
        bundle_in("dvinput");
        bundle_in("msgclick");
    }
    std::string console_of(kivtest::KivProcess &kiv)
    {
        // The last lines, one a line (a printed vector is cut short).
        const std::vector<std::string> all = lines(kiv, 0);
        std::string out;
        for (size_t i = all.size() > 60 ? all.size() - 60 : 0; i < all.size(); ++i)
            out += all[i] + "\n";
        return out + testing::PrintToString(kiv.log());
    }
    // The table's and the doubles' lines from the mark on ("dvinput: "
    // left out of the table's).
    std::vector<std::string> lines(kivtest::KivProcess &kiv, size_t mark)
    {
        std::vector<std::string> out;
        for (size_t i = mark; i < kiv.console().size(); ++i) {
            const std::string &line = kiv.console()[i];
            if (line.rfind("dvinput: ", 0) == 0)
                out.push_back(line.substr(9));
            else if (line.rfind("colorpopup: ", 0) == 0 || line.rfind("colorwell: ", 0) == 0)
                out.push_back(line);
        }
        return out;
    }
    long count(kivtest::KivProcess &kiv, size_t mark, const std::string &line)
    {
        const std::vector<std::string> now = lines(kiv, mark);
        return std::count(now.begin(), now.end(), line);
    }
    bool posts(kivtest::KivProcess &kiv, size_t mark, const std::string &line, int timeout_ms = 30000)
    {
        return serve([&] { return count(kiv, mark, line) > 0; }, timeout_ms);
    }
    void at(const OnScreen &s, int x, int y) { input->move(s.canvas.x + x, s.canvas.y + y); }
    void at_cell(const OnScreen &s, int column, int row, int dx = 20) { at(s, column_x(column) + dx, row_y(row)); }
    Pixels shot(const OnScreen &s, int x, int y, int w, int h)
    {
        return kivtest::screenshot(*input, {s.canvas.x + x, s.canvas.y + y, w, h});
    }
    // The pixels of b that differ from a's by more than the channel in a
    // channel, and their bounds.
    static long changed(const Pixels &a, const Pixels &b, int channel, ScreenRect *bounds = nullptr)
    {
        if (a.width != b.width || a.height != b.height || a.width == 0)
            return 0;
        long n = 0;
        int x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const uint32_t p = a.argb[size_t(y) * a.width + x], q = b.argb[size_t(y) * b.width + x];
                bool off = false;
                for (int k = 0; k < 24; k += 8)
                    off = off || std::abs(int((p >> k) & 0xFF) - int((q >> k) & 0xFF)) > channel;
                if (off) {
                    ++n;
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
            }
        if (bounds)
            *bounds = n ? ScreenRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1} : ScreenRect{};
        return n;
    }
    // A click at a hand's pace, its release some tens of milliseconds
    // after its press (the gesture's own pace, not a wait for anything):
    // the toolkit may take a release that comes in the same instant as
    // its press, right after another click, for none.
    void hand_click()
    {
        input->press(1);
        serve([] { return false; }, 30);
        input->release(1);
        serve([] { return false; }, 30);
    }
    static Pixels crop(const Pixels &p, int x, int y, int w, int h)
    {
        Pixels out;
        out.width = w, out.height = h;
        out.argb.resize(size_t(w) * h);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                out.argb[size_t(r) * w + c] = p.argb[size_t(y + r) * p.width + x + c];
        return out;
    }
    // Clicks the point until the line shows since the mark, a click a
    // second (a loaded program may take the first for the window's).
    bool click_until(const OnScreen &s, int x, int y, kivtest::KivProcess &kiv, size_t mark, const std::string &line)
    {
        auto clicked = std::chrono::steady_clock::now() - std::chrono::seconds(10);
        return serve([&] {
            if (count(kiv, mark, line) > 0)
                return true;
            if (std::chrono::steady_clock::now() - clicked > std::chrono::seconds(1)) {
                at(s, x, y);
                input->click(1);
                clicked = std::chrono::steady_clock::now();
            }
            return false;
        }, 30000);
    }
    OnScreen opened(kivtest::KivProcess &kiv)
    {
        OnScreen s = window_titled("dvinput", 400);
        if (s.window) {
            settled(s.canvas);
            EXPECT_TRUE(focus(s));
        }
        (void)kiv;
        return s;
    }
};

TEST_F(DataInputOnScreen, HoverGivesTheClueOnceTheInfoButtonItsBubbleAndCaptionsFollowThePointer)
{
    if (!session)
        GTEST_SKIP();
    const std::string file = copy_in(kivtest::e2e_document("dvinput.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = opened(kiv);
    ASSERT_NE(s.window, 0u) << console_of(kiv);

    // The info button: its disc over the hovered info cell (the cell's
    // text is empty), reached sideways from the clue cell beside it, an
    // "i" inside it unlike the disc, then the bubble under it once the
    // pointer is on it.
    const int cellx = column_x(kInfo), celly = row_y(2) - 12;
    at_cell(s, kClue, 2, 60);
    const Pixels plain = shot(s, cellx, celly, kWidths[kInfo], 24);
    at_cell(s, kInfo, 2, 60);
    ScreenRect disc;
    Pixels withdisc;
    ASSERT_TRUE(serve([&] {
        withdisc = shot(s, cellx, celly, kWidths[kInfo], 24);
        return changed(plain, withdisc, 60, &disc) > 40;
    }, 20000)) << "no info button\n" << console_of(kiv)
                 << kivtest::write_png(kivtest::screenshot(*input, s.canvas), kivtest::screenshot_path("e2e_datainput_noinfo"));
    kivtest::write_png(withdisc, kivtest::screenshot_path("e2e_datainput_infobutton"));
    EXPECT_LE(std::abs(disc.width - disc.height), 2) << disc.width << " x " << disc.height;
    EXPECT_LE(disc.height, 13) << "side int(24 / 2)";
    {
        // The disc's colour at its left middle; inside, the "i" differs.
        const uint32_t fill = withdisc.argb[size_t(disc.y + disc.height / 2) * withdisc.width + disc.x + 1];
        long unlike = 0;
        for (int y = disc.y + 2; y < disc.y + disc.height - 2; ++y)
            for (int x = disc.x + disc.width / 2 - 1; x <= disc.x + disc.width / 2 + 1; ++x) {
                const uint32_t c = withdisc.argb[size_t(y) * withdisc.width + x];
                int d = 0;
                for (int k = 0; k < 24; k += 8)
                    d = std::max(d, std::abs(int((c >> k) & 0xFF) - int((fill >> k) & 0xFF)));
                unlike += d > 80;
            }
        EXPECT_GE(unlike, 3) << "no \"i\" in the disc";
    }
    const int discx = cellx + disc.x + disc.width / 2, discy = celly + disc.y + disc.height / 2;
    const Pixels below = shot(s, discx - 60, celly + disc.y + disc.height, 120, 50);
    size_t mark = kiv.console().size();
    at(s, discx, discy);
    Pixels bubble;
    EXPECT_TRUE(serve([&] {
        bubble = shot(s, discx - 60, celly + disc.y + disc.height, 120, 50);
        return changed(below, bubble, 30) > 400;
    }, 20000)) << "no bubble under the pointer";
    kivtest::write_png(bubble, kivtest::screenshot_path("e2e_datainput_bubble"));
    EXPECT_GE(count(kiv, mark, "clue info 2"), 1) << "the bubble's text is the cell's clue";

    // Captions: above the clue column's cut header, then above the menu
    // column's when the pointer goes there.
    at(s, 60, 300);
    const Pixels band = shot(s, 0, kHeaderTop - 30, 560, 30);
    struct Header {
        int column;
        const char *name;
    };
    for (const Header h : {Header{kClue, "clue"}, Header{kMenu, "menu"}}) {
        at(s, column_x(h.column) + 40, kHeaderY);
        const int centre = column_x(h.column) + kWidths[h.column] / 2;
        ScreenRect ink;
        EXPECT_TRUE(serve([&] {
            const long n = changed(band, shot(s, 0, kHeaderTop - 30, 560, 30), 40, &ink);
            return n > 50 && std::abs(ink.x + ink.width / 2 - centre) <= 12;
        }, 20000)) << "no caption centred over the " << h.name << " column (" << ink.x << " + " << ink.width
                   << " for " << centre << ")";
        EXPECT_LE(ink.y + ink.height, 30) << "the caption stands above the header";
        kivtest::write_png(shot(s, 0, kHeaderTop - 30, 560, 60),
                           kivtest::screenshot_path(std::string("e2e_datainput_caption_") + h.name));
    }
    // Off the header, the caption goes.
    at(s, 60, 300);
    EXPECT_TRUE(serve([&] { return changed(band, shot(s, 0, kHeaderTop - 30, 560, 30), 40) == 0; }, 20000))
        << "the caption stayed";

    // The clue window, opened by its key, shows what the hovered cell's
    // clue gives it.
    unsigned long clue = 0;
    ASSERT_TRUE(serve([&] {
        input->key("ctrl+shift+k");
        const auto named = input->windows_named("Clue");
        clue = named.size() == 1 && input->viewable(named[0]) ? named[0] : 0;
        return clue != 0;
    }, 30000)) << "no clue window";
    ASSERT_TRUE(focus(s));
    const ScreenRect cluearea = input->geometry(clue);
    const Pixels empty = kivtest::screenshot(*input, cluearea);
    mark = kiv.console().size();
    at_cell(s, kClue, 1, 20);
    ASSERT_TRUE(posts(kiv, mark, "clue clue 1")) << console_of(kiv);
    EXPECT_TRUE(serve([&] { return changed(empty, kivtest::screenshot(*input, cluearea), 40) > 100; }, 20000))
        << "the clue window shows nothing";
    kivtest::write_png(kivtest::screenshot(*input, cluearea), kivtest::screenshot_path("e2e_datainput_clue"));
    // Moves within the cell ask nothing; the next row's cell asks again
    // (so the moves before it have been served).
    at_cell(s, kClue, 1, 30);
    at_cell(s, kClue, 1, 40);
    at_cell(s, kClue, 2, 40);
    ASSERT_TRUE(posts(kiv, mark, "clue clue 2")) << console_of(kiv);
    EXPECT_EQ(count(kiv, mark, "clue clue 1"), 1) << console_of(kiv);
    input->close_window(clue);
    EXPECT_TRUE(serve([&] { return input->windows_named("Clue").empty(); }, 20000));

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

TEST_F(DataInputOnScreen, MenusSwatchesThePopupDoublesDragsAndFitting)
{
    if (!session)
        GTEST_SKIP();
    const std::string file = copy_in(kivtest::e2e_document("dvinput.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = opened(kiv);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    const Pixels shown = settled(s.canvas);

    // The menu of "first", a separator and "second": one step down gives
    // id 1, two steps (over the separator) id 3.
    struct Pick {
        int downs;
        const char *result;
    };
    for (const Pick p : {Pick{1, "menuresult menu 1 L1"}, Pick{2, "menuresult menu 1 L3"}}) {
        const size_t mark = kiv.console().size();
        ASSERT_TRUE(click_until(s, column_x(kMenu) + 20, row_y(1), kiv, mark, "cellmenu menu 1")) << console_of(kiv);
        // The menu shows under the cell before the keys go to it.
        const Pixels before = crop(shown, column_x(kMenu), row_y(1) + 14, 80, 30);
        ASSERT_TRUE(serve([&] { return changed(before, shot(s, column_x(kMenu), row_y(1) + 14, 80, 30), 30) > 100; },
                          20000))
            << "no menu";
        kivtest::write_png(shot(s, column_x(kMenu) - 10, row_y(1), 160, 90),
                           kivtest::screenshot_path("e2e_datainput_menu"));
        for (int d = 0; d < p.downs; ++d)
            input->key("Down");
        input->key("Return");
        EXPECT_TRUE(posts(kiv, mark, p.result)) << console_of(kiv);
        EXPECT_EQ(count(kiv, mark, "menuresult menu 1 L1") + count(kiv, mark, "menuresult menu 1 L3"), 1);
    }

    // A swatch click selects the row and opens the popup; a click on
    // another cell closes it without reaching that cell, and a click on
    // the swatch at once opens nothing.
    size_t mark = kiv.console().size();
    ASSERT_TRUE(click_until(s, column_x(kColour) + 35, row_y(1), kiv, mark, "colorpopup: show view rect"))
        << console_of(kiv);
    {
        const std::vector<std::string> sent = lines(kiv, mark);
        const auto selected = std::find(sent.begin(), sent.end(), "selected colour 1");
        const auto made = std::find(sent.begin(), sent.end(), "colorpopup: new 0");
        EXPECT_TRUE(selected != sent.end() && made != sent.end() && selected < made) << testing::PrintToString(sent);
    }
    mark = kiv.console().size();
    at_cell(s, kClue, 3);
    hand_click();
    at_cell(s, kColour, 1, 35);
    hand_click();
    ASSERT_TRUE(posts(kiv, mark, "colorpopup: freed")) << console_of(kiv);
    ASSERT_TRUE(posts(kiv, mark, "selected colour 1")) << "the second click reaches the swatch\n" << console_of(kiv);
    EXPECT_EQ(count(kiv, mark, "selected clue 3"), 0) << "the click that closed the popup reached the cell";
    EXPECT_EQ(count(kiv, mark, "colorpopup: new 0"), 0) << "the popup opened again at once";
    EXPECT_TRUE(posts(kiv, mark, "colorwell: freed")) << "the hidden well goes with its popup";

    // The third row's colour may be bound to a theme colour: its popup
    // has the theme colour tab (16), and "text_editingcolor" picked there
    // sends the colour, the name and 1 between one begin and one end.
    mark = kiv.console().size();
    ASSERT_TRUE(click_until(s, column_x(kColour) + 35, row_y(3), kiv, mark, "colorpopup: new 16")) << console_of(kiv);
    EXPECT_TRUE(posts(kiv, mark, "colorwell: enabledynamiccolor patcher_box_selection 0")) << console_of(kiv);
    mark = kiv.console().size();
    at(s, kChooseX, kChooseY);
    input->click(1);
    ASSERT_TRUE(posts(kiv, mark, "end colour 3")) << console_of(kiv);
    {
        std::vector<std::string> sent;
        for (const std::string &line : lines(kiv, mark))
            if (line.rfind("colorwell: ", 0) != 0 && line.rfind("colorpopup: ", 0) != 0)
                sent.push_back(line);
        EXPECT_EQ(sent, (std::vector<std::string>{"choose text_editingcolor", "begin colour 3",
                                                  "value colour 3 F0.2 F0.6 F0.2 F1 Stext_editingcolor L1",
                                                  "end colour 3"}));
    }
    mark = kiv.console().size();
    at_cell(s, kFit, 3);
    input->click(1);
    ASSERT_TRUE(posts(kiv, mark, "colorpopup: freed")) << console_of(kiv);

    // The first swatch dragged onto the second: its colour, between begin
    // and end, and no popup. The target shows the drag's outline before
    // the release.
    mark = kiv.console().size();
    const int fromx = column_x(kColour) + 35;
    at(s, fromx, row_y(1));
    const Pixels target = shot(s, column_x(kColour), row_y(2) - 12, kWidths[kColour], 24);
    input->press(1);
    for (int step = 1; step <= 8; ++step)
        at(s, fromx + step, row_y(1) + step * 3);
    ASSERT_TRUE(serve([&] {
        at(s, fromx + 2, row_y(2));
        return changed(target, shot(s, column_x(kColour), row_y(2) - 12, kWidths[kColour], 24), 40) > 20;
    }, 20000)) << "the drag never reached the other swatch";
    input->release(1);
    ASSERT_TRUE(posts(kiv, mark, "end colour 2")) << console_of(kiv);
    {
        std::vector<std::string> sent = lines(kiv, mark);
        sent.erase(std::remove_if(sent.begin(), sent.end(),
                                  [](const std::string &l) { return l.rfind("selected ", 0) == 0 || l.rfind("width ", 0) == 0; }),
                   sent.end());
        EXPECT_EQ(sent, (std::vector<std::string>{"begin colour 2", "value colour 2 F1 F0 F0 F1", "end colour 2"}));
    }

    // A double click on the fit column's right edge fits it to "fit" and
    // "ab": at least 32, plus 8. A click on a cell then reports its width.
    const int edge = column_x(kFit) + kWidths[kFit] - 1;
    const Pixels band = shot(s, 0, kHeaderTop - 30, 560, 30);
    bool fitted = false;
    for (int attempt = 0; attempt < 5 && !fitted; ++attempt) {
        // The pointer first on the menu column's header until its caption
        // shows: the program has caught up with the pointer before the
        // clicks, which a loaded run may otherwise serve too far apart
        // for a double click (a user then double-clicks again).
        at(s, column_x(kMenu) + 40, kHeaderY);
        serve([&] { return changed(band, shot(s, 0, kHeaderTop - 30, 560, 30), 40) > 50; }, 10000);
        at(s, edge, kHeaderY);
        // At a hand's pace: a release in the same instant as its press
        // is lost here, and the edge is then dragged.
        hand_click();
        hand_click();
        mark = kiv.console().size();
        at_cell(s, kClue, 2);
        input->click(1);
        fitted = posts(kiv, mark, "width fit 40", 10000);
    }
    EXPECT_TRUE(fitted) << console_of(kiv);
    kivtest::write_png(kivtest::screenshot(*input, s.canvas), kivtest::screenshot_path("e2e_datainput_done"));

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

}  // namespace
