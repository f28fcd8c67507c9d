// The toolkit's finer widget hooks on a display (a private Xvfb with
// openbox), driven by real pointer moves through the server: a text editor's text
// replaced at once, table cells entered, crossed and left, tree items that
// take the mouse themselves, and a drop target that snaps the dragged image.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/ondisplay.h"
#include "tests/toolkit/messageloop.h"

namespace {

using kivtest::serve_until;

class Hooks : public kivtest::OnDisplayTest {
protected:
    // A window of 400 x 300 holding the component at its top left.
    void show(juce::Component &content)
    {
        // The pointer away from where the window opens, wherever an earlier
        // test left it: a window opening under it would hear it enter.
        input().move(700, 500);
        window = std::make_unique<juce::Component>();
        window->addAndMakeVisible(content);
        window->setSize(400, 300);
        window->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        window->setTopLeftPosition(60, 60);
        window->setVisible(true);
        // Framed by the window manager first: pointer moves into a window
        // it has not yet mapped are lost, which a loaded machine made likely.
        ASSERT_TRUE(serve_until([&] {
            return window->isShowing() && window->getPeer() != nullptr &&
                   input().managed(kivtest::window_of(*window));
        }));
    }
    void TearDown() override
    {
        window.reset();
        kivtest::OnDisplayTest::TearDown();
    }

    // Moves the pointer to the point of the window, then presses, lets go
    // of or clicks the button as asked ("press", "release", "click"), and
    // serves the loop until the toolkit has seen the pointer there.
    void pointer(const std::string &action, juce::Point<int> at)
    {
        input().move_in(kivtest::window_of(*window), at.x, at.y);
        if (action == "press")
            input().press();
        else if (action == "release")
            input().release();
        else if (action == "click")
            input().click();
        serve_until([&] {
            return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() ==
                   window->localPointToGlobal(at);
        });
    }

    // Lets the button go when a test stops while it holds it down, so
    // that no later test starts in the middle of a drag.
    struct ReleaseAtEnd {
        Hooks &test;
        bool done = false;
        ~ReleaseAtEnd()
        {
            if (!done)
                test.input().release();
        }
    };

    std::unique_ptr<juce::Component> window;
};

TEST_F(Hooks, SetTextSynchronousReplacesEvenTheSameTextThroughTheFilterWithNoUndo)
{
    juce::TextEditor editor;
    editor.setText("abc");
    editor.insertTextAtCaret("d");
    editor.setInputRestrictions(0, "abcxyz");
    editor.setTextSynchronous("xyzq");
    EXPECT_EQ(editor.getText(), "xyz") << "typed through the filter";
    EXPECT_EQ(editor.getCaretPosition(), 3);
    editor.undo();  // nothing to undo: the text stays
    EXPECT_EQ(editor.getText(), "xyz");
    // The same text again still goes through: the caret ends after it.
    editor.setCaretPosition(0);
    editor.setTextSynchronous("xyz");
    EXPECT_EQ(editor.getCaretPosition(), 3);
}

struct LoggingTable final : juce::TableListBoxModel {
    int getNumRows() override { return 4; }
    void paintRowBackground(juce::Graphics &, int, int, int, bool) override {}
    void paintCell(juce::Graphics &, int, int, int, int, bool) override {}
    void mouseEnteredCell(int row, int column, const juce::MouseEvent &) override { note("enter", row, column); }
    void mouseExitedCell(int row, int column, const juce::MouseEvent &) override { note("exit", row, column); }
    void mouseMovedInCell(int row, int column, const juce::MouseEvent &) override { note("move", row, column); }
    void note(const char *what, int row, int column)
    {
        std::string entry = std::string(what) + " " + std::to_string(row) + "/" + std::to_string(column);
        if (log.empty() || log.back() != entry)  // moves repeat
            log.push_back(entry);
    }
    std::vector<std::string> log;
};

// Columns 7 (0-100), 8 (100-200, hidden) and 9, which then starts at 100.
TEST_F(Hooks, ATableRowReportsEachColumnCrossedAndExitsTheFirstEntered)
{
    LoggingTable model;
    juce::TableListBox table("table", &model);
    table.getHeader().addColumn("a", 7, 100);
    table.getHeader().addColumn("b", 8, 100);
    table.getHeader().addColumn("c", 9, 100);
    table.getHeader().setColumnVisible(8, false);
    table.setRowHeight(30);
    table.setBounds(0, 0, 400, 300);
    show(table);
    auto *row0 = table.getComponentForRowNumber(0);
    ASSERT_NE(row0, nullptr);
    const int y = window->getLocalPoint(row0, juce::Point<int>(0, 15)).y;

    pointer("", {350, 280});  // below the rows
    model.log.clear();
    pointer("", {50, y});
    pointer("", {150, y});
    pointer("", {150, y + 30});  // into the next row
    ASSERT_TRUE(serve_until([&] { return !model.log.empty() && model.log.back() == "move 1/9"; }))
        << ::testing::PrintToString(model.log);
    EXPECT_EQ(model.log,
              (std::vector<std::string>{"enter 0/7", "move 0/7", "move 0/9", "exit 0/7", "enter 1/9", "move 1/9"}));
}

struct SnappingTarget final : juce::Component, juce::DragAndDropTarget {
    bool isInterestedInDragSource(const SourceDetails &) override { return true; }
    void itemDropped(const SourceDetails &) override { dropped = true; }
    void itemSnapDragPosition(const SourceDetails &, juce::Point<int> &corner) override
    {
        asked = corner;
        corner = {corner.x / 50 * 50, corner.y / 50 * 50};
        snapped = corner;
    }
    juce::Point<int> asked{-1, -1}, snapped{-1, -1};
    bool dropped = false;
};

struct DragSource final : juce::Component, juce::DragAndDropContainer {
    void mouseDrag(const juce::MouseEvent &e) override
    {
        if (!isDragAndDropActive() && e.getDistanceFromDragStart() > 4) {
            juce::Image image(juce::Image::ARGB, 20, 20, true);
            const juce::Point<int> offset(-5, -5);  // the mouse 5, 5 into the image
            startDragging("thing", this, juce::ScaledImage(image), false, &offset);
        }
    }
};

TEST_F(Hooks, ASnappingTargetMovesTheDragImage)
{
    DragSource holder;
    holder.setBounds(0, 0, 400, 300);
    SnappingTarget target;
    target.setBounds(100, 0, 300, 300);
    holder.addAndMakeVisible(target);
    show(holder);

    // The window manager may take the first press on a new window for
    // itself: the source then never sees it, and the test presses again.
    bool pressed = false;
    for (int attempt = 0; attempt < 5 && !pressed; ++attempt) {
        pointer("press", {20, 20});
        pressed = serve_until([&] { return holder.isMouseButtonDown(); }, 5000);
        if (!pressed)
            pointer("release", {20, 20});
    }
    ASSERT_TRUE(pressed);
    ReleaseAtEnd release{*this};
    // The drag starts with a move beyond 4 pixels; the move that must snap
    // comes once it has.
    for (int step = 0; step < 40 && !holder.isDragAndDropActive(); ++step) {
        pointer("", {40 + step, 40});
        serve_until([&] { return holder.isDragAndDropActive(); }, 1000);
    }
    ASSERT_TRUE(holder.isDragAndDropActive());
    pointer("", {237, 163});
    // The corner asked about is the mouse in the target less its place in
    // the image; the image stands where the snap put it.
    ASSERT_TRUE(serve_until([&] { return target.asked == juce::Point<int>(237 - 100 - 5, 163 - 5); }));
    // Kept within the window: the image is the holder's child.
    juce::Component *image = nullptr;
    for (auto *c : holder.getChildren())
        if (c != &target)
            image = c;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getScreenPosition(), target.localPointToGlobal(juce::Point<int>(100, 150)));
    pointer("release", {237, 163});
    EXPECT_TRUE(serve_until([&] { return target.dropped; }));
    release.done = true;
}

struct MouseItem final : juce::TreeViewItem {
    MouseItem(std::vector<std::string> &l, bool wants) : log(l), wants(wants) {}
    bool mightContainSubItems() override { return false; }
    int getItemHeight() const override { return 30; }
    bool wantsMouseMove() override { return wants; }
    bool wantsMouseClick() override { return wants; }
    void itemMouseMove(const juce::MouseEvent &e) override { note("move", e); }
    void itemMouseDown(const juce::MouseEvent &e) override { note("down", e); }
    void itemMouseUp(const juce::MouseEvent &e) override { note("up", e); }
    void itemClicked(const juce::MouseEvent &e) override { note("clicked", e); }
    void note(const char *what, const juce::MouseEvent &e)
    {
        std::string entry = std::string(what) + " " + std::to_string(e.x) + "," + std::to_string(e.y);
        if (log.empty() || log.back() != entry)
            log.push_back(entry);
    }
    std::vector<std::string> &log;
    bool wants;
};

// An item that wants the mouse gets its moves and presses relative to its
// own area, instead of the tree selecting it; one that does not is clicked
// as usual.
TEST_F(Hooks, ATreeItemThatWantsTheMouseGetsItRelativeToItsArea)
{
    std::vector<std::string> log;
    juce::TreeView tree;
    auto root = std::make_unique<MouseItem>(log, false);
    auto *wanting = new MouseItem(log, true);
    auto *plain = new MouseItem(log, false);
    root->addSubItem(wanting);
    root->addSubItem(plain);
    tree.setRootItem(root.get());
    tree.setRootItemVisible(false);
    root->setOpen(true);
    tree.setBounds(0, 0, 400, 300);
    show(tree);
    const auto area = wanting->getItemPosition(false);
    const auto inTree = window->getLocalPoint(tree.getViewport()->getViewedComponent(), area.getPosition());

    pointer("", inTree + juce::Point<int>(10, 5));
    pointer("click", inTree + juce::Point<int>(12, 6));
    ASSERT_TRUE(serve_until([&] { return !log.empty() && log.back() == "up 12,6"; }));
    EXPECT_EQ(log, (std::vector<std::string>{"move 10,5", "move 12,6", "down 12,6", "up 12,6"}));
    EXPECT_FALSE(wanting->isSelected());

    log.clear();
    pointer("click", inTree + juce::Point<int>(12, 36));
    ASSERT_TRUE(serve_until([&] { return !log.empty(); }));
    EXPECT_EQ(log, std::vector<std::string>{"clicked 12,6"});
    EXPECT_TRUE(plain->isSelected());
    tree.setRootItem(nullptr);
}

}  // namespace
