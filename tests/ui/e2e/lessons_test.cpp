// A lesson file opened by the program: its work patcher opens from the
// lesson's own folder, untitled and named "lesson" and the title; a video
// lesson is clicked through with the real pointer, from the introduction
// to the completion panel, whose buttons do what they say. The player and
// the panels' buttons are stand-in bundles (imovie, textbutton,
// closebutton) that tell on the console where the program has put the
// buttons on the screen and what they were told: the test aims at those
// places, never at a picture of a button (the play button pulses).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::KivProcess;

class Lessons : public kivtest::ProgramOnScreen {
protected:
    std::string console_of(KivProcess &kiv)
    {
        return testing::PrintToString(kiv.console()) + "\n" + testing::PrintToString(kiv.log());
    }

    // The index of the first console line from `from` on that is the
    // line; -1 while there is none.
    static long line_at(KivProcess &kiv, const std::string &line, size_t from)
    {
        for (size_t i = from; i < kiv.console().size(); ++i)
            if (kiv.console()[i] == line)
                return long(i);
        return -1;
    }

    // Waits for the line to be said from `from` on.
    bool says(KivProcess &kiv, const std::string &line, size_t from, int timeout_ms = 30000)
    {
        return serve([&] { return line_at(kiv, line, from) >= 0; }, timeout_ms);
    }

    // Where the program last said the thing stands ("<what> at X Y").
    static bool last_place(KivProcess &kiv, const std::string &what, kivtest::ScreenPoint *at)
    {
        const std::string lead = what + " at ";
        for (auto it = kiv.console().rbegin(); it != kiv.console().rend(); ++it)
            if (it->compare(0, lead.size(), lead) == 0)
                return std::sscanf(it->c_str() + lead.size(), "%d %d", &at->x, &at->y) == 2;
        return false;
    }

    // Clicks the thing where the program has it once that place has held
    // for a second (a window the manager puts back late moves it, and the
    // program tells the new place), until the program says the effect
    // after the click; whether it did.
    bool click_on(KivProcess &kiv, const std::string &what, const std::string &effect)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            kivtest::ScreenPoint at{}, last{-1, -1};
            int same = 0;
            if (!serve([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    if (!last_place(kiv, what, &at))
                        return false;
                    same = at == last ? same + 1 : 0;
                    last = at;
                    return same >= 10;
                }))
                return false;
            const size_t before = kiv.console().size();
            input->move(at.x, at.y);
            input->click();
            if (says(kiv, effect, before, 20000))
                return true;
        }
        return false;
    }

    // The lesson: three steps over the stand-in's video of two minutes
    // (40 times as fast: a step plays in about a second; in real time for
    // "slow.mov"), the second ending early; more metadata after the title.
    std::string video_lesson(const std::string &movie = "v.mov", const std::string &metadata = "")
    {
        bundle_in("imovie");
        bundle_in("textbutton");
        bundle_in("closebutton");
        tree.write("work.kivpat",
                   R"({"patcher": {"fileversion": 1, "rect": [100, 100, 400, 300], "boxes": [], "lines": []}})");
        return tree.write("v.kivlesson", R"({"metadata": {"title": "Filters")" + metadata + R"(},
            "files": {"start_patcher": "work.kivpat", "movie": ")" + movie + R"("},
            "steps": [{"start": 0, "description": "One", "comment": "first"},
                      {"start": "0:40", "stop": "1:10", "description": "Two"},
                      {"start": "1:20", "description": "Three"}]})");
    }

    // Play clicked at each step's end from the start: each step's counter
    // and its panel (its close button placed), the video paused at the
    // step's end, and at the last the completion panel's three buttons
    // placed. The console lines from `from` on.
    void play_through(KivProcess &kiv, size_t from)
    {
        for (const char *counter : {"Step 1 / 3", "Step 2 / 3", "Step 3 / 3"}) {
            const size_t before = kiv.console().size();
            ASSERT_TRUE(click_on(kiv, "imovie: Play / Pause", "imovie: resume")) << counter << console_of(kiv);
            ASSERT_TRUE(says(kiv, std::string("imovie: counter ") + counter, before)) << console_of(kiv);
            // The step's panel, with its close button, and the pause at
            // the step's end, both after the counter.
            const size_t shown = size_t(line_at(kiv, std::string("imovie: counter ") + counter, before));
            EXPECT_TRUE(serve([&] {
                for (size_t i = shown; i < kiv.console().size(); ++i)
                    if (kiv.console()[i].rfind("closebutton at ", 0) == 0)
                        return true;
                return false;
            })) << "no panel for " << counter << console_of(kiv);
            ASSERT_TRUE(says(kiv, "imovie: pause", shown)) << "autostop at the end of " << counter << console_of(kiv);
        }
        for (const char *button : {"Save", "Close", "Replay"})
            EXPECT_TRUE(serve([&] {
                kivtest::ScreenPoint at{};
                return line_at(kiv, "imovie: counter Step 3 / 3", from) >= 0 &&
                       last_place(kiv, std::string("textbutton ") + button, &at);
            })) << button << " on the completion panel" << console_of(kiv);
    }
};

TEST_F(Lessons, ALessonFileOpensItsWorkPatcherNamedFromItsTitle)
{
    tree.write("work.kivpat", R"({"patcher": {"fileversion": 1, "rect": [100, 100, 400, 300], "boxes": [], "lines": []}})");
    const std::string lesson = tree.write(
        "v.kivlesson", R"({"metadata": {"title": "Filters"}, "files": {"start_patcher": "work.kivpat", "movie": "v.mov"},
        "steps": [{"start": 0}, {"start": "0:40"}, {"start": "1:20"}]})");
    start({"--write", "--run-for=600000", lesson});
    EXPECT_TRUE(serve([&] { return !input->windows_named("lesson Filters").empty(); }, 60000));
    EXPECT_TRUE(input->windows_named("work").empty()) << "the work patcher is untitled";
}

// Played through with real clicks on the play button. At the completion
// panel Replay plays the lesson again from its start; at the second
// completion Save writes the work to the new file named in its dialog,
// and, the work changed again, Close closes it with no question, the
// file as saved.
TEST_F(Lessons, AVideoLessonClickedThroughToItsCompletionPanelWhoseButtonsWork)
{
    KivProcess &kiv = start({"--write", "--run-for=600000", video_lesson()});
    const kivtest::OnScreen work = window_titled("lesson Filters", 100);
    ASSERT_NE(work.window, 0u) << console_of(kiv);
    ASSERT_TRUE(said(kiv, "imovie: counter Click the \u25B6 Button to Start the Lesson")) << console_of(kiv);
    play_through(kiv, 0);
    kivtest::write_png(kivtest::screenshot(*input, work.area), kivtest::screenshot_path("e2e_lesson_completed"));
    // The completion panel is a window of its own, 385 x 142: the one under
    // its Close button.
    kivtest::ScreenRect panel;
    EXPECT_TRUE(serve([&] {
        kivtest::ScreenPoint at{};
        if (!last_place(kiv, "textbutton Close", &at))
            return false;
        input->move(at.x, at.y);
        panel = input->geometry(input->window_under_pointer());
        return panel.width == 385 && panel.height == 142;
    }, 20000)) << panel.width << " x " << panel.height;
    // Its texts whole: the title's band, the colour at its left end,
    // reaches further right than the title's white letters; the middle
    // note, three lines in the system font, shows its third line below
    // the two the others take.
    // Read again until they hold: a window the manager moves late takes the
    // panel with it.
    int band_end = -1, title_end = -1, third_line = 0;
    serve([&] {
        kivtest::ScreenPoint at{};
        if (!last_place(kiv, "textbutton Close", &at))
            return false;
        input->move(at.x, at.y);
        const kivtest::ScreenRect now = input->geometry(input->window_under_pointer());
        if (now.width != 385 || now.height != 142)
            return false;
        const kivtest::Pixels shot = kivtest::screenshot(*input, now);
        if (shot.width != 385 || shot.height != 142)
            return false;
        auto rgb = [&](int x, int y) { return shot.argb[size_t(y) * shot.width + x] & 0xFFFFFF; };
        auto white = [&](int x, int y) {
            const uint32_t c = rgb(x, y);
            return (c >> 16 & 0xFF) > 200 && (c >> 8 & 0xFF) > 200 && (c & 0xFF) > 200;
        };
        const uint32_t band = rgb(4, 11);
        band_end = title_end = -1;
        for (int x = 0; x < shot.width - 30; ++x) {
            const uint32_t c = rgb(x, 11);
            if (std::abs(int(c >> 16 & 0xFF) - int(band >> 16 & 0xFF)) +
                    std::abs(int(c >> 8 & 0xFF) - int(band >> 8 & 0xFF)) + std::abs(int(c & 0xFF) - int(band & 0xFF)) <
                12)
                band_end = x;
            for (int y = 2; y < 20; ++y)
                if (white(x, y))
                    title_end = x;
        }
        third_line = 0;
        for (int y = 114; y < 130; ++y)
            for (int x = 146; x < 245; ++x)
                third_line += white(x, y);
        kivtest::write_png(shot, kivtest::screenshot_path("e2e_lesson_completion_panel"));
        return title_end > 40 && band_end > title_end && third_line > 10;
    }, 20000);
    EXPECT_GT(title_end, 40) << "the title's letters";
    EXPECT_GT(band_end, title_end) << "the band ends at " << band_end << ", the title at " << title_end;
    EXPECT_GT(third_line, 10) << "the middle note's third line";

    // Replay: the video from its start, the first step again, and on to
    // the end once more.
    const size_t replayed = kiv.console().size();
    ASSERT_TRUE(click_on(kiv, "textbutton Replay", "textbutton: Replay pressed")) << console_of(kiv);
    EXPECT_TRUE(says(kiv, "imovie: pos 0.0000", replayed)) << console_of(kiv);
    ASSERT_TRUE(says(kiv, "imovie: counter Step 1 / 3", replayed)) << console_of(kiv);
    ASSERT_TRUE(says(kiv, "imovie: pause", size_t(line_at(kiv, "imovie: counter Step 1 / 3", replayed))))
        << "autostop at step 1's end" << console_of(kiv);
    for (const char *counter : {"Step 2 / 3", "Step 3 / 3"}) {
        const size_t before = kiv.console().size();
        ASSERT_TRUE(click_on(kiv, "imovie: Play / Pause", "imovie: resume")) << counter << console_of(kiv);
        ASSERT_TRUE(says(kiv, std::string("imovie: counter ") + counter, before)) << console_of(kiv);
        ASSERT_TRUE(says(kiv, "imovie: pause", size_t(line_at(kiv, std::string("imovie: counter ") + counter, before))));
    }
    const size_t third = kiv.console().size() - 1;
    ASSERT_TRUE(serve([&] {
        for (size_t i = third; i < kiv.console().size(); ++i)
            if (kiv.console()[i].rfind("textbutton Save at ", 0) == 0)
                return true;
        return false;
    })) << "the completion panel again" << console_of(kiv);

    // Save: the dialog for the new file; the name typed is where the work
    // goes, and the window is named from it.
    ASSERT_TRUE(click_on(kiv, "textbutton Save", "textbutton: Save pressed")) << console_of(kiv);
    kivtest::OnScreen dialog;
    ASSERT_TRUE(serve([&] {
        const std::vector<unsigned long> named = input->windows_named("Save As");
        dialog.window = named.size() == 1 && input->viewable(named[0]) ? named[0] : 0;
        return dialog.window != 0;
    })) << "the save dialog";
    const std::string saved = tree.path("work-saved.kivpat");
    ASSERT_TRUE(focus(dialog));
    const kivtest::ScreenRect box = input->geometry(dialog.window);
    settled(box);
    kivtest::write_png(kivtest::screenshot(*input, box), kivtest::screenshot_path("e2e_lesson_save"));
    ASSERT_TRUE(save_as(dialog, saved));
    const kivtest::OnScreen named = window_titled("work-saved", 100);
    ASSERT_NE(named.window, 0u) << "the work window named from its new file" << console_of(kiv);
    const std::string text = kivtest::read_file(saved);
    EXPECT_NE(text.find("\"boxes\""), std::string::npos) << text;

    // A box typed on the canvas changes the work; Close then closes it
    // without asking, and the file stays as saved.
    ASSERT_TRUE(focus(named));
    bool changed = false;
    for (int attempt = 0; attempt < 3 && !changed; ++attempt) {
        input->move(named.area.x + 34 + 80, named.area.y + 200);
        input->double_click();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        input->type("t");
        input->key("Return");
        changed = serve([&] { return !input->windows_named("* work-saved").empty(); }, 5000);
    }
    ASSERT_TRUE(changed) << "the work changed" << console_of(kiv);
    ASSERT_TRUE(click_on(kiv, "textbutton Close", "textbutton: Close pressed")) << console_of(kiv);
    EXPECT_TRUE(serve([&] {
        return input->windows_named("* work-saved").empty() && input->windows_named("work-saved").empty();
    })) << "the work window stays";
    for (const char *title : {"Save changes to work-saved.kivpat before closing?", "* work-saved"})
        EXPECT_TRUE(input->windows_named(title).empty()) << title;
    EXPECT_EQ(kivtest::read_file(saved), text) << "the file as saved";
}

// The controls of a lesson opened by "openlesson", with the real pointer,
// in real time: the lesson window stands in the work patcher's window (its drawer), its
// counter's sentence whole on one line, the time reads "00:00 / 02:00"
// and play starts step 1; a drag along the
// scrub bar pauses the video while it lasts and resumes it at the release,
// 30% into step 2, which becomes the step; previous there restarts step 2.
TEST_F(Lessons, ScrubbingAndPreviousWithTheRealPointer)
{
    // Opened as a patch opens one: the application told "openlesson" and
    // the lesson's name, which it finds along the search path.
    video_lesson("slow.mov");
    const std::string launch = tree.write("launch.kivpat", R"({"patcher": {"fileversion": 1,
        "rect": [900, 600, 200, 120], "boxes": [
        {"box": {"id": "lb", "kivclass": "newobj", "patching_rect": [10, 10, 60, 22], "text": "loadbang",
                 "numinlets": 1, "numoutlets": 1}},
        {"box": {"id": "pk", "kivclass": "newobj", "patching_rect": [10, 40, 170, 22],
                 "text": "pack openlesson v.kivlesson", "numinlets": 2, "numoutlets": 1}},
        {"box": {"id": "sk", "kivclass": "newobj", "patching_rect": [10, 70, 60, 22], "text": "s kiv",
                 "numinlets": 1}}],
        "lines": [{"patchline": {"source": ["lb", 0], "destination": ["pk", 0]}},
                  {"patchline": {"source": ["pk", 0], "destination": ["sk", 0]}}]}})");
    KivProcess &kiv = start({"--write", "--run-for=600000", launch});
    const kivtest::OnScreen work = window_titled("lesson Filters", 100);
    ASSERT_NE(work.window, 0u) << console_of(kiv);
    ASSERT_TRUE(said(kiv, "imovie: counter Click the \u25B6 Button to Start the Lesson")) << console_of(kiv);
    ASSERT_TRUE(said(kiv, "imovie: time 00:00 / 02:00")) << console_of(kiv);
    kivtest::ScreenPoint play{};
    ASSERT_TRUE(last_place(kiv, "imovie: Play / Pause", &play));
    const kivtest::ScreenRect frame = input->geometry(work.window);
    EXPECT_TRUE(play.x > frame.x + frame.width / 2 && play.x < frame.x + frame.width && play.y > frame.y &&
                play.y < frame.y + frame.height)
        << "the lesson in the right of the work window, its drawer";
    EXPECT_TRUE(input->windows_named("Lesson").empty()) << "no window of its own";

    // The scrub bar where the program has it once that place has held for
    // a second (a window the manager puts back late moves it): (x - 3.5) /
    // (w - 7) of it is the proportion of the video. The view's left and
    // width follow from it (the bar stands 100 in from each side).
    auto place_of_scrubber = [&](int *left, int *y, int *width) {
        for (auto it = kiv.console().rbegin(); it != kiv.console().rend(); ++it)
            if (std::sscanf(it->c_str(), "imovie: scrubber at %d %d %d", left, y, width) == 3)
                return true;
        return false;
    };
    int left = 0, y = 0, width = 0;
    auto scrubber_held = [&] {
        int same = 0, l = -1, t = -1, w = -1;
        return serve([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!place_of_scrubber(&left, &y, &width) || width <= 100)
                return false;
            same = left == l && y == t && width == w ? same + 1 : 0;
            l = left, t = y, w = width;
            return same >= 10;
        });
    };
    ASSERT_TRUE(scrubber_held()) << console_of(kiv);

    // The counter's sentence, longer than the half of the view it has
    // beside the time, stands whole on one line: its box, 24 high, shows
    // no second line below it (the sentence has no descenders).
    int first = 0, second = -1;
    EXPECT_TRUE(serve([&] {
        if (!place_of_scrubber(&left, &y, &width))
            return false;
        const int view = left - 100, row = y - 13 - 8 - 24;
        const kivtest::Pixels shot = kivtest::screenshot(*input, {view, row, width + 100, 24});
        if (shot.height != 24)
            return false;
        const int ground = int(shot.argb.back() >> 8 & 0xFF);
        first = 0, second = 0;
        for (int r = 0; r < shot.height; ++r)
            for (int x = 0; x < shot.width; ++x)
                if (ground - int(shot.argb[size_t(r) * shot.width + x] >> 8 & 0xFF) > 60)
                    ++(r < 18 ? first : second);
        kivtest::write_png(kivtest::screenshot(*input, {view, row - 4, width + 200, 60}),
                           kivtest::screenshot_path("e2e_lesson_counter"));
        return first > 100 && second == 0;
    }, 20000)) << "the counter's letters: " << first << " on its line, " << second << " below";
    size_t before = kiv.console().size();
    ASSERT_TRUE(click_on(kiv, "imovie: Play / Pause", "imovie: resume")) << console_of(kiv);
    ASSERT_TRUE(says(kiv, "imovie: counter Step 1 / 3", before)) << console_of(kiv);

    // Step 2 runs from 0:40 to 1:10; 30% into it is 0:49.
    ASSERT_TRUE(scrubber_held()) << console_of(kiv);
    auto x_of = [&](double value) { return int(std::lround(left + 3.5 + value * (width - 7))); };
    const double target = 49000.0 / 120000;
    before = kiv.console().size();
    input->move(x_of(0.1), y);
    input->press();
    ASSERT_TRUE(says(kiv, "imovie: pause", before)) << "the press pauses" << console_of(kiv);
    const size_t paused = kiv.console().size();
    for (int i = 1; i <= 5; ++i)
        input->move(x_of(0.1 + (target - 0.1) * i / 5), y);
    // Nothing resumes while the button is held.
    ASSERT_TRUE(says(kiv, "imovie: counter Step 2 / 3", paused)) << console_of(kiv);
    EXPECT_LT(line_at(kiv, "imovie: resume", paused), 0) << console_of(kiv);
    input->release();
    ASSERT_TRUE(says(kiv, "imovie: resume", paused)) << "the release resumes" << console_of(kiv);
    double pos = -1;
    for (size_t i = paused; i < kiv.console().size(); ++i)
        std::sscanf(kiv.console()[i].c_str(), "imovie: pos %lf", &pos);
    EXPECT_NEAR(pos, target, 0.01) << console_of(kiv);

    // Previous, a little more than 30% into step 2: back to its start.
    before = kiv.console().size();
    ASSERT_TRUE(click_on(kiv, "imovie: Previous Step", "imovie: pos 0.3333")) << console_of(kiv);
    EXPECT_LT(line_at(kiv, "imovie: counter Step 1 / 3", before), 0) << "step 2 stays" << console_of(kiv);
}

}  // namespace
