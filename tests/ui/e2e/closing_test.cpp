// Closing changed documents in the program on the test display: a box
// dragged marks the window's title; Ctrl+W asks whether to save, and
// Cancel keeps the window and the file, Don't Save closes leaving the
// file as it was, Save writes the move; Ctrl+Q over two changed windows,
// cancelled at the second question, leaves the program running.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "kiv/systimer.h"
#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;

// The example's last box, [print answer], spans (20, 140) to (140, 162)
// on its canvas.
constexpr int kBoxX = 60, kBoxY = 151;

class ClosingWindows : public kivtest::ProgramOnScreen {
protected:
    std::string console_of(kivtest::KivProcess &kiv)
    {
        return testing::PrintToString(kiv.console()) + "\n" + testing::PrintToString(kiv.log());
    }

    // Opens the document's window, unlocks it and drags its last box by
    // the distance; true once the title shows the change.
    bool opened_and_changed(const std::string &title, OnScreen *s, int dx, int dy)
    {
        *s = window_titled(title, 300);
        if (!s->window || !focus(*s))
            return false;
        input->key("ctrl+e");
        // Pressed again until the title says the document changed: a
        // program still unlocking may take the first press as a locked one,
        // and a slow one may still be putting its window back where it
        // belongs, so each press is aimed where the window stands then.
        double dragged = -1e9;
        return serve([&] {
            if (!input->windows_named("* " + title).empty())
                return true;
            if (systimer_gettime() - dragged > 2000) {
                locate(*s, s->canvas.height);
                const int x = s->canvas.x + kBoxX, y = s->canvas.y + kBoxY;
                // A try the program took as a click selected the box, and a
                // press on a selected box edits its text: a click on the
                // empty canvas first lets the box go.
                input->move(s->canvas.x + s->canvas.width - 20, s->canvas.y + s->canvas.height - 20);
                input->click(1);
                input->move(x, y);
                input->press(1);
                for (int i = 1; i <= 6; ++i)
                    input->move(x + dx * i / 6, y + dy * i / 6);
                input->release(1);
                dragged = systimer_gettime();
            }
            return false;
        });
    }

    // The question's window once it shows.
    unsigned long question(const std::string &text)
    {
        unsigned long alert = 0;
        serve([&] {
            const std::vector<unsigned long> named = input->windows_named(text);
            alert = named.size() == 1 && input->viewable(named[0]) ? named[0] : 0;
            return alert != 0;
        });
        return alert;
    }

    // The centres of the question's buttons, left to right: the rows of
    // the alert's lower half are searched upwards for one crossing exactly
    // three dark runs as wide as a button (their bottom edges).
    std::vector<kivtest::ScreenRect> buttons(unsigned long alert)
    {
        std::vector<kivtest::ScreenRect> found;
        serve([&] {
            const kivtest::ScreenRect at = input->geometry(alert);
            const Pixels p = kivtest::screenshot(*input, at);
            if (p.width != at.width || p.height != at.height)
                return false;
            for (int y = p.height - 4; y > p.height / 2 && found.empty(); --y) {
                std::vector<kivtest::ScreenRect> runs;
                int from = -1;
                for (int x = 0; x <= p.width; ++x) {
                    const uint32_t c = x < p.width ? p.argb[size_t(y) * size_t(p.width) + size_t(x)] : 0xFFFFFFFF;
                    const int light = int((c >> 16) & 0xFF) + int((c >> 8) & 0xFF) + int(c & 0xFF);
                    if (light < 3 * 110 && from < 0)
                        from = x;
                    if (light >= 3 * 110 && from >= 0) {
                        if (x - from >= 30)
                            runs.push_back({at.x + (from + x) / 2, at.y + y - 10, x - from, 1});
                        from = -1;
                    }
                }
                // A button's edge; the rows of text cross no run that
                // wide.
                if (runs.size() == 3)
                    found = runs;
            }
            return !found.empty();
        }, 20000);
        return found;
    }

    // Clicks the point of the question until the question has gone.
    bool answered(unsigned long alert, const std::string &text, const kivtest::ScreenRect &button)
    {
        double clicked = -1e9;
        return serve([&] {
            if (input->windows_named(text).empty())
                return true;
            if (systimer_gettime() - clicked > 2000) {
                input->activate(alert);
                input->move(button.x, button.y);
                input->click(1);
                clicked = systimer_gettime();
            }
            return false;
        });
    }
};

TEST_F(ClosingWindows, EachAnswerOfTheSaveQuestionDoesWhatItSays)
{
    const std::string file = copy_in(std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat");
    const std::string original = kivtest::read_file(file);
    const std::string text = "Save changes to hello.kivpat before closing?";
    {
        kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
        ASSERT_TRUE(said(kiv, "answer: 42")) << console_of(kiv);
        OnScreen s;
        ASSERT_TRUE(opened_and_changed("hello", &s, 60, 40)) << console_of(kiv);
        // Cancel: the window stays changed, the file as it was.
        input->key("ctrl+w");
        unsigned long alert = question(text);
        ASSERT_NE(alert, 0u) << "no save question";
        std::vector<kivtest::ScreenRect> b = buttons(alert);
        ASSERT_EQ(b.size(), 3u) << "Save, Cancel and Don't Save";
        ASSERT_TRUE(answered(alert, text, b[1]));
        EXPECT_EQ(input->windows_named("* hello").size(), 1u) << "Cancel closed the window";
        EXPECT_EQ(kivtest::read_file(file), original);
        // Don't Save: the window closes, the file as it was.
        ASSERT_TRUE(focus(s));
        input->key("ctrl+w");
        alert = question(text);
        ASSERT_NE(alert, 0u) << "no save question the second time";
        b = buttons(alert);
        ASSERT_EQ(b.size(), 3u);
        ASSERT_TRUE(answered(alert, text, b[2]));
        EXPECT_TRUE(serve([&] { return input->windows_named("* hello").empty(); })) << "Don't Save kept the window";
        EXPECT_EQ(kivtest::read_file(file), original);
        kiv.signal(SIGTERM);
        EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
        EXPECT_EQ(kivtest::read_file(file), original) << "the end saved what was not to be saved";
    }
    // Save: the file holds the move, and nothing else changed.
    kivtest::KivProcess &again = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(again, "answer: 42")) << console_of(again);
    OnScreen s;
    ASSERT_TRUE(opened_and_changed("hello", &s, 60, 40)) << console_of(again);
    input->key("ctrl+w");
    const unsigned long alert = question(text);
    ASSERT_NE(alert, 0u);
    const std::vector<kivtest::ScreenRect> b = buttons(alert);
    ASSERT_EQ(b.size(), 3u);
    ASSERT_TRUE(answered(alert, text, b[0]));
    EXPECT_TRUE(serve([&] { return input->windows_named("hello").empty() && input->windows_named("* hello").empty(); }))
        << "Save kept the window";
    const std::string saved = kivtest::read_file(file);
    EXPECT_NE(saved, original);
    EXPECT_EQ(saved.find("[ 20.0, 140.0, 120.0, 22.0 ]"), std::string::npos) << "the box saved where it was";
    EXPECT_NE(saved.find("\"print answer\""), std::string::npos);
    again.signal(SIGTERM);
    EXPECT_EQ(again.finish(30000), 0) << console_of(again);
}

// Quitting asks for each changed window; a Cancel at the second stops
// the quit: the program runs on, its window still answers.
TEST_F(ClosingWindows, ACancelledQuestionStopsTheQuit)
{
    const std::string first = copy_in(std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat");
    const std::string second = copy_in(std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat", "other.kivpat");
    const std::string before = kivtest::read_file(second);
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", first, second});
    OnScreen a, b;
    ASSERT_TRUE(opened_and_changed("hello", &a, 60, 40)) << console_of(kiv);
    ASSERT_TRUE(opened_and_changed("other", &b, 60, 40)) << console_of(kiv);
    ASSERT_TRUE(focus(b));
    input->key("ctrl+q");
    // The questions come one at a time, in either window's order: the
    // first is answered Don't Save, the second Cancel.
    const auto any_question = [&](std::string *text) {
        unsigned long alert = 0;
        serve([&] {
            for (const char *name : {"hello", "other"}) {
                const std::string t = std::string("Save changes to ") + name + ".kivpat before closing?";
                const std::vector<unsigned long> named = input->windows_named(t);
                if (named.size() == 1 && input->viewable(named[0])) {
                    alert = named[0];
                    *text = t;
                    return true;
                }
            }
            return false;
        });
        return alert;
    };
    std::string text1, text2;
    const unsigned long q1 = any_question(&text1);
    ASSERT_NE(q1, 0u) << "Ctrl+Q asked nothing";
    std::vector<kivtest::ScreenRect> buttons1 = buttons(q1);
    ASSERT_EQ(buttons1.size(), 3u);
    ASSERT_TRUE(answered(q1, text1, buttons1[2]));
    const unsigned long q2 = any_question(&text2);
    ASSERT_NE(q2, 0u) << "the second changed window asked nothing";
    EXPECT_NE(text1, text2);
    std::vector<kivtest::ScreenRect> buttons2 = buttons(q2);
    ASSERT_EQ(buttons2.size(), 3u);
    ASSERT_TRUE(answered(q2, text2, buttons2[1]));
    // Running on: the window of the cancelled question is there and asks
    // again when closed.
    const std::string kept = text2.find("other") != std::string::npos ? "* other" : "* hello";
    ASSERT_TRUE(serve([&] { return input->windows_named(kept).size() == 1; })) << "the quit went on";
    OnScreen k = window_titled(kept.substr(2), 300);
    ASSERT_TRUE(focus(k));
    input->key("ctrl+w");
    const unsigned long q3 = question(text2);
    ASSERT_NE(q3, 0u) << "the program no longer answers";
    // Closed unsaved, its file is not written by the end of the run
    // (which saves the documents still open).
    std::vector<kivtest::ScreenRect> buttons3 = buttons(q3);
    ASSERT_EQ(buttons3.size(), 3u);
    ASSERT_TRUE(answered(q3, text2, buttons3[2]));
    EXPECT_TRUE(serve([&] { return input->windows_named(kept).empty(); }));
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
    EXPECT_EQ(kivtest::read_file(kept == "* other" ? second : first), before);
}

}  // namespace
