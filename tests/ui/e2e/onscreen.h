// The program on the test display: the built kiv started on the kit's
// private Xvfb with documents of a test's tree, its windows found as the
// window manager has them, their canvases' pixels read from the screen
// and compared with the reference pictures of tests/ui/e2e/references/.
//
// KIV_FREEZE_REFERENCES=1 writes the references anew (pictures and saved
// documents) from what the program shows once its window has stood still,
// instead of comparing; every picture a test takes is also written where
// the kit writes screenshots ($KIV_TEST_SHOTS, else the temporary folder)
// to be looked at.
#ifndef KIV_TESTS_UI_E2E_ONSCREEN_H
#define KIV_TESTS_UI_E2E_ONSCREEN_H

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/imagecompare.h"
#include "tests/support/inputdriver.h"
#include "tests/support/kivprocess.h"
#include "tests/support/program_run.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_tree.h"
#include "tests/support/xvfb.h"

namespace kivtest {

inline std::string e2e_reference(const std::string &name)
{
    return std::string(KIV_TESTS_DIR) + "/ui/e2e/references/" + name;
}

inline std::string e2e_document(const std::string &name)
{
    return std::string(KIV_TESTS_DIR) + "/ui/e2e/documents/" + name;
}

inline bool updating_references()
{
    const char *on = std::getenv("KIV_FREEZE_REFERENCES");
    return on && *on && std::string(on) != "0";
}

// The rectangle of the pixels (in their own coordinates, inside them) as
// an image of its own.
inline ImageView part(const Pixels &p, int x, int y, int width, int height)
{
    return {reinterpret_cast<const unsigned char *>(p.argb.data() + size_t(y) * p.width + x), width, height,
            long(p.width) * 4};
}

// How many pixels of the image differ from the colour (0xAARRGGBB) by
// more than channel in a channel.
inline long pixels_unlike(const ImageView &image, uint32_t colour, int channel = 8)
{
    long off = 0;
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            const uint32_t c = *reinterpret_cast<const uint32_t *>(image.data + y * image.stride + x * 4);
            for (int k = 0; k < 32; k += 8)
                if (std::abs(int((c >> k) & 0xFF) - int((colour >> k) & 0xFF)) > channel) {
                    ++off;
                    break;
                }
        }
    return off;
}

// The room the frame's pinned toolbars take around the canvas, in
// pixels on each side. A patcher window of the shipped interface in the
// full environment (a "--write" run) has its four toolbars pinned, each 34
// thick (the toolbars' end-to-end test reads their colours there); a
// runtime run's windows have none, and neither has a window without
// toolbars.
struct FrameRoom {
    int left = 0, top = 0, right = 0, bottom = 0;
};
constexpr FrameRoom kPatcherFrame{34, 34, 34, 34};
constexpr FrameRoom kNoToolbars{};

// Where a window stands and what part of it is the canvas: the window's
// own area less the menu bar and the frame's toolbars around the canvas.
struct OnScreen {
    unsigned long window = 0;
    ScreenRect area;
    ScreenRect canvas;
    FrameRoom room = kPatcherFrame;
};

class ProgramOnScreen : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        session = XvfbSession::shared(&why);
        if (!session)
            GTEST_SKIP() << "no X server for window tests: " << why;
        ASSERT_TRUE(tree.ok());
        tree.isolate_for_program();
        input = std::make_unique<InputDriver>(session->display());
        ASSERT_TRUE(input->ok());
    }

    void TearDown() override
    {
        // A program still running goes before the next test opens windows.
        programs.clear();
        if (input)
            serve([&] { return input->clients().empty(); }, 20000);
    }

    // Copies a document of tests/ui/e2e/documents (or any file) into the
    // tree; its pathname there.
    std::string copy_in(const std::string &from, const std::string &as = "")
    {
        namespace fs = std::filesystem;
        const std::string to = tree.path(as.empty() ? fs::path(from).filename().string() : as);
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to;
    }

    // Copies the test bundle beside the documents, where the program finds it.
    void bundle_in(const std::string &name)
    {
        namespace fs = std::filesystem;
        fs::copy(std::string(KIV_TEST_BUNDLES) + "/" + name + ".kvo", tree.path(name + ".kvo"),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }

    // Starts the program on the display with the arguments.
    KivProcess &start(const std::vector<std::string> &args)
    {
        const bool full = std::find(args.begin(), args.end(), std::string("--write")) != args.end();
        room = full ? kPatcherFrame : kNoToolbars;
        programs.push_back(std::make_unique<KivProcess>(args, session->display()));
        return *programs.back();
    }

    // Waits until the condition holds, reading what the programs say
    // meanwhile (a program whose output nobody reads stops when its pipe
    // is full); false when the time ran out.
    bool serve(const std::function<bool()> &holds, int timeout_ms = 60000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (holds())
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            if (programs.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (auto &p : programs)
                p->waitForConsoleLine([](const std::string &) { return false; }, 10);
        }
    }

    // Waits for the console line the program prints.
    bool said(KivProcess &kiv, const std::string &line, int timeout_ms = 60000)
    {
        return serve([&] {
            return std::find(kiv.console().begin(), kiv.console().end(), line) != kiv.console().end();
        }, timeout_ms);
    }

    // The program's window of the title once the manager shows it and it
    // has stood still over three readings (the program places its window
    // after the manager has mapped it), with its canvas of the height (the
    // canvas fills the window's width and its bottom but for the room of
    // the frame's toolbars; the menu bar and the top toolbar take the
    // rest).
    OnScreen window_titled(const std::string &title, int canvas_height)
    {
        return window_titled(title, canvas_height, room);
    }
    OnScreen window_titled(const std::string &title, int canvas_height, FrameRoom frame)
    {
        OnScreen s;
        s.room = frame;
        ScreenRect last;
        int same = 0;
        serve([&] {
            std::vector<unsigned long> named = input->windows_named(title);
            // A changed document's window is titled with a leading "* ".
            const std::vector<unsigned long> changed = input->windows_named("* " + title);
            named.insert(named.end(), changed.begin(), changed.end());
            s.window = named.size() == 1 && input->managed(named[0]) && input->viewable(named[0]) ? named[0] : 0;
            if (!s.window)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const ScreenRect now = input->geometry(s.window);
            same = now == last ? same + 1 : 0;
            last = now;
            return same >= 2;
        });
        if (s.window)
            locate(s, canvas_height);
        return s;
    }

    // Waits until the window's canvas stands at the point of the screen;
    // where it stands then.
    ScreenRect canvas_placed_at(OnScreen &s, int x, int y)
    {
        serve([&] {
            locate(s, s.canvas.height);
            return s.canvas.x == x && s.canvas.y == y;
        }, 20000);
        return s.canvas;
    }

    void locate(OnScreen &s, int canvas_height)
    {
        s.area = input->geometry(s.window);
        const FrameRoom &r = s.room;
        s.canvas = {s.area.x + r.left, s.area.y + s.area.height - r.bottom - canvas_height,
                    std::max(0, s.area.width - r.left - r.right), canvas_height};
    }

    // The clipboard's text as another program reads it.
    std::string clipboard() const
    {
        const std::string command = "DISPLAY=" + session->display() + " xclip -o -selection clipboard 2>/dev/null";
        std::string text;
        if (FILE *out = ::popen(command.c_str(), "r")) {
            char buffer[512];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
                text.append(buffer, n);
            ::pclose(out);
        }
        return text;
    }

    // Saves through the shown "Save As" dialog under the path, typed into
    // its name field, above the buttons at the foot of the dialog, which
    // takes the keys once clicked. Return goes only once a copy of the
    // field's text reads the path (its first keys may go while it takes
    // the focus, and a Return before would save under the default name);
    // the first Return may open the folder the name is in, the next saves.
    testing::AssertionResult save_as(const OnScreen &dialog, const std::string &path)
    {
        if (!focus(dialog))
            return testing::AssertionFailure() << "the save dialog never took the focus";
        const ScreenRect box = input->geometry(dialog.window);
        settled(box);
        if (!serve([&] {
                input->move(box.x + box.width / 2 + 25, box.y + box.height - 64);
                input->click(1);
                input->key("ctrl+a");
                input->type(path);
                input->key("ctrl+a");
                input->key("ctrl+c");
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return clipboard() == path;
            }, 30000))
            return testing::AssertionFailure() << "the name typed: " << clipboard();
        if (!serve([&] {
                input->key("Return");
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return std::filesystem::exists(path) && input->windows_named("Save As").empty();
            }, 30000))
            return testing::AssertionFailure() << "not saved as " << path;
        return testing::AssertionSuccess();
    }

    // Gives the window the keyboard focus, as a user's click on its title
    // does (asked again while the manager passes over it).
    bool focus(const OnScreen &s)
    {
        auto asked = std::chrono::steady_clock::now() - std::chrono::seconds(10);
        return serve([&] {
            if (input->focused_window() == s.window)
                return true;
            if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(2)) {
                input->activate(s.window);
                asked = std::chrono::steady_clock::now();
            }
            return false;
        });
    }

    // The area's pixels once they have stood still for a second and a half
    // (a scroll bar fades out 700 ms after it shows); what it shows after a
    // minute when they never do.
    Pixels settled(const ScreenRect &area)
    {
        Pixels shot, last;
        int same = 0;
        serve([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            shot = screenshot(*input, area);
            same = shot.width > 0 && shot.argb == last.argb ? same + 1 : 0;
            last = shot;
            return same >= 15;
        });
        return shot;
    }

    // Whether the area's pixels come to agree with the picture (within
    // half a minute); the last reading through seen.
    testing::AssertionResult comes_to_show(const ScreenRect &area, const Pixels &picture, Pixels *seen = nullptr,
                                           const PixelShare &rule = {})
    {
        Pixels shot;
        testing::AssertionResult agreed = testing::AssertionFailure();
        serve([&] {
            shot = screenshot(*input, area);
            agreed = images_agree(shot.view(), picture.view(), rule);
            return bool(agreed);
        }, 30000);
        if (seen)
            *seen = std::move(shot);
        return agreed;
    }

    // Whether the screen comes to show the reference picture of the name
    // in the area; written anew instead when asked, once the area has
    // stood still.
    testing::AssertionResult shows(const std::string &name, const std::function<ScreenRect()> &area,
                                   const PixelShare &rule = {})
    {
        const std::string file = e2e_reference(name + ".png");
        Pixels shot;
        if (updating_references()) {
            shot = settled(area());
            std::filesystem::create_directories(std::filesystem::path(file).parent_path());
            if (!write_png(shot, file))
                return testing::AssertionFailure() << "could not write " << file;
        }
        const Pixels reference = read_png(file);
        if (reference.width == 0)
            return testing::AssertionFailure() << "no reference picture " << file;
        testing::AssertionResult agreed = comes_to_show(area(), reference, &shot, rule);
        write_png(shot, screenshot_path("e2e_" + name));
        if (!agreed)
            agreed << "\n  the screen: " << screenshot_path("e2e_" + name) << "\n  the reference: " << file;
        return agreed;
    }

    // Whether the file's bytes equal the reference document of the name
    // (frozen instead when asked).
    testing::AssertionResult saved_as(const std::string &file, const std::string &name)
    {
        const std::string reference = e2e_reference(name);
        const std::string now = read_file(file);
        if (updating_references()) {
            tree.write("frozen", now);
            std::filesystem::copy_file(tree.path("frozen"), reference,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        const std::string want = read_file(reference);
        if (want.empty())
            return testing::AssertionFailure() << "no reference document " << reference;
        if (now != want)
            return testing::AssertionFailure() << file << " holds\n" << now << "\nwhere " << reference << " holds\n"
                                               << want;
        return testing::AssertionSuccess();
    }

    XvfbSession *session = nullptr;
    std::unique_ptr<InputDriver> input;
    TempTree tree{"kive2e"};
    std::vector<std::unique_ptr<KivProcess>> programs;
    // The toolbars' room in the windows of the program started last.
    FrameRoom room = kNoToolbars;
};

}  // namespace kivtest

#endif
