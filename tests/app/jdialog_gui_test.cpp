// The dialog services on a display (a private Xvfb with openbox), answered
// with real keys and clicks through the server while the service's modal loop
// runs: the Yes/No/Cancel question, the text field that has the focus, the
// name and password dialog with Return, Escape, the remember toggle and a
// name too long for the caller's buffer, and a multiple-choice panel that
// shows while other dialogs are suppressed and hands back a chosen folder
// as a record of type fold.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/appfunctions.h"
#include "shell/desktop/widgetglue.h"
#include "shell/dialogs/dialogwindows.h"
#include "kiv/jdialog.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systimer.h"
#include "tests/app/ondisplay.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/temp_tree.h"
#include "tests/support/text_eval.h"

namespace {

using kivtest::click_step;
using kivtest::press_keys;
using kivtest::type_text;
using kivtest::until;
using Step = kivtest::AnswerStep;
using Answerer = kivtest::ModalAnswerer;

// Collects the descendants of type T depth first, each match ahead of its own children; c itself
// is not included. The dynamic_cast lets subclasses count, so asking for juce::Button also finds
// text and toggle buttons. The pointers are borrowed from the dialog and are good only as long as
// its components live.
template <typename T>
std::vector<T *> children_of(juce::Component *c)
{
    std::vector<T *> out;
    for (juce::Component *child : c->getChildren()) {
        if (auto *t = dynamic_cast<T *>(child))
            out.push_back(t);
        for (T *inner : children_of<T>(child))
            out.push_back(inner);
    }
    return out;
}

// Needs the exact title and a button that is really showing, so one inside a hidden parent is
// passed over. The first match in depth-first order wins, and null means there is none.
juce::Button *button_titled(juce::Component *c, const juce::String &title)
{
    for (juce::Button *b : children_of<juce::Button>(c))
        if (b->getButtonText() == title && b->isShowing())
            return b;
    return nullptr;
}

// Fixture of the dialog tests. Each test builds an Answerer first and then makes the dialog call,
// which blocks in its modal loop until the answerer's steps close the dialog. The answerer's
// function looks at the modal component and returns the steps to carry out. What it stores in
// captured locals is checked after the call has returned, so those locals are declared ahead of
// the answerer and outlive it.
class DialogsOnDisplay : public kivtest::AppOnDisplayTest {
protected:
    void SetUp() override
    {
        // A failed assertion or a skip in the base only returns from that function, it does not
        // end this one. The session is therefore tested before the application object is made.
        kivtest::AppOnDisplayTest::SetUp();
        if (session)
            kiv_app_object_init();
    }

    // Needs a session, so it is for test bodies, which the test framework does not run when the
    // set-up failed or was skipped.
    const std::string &display() const { return session->display(); }
};

TEST_F(DialogsOnDisplay, AYesNoQuestionOffersYesNoAndCancelAndNoGivesTwo)
{
    std::vector<std::string> offered;
    // 99 is a count no dialog here has, so the later check for 0 fails if the answerer never
    // looked.
    size_t fields = 99;
    std::string shown;
    Answerer answerer(display(), [&](juce::Component *modal) -> std::vector<Step> {
        // Emptied on entry, so that a further call of this function would not list the buttons
        // twice.
        offered.clear();
        for (juce::TextButton *b : children_of<juce::TextButton>(modal))
            offered.push_back(b->getButtonText().toStdString());
        fields = children_of<juce::TextEditor>(modal).size();
        if (auto *alert = dynamic_cast<juce::AlertWindow *>(modal))
            shown = alert->getName().toStdString() + "/" + alert->getDescription().toStdString();
        juce::Button *no = button_titled(modal, "No");
        // Without a "No" button Escape still closes the dialog, so the test fails on its checks
        // instead of hanging in the modal loop.
        if (!no)
            return {press_keys("Escape")};
        return {click_step(no)};
    });
    // A marker address that is never read through. The null expected at the end proves that the
    // service itself cleared the pointer.
    char *text = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(jdialog_showtext("Save changes?", "They are lost otherwise.", 0x14, &text), 2);
    ASSERT_TRUE(answerer.answered());
    // Sorted because the order in which the window holds its buttons is not part of the check.
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{"Cancel", "No", "Yes"}));
    EXPECT_EQ(fields, 0u) << "no text field with 0x4";
    EXPECT_EQ(shown, "Save changes?/Save changes?. They are lost otherwise.") << "the prompt, then the text";
    EXPECT_EQ(text, nullptr);
}

TEST_F(DialogsOnDisplay, TheTextFieldHasTheFocusReturnHandsBackItsTextAndEscapeCancels)
{
    char *text = nullptr;
    {
        Answerer typing(display(), [](juce::Component *) -> std::vector<Step> {
            // No click comes first, so the keys reach the field only if the dialog gave it the
            // focus. Ctrl+A selects "untitled" so that the typed text replaces it; without that
            // the result could be both texts joined.
            return {press_keys("ctrl+a"), type_text("typed"), press_keys("Return")};
        });
        EXPECT_EQ(jdialog_showtext("Name the file", "untitled", 0, &text), 1);
    }
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "typed");
    // The text handed back belongs to the caller, who frees it with sysmem_freeptr.
    sysmem_freeptr(text);
    {
        Answerer escaping(display(), [](juce::Component *) -> std::vector<Step> {
            return {press_keys("Escape")};
        });
        // The marker again: cancelling must set the pointer to null, not merely leave it alone.
        text = reinterpret_cast<char *>(0x1);
        EXPECT_EQ(jdialog_showtext("Name the file", "untitled", 0x2, &text), 0);
        EXPECT_EQ(text, nullptr);
    }
    // A field without a place for its text: "OK" still answers 1.
    Answerer ok(display(), [](juce::Component *modal) -> std::vector<Step> {
        return {click_step(button_titled(modal, "OK"))};
    });
    EXPECT_EQ(jdialog_showtext("Name the file", "untitled", 0, nullptr), 1);
}

TEST_F(DialogsOnDisplay, UncheckingTheToggleLeavesItsStateZero)
{
    bool checkedAtFirst = false;
    bool looked = false;
    Answerer answerer(display(), [&](juce::Component *modal) -> std::vector<Step> {
        auto toggles = children_of<juce::ToggleButton>(modal);
        if (toggles.size() != 1)
            return {press_keys("Escape")};
        // The first state is taken once. A later call of this function could come after the click
        // and would record the toggle as already unchecked.
        if (!looked) {
            looked = true;
            checkedAtFirst = toggles[0]->getToggleState();
        }
        // Already unchecked means the click has done its work; another would check the toggle
        // again, so Return alone is sent.
        if (!toggles[0]->getToggleState())
            return {press_keys("Return")};
        // The click may reach the window after a key sent at once would:
        // Return waits for the toggle to show it.
        juce::Component::SafePointer<juce::ToggleButton> toggle(toggles[0]);
        // The wait also ends when the toggle is gone, since the safe pointer reads null once its
        // component is deleted. A dialog that closes early therefore does not stall this step.
        return {click_step(toggles[0]), until([toggle] { return !toggle || !toggle->getToggleState(); }),
                press_keys("Return")};
    });
    long state = 1;
    EXPECT_EQ(jdialog_showtext_withtoggle("Install?", "A package", "Don't ask again", 0x4, nullptr, &state), 1);
    EXPECT_TRUE(checkedAtFirst);
    EXPECT_EQ(state, 0);
}

TEST_F(DialogsOnDisplay, ANameOf600BytesComesBackCutTo511AndThePasswordIsNeverPosted)
{
    // Both captures begin before the dialog opens, so they cover the whole time in which the
    // password is typed and handed back.
    kivtest::ConsoleSink console;
    kivtest::SyslogCapture syslog;
    // Longer than the 512-byte buffer below: 511 characters fit, and the last byte is left for the
    // terminator.
    const std::string longname(600, 'n');
    std::string labels;
    juce::Rectangle<int> bounds;
    Answerer answerer(display(), [&](juce::Component *modal) -> std::vector<Step> {
        auto content = children_of<NameAndPasswordContentComponent>(modal);
        if (content.size() != 1)
            return {press_keys("Escape")};
        bounds = content[0]->getBounds();
        labels.clear();
        for (juce::Label *l : children_of<juce::Label>(content[0]))
            labels += l->getText().toStdString() + "|";
        juce::TextEditor *pass = &content[0]->getPasswordEditor();
        juce::TextEditor *nameEditor = &content[0]->getNameEditor();
        // Each click is followed by a wait for the focus, or the first keys could land in the
        // other field and mix the password into the name. The argument false asks about the editor
        // itself, not its children. Ctrl+A then selects the old text so that the typing replaces
        // it. Return comes last because it closes the dialog.
        return {click_step(pass), until([pass] { return pass->hasKeyboardFocus(false); }),
                press_keys("ctrl+a"), type_text("hunter2"), click_step(nameEditor),
                until([nameEditor] { return nameEditor->hasKeyboardFocus(false); }),
                press_keys("ctrl+a"), type_text(longname), press_keys("Return")};
    });
    char name[512] = "first";
    char password[512] = "old";
    EXPECT_EQ(jdialog_getnameandpassword(name, password), 1);
    EXPECT_EQ(bounds, juce::Rectangle<int>(0, 0, 430, 220));
    EXPECT_EQ(labels, "enter name and password|Name:|Password:|");
    // Comparing with exactly 511 letters checks both the cut and the terminator, since a missing
    // one would let the string run on past the buffer.
    EXPECT_EQ(std::string(name), std::string(511, 'n'));
    EXPECT_STREQ(password, "hunter2");
    for (const std::string &t : console.texts())
        EXPECT_EQ(t.find("hunter2"), std::string::npos) << t;
    for (const std::string &t : syslog.lines())
        EXPECT_EQ(t.find("hunter2"), std::string::npos) << t;
}

TEST_F(DialogsOnDisplay, EscapeAfterTypingLeavesTheCallersTextsAndConnectKeepsWhatWasShown)
{
    char name[512] = "first";
    char password[512] = "old";
    // Starts true, so the check for false passes only if the answerer found the content and looked
    // at the toggle.
    bool toggleShown = true;
    {
        Answerer escaping(display(), [&](juce::Component *modal) -> std::vector<Step> {
            auto content = children_of<NameAndPasswordContentComponent>(modal);
            if (content.size() != 1)
                return {press_keys("Escape")};
            toggleShown = content[0]->getRememberToggle().isVisible();
            juce::TextEditor *nameEditor = &content[0]->getNameEditor();
            // The field has really been changed when Escape arrives. That the caller still has
            // "first" afterwards shows that cancelling drops the edit, not that there was nothing
            // to copy.
            return {click_step(nameEditor), until([nameEditor] { return nameEditor->hasKeyboardFocus(false); }),
                    type_text("changed"), press_keys("Escape")};
        });
        EXPECT_EQ(jdialog_getnameandpassword(name, password), 0);
    }
    EXPECT_FALSE(toggleShown) << "no toggle without a remember flag";
    EXPECT_STREQ(name, "first");
    EXPECT_STREQ(password, "old");

    // Connect without typing hands back the texts the dialog showed, and
    // the toggle's new state.
    bool shownChecked = true;
    bool looked = false;
    std::string toggleTitle;
    Answerer connecting(display(), [&](juce::Component *modal) -> std::vector<Step> {
        auto content = children_of<NameAndPasswordContentComponent>(modal);
        if (content.size() != 1)
            return {press_keys("Escape")};
        juce::ToggleButton &toggle = content[0]->getRememberToggle();
        toggleShown = toggle.isVisible();
        toggleTitle = toggle.getButtonText().toStdString();
        // Recorded on the first call only, before the click below can change what the toggle
        // shows.
        if (!looked) {
            looked = true;
            shownChecked = toggle.getToggleState();
        }
        // When the toggle is already on, a second click would switch it off and remember would
        // come back 0, so only the button is clicked.
        if (toggle.getToggleState())
            return {click_step(&content[0]->getOkButton())};
        return {click_step(&toggle), click_step(&content[0]->getOkButton())};
    });
    // 0 goes in, so the toggle must show unchecked; one click turns it on and 1 comes back.
    char remember = 0;
    EXPECT_EQ(jdialog_getnameandpasswordandremember(name, password, &remember), 1);
    EXPECT_TRUE(toggleShown);
    EXPECT_EQ(toggleTitle, "Remember Me");
    EXPECT_FALSE(shownChecked);
    EXPECT_EQ(remember, 1);
    EXPECT_STREQ(name, "first");
    EXPECT_STREQ(password, "old");
}

TEST_F(DialogsOnDisplay, AMultipleChoicePanelShowsWhileDialogsAreSuppressed)
{
    // Suppression is switched on by a message to the program and stays on after this call, hence
    // the matching 0 at the end of the test.
    kivtest::eval_text("kiv testing_dialogsuppress 1;\n");
    char *text = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(jdialog_showtext("Suppressed", "", 0, &text), 0);
    // A suppressed dialog answers 0 like a cancelled one but leaves the caller's pointer
    // untouched, whereas Escape in a dialog that was shown sets it to null.
    EXPECT_EQ(text, reinterpret_cast<char *>(0x1));
    bool shown = false;
    Answerer answerer(display(), [&](juce::Component *modal) -> std::vector<Step> {
        shown = true;
        // Ends the modal state directly with result 0, as if dismissed, so no steps need to
        // follow.
        modal->exitModalState(0);
        return {};
    });
    t_linklist *list = reinterpret_cast<t_linklist *>(0x1);
    // 1 is the answer for a panel closed without a choice, and the marker in list must have been
    // replaced by null.
    EXPECT_EQ(jdialog_choosefilesandfolders(&list, 0), 1);
    EXPECT_TRUE(shown);
    EXPECT_EQ(list, nullptr);
    // Put back, or dialogs opened later in the same process would stay suppressed.
    kivtest::eval_text("kiv testing_dialogsuppress 0;\n");
}

// Types the name into the panel's file name box and presses its action
// button ("Open" or "Choose").
std::vector<Step> choose_in_panel(juce::Component *modal, const juce::String &name)
{
    auto browsers = children_of<juce::FileBrowserComponent>(modal);
    if (browsers.size() != 1)
        return {press_keys("Escape")};
    // The name is set in the component directly, not sent as keys, so it is in place before the
    // click that is returned as a step.
    browsers[0]->setFileName(name);
    juce::Button *action = button_titled(modal, "Open");
    if (!action)
        action = button_titled(modal, "Choose");
    return {click_step(action)};
}

TEST_F(DialogsOnDisplay, AFolderChosenInTheMultipleChoicePanelIsARecordOfTypeFold)
{
    kivtest::TempTree tree("kivdialog");
    tree.make("sub");
    short folder = 0, sub = 0;
    char empty[KIV_PATH_CHARS] = {};
    // Both folders are turned into the program's path numbers: the first is where the panel opens,
    // the second is what the record must hold.
    ASSERT_EQ(path_frompathname(tree.root().c_str(), &folder, empty), 0);
    ASSERT_EQ(path_frompathname(tree.path("sub").c_str(), &sub, empty), 0);
    Answerer answerer(display(), [](juce::Component *modal) { return choose_in_panel(modal, "sub"); });
    t_fourcc types[] = {0x666f6c64};  // 'fold'
    t_linklist *list = nullptr;
    // Here 0 means that something was chosen, the opposite of the yes/no dialogs, where 0 is a
    // cancel.
    ASSERT_EQ(jdialog_open_dialog_multi(&list, folder, types, 1), 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(linklist_getsize(list), 1);
    auto *ref = static_cast<t_jdialog_fileref *>(linklist_getindex(list, 0));
    EXPECT_EQ(ref->type, 0x666f6c64u);
    // The record's path is the chosen folder itself, not its parent with "sub" as the name.
    EXPECT_EQ(ref->path, sub);
    EXPECT_STREQ(ref->name, "");
    // The list belongs to the caller and is freed as an object.
    object_free(list);
}

// The platform alert answers 1 for its first button, 3 for its second and 2
// for its third, as the save questions expect.
TEST_F(DialogsOnDisplay, APlatformAlertAnswersOneThreeAndTwoForItsButtons)
{
    const std::vector<std::pair<const char *, long>> cases{{"Save", 1}, {"Don't Save", 3}, {"Cancel", 2}};
    for (const auto &[title, answer] : cases) {
        // The title is captured by a copy with its own name because C++17 does not let a lambda
        // capture a structured binding directly. The answerer lives for one round, so each alert
        // is answered by the button of its own case.
        Answerer answerer(display(), [title = title](juce::Component *modal) -> std::vector<Step> {
            juce::Button *b = button_titled(modal, title);
            return {click_step(b)};
        });
        EXPECT_EQ(cocoa_utils_advise(nullptr, "Save changes?", nullptr, "Save", "Don't Save", "Cancel", 1, 1, 1),
                  answer)
            << title;
        EXPECT_TRUE(answerer.answered());
    }
}

// Flags 0x18: "Yes" and "No", no "Cancel"; "No" answers 2 and the check
// box's state, not asked for, comes back cleared.
TEST_F(DialogsOnDisplay, APlatformPromptWithYesAndNoOnlyGivesTwoForNo)
{
    std::vector<std::string> offered;
    Answerer answerer(display(), [&](juce::Component *modal) -> std::vector<Step> {
        offered.clear();
        for (juce::TextButton *b : children_of<juce::TextButton>(modal))
            offered.push_back(b->getButtonText().toStdString());
        juce::Button *no = button_titled(modal, "No");
        return {click_step(no)};
    });
    char *text = nullptr;
    // Starts at 1 so that the 0 expected afterwards shows the state was written.
    long state = 1;
    EXPECT_EQ(cocoa_utils_textdialog("Go on?", "", "Never ask", 0x18, &text, &state), 2);
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{"No", "Yes"}));
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(state, 0);
}

// A popup dismissed without a choice gives 0; while it shows no event
// context is open, and the depth comes back afterwards.
TEST_F(DialogsOnDisplay, ADismissedPopupGivesZeroAndNoEventContextWhileShown)
{
    juce::PopupMenu menu;
    // Item numbers in the toolkit's menus are not 0, so the 0 expected below cannot be mistaken
    // for this item.
    menu.addItem(5, "Five");
    int depthWhileShown = -1;
    // Polls until a modal component exists, because the popup call blocks and nothing after it can
    // run while the menu is up. The timer is served by the popup's own loop.
    struct Dismiss final : juce::Timer {
        std::function<void()> what;
        void timerCallback() override
        {
            if (juce::Component::getCurrentlyModalComponent()) {
                // Stopped before the action, so that it runs once even if the menu takes longer
                // than one tick to go away.
                stopTimer();
                what();
            }
        }
    } dismiss;
    dismiss.what = [&] {
        depthWhileShown = juce::MessageManager::getInstance()->eventContextDepth.get();
        juce::PopupMenu::dismissAllActiveMenus();
    };
    dismiss.startTimer(20);
    auto &depth = juce::MessageManager::getInstance()->eventContextDepth;
    const int before = depth.get();
    // Stands for a caller two events deep. The popup call must hide this depth while the menu
    // shows, so that the timer's event counts as 1 and not 3, and must bring the 2 back when it
    // returns.
    depth = 2;
    // -1 is neither a dismissal nor the item's number, so the 0 must have been written by the
    // call.
    long chosen = -1;
    cocoa_utils_popup(&menu, nullptr, 0, 0, &chosen, 0);
    EXPECT_EQ(chosen, 0);
    EXPECT_EQ(depthWhileShown, 1) << "the timer's own event only, over none of the caller's";
    EXPECT_EQ(depth.get(), 2);
    depth = before;
}

}  // namespace
