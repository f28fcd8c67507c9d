// The dialog services without a display: what each answers while the
// application object suppresses dialogs (outputs untouched), the dialog a
// flag word of the text dialog asks for, the bounded copy of the name and
// password, and the box editor that has no box component to edit beside.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "shell/dialogs/filedialogs.h"
#include "shell/dialogs/jdialog_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/fileformat.h"
#include "kiv/jdialog.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/objects.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/text_eval.h"

namespace {

// The fixture binds the application object to the symbol "kiv" and stops a test at once if that
// fails, because suppress() sends its message to that name. There is no TearDown, so the
// suppression state outlives a test; a test whose answers depend on it has to call suppress()
// first.
class Dialogs : public testing::Test {
protected:
    void SetUp() override
    {
        kiv_app_object_init();
        ASSERT_NE(gensym("kiv")->s_thing, nullptr);
    }
    // Evaluates a line such as "kiv testing_dialogsuppress 1;" as message text, with 0 in place of
    // 1 to let the dialogs through again. The closing semicolon ends the message.
    void suppress(bool on) { kivtest::eval_text(std::string("kiv testing_dialogsuppress ") + (on ? "1" : "0") + ";\n"); }
};

// A marker address that is neither null nor a real string, so a test can tell an output that was
// left alone from one that was cleared to nullptr. It must never be read through or freed.
char *const kUntouched = reinterpret_cast<char *>(0x1);

TEST_F(Dialogs, SuppressedServicesAnswerAtOnceAndTouchNothing)
{
    suppress(true);
    char *text = kUntouched;
    EXPECT_EQ(jdialog_showtext("prompt", "text", 0, &text), 0);
    EXPECT_EQ(text, kUntouched);
    // 7 is neither 0 nor 1, so a toggle written with either state would show.
    long toggle = 7;
    EXPECT_EQ(jdialog_showtext_withtoggle("prompt", "text", "Again", 0, &text, &toggle), 0);
    EXPECT_EQ(text, kUntouched);
    EXPECT_EQ(toggle, 7);

    kivtest::Patcher patcher;
    kivtest::testbox_class("dialogbox", 0);
    kivtest::TestBox *box = kivtest::testbox_new("dialogbox", patcher);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(jdialog_boxeditorwindow(kivtest::ob(box), nullptr, "title", "text", 0, &text), -1);
    EXPECT_EQ(text, kUntouched);

    char name[KIV_PATH_CHARS] = "before";
    short path = 9;
    t_filetypecriterion type = {FILETYPELIST_TYPE, {0x54455854}};
    t_filetypelist list = {};
    // The file and folder panels answer -1 when suppressed, while the text and password dialogs
    // answer 0, so a caller can't test all these services for the same value.
    EXPECT_EQ(jdialog_getfile_filetypelist(name, &path, &type, &list, 0, "message", "prompt"), -1);
    EXPECT_EQ(jdialog_savefile_filetypelist(name, &path, &type, &list, 0, "untitled", "prompt", "message", 1), -1);
    EXPECT_EQ(jdialog_choosefolder(&path, 0), -1);
    EXPECT_STREQ(name, "before");
    EXPECT_EQ(path, 9);
    EXPECT_EQ(type.ftc_value.ftc_type, 0x54455854u);

    char user[512] = "user", password[512] = "secret", remember = 1;
    EXPECT_EQ(jdialog_getnameandpasswordandremember(user, password, &remember), 0);
    EXPECT_EQ(jdialog_getnameandpassword(user, password), 0);
    EXPECT_STREQ(user, "user");
    EXPECT_STREQ(password, "secret");
    EXPECT_EQ(remember, 1);
    object_free(box);
}

TEST_F(Dialogs, WithoutADisplayEveryDialogAnswersAsCancelled)
{
    suppress(false);
    char *text = kUntouched;
    // With suppression off the answer is the same kind of refusal, but the output differs: the
    // marker is replaced by nullptr here, where the suppressed call leaves it in place.
    EXPECT_EQ(jdialog_showtext("prompt", "text", JDIALOG_YESNO, &text), JDIALOG_CANCEL);
    EXPECT_EQ(text, nullptr) << "the result is cleared first";
    // A toggle state without a check box comes back 0.
    long toggle = 1;
    EXPECT_EQ(jdialog_showtext_withtoggle("prompt", "text", "", 0, &text, &toggle), 0);
    EXPECT_EQ(toggle, 0);
    char user[512] = "user", password[512] = "secret";
    EXPECT_EQ(jdialog_getnameandpassword(user, password), 0);
    EXPECT_STREQ(user, "user");
    EXPECT_STREQ(password, "secret");
    // The multiple-choice panels answer cancelled with no list.
    t_linklist *list = reinterpret_cast<t_linklist *>(kUntouched);
    // For the multiple-choice panels 1 means cancelled, not success, and the caller gets a null
    // list with it.
    EXPECT_EQ(jdialog_choosefilesandfolders(&list, 0), 1);
    EXPECT_EQ(list, nullptr);
}

TEST_F(Dialogs, APanelInWhichNothingCanBeChosenIsNeverShown)
{
    t_linklist *list = reinterpret_cast<t_linklist *>(kUntouched);
    t_fourcc types[] = {0x54455854};
    // A type array with a count of -1, and below a count of 2 with no array: each leaves nothing
    // to choose from, so the panel answers 1 as if cancelled.
    EXPECT_EQ(jdialog_open_dialog_multi(&list, 0, types, -1), 1);
    EXPECT_EQ(list, nullptr);
    // The first call has already cleared the list, so the marker is put back; without it the
    // second null check would pass even if nothing were written.
    list = reinterpret_cast<t_linklist *>(kUntouched);
    EXPECT_EQ(jdialog_open_dialog_multi(&list, 0, nullptr, 2), 1) << "a count without types";
    EXPECT_EQ(list, nullptr);
}

// One row of the table: the flag word and whether the check box has a title go in, and the other
// members are the layout expected. The buttons are pairs of title and answer in the order shown.
struct LayoutCase {
    long flags;
    bool toggletitled;
    bool field, password, toggle, cancel;
    std::vector<std::pair<std::string, int>> buttons;
};

TEST(TextDialogLayout, TheFlagsChooseTheFieldTheCheckBoxAndTheButtons)
{
    // The answers don't follow the button order: Cancel is last but answers 0, and No answers 2.
    // The vectors are compared in order, so a button moved elsewhere fails as well.
    const std::vector<std::pair<std::string, int>> okcancel = {{"OK", 1}, {"Cancel", 0}};
    const std::vector<std::pair<std::string, int>> yesnocancel = {{"Yes", 1}, {"No", 2}, {"Cancel", 0}};
    // Read from the rows, 0x2 hides the typed text, 0x4 drops the field, 0x8 drops Cancel, 0x10
    // turns OK into Yes and No, and 0x20 asks for the check box. So 0x1c, which is 0x4 + 0x8 +
    // 0x10, gives no field and just Yes and No.
    const LayoutCase cases[] = {
        {0, false, true, false, false, true, okcancel},
        {0x2, false, true, true, false, true, okcancel},
        // Without a field there is nothing to hide.
        {0x6, false, false, false, false, true, okcancel},
        {0x4, false, false, false, false, true, okcancel},
        {0x8, false, true, false, false, false, {{"OK", 1}}},
        {0x10, false, true, false, false, true, yesnocancel},
        {0x14, false, false, false, false, true, yesnocancel},
        {0x18, false, true, false, false, false, {{"Yes", 1}, {"No", 2}}},
        {0x1c, false, false, false, false, false, {{"Yes", 1}, {"No", 2}}},
        // A check box needs both the flag and a title.
        {0x20, false, true, false, false, true, okcancel},
        {0x20, true, true, false, true, true, okcancel},
        {0x24, true, false, false, true, true, okcancel},
        {0x4, true, false, false, false, true, okcancel},
        // Bits the dialog does not know change nothing.
        {0x1 | 0x40 | 0x100, false, true, false, false, true, okcancel},
    };
    for (const LayoutCase &c : cases) {
        TextDialogLayout layout = jdialog_textlayout(c.flags, c.toggletitled);
        std::vector<std::pair<std::string, int>> buttons;
        for (const TextDialogButton &b : layout.buttons)
            buttons.emplace_back(b.title, b.answer);
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags << " titled " << c.toggletitled);
        EXPECT_EQ(layout.field, c.field);
        EXPECT_EQ(layout.password, c.password);
        EXPECT_EQ(layout.toggle, c.toggle);
        EXPECT_EQ(layout.cancel, c.cancel);
        EXPECT_EQ(buttons, c.buttons);
    }
}

TEST(DialogTexts, TheCopyIsCutToTheBufferAtACharacterAndAlwaysTerminated)
{
    struct Case {
        std::string text;
        size_t expected;
    };
    const std::string e_acute = "\xC3\xA9";
    // The limit of 512 passed below includes the terminator, which leaves 511 bytes of text. 509
    // letters and a two-byte character make 511 and fit whole; 509 and a three-byte one would make
    // 512, so the whole character goes and 509 remain.
    const Case cases[] = {
        {std::string(600, 'a'), 511},
        {std::string(511, 'a'), 511},
        {std::string(510, 'a') + e_acute, 510},  // the second byte would not fit
        {std::string(509, 'a') + e_acute, 511},
        {std::string(509, 'a') + "\xE2\x82\xAC", 509},  // a three-byte character
        {"", 0},
    };
    for (const Case &c : cases) {
        // One byte longer than the size given to the copy and filled with 'x', so the byte at
        // index 512 shows whether the copy wrote past its limit.
        char buffer[513];
        std::memset(buffer, 'x', sizeof buffer);
        jdialog_copybounded(buffer, c.text, 512);
        EXPECT_EQ(std::strlen(buffer), c.expected) << c.text.size();
        EXPECT_EQ(std::string(buffer), c.text.substr(0, c.expected));
        EXPECT_EQ(buffer[512], 'x') << "nothing past the buffer";
    }
}

// A view that answers "patchercomponent" with the given pointer.
struct t_canvasview {
    // The object header comes first, so a pointer to the view can be used as a t_object pointer,
    // as the test does with what object_alloc returns.
    t_object ob;
};
// The address is not a real canvas. The editor has to give up on finding no box component before
// it reads anything through this pointer.
void *canvasview_component(t_canvasview *) { return reinterpret_cast<void *>(0x1); }

TEST_F(Dialogs, TheBoxEditorHasNoBoxComponentToEditBeside)
{
    suppress(false);
    kivtest::Patcher patcher;
    kivtest::testbox_class("dialogbox", 0);
    kivtest::TestBox *box = kivtest::testbox_new("dialogbox", patcher);
    ASSERT_NE(box, nullptr);
    char *text = kUntouched;
    // A missing box is refused like a missing view, with -1 and the text pointer untouched;
    // nothing is cleared first, unlike in jdialog_showtext.
    EXPECT_EQ(jdialog_boxeditorwindow(nullptr, nullptr, "title", "text", 0, &text), -1);
    EXPECT_EQ(jdialog_boxeditorwindow(kivtest::ob(box), nullptr, "title", "text", 0, &text), -1) << "no view";
    // A view without a canvas, and one with a canvas but no box components.
    kivtest::TestView *plain = kivtest::view_new(patcher);
    EXPECT_EQ(jdialog_boxeditorwindow(kivtest::ob(box), nullptr, "title", "text", 0, &text), -1);
    t_kivclass *c = kivtest::nobox_class("dialogcanvasview", sizeof(t_canvasview), [](t_kivclass *k) {
        classbuild<t_canvasview>(k).addmethod<canvasview_component, A_CANT>("patchercomponent");
    });
    ASSERT_NE(c, nullptr);
    auto *view = static_cast<t_object *>(object_alloc(c));
    EXPECT_EQ(jdialog_boxeditorwindow(kivtest::ob(box), view, "title", "text", 0, &text), -1);
    EXPECT_EQ(text, kUntouched);
    // The view and the box are freed by hand while the patcher, declared before them, is still
    // alive; it goes last, at the end of the scope.
    object_free(view);
    kivtest::view_free(plain, patcher);
    object_free(box);
}

}  // namespace
