// The file panels on a display (a private Xvfb with openbox): the Open
// command shows the toolkit's file browser; a patcher named in its file
// box and confirmed with its Open button is loaded; the folder it came
// from is written under "mopn" at quit, while a cancelled Open leaves the
// key out of the file. The panel has the edit commands while it is up.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/dialogs/filedialogs.h"
#include "shell/menus/interfacewindows.h"
#include "kernel/object/classbuild.h"
#include "kiv/fileformat.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "tests/app/messageloop.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/temp_tree.h"
#include "tests/app/ondisplay.h"
#include "tests/app/paneluser.h"
#include "tests/support/xvfb.h"

namespace {

using kivtest::PanelUser;

constexpr const char *kSettings = "home/.local/share/Vantrel/Kiv 8/Settings";

// "dlgprobe": a box that notes its argument when its patcher loads, and
// the patcher, so the test can close it again.
struct Probe {
    t_object ob;
    t_symbol *name;
};
struct ProbeLog {
    std::vector<std::string> loaded;
    std::vector<t_object *> patchers;
};
ProbeLog &probes()
{
    static ProbeLog log;
    return log;
}

void *probe_new(t_symbol *, long ac, t_atom *av);
void probe_loadbang(Probe *x)
{
    probes().loaded.push_back(x->name->s_name);
    t_object *patcher = nullptr;
    if (object_obex_lookup(x, gensym("#P"), &patcher) == 0 && patcher)
        probes().patchers.push_back(patcher);
}

t_kivclass *probe_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Probe>::make<probe_new, nullptr>("dlgprobe");
        b.addmethod<probe_loadbang>("loadbang");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

void *probe_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<Probe *>(object_alloc(probe_class()));
    if (x)
        x->name = ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av) : gensym("");
    return x;
}

// The three panels as callers open them, each with its kind's name.
struct PanelCall {
    const char *panel;
    const char *title;
    std::function<short()> run;
};
std::vector<PanelCall> each_panel()
{
    return {
        {"open", "Open",
         [] {
             char name[KIV_PATH_CHARS] = {};
             short path = 0;
             t_fourcc type = 0;
             return open_dialog(name, &path, &type, nullptr, 0);
         }},
        {"save", "Save As",
         [] {
             char name[KIV_PATH_CHARS] = "untitled.kivpat";
             short path = 0;
             return saveas_dialog(name, &path, nullptr);
         }},
        {"folder", "Choose Folder",
         [] {
             short path = 0;
             return getfolder(&path);
         }},
    };
}

class FilePanelsOnDisplay : public kivtest::AppOnDisplayTest {
protected:
    void SetUp() override
    {
        kivtest::AppOnDisplayTest::SetUp();
        if (!session)
            return;
        ASSERT_TRUE(tree.ok());
        tree.isolate_for_program();
        kivtest::path_reset();
        fileutils_reset();
        filepanel_setrunner(nullptr);
        probe_class();
        probes() = ProbeLog{};
    }
    void TearDown() override
    {
        if (!session)
            return;
        for (t_object *p : probes().patchers)
            object_free(p);
        probes() = ProbeLog{};
        fileutils_reset();
        kivtest::AppOnDisplayTest::TearDown();
    }

    std::string dialogpaths() const
    {
        std::ifstream in(tree.path(std::string(kSettings) + "/kivdialogpaths.txt"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The File menu's Open command, as the menu sends it.
    static void file_open() { object_method(gensym("kiv")->s_thing, gensym("open")); }

    kivtest::PathRestart path_restart;  // runs once the tree is gone
    kivtest::TempTree tree{"filepanels"};
};

TEST_F(FilePanelsOnDisplay, FileOpenLoadsThePatcherChosenAndItsFolderIsWrittenAtQuit)
{
    tree.make("docs");
    const std::string file = tree.write(
        "docs/hello.kivpat",
        R"({ "patcher" : { "fileversion" : 1, "boxes" : [ { "box" : { "id" : "obj-1", "kivclass" : "newobj",)"
        R"( "text" : "dlgprobe hello", "numinlets" : 1, "numoutlets" : 0,)"
        R"( "patching_rect" : [ 10.0, 10.0, 80.0, 22.0 ] } } ], "lines" : [ ] } })");
    PanelUser user(file);
    file_open();
    EXPECT_TRUE(user.shown);
    EXPECT_TRUE(user.editcommands) << "the panel had the edit commands";
    EXPECT_EQ(interface_editmenuoverride(), 0) << "and gave them back";
    EXPECT_EQ(probes().loaded, std::vector<std::string>{"hello"}) << "the chosen patcher opened";

    // The quit's save step.
    fileutils_saveprefs();
    EXPECT_NE(dialogpaths().find("kiv setdialogpath mopn " + tree.path("docs") + ";"), std::string::npos)
        << dialogpaths();
}

TEST_F(FilePanelsOnDisplay, ACancelledOpenLeavesItsKeyOutOfTheFile)
{
    PanelUser user("");
    file_open();
    EXPECT_TRUE(user.shown);
    EXPECT_TRUE(probes().loaded.empty());
    fileutils_saveprefs();
    EXPECT_EQ(dialogpaths().find("mopn"), std::string::npos) << dialogpaths();
}

TEST_F(FilePanelsOnDisplay, TheFolderPanelChoosesAFolderAndStartsThereNextTime)
{
    const std::string docs = tree.make("docs");
    short chosen = 0;
    {
        PanelUser user(docs);
        ASSERT_EQ(getfolder(&chosen), 0);
        EXPECT_TRUE(user.shown);
    }
    char pathname[KIV_PATH_CHARS] = {};
    ASSERT_EQ(path_toabsolutesystempath(chosen, nullptr, pathname), 0);
    EXPECT_EQ(std::string(pathname), docs);

    // The next folder panel shows that folder first; a cancel keeps it.
    PanelUser cancel("");
    short untouched = 77;
    EXPECT_NE(getfolder(&untouched), 0);
    EXPECT_EQ(cancel.firstroot, docs);
    EXPECT_EQ(untouched, 77);
    short fold = 0;
    ASSERT_TRUE(fileutils_getentry(fileformat_fourcc("fold"), &fold, nullptr));
    EXPECT_EQ(fold, chosen);
}

// Escape in the file box closes each panel at once, chosen nothing, as
// Cancel does.
TEST_F(FilePanelsOnDisplay, EscapeCancelsEachPanelAsItsCancelButtonDoes)
{
    const auto panels = each_panel();
    // A click puts the keyboard focus in the file box; the key then comes
    // from the server, as the user's does. The answerer fails the test when
    // the panel stays up after it.
    auto escape_in_file_box = [](juce::Component *panel) {
        auto *field = kivtest::find_child<juce::TextEditor>(panel, [](juce::TextEditor *t) { return t->isShowing(); });
        juce::Component::SafePointer<juce::TextEditor> safe(field);
        return std::vector<kivtest::AnswerStep>{kivtest::click_step(field),
                                                kivtest::until([safe] { return safe && safe->hasKeyboardFocus(false); }),
                                                kivtest::press_keys("Escape")};
    };
    for (const auto &p : panels) {
        kivtest::ModalAnswerer user(session->display(), escape_in_file_box);
        EXPECT_NE(p.run(), 0) << p.panel << ": nothing chosen";
        EXPECT_TRUE(user.answered()) << p.panel;
    }
}

// Each panel is a window the window manager frames, with a title (its
// kind's name, as the callers give none) and a close button; closing it
// there cancels it at once, chosen nothing.
TEST_F(FilePanelsOnDisplay, EachPanelIsFramedTitledAndClosedByItsCloseButton)
{
    for (const auto &p : each_panel()) {
        int flags = 0;
        std::string title;
        bool closed = false;
        PanelUser user("", [&](juce::FileChooserDialogBox &box) {
            juce::ComponentPeer *peer = box.getPeer();
            ASSERT_NE(peer, nullptr);
            flags = peer->getStyleFlags();
            title = box.getName().toStdString();
            peer->handleUserClosingWindow();
            closed = !box.isCurrentlyModal(false);
        });
        EXPECT_NE(p.run(), 0) << p.panel << ": nothing chosen";
        EXPECT_TRUE(user.shown) << p.panel;
        EXPECT_NE(flags & juce::ComponentPeer::windowHasTitleBar, 0) << p.panel;
        EXPECT_NE(flags & juce::ComponentPeer::windowHasCloseButton, 0) << p.panel;
        EXPECT_EQ(title, p.title) << p.panel;
        EXPECT_TRUE(closed) << p.panel << ": the close button ended the panel";
    }
}

}  // namespace
