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

#include "app/filedialogs.h"
#include "app/interfacewindows.h"
#include "kernel/object/classbuild.h"
#include "kiv/fileformat.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "tests/app/messageloop.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/temp_tree.h"
#include "tests/app/ondisplay.h"
#include "tests/support/xvfb.h"

namespace {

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

template <typename T>
T *find_child(juce::Component *in, const std::function<bool(T *)> &wanted = [](T *) { return true; })
{
    if (!in)
        return nullptr;
    for (juce::Component *child : in->getChildren()) {
        if (auto *hit = dynamic_cast<T *>(child); hit && wanted(hit))
            return hit;
        if (T *deeper = find_child<T>(child, wanted))
            return deeper;
    }
    return nullptr;
}

// Plays the user at a panel: names the file in the panel's file box and
// presses its Open button, chooses the folder, or presses Cancel.
class PanelUser final : private juce::Timer {
public:
    explicit PanelUser(std::string file) : file(std::move(file)) { startTimer(10); }
    bool shown = false;
    bool editcommands = false;  // the edit commands were the panel's
    std::string firstroot;      // the folder the panel showed first

private:
    void timerCallback() override
    {
        auto *box = dynamic_cast<juce::FileChooserDialogBox *>(juce::Component::getCurrentlyModalComponent());
        if (!box || !box->isShowing())
            return;
        auto *browser = find_child<juce::FileBrowserComponent>(box);
        if (!browser)
            return;
        // A panel the test cannot drive must not hold the test forever.
        if (++ticks > 3000) {
            box->exitModalState(0);
            return;
        }
        if (!shown) {
            shown = true;
            editcommands = interface_editmenuoverride() != 0;
            firstroot = browser->getRoot().getFullPathName().toStdString();
        }
        if (file.empty()) {
            if (auto *cancel = button(box, "Cancel"))
                cancel->triggerClick();
            return;
        }
        // The panel's file box takes a name of the folder it shows (which it
        // lists on a thread of its own); a folder panel chooses the folder
        // it shows.
        juce::File chosen(juce::String::fromUTF8(file.c_str()));
        if (chosen.isDirectory()) {
            if (browser->getRoot() != chosen)
                browser->setRoot(chosen);
            else if (auto *choose = button(box, browser->getActionVerb()); choose && choose->isEnabled())
                choose->triggerClick();
            return;
        }
        if (browser->getRoot() != chosen.getParentDirectory()) {
            browser->setRoot(chosen.getParentDirectory());
            return;
        }
        if (browser->getSelectedFile(0) != chosen) {
            browser->setFileName(chosen.getFileName());
            return;
        }
        if (auto *open = button(box, browser->getActionVerb()); open && open->isEnabled())
            open->triggerClick();
    }

    static juce::TextButton *button(juce::Component *in, const juce::String &text)
    {
        return find_child<juce::TextButton>(in, [&](juce::TextButton *b) { return b->getButtonText() == text; });
    }

    std::string file;
    int ticks = 0;
};

class FilePanelsOnDisplay : public kivtest::AppOnDisplayTest {
protected:
    void SetUp() override
    {
        kivtest::AppOnDisplayTest::SetUp();
        if (!session)
            return;
        ASSERT_TRUE(tree.ok());
        tree.isolate();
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

}  // namespace
