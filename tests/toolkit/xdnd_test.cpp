// Drops from another application over XDND, on a display: a source made
// here with its own connection to the server offers a colour, an address,
// files or text alone to a window, as another program's drag would.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kiv/systimer.h"
#include "tests/support/inputdriver.h"
#include "tests/support/ondisplay.h"
#include "tests/toolkit/messageloop.h"
#include "tests/toolkit/xdndsource.h"

namespace {

using kivtest::serve_until;

// A window that writes down what is dropped on it.
struct Target final : juce::Component, juce::FileDragAndDropTarget, juce::TextDragAndDropTarget {
    Target() { setSize(300, 200); }
    bool isInterestedInFileDrag(const juce::StringArray &) override { return true; }
    bool isInterestedInTextDrag(const juce::String &) override { return true; }
    void filesDropped(const juce::StringArray &f, int x, int y) override
    {
        files = f;
        at = {x, y};
        ++drops;
    }
    void textDropped(const juce::String &t, int x, int y) override
    {
        text = t;
        at = {x, y};
        ++drops;
    }
    juce::StringArray files;
    juce::String text;
    juce::Point<int> at;
    int drops = 0;
};

using kivtest::Outcome;
using kivtest::Source;

std::string colour(uint16_t r, uint16_t g, uint16_t b, uint16_t a) { return kivtest::xdnd_colour(r, g, b, a); }

class Xdnd : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        kivtest::OnDisplayTest::SetUp();
        if (IsSkipped())
            return;
        target = std::make_unique<Target>();
        target->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        target->setTopLeftPosition(200, 150);
        target->setVisible(true);
        ASSERT_TRUE(serve_until([&] { return target->isShowing(); }));
        // The toolkit turns a drop's screen point into the window's own
        // from where it last heard the window is: until it has heard where
        // the window manager put it, a drop can land beside the target.
        // Before the manager has taken the window into its frame the two
        // can agree on the place asked for, and then the frame moves it
        // (for a moment to the screen's corner): wait for the frame too.
        const auto w = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(target->getPeer()->getNativeHandle()));
        ASSERT_TRUE(serve_until([&] {
            const kivtest::ScreenRect r = input().geometry(w);
            return input().managed(w) && target->getScreenPosition() == juce::Point<int>(r.x, r.y);
        }));
    }
    void TearDown() override
    {
        target.reset();
        kivtest::OnDisplayTest::TearDown();
    }

    Outcome drop(std::vector<std::pair<std::string, std::string>> offers)
    {
        Outcome out;
        std::atomic<bool> done{false};
        const auto handle = reinterpret_cast<uintptr_t>(target->getPeer()->getNativeHandle());
        std::thread t([&] {
            out = Source(session->display(), std::move(offers)).drag(handle, {40, 30});
            done = true;
        });
        const int before = target->drops;
        serve_until([&] { return done.load(); }, 120000);
        t.join();
        // The source hears the drop finished as soon as the data is read;
        // the target is told of it from its message loop, a little later.
        if (out.accepted)
            serve_until([&] { return target->drops > before; }, 20000);
        return out;
    }

    std::unique_ptr<Target> target;
};

TEST_F(Xdnd, AColourDropsAsItsText)
{
    const Outcome out = drop({{"application/x-color", colour(65535, 0, 0, 65535)}});
    ASSERT_TRUE(out.ran);
    EXPECT_TRUE(out.accepted);
    ASSERT_EQ(target->drops, 1);
    EXPECT_EQ(target->text, "color: ffff0000");
    EXPECT_EQ(target->at, juce::Point<int>(41, 31));
}

// Files come before an address and a colour, whatever the source's order;
// an address of two "browserfile:" lines is two files and no text.
TEST_F(Xdnd, FilesComeFirstAndFileLinesAreFiles)
{
    Outcome out = drop({{"application/x-color", colour(0, 0, 65535, 0)},
                        {"_NETSCAPE_URL", "browserfile:/tmp/a.kivpat%0Abrowserfile:/tmp/b%20c.txt"}});
    ASSERT_TRUE(out.ran);
    ASSERT_EQ(target->drops, 1);
    EXPECT_EQ(target->files, juce::StringArray({"/tmp/a.kivpat", "/tmp/b c.txt"}));
    EXPECT_TRUE(target->text.isEmpty());

    out = drop({{"_NETSCAPE_URL", "https://example.com/"}, {"text/uri-list", "file:///tmp/d.txt\r\n"}});
    ASSERT_TRUE(out.ran);
    ASSERT_EQ(target->drops, 2);
    EXPECT_EQ(target->files, juce::StringArray({"/tmp/d.txt"}));
}

// Text alone is refused at once; an address that cannot be decoded once
// its bytes are read. Either way the source hears the drag end.
TEST_F(Xdnd, TextAloneAndBrokenBytesAreRefused)
{
    const std::vector<std::vector<std::pair<std::string, std::string>>> refused = {
        {{"text/plain", "hello"}, {"UTF8_STRING", "hello"}},
        {{"_NETSCAPE_URL", "browserfile:/tmp/a%zz"}},
        {{"application/x-color", colour(1, 2, 3, 4).substr(0, 6)}},
    };
    for (const auto &offers : refused) {
        SCOPED_TRACE(offers.front().first + " " + offers.front().second);
        const Outcome out = drop(offers);
        ASSERT_TRUE(out.ran);
        EXPECT_FALSE(out.accepted);
    }
    EXPECT_EQ(target->drops, 0);
}

}  // namespace
