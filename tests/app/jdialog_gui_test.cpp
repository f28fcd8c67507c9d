// The dialog services on a display (a private Xvfb with openbox), answered
// with real keys and clicks from xdotool while the service's modal loop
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

// One step of an answer: an X tool command, or a wait until the window
// shows what the input before it should have made (a click moving the
// keyboard focus: the window manager may hold a click for a moment while
// keys already pass).
struct Step {
    Step(const char *c) : command(c) {}
    Step(std::string c) : command(std::move(c)) {}
    Step(std::function<bool()> f) : until(std::move(f)) {}
    std::string command;
    std::function<bool()> until;
};

// Waits, while a service's modal loop runs, for its window to be up,
// settled and holding the keyboard focus, then answers it: the action looks
// at the window and names the steps, whose commands a worker runs one by
// one while the loop goes on serving the input they make. On a loaded
// machine the window manager can be slow to take a new window in, and input
// sent before it has lost clicks and keys; a window still up a while after
// its answer is answered again (actions look at the window's state, so a
// second answer does what the first left undone).
class Answerer final : private juce::Timer {
public:
    using Action = std::function<std::vector<Step>(juce::Component *)>;
    Answerer(std::string display, Action a) : display(std::move(display)), action(std::move(a)) { startTimer(20); }
    ~Answerer() override
    {
        stopTimer();
        if (worker.joinable())
            worker.join();
    }
    bool answered() const { return answers > 0; }

private:
    void timerCallback() override
    {
        juce::Component *modal = juce::Component::getCurrentlyModalComponent();
        double now = systimer_gettime();
        // A window that never shows, or stays up after its answers, must
        // not hang the test: give up.
        if (now - started > 60000 && (modal || answers == 0)) {
            stopTimer();
            ADD_FAILURE() << (answers ? "the answer did not end the dialog" : "no dialog to answer");
            answers = std::max(answers, 1);
            if (modal)
                modal->exitModalState(0);
            return;
        }
        if (working.load()) {
            wasWorking = true;
            return;
        }
        while (!pending.empty()) {
            wasWorking = true;
            if (!modal) {
                pending.clear();
                break;
            }
            Step step = pending.front();
            if (step.until) {
                if (!step.until() && now - stepAt < 10000)
                    return;
                pending.pop_front();
                stepAt = now;
                continue;
            }
            pending.pop_front();
            stepAt = now;
            run(step.command);
            return;
        }
        if (wasWorking) {
            // Answers are judged from when their input has all been sent.
            wasWorking = false;
            answeredAt = now;
        }
        if (!modal || !modal->isShowing() || !modal->getPeer()) {
            seenAt = 0;
            return;
        }
        if (answers > 0 && (answers >= 3 || now - answeredAt < 5000))
            return;
        // The window manager may still move the window just after mapping
        // it, and the dialog may still lay out its content: act once
        // neither has changed for a while and the window has the focus.
        juce::Rectangle<int> shape = modal->getScreenBounds();
        for (juce::Component *child : modal->getChildren())
            shape = shape.getUnion(child->getScreenBounds());
        if (seenAt == 0 || shape != lastShape) {
            seenAt = now;
            lastShape = shape;
        }
        if (now - seenAt < 300)
            return;
        if (!modal->getPeer()->isFocused()) {
            if (now - seenAt > 3000 && !activated) {
                activated = true;
                auto window = reinterpret_cast<std::uintptr_t>(modal->getPeer()->getNativeHandle());
                run("xdotool windowactivate --sync " + std::to_string(window));
            }
            return;
        }
        ++answers;
        answeredAt = now;
        std::vector<Step> steps = action(modal);
        pending.assign(steps.begin(), steps.end());
        stepAt = now;
    }

    void run(const std::string &command)
    {
        if (worker.joinable())
            worker.join();
        working = true;
        worker = std::thread([this, command] {
            kivtest::run_x11_tool(display, command, {}, nullptr, 30000);
            working = false;
        });
    }

    std::string display;
    Action action;
    int answers = 0;
    bool activated = false;
    bool wasWorking = false;
    std::deque<Step> pending;
    double stepAt = 0;
    std::atomic<bool> working{false};
    double started = systimer_gettime();
    double seenAt = 0;
    double answeredAt = 0;
    juce::Rectangle<int> lastShape;
    std::thread worker;
};

// The command that clicks the middle of the component with the pointer
// (the window manager focuses the window it sees clicked).
std::string click(juce::Component *c)
{
    // Placed within its own window, which the X tool finds where it really
    // is: the toolkit's idea of where the window stands on the screen can
    // lag behind the window manager's last move of it.
    juce::Component *top = c->getTopLevelComponent();
    juce::Point<int> p = top->getLocalPoint(c, c->getLocalBounds().getCentre());
    if (juce::ComponentPeer *peer = top->getPeer()) {
        auto window = reinterpret_cast<std::uintptr_t>(peer->getNativeHandle());
        return "xdotool mousemove --window " + std::to_string(window) + " --sync " + std::to_string(p.x) + " " +
               std::to_string(p.y) + " click 1";
    }
    p = c->getScreenBounds().getCentre();
    return "xdotool mousemove --sync " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1";
}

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

juce::Button *button_titled(juce::Component *c, const juce::String &title)
{
    for (juce::Button *b : children_of<juce::Button>(c))
        if (b->getButtonText() == title && b->isShowing())
            return b;
    return nullptr;
}

class DialogsOnDisplay : public kivtest::AppOnDisplayTest {
protected:
    void SetUp() override
    {
        kivtest::AppOnDisplayTest::SetUp();
        if (session)
            kiv_app_object_init();
    }

    const std::string &display() const { return session->display(); }
};

TEST_F(DialogsOnDisplay, AYesNoQuestionOffersYesNoAndCancelAndNoGivesTwo)
{
    std::vector<std::string> offered;
    size_t fields = 99;
    std::string shown;
    Answerer answerer(display(), [&](juce::Component *modal) -> std::vector<Step> {
        offered.clear();
        for (juce::TextButton *b : children_of<juce::TextButton>(modal))
            offered.push_back(b->getButtonText().toStdString());
        fields = children_of<juce::TextEditor>(modal).size();
        if (auto *alert = dynamic_cast<juce::AlertWindow *>(modal))
            shown = alert->getName().toStdString() + "/" + alert->getDescription().toStdString();
        juce::Button *no = button_titled(modal, "No");
        if (!no)
            return {"xdotool key Escape"};
        return {click(no)};
    });
    char *text = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(jdialog_showtext("Save changes?", "They are lost otherwise.", 0x14, &text), 2);
    ASSERT_TRUE(answerer.answered());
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
            return {"xdotool key ctrl+a type --delay 5 typed", "xdotool key Return"};
        });
        EXPECT_EQ(jdialog_showtext("Name the file", "untitled", 0, &text), 1);
    }
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "typed");
    sysmem_freeptr(text);
    {
        Answerer escaping(display(), [](juce::Component *) -> std::vector<Step> {
            return {"xdotool key Escape"};
        });
        text = reinterpret_cast<char *>(0x1);
        EXPECT_EQ(jdialog_showtext("Name the file", "untitled", 0x2, &text), 0);
        EXPECT_EQ(text, nullptr);
    }
    // A field without a place for its text: "OK" still answers 1.
    Answerer ok(display(), [](juce::Component *modal) -> std::vector<Step> {
        return {click(button_titled(modal, "OK"))};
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
            return {"xdotool key Escape"};
        if (!looked) {
            looked = true;
            checkedAtFirst = toggles[0]->getToggleState();
        }
        if (!toggles[0]->getToggleState())
            return {"xdotool key Return"};
        return {click(toggles[0]), "xdotool key Return"};
    });
    long state = 1;
    EXPECT_EQ(jdialog_showtext_withtoggle("Install?", "A package", "Don't ask again", 0x4, nullptr, &state), 1);
    EXPECT_TRUE(checkedAtFirst);
    EXPECT_EQ(state, 0);
}

TEST_F(DialogsOnDisplay, ANameOf600BytesComesBackCutTo511AndThePasswordIsNeverPosted)
{
    kivtest::ConsoleSink console;
    kivtest::SyslogCapture syslog;
    const std::string longname(600, 'n');
    std::string labels;
    juce::Rectangle<int> bounds;
    Answerer answerer(display(), [&](juce::Component *modal) -> std::vector<Step> {
        auto content = children_of<NameAndPasswordContentComponent>(modal);
        if (content.size() != 1)
            return {"xdotool key Escape"};
        bounds = content[0]->getBounds();
        labels.clear();
        for (juce::Label *l : children_of<juce::Label>(content[0]))
            labels += l->getText().toStdString() + "|";
        juce::TextEditor *pass = &content[0]->getPasswordEditor();
        juce::TextEditor *nameEditor = &content[0]->getNameEditor();
        return {click(pass), Step([pass] { return pass->hasKeyboardFocus(false); }),
                "xdotool key ctrl+a type --delay 2 hunter2", click(nameEditor),
                Step([nameEditor] { return nameEditor->hasKeyboardFocus(false); }),
                "xdotool key ctrl+a type --delay 1 " + longname, "xdotool key Return"};
    });
    char name[512] = "first";
    char password[512] = "old";
    EXPECT_EQ(jdialog_getnameandpassword(name, password), 1);
    EXPECT_EQ(bounds, juce::Rectangle<int>(0, 0, 430, 220));
    EXPECT_EQ(labels, "enter name and password|Name:|Password:|");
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
    bool toggleShown = true;
    {
        Answerer escaping(display(), [&](juce::Component *modal) -> std::vector<Step> {
            auto content = children_of<NameAndPasswordContentComponent>(modal);
            if (content.size() != 1)
                return {"xdotool key Escape"};
            toggleShown = content[0]->getRememberToggle().isVisible();
            juce::TextEditor *nameEditor = &content[0]->getNameEditor();
            return {click(nameEditor), Step([nameEditor] { return nameEditor->hasKeyboardFocus(false); }),
                    "xdotool type --delay 5 changed", "xdotool key Escape"};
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
            return {"xdotool key Escape"};
        juce::ToggleButton &toggle = content[0]->getRememberToggle();
        toggleShown = toggle.isVisible();
        toggleTitle = toggle.getButtonText().toStdString();
        if (!looked) {
            looked = true;
            shownChecked = toggle.getToggleState();
        }
        if (toggle.getToggleState())
            return {click(&content[0]->getOkButton())};
        return {click(&toggle), click(&content[0]->getOkButton())};
    });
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
    kivtest::eval_text("kiv testing_dialogsuppress 1;\n");
    char *text = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(jdialog_showtext("Suppressed", "", 0, &text), 0);
    EXPECT_EQ(text, reinterpret_cast<char *>(0x1));
    bool shown = false;
    Answerer answerer(display(), [&](juce::Component *modal) -> std::vector<Step> {
        shown = true;
        modal->exitModalState(0);
        return {};
    });
    t_linklist *list = reinterpret_cast<t_linklist *>(0x1);
    EXPECT_EQ(jdialog_choosefilesandfolders(&list, 0), 1);
    EXPECT_TRUE(shown);
    EXPECT_EQ(list, nullptr);
    kivtest::eval_text("kiv testing_dialogsuppress 0;\n");
}

// Types the name into the panel's file name box and presses its action
// button ("Open" or "Choose").
std::vector<Step> choose_in_panel(juce::Component *modal, const juce::String &name)
{
    auto browsers = children_of<juce::FileBrowserComponent>(modal);
    if (browsers.size() != 1)
        return {"xdotool key Escape"};
    browsers[0]->setFileName(name);
    juce::Button *action = button_titled(modal, "Open");
    if (!action)
        action = button_titled(modal, "Choose");
    if (!action)
        return {"xdotool key Escape"};
    return {click(action)};
}

TEST_F(DialogsOnDisplay, AFolderChosenInTheMultipleChoicePanelIsARecordOfTypeFold)
{
    kivtest::TempTree tree("kivdialog");
    tree.make("sub");
    short folder = 0, sub = 0;
    char empty[KIV_PATH_CHARS] = {};
    ASSERT_EQ(path_frompathname(tree.root().c_str(), &folder, empty), 0);
    ASSERT_EQ(path_frompathname(tree.path("sub").c_str(), &sub, empty), 0);
    Answerer answerer(display(), [](juce::Component *modal) { return choose_in_panel(modal, "sub"); });
    t_fourcc types[] = {0x666f6c64};  // 'fold'
    t_linklist *list = nullptr;
    ASSERT_EQ(jdialog_open_dialog_multi(&list, folder, types, 1), 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(linklist_getsize(list), 1);
    auto *ref = static_cast<t_jdialog_fileref *>(linklist_getindex(list, 0));
    EXPECT_EQ(ref->type, 0x666f6c64u);
    EXPECT_EQ(ref->path, sub);
    EXPECT_STREQ(ref->name, "");
    object_free(list);
}

// The platform alert answers 1 for its first button, 3 for its second and 2
// for its third, as the save questions expect.
TEST_F(DialogsOnDisplay, APlatformAlertAnswersOneThreeAndTwoForItsButtons)
{
    const std::vector<std::pair<const char *, long>> cases{{"Save", 1}, {"Don't Save", 3}, {"Cancel", 2}};
    for (const auto &[title, answer] : cases) {
        Answerer answerer(display(), [title = title](juce::Component *modal) -> std::vector<Step> {
            juce::Button *b = button_titled(modal, title);
            return {b ? click(b) : std::string("xdotool key Escape")};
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
        return {no ? click(no) : std::string("xdotool key Escape")};
    });
    char *text = nullptr;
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
    menu.addItem(5, "Five");
    int depthWhileShown = -1;
    struct Dismiss final : juce::Timer {
        std::function<void()> what;
        void timerCallback() override
        {
            if (juce::Component::getCurrentlyModalComponent()) {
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
    depth = 2;
    long chosen = -1;
    cocoa_utils_popup(&menu, nullptr, 0, 0, &chosen, 0);
    EXPECT_EQ(chosen, 0);
    EXPECT_EQ(depthWhileShown, 1) << "the timer's own event only, over none of the caller's";
    EXPECT_EQ(depth.get(), 2);
    depth = before;
}

}  // namespace
