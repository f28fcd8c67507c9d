// The code document's each-line prefixes and bracket search, and the code
// editor's indenting, new lines, tokens, tab columns and the matching
// bracket it flashes (read back from its pixels on a display: a private
// Xvfb with openbox).
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kiv/systimer.h"
#include "tests/support/ondisplay.h"
#include "tests/toolkit/messageloop.h"
#include "toolkit/codeeditor.h"

namespace {

using kivtest::serve_until;
using Position = juce::CodeDocument::Position;

TEST(CodeDocumentLines, APrefixKeepsPositionsOnTheirCharactersAndUndoRestoresTheText)
{
    juce::CodeDocument doc;
    const juce::String text = "zero\none\ntwo\n\tthree\nfour\nfive six\n";
    doc.replaceAllContent(text);
    doc.clearUndoHistory();
    Position caret(doc, 5, 4);  // the blank of "five six"
    // A maintained position is registered with its document, which shifts it on every edit. It has
    // to go before the document does, so it is declared after it.
    caret.setPositionMaintained(true);
    const int before = caret.getPosition();
    Position onChanged(doc, 2, 1);  // the "w" of "two"
    onChanged.setPositionMaintained(true);

    // Starts an undo step of its own, so that the single undo below must take back all three
    // prefixes together and nothing else.
    doc.newTransaction();
    doc.prependEachLineInSelection(Position(doc, 1, 2), Position(doc, 3, 0), "abc", true);
    EXPECT_EQ(doc.getAllContent(), "zero\nabcone\nabctwo\nabc\tthree\nfour\nfive six\n");
    // The caret starts at 29 (5 + 4 + 4 + 7 + 5 characters of lines before it, plus 4) and ends at
    // 38.
    EXPECT_EQ(caret.getPosition() - before, 9) << "moved by three prefixes";
    EXPECT_EQ(caret.getLineNumber(), 5);
    EXPECT_EQ(caret.getCharacter(), ' ');
    EXPECT_EQ(onChanged.getCharacter(), 'w');

    doc.undo();
    EXPECT_EQ(doc.getAllContent(), text);
    doc.redo();
    EXPECT_EQ(doc.getAllContent(), "zero\nabcone\nabctwo\nabc\tthree\nfour\nfive six\n");
}

// Removal compares each line with the text from the left and stops at the first difference, so a
// line loses a shared beginning even when the whole text is not there.
TEST(CodeDocumentLines, RemovingTakesWhatEachLineSharesWithTheText)
{
    struct Case {
        const char *line;
        const char *after;
    };
    const std::vector<Case> cases{
        {"//x", "x"},         // the two slashes: the blank differs
        {"// y", "y"},        // all three
        {"/ z", " z"},        // the first slash only
        {"x", "x"},           // nothing
        {"", ""},             // an empty line
    };
    for (const auto &c : cases) {
        juce::CodeDocument doc;
        doc.replaceAllContent(juce::String("keep\n") + c.line + "\nend");
        Position end(doc, 2, 2);
        end.setPositionMaintained(true);
        // Start and end are the same point: an empty range still covers the line it stands on.
        doc.removeFromEachLineInSelection(Position(doc, 1, 0), Position(doc, 1, 0), "// ", false);
        EXPECT_EQ(doc.getAllContent(), juce::String("keep\n") + c.after + "\nend") << c.line;
        EXPECT_EQ(end.getLineNumber(), 2);
        EXPECT_EQ(end.getIndexInLine(), 2);
    }
    // A position within the removed part goes to the line's new start.
    juce::CodeDocument doc;
    doc.replaceAllContent("  a\n  b");
    // Between the two blanks that are about to be removed.
    Position inside(doc, 1, 1);
    inside.setPositionMaintained(true);
    doc.removeFromEachLineInSelection(Position(doc, 0, 0), Position(doc, 1, 0), "  ", false);
    EXPECT_EQ(doc.getAllContent(), "a\nb");
    EXPECT_EQ(inside.getLineNumber(), 1);
    EXPECT_EQ(inside.getIndexInLine(), 0);
}

// In "a(b(c)d)" the brackets stand at 1, 3, 5 and 7. From 1 the inner pair at 3 and 5 cancels out,
// which leaves 7. With no match the search gives back the position it started from, so a caller
// has to compare the two.
TEST(CodeDocumentLines, BracketSearchSkipsNestedPairs)
{
    juce::CodeDocument doc;
    doc.replaceAllContent("a(b(c)d)");
    EXPECT_EQ(doc.findNextMatchingCharacter(Position(doc, 1), ')', '(').getPosition(), 7);
    EXPECT_EQ(doc.findNextMatchingCharacter(Position(doc, 3), ')', '(').getPosition(), 5);
    EXPECT_EQ(doc.findPreviousMatchingCharacter(Position(doc, 7), '(', ')').getPosition(), 1);
    doc.replaceAllContent("a(b(c)d");
    EXPECT_EQ(doc.findNextMatchingCharacter(Position(doc, 1), ')', '(').getPosition(), 1) << "unbalanced";
    EXPECT_EQ(doc.findPreviousMatchingCharacter(Position(doc, 0), '(', ')').getPosition(), 0);
}

// Records each text handed to the new-line hook, then passes it on so that the document still
// changes. The editor keeps a reference to the document, which must outlive it.
struct Editor final : juce::CodeEditorComponent {
    explicit Editor(juce::CodeDocument &d) : juce::CodeEditorComponent(d, nullptr) {}
    void insertNewLine(const juce::String &text) override
    {
        newLines.add(text);
        juce::CodeEditorComponent::insertNewLine(text);
    }
    juce::StringArray newLines;
};

class CodeEditorOnDisplay : public kivtest::OnDisplayTest {};

TEST_F(CodeEditorOnDisplay, IndentsUndoablyAndRoutesReturnAndTokensThroughItsHooks)
{
    juce::CodeDocument doc;
    doc.replaceAllContent("one\n\ttwo\nfoo bar42 baz");
    Editor editor(doc);
    editor.setSize(300, 200);
    editor.setTabSize(4, true);
    // The tab fills columns 0 to 3, and "t" and "w" bring the column to 6.
    EXPECT_EQ(editor.indexInLineWithTabsForSpaces(Position(doc, 1, 3)), 6) << "a tab and two letters";
    EXPECT_EQ(editor.indexInLineWithTabsForSpaces(Position(doc, 1, 0)), 0);

    // The selection starts and ends inside its lines, yet whole lines are indented; the third line
    // stays as it is.
    editor.selectRegion(Position(doc, 0, 1), Position(doc, 1, 1));
    editor.indentSelection();
    EXPECT_EQ(doc.getAllContent(), "    one\n    \ttwo\nfoo bar42 baz");
    editor.selectRegion(Position(doc, 0, 1), Position(doc, 1, 1));
    editor.unindentSelection();
    EXPECT_EQ(doc.getAllContent(), "one\n\ttwo\nfoo bar42 baz");
    ASSERT_TRUE(editor.undo());
    EXPECT_EQ(doc.getAllContent(), "    one\n    \ttwo\nfoo bar42 baz") << "one step each";
    editor.setTabSize(4, false);
    editor.unindentSelection();
    EXPECT_EQ(doc.getAllContent(), "    one\n    \ttwo\nfoo bar42 baz") << "a tab, and the lines begin with blanks";
    editor.setReadOnly(true);
    editor.indentSelection();
    EXPECT_EQ(doc.getAllContent(), "    one\n    \ttwo\nfoo bar42 baz");
    editor.setReadOnly(false);

    // Return typed on the display: the editor in a window with the focus.
    ASSERT_TRUE(kivtest::focus_on(input(), editor));
    // The end of "    one": four blanks and three letters.
    editor.moveCaretTo(Position(doc, 0, 7), false);
    input().key("Return");
    ASSERT_TRUE(serve_until([&] { return !editor.newLines.isEmpty(); }));
    EXPECT_EQ(editor.newLines, juce::StringArray(doc.getNewLineCharacters()));
    // The line is returned with its line break, which the trim takes off along with any blanks.
    EXPECT_TRUE(doc.getLine(1).trim().isEmpty()) << "a new, empty line";

    Position start(doc, 3, 6), end(doc, 3, 6);  // within "bar42"
    editor.detectToken(start, end);
    EXPECT_EQ(start.getIndexInLine(), 4);
    EXPECT_EQ(end.getIndexInLine(), 9);
}

// Whether the cell is flashed: the highlight at 0.7 over the background.
bool flashed(Editor &editor, const Position &at)
{
    const auto bounds = editor.getCharacterBounds(at);
    // Painted at scale 1, so that the character's bounds can be used directly as pixel coordinates
    // in the image.
    const auto image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
    // Over white, for example, this would come to about (247, 163, 105).
    const auto expected = editor.findColour(juce::CodeEditorComponent::backgroundColourId)
                              .overlaidWith(juce::Colour(244, 123, 41).withAlpha(0.7f));
    // Its two top rows, inside its left and right edge (the fill may not
    // start on a whole pixel), above the character's ink.
    const juce::Rectangle<int> top(bounds.getX() + 1, bounds.getY(), std::max(1, bounds.getWidth() - 2), 2);
    return kivtest::area_is(image, top, expected, {3, 3.0});
}

TEST_F(CodeEditorOnDisplay, TheMatchingBracketFlashesForAQuarterSecond)
{
    juce::CodeDocument doc;
    doc.replaceAllContent("a(b(c)d)");
    Editor editor(doc);
    editor.setSize(300, 100);
    editor.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    editor.setVisible(true);
    ASSERT_TRUE(serve_until([&] { return editor.isShowing(); }));

    editor.moveCaretTo(Position(doc, 0), false);
    ASSERT_TRUE(editor.moveCaretRight(false, false));  // onto the first "("
    // Taken after the flash has begun, so the time measured can fall a little short of the full
    // one; the limit of 240 ms below leaves room for that. There is no upper limit, as a slow
    // machine may notice the end late.
    const double started = systimer_gettime();
    EXPECT_TRUE(flashed(editor, Position(doc, 7)));
    // The inner ")" is the nearest one, but it belongs to the "(" at 3.
    EXPECT_FALSE(flashed(editor, Position(doc, 5)));
    ASSERT_TRUE(serve_until([&] { return !flashed(editor, Position(doc, 7)); }));
    EXPECT_GE(systimer_gettime() - started, 240.0);

    // Unbalanced: nothing flashes.
    doc.replaceAllContent("a(b(c)d");
    editor.moveCaretTo(Position(doc, 0), false);
    ASSERT_TRUE(editor.moveCaretRight(false, false));
    // All seven characters are checked, the "(" at 1 among them: a failed search gives back that
    // very position, which must not be flashed as a match.
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(flashed(editor, Position(doc, i))) << i;
}

}  // namespace
