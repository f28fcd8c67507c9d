// The menu layer without a display: the shortcut grammar, the shipped
// interface file, reading its variants, running and updating items,
// enumerations (names, folders, folder watchers), toolbars and the name
// popup, the application object's menu messages and key commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <set>
#include <thread>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/appshell.h"
#include "shell/menus/enumlists.h"
#include "shell/menus/interfacewindows.h"
#include "shell/menus/jmenu.h"
#include "shell/menus/jmenu_internal.h"
#include "shell/menus/jmenubar.h"
#include "shell/menus/keycommands.h"
#include "graphics/colour/jcolor.h"
#include "shell/menus/kivmenumodel.h"
#include "ui/docs/jclue_internal.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/json.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/systimer.h"
#include "patcher/editing/wiretap.h"
#include "tests/shell/menus/menutest.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/temp_tree.h"
#include "ui/console/jclue.h"

namespace {

using namespace kivtest::menutest;

// Commands, menus and the log are global, so each test starts and ends with a reset. The receiver
// is bound to the symbol "jmenutest", the target named in the JSON definitions; messages sent to
// it are collected in s_log.sent, and s_log.answers holds what it replies when asked whether a
// command is enabled.
class MenuTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes before the receiver is made, so nothing left by an earlier test can
        // reach the new one. Assigning a fresh log drops old answers too, not just old messages.
        kivtest::reset_menus();
        s_log = ReceiverLog{};
        receiver = make_receiver();
        gensym("jmenutest")->s_thing = receiver;
    }
    void TearDown() override
    {
        // The menus go first, while the receiver their commands target still exists. The symbol is
        // then cleared before the object is freed, so the name never points at a dead object.
        kivtest::reset_menus();
        gensym("jmenutest")->s_thing = nullptr;
        object_free(receiver);
    }

    void load(const std::string &json) { kivtest::load_interface(json); }

    // The menu must exist: an unknown id makes the lookup give null, which is dereferenced here.
    // Tests that expect a menu to be absent call jmenu_lookup themselves.
    t_jm *native(const char *menu) { return jmenu_lookup(gensym(menu))->native; }

    std::vector<std::string> texts(const char *menu)
    {
        // A separator is written as "-" whatever text it carries, so one comparison covers the
        // order, the labels and the dividers of a menu.
        std::vector<std::string> out;
        for (t_jm *item : native(menu)->items)
            out.push_back(item->separator ? "-" : item->text);
        return out;
    }

    // Positions count from 1 and include separators. Ids are asked for anew at each use, because
    // rebuilding an enumerated item gives it another id.
    long id_of(const char *menu, long position) { return jm_item(native(menu), position)->cmdid; }

    t_object *receiver = nullptr;
};

// ---- The shortcut grammar -------------------------------------------------------------

TEST(Shortcuts, TheGrammarGivesKindKeyModifiersFunctionKeyAndGlyph)
{
    // Kind 0 is no shortcut, 1 a character key and 2 a function key. The modifiers add up: shift
    // 1, opt or alt 2, ctrl 4, so "ctrl shift a" gives 5. A function key carries the key 16 and
    // its number in fkey, as "F5" gives 16 and 5. The case of a letter is kept as written.
    const struct {
        const char *text;
        short kind;
        t_atom_long key;
        short modifiers;
        short fkey;
        short glyph;
    } cases[] = {
        {"", 0, 0, 0, 0, 0},
        {"k", 1, 'k', 0, 0, 0},
        {"shift opt K", 1, 'K', 3, 0, 0},
        {"alt x", 1, 'x', 2, 0, 0},
        {"ctrl shift a", 1, 'a', 5, 0, 0},
        {"F5", 2, 16, 0, 5, 0},
        {"ctrl F12", 2, 16, 4, 12, 0},
        {"shift F", 1, 'F', 1, 0, 0},  // a final capital F is the letter
        {"F0", 0, 0, 0, 0, 0},
        {"Fx", 0, 0, 0, 0, 0},
        {"del", 1, 9, 0, 0, 23},
        {"shift delete", 1, 9, 1, 0, 23},
        {"shift .", 1, '.', 1, 0, 0},
    };
    for (const auto &c : cases) {
        t_jshortcut sc;
        jmenu_parseshortcut(c.text, &sc);
        // The five fields are compared as one tuple, so a wrong parse is judged whole: "F0", for
        // instance, must leave no stray key or modifier beside its kind 0.
        EXPECT_EQ(std::make_tuple(sc.kind, sc.key, sc.modifiers, sc.fkey, sc.glyph),
                  std::make_tuple(c.kind, c.key, c.modifiers, c.fkey, c.glyph))
            << '"' << c.text << '"';
    }
}

// ---- The shipped file ------------------------------------------------------------------

// The six editing commands carry the toolkit's standard numbers, so its
// text editors answer them; every other name has none.
TEST(EditCommands, CarryTheToolkitsStandardNumbers)
{
    // The table can't be replaced by counting, since 0x1007 lies between selectall and undo and
    // belongs to neither. Names match by exact case, so "Cut" gives 0, and "delete" gives 0
    // although JUCE has a standard delete command.
    const std::pair<const char *, int> cases[] = {{"cut", 0x1003},   {"copy", 0x1004},      {"paste", 0x1005},
                                                  {"selectall", 0x1006}, {"undo", 0x1008}, {"redo", 0x1009},
                                                  {"delete", 0},     {"Cut", 0},            {"", 0}};
    for (const auto &[name, id] : cases)
        EXPECT_EQ(jmenu_jucecommandid(gensym(name)), id) << name;
}

// The interface start-up reads the shipped colour file first: every theme
// colour the program's look draws with is defined, its components read as
// fractions (an integer would be a 255th).
TEST_F(MenuTest, TheInterfaceStartUpDefinesEveryThemeColourTheLookDrawsWith)
{
    // The sink has to exist before interface_init so that it catches messages posted while the
    // colours are read; the loop at the end searches them for "error".
    kivtest::ConsoleSink console;
    interface_init();
    for (const char *name :
         {"menu_text", "menu_background", "menu_headertext", "menu_highlighted_text", "menu_highlighted_background",
          "patcher_inactive_tab", "patcher_active_tab", "patcher_tab_top_line", "patcher_tab_bottom_line",
          "patcher_tab_text_active", "patcher_tab_text_inactive", "toolbar_background_active", "toolbar_enabled_on",
          "toolbar_enabled_off", "toolbar_disabled_active", "kivwindow_posttext", "scrollbar_fading_mouseover",
          "scrollbar_fading_nonmouseover", "scrollbar_nonfading_mouseover", "scrollbar_nonfading_nonmouseover"}) {
        const t_jcolor *c = jcolor_lookup(gensym(name));
        ASSERT_NE(c, nullptr) << name;
        // This catches a component read on the wrong scale: an opaque alpha of 1 taken as a 255th
        // would come out near 0.004, far below 0.5.
        EXPECT_GT(c->on.alpha, 0.5) << name;
    }
    // Two exact values pin the scale down further: a fraction, 0.95, and a full component, 1.0.
    EXPECT_DOUBLE_EQ(jcolor_lookup(gensym("menu_background"))->on.alpha, 0.95);
    EXPECT_DOUBLE_EQ(jcolor_lookup(gensym("menu_highlighted_text"))->on.red, 1.0);
    for (const std::string &text : console.texts())
        EXPECT_EQ(text.find("error"), std::string::npos) << text;
}

// The start-up leaves the commands and menus to their first use, which reads
// them with their fixed ids; a command made before then still replaces the
// file's of its name, as when the file was read at start.
TEST_F(MenuTest, TheInterfaceStartUpReadsTheCommandsOnTheirFirstUse)
{
    interface_init();
    // The flag shows that the definitions are still waiting. The lookups on the next line are the
    // first use; they cause the read, after which the flag is down and "quit" can be found by its
    // fixed id.
    EXPECT_TRUE(jmenu_interface_unread());
    EXPECT_EQ(jcommand_fromid(0x71756974), jcommand_lookup(gensym("quit")));
    EXPECT_FALSE(jmenu_interface_unread());
    ASSERT_NE(jcommand_lookup(gensym("quit")), nullptr);

    kivtest::reset_menus();
    interface_init();
    // This command exists before the file is read. Within one file the later of two commands with
    // the same name wins, but here the one made first has to survive the later read. Finding
    // "quit" afterwards shows that the read did take place.
    t_jcommand *mine = jcommand_new(gensym("about"), gensym("Mine"), nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(jcommand_lookup(gensym("about")), mine);
    EXPECT_NE(jcommand_lookup(gensym("quit")), nullptr);
    EXPECT_NE(jmenubar_getapplicationbar(), nullptr);

    // A reset before the first use reads nothing.
    kivtest::reset_menus();
    interface_init();
    kivtest::reset_menus();
    // The reset takes the flag down without reading, so the lookup that follows finds nothing.
    // Were the flag still up, that lookup would bring all the commands back.
    EXPECT_FALSE(jmenu_interface_unread());
    EXPECT_EQ(jcommand_lookup(gensym("quit")), nullptr);
}

// A highlighted menu item shows its command's clue in the clue window:
// the clue file's entry for the command, of class "commands"; an id of no
// command leaves the texts alone, a command without an entry clears them,
// and so does a closing menu.
TEST_F(MenuTest, AHighlightedItemShowsItsCommandsClue)
{
    short folder = 0;
    ASSERT_EQ(path_sysnameinpath("interfaces", &folder), 0);
    // Unlike interface_init, this call reads the definitions at once, so the command can be looked
    // up without a first use.
    ASSERT_EQ(jmenu_interface_fromfile("kivinterface.json", folder), 0);
    t_jcommand *console = jcommand_lookup(gensym("kivwindow"));
    ASSERT_NE(console, nullptr);
    // A known text is written before each step, so that a text left alone, replaced or cleared can
    // be told apart.
    jclue_writetext(1, "before", "");
    jmenu_showcmdclue(console->id);
    EXPECT_EQ(jclue_lasttext().headline, "Console");
    EXPECT_NE(jclue_lasttext().text, "");
    EXPECT_EQ(jclue_lasttext().usertext, 0) << "the program's own clue";
    jclue_writetext(1, "kept", "");
    // An id that belongs to no command. The headline "kept" has to survive it, while a known
    // command without a clue, further down, clears the window.
    jmenu_showcmdclue(0x7fffff00);
    EXPECT_EQ(jclue_lasttext().headline, "kept");
    jmenu_showcmdclue(console->id);
    jmenu_clearclue();
    EXPECT_EQ(jclue_lasttext().headline, "") << "a closing menu clears the window";
    EXPECT_EQ(jclue_lasttext().text, "");
    // Reading a null table leaves no clue entries, while the command itself still exists. That
    // gives the case of a known command with nothing to show.
    jclue_readtable(nullptr);
    jclue_writetext(1, "stale", "a clue of before");
    jmenu_showcmdclue(console->id);
    EXPECT_EQ(jclue_lasttext().headline, "") << "a command without a clue clears the window";
    EXPECT_EQ(jclue_lasttext().text, "");
    // The clue texts and table are global too, and the fixture's own reset calls don't name them,
    // so the test puts them back itself.
    jclue_reset_for_tests();
}

TEST_F(MenuTest, TheShippedFileLoadsWholeWithItsFixedIdsAndNoSharedKeyPress)
{
    // Both captures start before the load because the two complaints take different routes: a
    // duplicate command is reported to the system log, an undefined reference to the console.
    kivtest::SyslogCapture syslog;
    kivtest::ConsoleSink console;
    short folder = 0;
    ASSERT_EQ(path_sysnameinpath("interfaces", &folder), 0);
    ASSERT_EQ(jmenu_interface_fromfile("kivinterface.json", folder), 0);
    // The file was read directly, so the fixed ids are set by an explicit call; the read on first
    // use after interface_init delivers them without one. The three lookups by number below depend
    // on it.
    interface_setfixedids();
    for (const std::string &line : syslog.lines())
        EXPECT_EQ(line.find("duplicate"), std::string::npos) << line;
    for (const std::string &text : console.texts())
        EXPECT_EQ(text.find("undefined"), std::string::npos) << text;

    EXPECT_EQ(jcommand_fromid(0x71756974), jcommand_lookup(gensym("quit")));
    EXPECT_EQ(jcommand_fromid(0x61626F75), jcommand_lookup(gensym("about")));
    EXPECT_EQ(jcommand_fromid(0x70726566), jcommand_lookup(gensym("preferences")));

    // Every menu command of the application object.
    for (const char *name :
         {"newpatcher", "newtimeline", "install", "newjpatcher", "newproj", "newtable", "newtext", "runtime_newtext",
          "newfromclipboard", "open", "jopen", "openastext", "template", "openrecent", "openrecentproject", "extra",
          "extrapackage", "example", "editor", "midisetup", "about", "stopscheduler", "resume", "snaptogrid",
          "traceenable", "tracedisable", "tracestep", "tracecontinue", "traceabort", "tracepause", "traceautostep",
          "kivwindow", "showclue", "closeall", "minimizeall", "bringalltofront", "hidesubs", "window", "subwindow",
          "subwindow2", "magnifier", "cascade", "tilehorizontally", "tilevertically", "restoreall", "reference",
          "docintro", "docnew", "docvell", "shortcuts", "keycommands", "kivindex", "orvindex", "zinindex",
          "doctesting", "supportpage", "communitypage", "showdoc", "opendoc", "showunibrowser", "openunibrowser",
          "openweb", "showwelcomescreen", "checkforupdates", "preferences", "defaults", "debugpanel", "editcolors",
          "filepreferences", "startuptour", "forcestartuptour", "glengine", "defaultglcontext", "quit"})
        EXPECT_NE(jcommand_lookup(gensym(name)), nullptr) << name;
    // And those a patch's menu bar answers.
    for (const char *name : {"customabout", "customnew", "customopen", "customsave", "customsaveas", "backtokiv"})
        EXPECT_EQ(jcommand_lookup(gensym(name))->target, gensym("menubar")) << name;

    // On Linux Control is the command key: "ctrl" adds nothing to a
    // character key, and letters are one key whatever their case. A
    // patch's menu bar shows its own commands in place of the standard
    // ones, never beside them: each may take its counterpart's key, and no
    // other.
    const std::map<std::string, std::string> counterparts = {
        {"customnew", "newjpatcher"}, {"customopen", "open"}, {"customsave", "save"}, {"customsaveas", "saveas"}};
    // Gives the name under which a command's key press is filed: "customsave" is filed as "save",
    // so those two may share a key. A name outside the map stands for itself.
    auto standard = [&](const std::string &name) {
        auto found = counterparts.find(name);
        return found == counterparts.end() ? name : found->second;
    };
    // Each key press, reduced to kind, key, modifiers and function key, is mapped to the name that
    // holds it. A second command with the same press passes only if standard() gives it the same
    // name.
    std::map<std::tuple<short, t_atom_long, short, short>, std::string> presses;
    for (auto &entry : jmenu_state().commands) {
        const t_jshortcut &sc = entry.second->shortcut;
        // Commands without a shortcut would all reduce to the same empty press and clash with one
        // another.
        if (sc.kind == 0)
            continue;
        // For a character key the ctrl bit, 4, is masked out: "ctrl shift a" has 5, which becomes
        // 1, the same press as "shift a". A function key keeps its modifiers, and its key is set
        // to 0 because fkey already tells F5 from F12.
        short mods = sc.kind == 1 ? static_cast<short>(sc.modifiers & ~4) : sc.modifiers;
        t_atom_long key = sc.kind == 1 ? std::tolower(static_cast<int>(sc.key)) : 0;
        auto press = std::make_tuple(sc.kind, key, mods, sc.fkey);
        std::string name = standard(entry.first->s_name);
        if (presses.count(press)) {
            EXPECT_EQ(presses[press], name) << entry.first->s_name << " and " << presses[press];
        }
        presses[press] = name;
    }
    // Without a lower limit the loop would also pass if the file had given no shortcuts at all.
    EXPECT_GT(presses.size(), 20u);
    EXPECT_NE(jmenubar_getapplicationbar(), nullptr);
    EXPECT_NE(jtoolbar_lookup(gensym("patchertoolbar")), nullptr);
}

// ---- Reading the file ---------------------------------------------------------------------

TEST_F(MenuTest, PlatformFormsDuplicatesAndUndefinedEntries)
{
    kivtest::SyslogCapture syslog;
    kivtest::ConsoleSink console;
    // Command "a" has both a plain and a "_mac" label and must use the plain one; "b" has just the
    // "_mac" forms and must use those. The 7 is no dictionary and is skipped, and the later "dup"
    // replaces the first. The menus show the same choice between forms, with "commands_runtime"
    // ahead of "commands".
    load(R"({"interface": {
        "commands": [
            {"message": "a", "label": "A", "label_mac": "Amac", "target": "jmenutest"},
            {"message": "b", "label_mac": "Bmac", "shortcut_mac": "shift b", "flags_mac": 16},
            7,
            {"message": "dup", "label": "first"},
            {"message": "dup", "label": "second"}],
        "menus": [
            {"id": "m1", "label": "M1", "commands_mac": ["a", "-", "b"]},
            {"id": "m2", "label": "M2", "commands_runtime": ["b"], "commands": ["a"]},
            {"id": "m3", "label": "M3", "commands": ["a", "nothing", "m1", "dup"]}]}})");
    EXPECT_EQ(jcommand_lookup(gensym("a"))->label, gensym("A"));
    t_jcommand *b = jcommand_lookup(gensym("b"));
    EXPECT_EQ(b->label, gensym("Bmac"));
    // A command that names no target gets "kiv", the application object.
    EXPECT_EQ(b->target, gensym("kiv"));
    EXPECT_EQ(b->shortcut.modifiers, 1);
    EXPECT_EQ(b->state, 1) << "flags 16 start checked";
    EXPECT_EQ(jcommand_lookup(gensym("dup"))->label, gensym("second"));
    EXPECT_TRUE(syslog.contains("jcommand_new: duplicate command for dup\n"));

    EXPECT_EQ(texts("m1"), (std::vector<std::string>{"A", "-", "Bmac"}));
    EXPECT_EQ(texts("m2"), (std::vector<std::string>{"Bmac"})) << "the runtime form wins";
    // The undefined "nothing" leaves no gap: M1 moves up to position 2, where the check further
    // down looks for its submenu.
    EXPECT_EQ(texts("m3"), (std::vector<std::string>{"A", "M1", "second"}));
    EXPECT_TRUE(console.contains("jmenu: nothing: reference to undefined command or submenu"));
    EXPECT_EQ(jm_item(native("m3"), 2)->submenu, native("m1"));
    // Position 3 of m1 is "b", after "A" and the separator. The state 1 that its flags gave the
    // command has to reach the native item as a check mark.
    EXPECT_TRUE(jm_item(native("m1"), 3)->checked);
}

// Everything the definitions made, written out: every command with its
// fields, and every menu with its fields and items (kind, what it names,
// position, id and the native item's text and marks).
std::string menus_written()
{
    // A null symbol is written as "(null)" and an empty one as nothing, so two builds that differ
    // only in null against empty don't compare equal.
    auto name = [](t_symbol *s) { return std::string(s ? s->s_name : "(null)"); };
    std::ostringstream out;
    for (auto &[key, c] : jmenu_state().commands)
        out << "command " << name(key) << ": " << name(c->label) << ' ' << name(c->target) << ' '
            << name(c->enumtarget) << ' ' << name(c->enummsg) << ' ' << name(c->invmsg) << ' ' << name(c->invlabel)
            << ' ' << name(c->icon) << ' ' << name(c->downicon) << ' ' << name(c->caption) << ' '
            << name(c->downcaption) << ' ' << name(c->cluename) << ' ' << name(c->color) << " flags " << c->flags
            << " state " << c->state << " navkey " << int(c->navkey) << " id " << c->id << " key "
            << c->shortcut.kind << '/' << c->shortcut.key << '/' << c->shortcut.modifiers << '/' << c->shortcut.fkey
            << " menus " << c->menus->size() << '\n';
    for (auto &[key, m] : jmenu_state().menus) {
        out << "menu " << name(key) << ": " << name(m->label) << ' ' << name(m->enabler) << ' ' << name(m->icon)
            << ' ' << name(m->downicon) << ' ' << name(m->caption) << ' ' << name(m->downcaption) << ' '
            << name(m->defaultcommand) << " navkey " << int(m->navkey) << " flags " << m->flags << '\n';
        for (t_jmenuitem *item : *m->items) {
            // Items are written with their kind, the command or submenu they name, and their id.
            // Because ids are part of the text, two builds match only if they hand out ids in the
            // same order from the same start.
            out << "  " << item->kind << ' ' << (item->command ? name(item->command->name) : "-") << ' '
                << (item->submenu ? name(item->submenu->id) : "-") << " at " << item->position << " id " << item->id;
            // An item whose position is 0 or less has no place in the native menu to look up, so
            // just its own fields are written.
            if (t_jm *n = item->position > 0 ? jm_item(m->native, item->position) : nullptr)
                out << " \"" << n->text << "\" " << n->checked << n->enabled << n->separator;
            out << '\n';
        }
    }
    return out.str();
}

// The commands and menus read out of the definitions on another thread (as
// the program's start-up helper does) build exactly what reading them on
// the main thread builds, with the same messages, for the shipped file and
// for definitions with every kind of field, platform forms, duplicates,
// undefined and non-dictionary entries.
TEST_F(MenuTest, DefinitionsReadOnAnotherThreadBuildTheSameMenus)
{
    short folder = 0;
    ASSERT_EQ(path_sysnameinpath("interfaces", &folder), 0);
    char native[KIV_PATH_CHARS] = {};
    ASSERT_EQ(path_toabsolutesystempath(folder, "kivinterface.json", native), 0);
    std::ifstream shipped(native, std::ios::binary);
    const std::string shippedtext((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
    // A file that couldn't be opened would give an empty text and leave the comparison for the
    // shipped file without meaning, so the test stops here.
    ASSERT_FALSE(shippedtext.empty());
    // The crafted text gathers the awkward cases: numbers and a string where dictionaries belong,
    // a command without a message, a number in a menu's list, a duplicate, an undefined reference,
    // and "m4", which lists itself.
    const std::string crafted = R"({"interface": {
        "commands": [
            {"message": "a", "label": "A", "label_mac": "Amac", "target": "jmenutest", "shortcut": "shift a"},
            {"message": "b", "label_mac": "Bmac", "shortcut_mac": "shift b", "flags_mac": 16, "navkey": "n"},
            7, "text", {"label": "no message"},
            {"message": "dup", "label": "first"},
            {"message": "dup", "label": "second", "icon": "i", "caption": "c", "color": "red", "cluename": "k"},
            {"message": "t", "label": "T", "flags": 1, "attributes": [{"name": "t", "type": "number"}]},
            {"message": "e", "label": "E", "enummsg": "listrecent", "enumtarget": "kiv", "invmsg": "x",
             "invlabel": "X"}],
        "menus": [
            {"id": "m1", "label": "M1", "label_mac": "M1mac", "commands_mac": ["a", "-", "b", 5]},
            {"id": "m2", "label": "M2", "commands_runtime": ["b"], "commands": ["a"], "flags": 8},
            {"id": "m3", "label_mac": "M3", "commands": ["a", "nothing", "m1", "dup", "t"], "enabler": "a",
             "defaultcommand": "t", "navkey": "q", "icon": "ic", "downicon": "dic", "caption": "cap",
             "downcaption": "dcap"},
            {"id": "m4", "commands": ["e", "m4", "m3"]},
            3]}})";
    for (const std::string *text : {&shippedtext, &crafted}) {
        SCOPED_TRACE(text == &crafted ? "crafted" : "shipped");
        std::string direct, digested;
        std::vector<std::string> directposts, digestedposts;
        {
            // The sink lives only in this block, so the messages of the direct build and those of
            // the digested build are collected apart and can be compared.
            kivtest::ConsoleSink console;
            load(*text);
            direct = menus_written();
            directposts = console.texts();
        }
        // The second build has to start from the same empty state. That includes the count of
        // command ids, since menus_written prints them; ids that went on counting would make equal
        // menus look different.
        kivtest::reset_menus();
        {
            kivtest::ConsoleSink console;
            t_dictionary *file = dictionary_fromjson(text->c_str());
            ASSERT_NE(file, nullptr);
            void *made = nullptr;
            // Only the digest is made on the other thread. It is joined before anything else uses
            // the file or the result, so the dictionary is never touched by two threads at once,
            // and the commands and menus themselves are built on the main thread.
            std::thread reader([&] { made = jmenu_interface_digestfile(file); });
            reader.join();
            ASSERT_NE(made, nullptr);
            auto *digest = static_cast<JmenuDigest *>(made);
            t_object *interface_dict = nullptr;
            ASSERT_EQ(dictionary_getdictionary(file, gensym("interface"), &interface_dict), 0);
            // The digest remembers which dictionary it was read from, and the build is given both.
            // They have to be the same "interface" dictionary, not the file's outer one.
            EXPECT_EQ(digest->source, interface_dict);
            EXPECT_EQ(jmenu_interface_fromdigest(interface_dict, *digest), 0);
            // The digest still points into the file's dictionary, so it is released first and the
            // file freed after it. The menus are written out only then, so they can't depend on
            // either.
            jmenu_interface_digestrelease(made);
            object_free(file);
            digested = menus_written();
            digestedposts = console.texts();
        }
        kivtest::reset_menus();
        // Two empty texts would be equal as well; this makes sure that there was something to
        // compare.
        EXPECT_FALSE(direct.empty());
        EXPECT_EQ(digested, direct);
        EXPECT_EQ(digestedposts, directposts);
    }
}

// A field's "_mac" form stands in only for the fields that have one
// (label, invlabel, shortcut, flags), and only when the field itself is
// absent: a present field of the wrong kind gives the default, not its twin.
TEST_F(MenuTest, ACommandsFieldsFallBackToTheirMacFormsOnlyWhereTheyHaveOne)
{
    // Command "c" gives "_mac" forms to fields that have none (target, enummsg, icon) and to some
    // that do, with a label of the wrong kind. Command "d" fills the plain fields, to show that
    // each value lands in its own place.
    load(R"({"interface": {"commands": [
        {"message": "c", "target_mac": "elsewhere", "enummsg_mac": "e", "icon_mac": "i", "invlabel_mac": "Imac",
         "label": 5, "label_mac": "L", "flags": 0, "flags_mac": 16, "unknown": "u"},
        {"message": "d", "shortcut": "F2", "shortcut_mac": "shift a", "navkey": "n", "color": "red",
         "cluename": "clue", "caption": "cap", "downcaption": "down", "icon": "ic", "downicon": "dic",
         "enumtarget": "et", "invmsg": "im", "invlabel": "il", "label": "D"}]}})");
    t_jcommand *c = jcommand_lookup(gensym("c"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->target, gensym("kiv"));
    // The defaults differ by field: a missing enummsg is the empty symbol, a missing icon is null.
    // With no enummsg the command has no list of enumerated menus either, so the pointer is null.
    EXPECT_EQ(c->enummsg, gensym(""));
    EXPECT_EQ(c->enummenus, nullptr);
    EXPECT_EQ(c->icon, nullptr);
    EXPECT_EQ(c->invlabel, gensym("Imac"));
    EXPECT_EQ(c->label, gensym("")) << "a number where the label should be";
    EXPECT_EQ(c->state, 0) << "flags 0 holds over flags_mac 16";

    t_jcommand *d = jcommand_lookup(gensym("d"));
    ASSERT_NE(d, nullptr);
    const std::pair<t_symbol *, const char *> fields[] = {
        {d->label, "D"},        {d->invlabel, "il"},    {d->invmsg, "im"},        {d->enumtarget, "et"},
        {d->icon, "ic"},        {d->downicon, "dic"},   {d->caption, "cap"},      {d->downcaption, "down"},
        {d->cluename, "clue"},  {d->color, "red"}};
    for (const auto &[got, want] : fields)
        EXPECT_EQ(got, gensym(want)) << want;
    EXPECT_EQ(d->navkey, 'n');
    // "F2" is kind 2 with function key 2; the twin "shift a" would have given kind 1 with modifier
    // 1.
    EXPECT_EQ(d->shortcut.kind, 2) << "the F-key form, not the twin's";
    EXPECT_EQ(d->shortcut.fkey, 2);
}

// A command's attributes move its items' check marks: by the item's text
// as a number or as a name, or by the item's place in its menu; the item of
// the value before loses its mark. Entries that are no attribute (no name,
// not a dictionary) are passed over.
TEST_F(MenuTest, ACommandsAttributesMoveItsCheckMarks)
{
    // In the menu, zoom is at position 1, font at 2, the separator at 3, slot at 4 and bare at 5.
    // The three types of attribute, "number", "name" and "index", each choose a different way of
    // finding the item to mark.
    load(R"({"interface": {
        "commands": [
            {"message": "zoom", "label": "100", "attributes": [{"name": "level", "type": "number"}]},
            {"message": "font", "label": "Arial", "attributes": [{"name": "face", "type": "name"}, {"name": ""}, 3]},
            {"message": "slot", "label": "S", "attributes": [{"name": "place", "type": "index"}]},
            {"message": "bare", "label": "B"}],
        "menus": [{"id": "m", "commands": ["zoom", "font", "-", "slot", "bare"]}]}})");
    // The command is used as an object itself, so its attributes are set and read through the
    // ordinary object calls.
    auto command = [](const char *name) { return reinterpret_cast<t_object *>(jcommand_lookup(gensym(name))); };
    auto checked = [this](long position) { return jm_item(native("m"), position)->checked; };
    ASSERT_NE(object_attr_get(command("zoom"), gensym("level")), nullptr);
    EXPECT_EQ(object_attr_get(command("bare"), gensym("level")), nullptr);

    // The number is compared with the item's text: 100 matches the label "100" and marks it. With
    // 50 no item matches, and the mark has to go rather than stay on the last match.
    object_attr_setlong(command("zoom"), gensym("level"), 100);
    EXPECT_TRUE(checked(1));
    object_attr_setlong(command("zoom"), gensym("level"), 50);
    EXPECT_FALSE(checked(1));

    object_attr_setsym(command("font"), gensym("face"), gensym("Arial"));
    EXPECT_TRUE(checked(2));
    object_attr_setsym(command("font"), gensym("face"), gensym("Times"));
    EXPECT_FALSE(checked(2));

    // The index counts from 0 while native positions count from 1, so index 3 is position 4: zoom
    // 0, font 1, separator 2, slot 3. Index 0 then belongs to zoom's place, and slot loses its
    // mark.
    object_attr_setlong(command("slot"), gensym("place"), 3);
    EXPECT_TRUE(checked(4)) << "the fourth entry of the menu, its separator counted";
    object_attr_setlong(command("slot"), gensym("place"), 0);
    EXPECT_FALSE(checked(4));
}

TEST_F(MenuTest, EditCommandsKeepTheToolkitsIdsAndOthersCountUpNeverReused)
{
    load(R"({"interface": {"commands": [{"message": "copy"}, {"message": "x"}, {"message": "y"}],
             "menus": [{"id": "m", "commands": ["copy", "x", "y"]}]}})");
    // 4100 is 0x1004, the toolkit's number for copy. Only x and y draw from the running count,
    // which is why their ids follow one another.
    EXPECT_EQ(id_of("m", 1), 4100);
    long x = id_of("m", 2);
    long y = id_of("m", 3);
    EXPECT_EQ(y, x + 1);
    jmenu_command_setid(gensym("y"), x);  // taken: nothing happens
    EXPECT_EQ(jcommand_lookup(gensym("y"))->id, y);
    // Clearing x closes the gap, so adding it again puts it after y: the menu is now copy, y, x,
    // and x stands at position 3. Its new id lies above y's, and the old id finds no item any
    // more, so a late click on it can't run another command.
    jmenu_clearcommands(jmenu_lookup(gensym("m")), jcommand_lookup(gensym("x")));
    jmenu_add(jmenu_lookup(gensym("m")), jcommand_lookup(gensym("x")));
    EXPECT_GT(id_of("m", 3), y);
    EXPECT_EQ(jmenuitem_fromid(x), nullptr);
}

// ---- Running and updating items ---------------------------------------------------------

const char *kRunning = R"({"interface": {
    "commands": [
        {"message": "hello", "label": "Hello", "target": "jmenutest", "invmsg": "goodbye", "invlabel": "Goodbye"},
        {"message": "flip", "label": "Flip", "target": "jmenutest", "flags": 17},
        {"message": "pick", "label": "Pick", "target": "jmenutest", "enumtarget": "jmenutest", "enummsg": "fill"},
        {"message": "lost", "label": "Lost", "target": "nobodyhere"},
        {"message": "mine", "label": "Mine", "target": "owner"},
        {"message": "orphan", "label": "Orphan", "enumtarget": "nobodyhere", "enummsg": "fill"}],
    "menus": [{"id": "m", "label": "M", "commands": ["hello", "flip", "lost", "mine", "pick", "orphan"]}]}})";

TEST_F(MenuTest, AChosenItemSendsItsMessageWithItsIdInsideAMenuEventContext)
{
    // The definitions cover each way an item can run. "pick" is replaced by the names its target
    // lists, here "one" and a separator, at positions 5 and 6. "orphan" asks a target that doesn't
    // exist and ends up as the single item "standin".
    load(kRunning);
    EXPECT_EQ(texts("m"), (std::vector<std::string>{"Hello", "Flip", "Lost", "Mine", "one", "-", "standin"}));
    long hello = id_of("m", 1);
    ASSERT_EQ(jmenu_process(hello, nullptr), 0);
    // Inverting swaps the message sent from "hello" to "goodbye" while the item keeps its id, so
    // the id taken before the call is still good. It is switched back so that the later steps
    // start from the plain form.
    jmenu_command_invert(gensym("hello"), 1);
    ASSERT_EQ(jmenu_process(hello, nullptr), 0);
    jmenu_command_invert(gensym("hello"), 0);
    ASSERT_EQ(jmenu_process(id_of("m", 2), nullptr), 0);  // shows a check: sends 0
    // A toggle sends the state asked for, the opposite of the check it shows: 0 while checked,
    // then 1 once the check is taken off here.
    jmenu_command_setstate(gensym("flip"), 0);
    ASSERT_EQ(jmenu_process(id_of("m", 2), nullptr), 0);
    ASSERT_EQ(jmenu_process(id_of("m", 5), nullptr), 0);
    // Five messages for five successful runs: hello, goodbye, flip twice and pick. The plain
    // command carries its id as its one argument, the toggle carries the new state in that place,
    // and the enumerated item sends its name, its id and 42.
    ASSERT_EQ(s_log.sent.size(), 5u);
    EXPECT_EQ(s_log.sent[0].message, "hello");
    EXPECT_EQ(s_log.sent[0].args, (std::vector<std::string>{std::to_string(hello)}));
    EXPECT_EQ(std::make_pair(s_log.sent[0].contextkind, s_log.sent[0].contextvariant), std::make_pair(2L, 256L));
    EXPECT_EQ(s_log.sent[1].message, "goodbye");
    EXPECT_EQ(s_log.sent[2].args, (std::vector<std::string>{"0"}));
    EXPECT_EQ(s_log.sent[3].args, (std::vector<std::string>{"1"}));
    EXPECT_EQ(s_log.sent[4].message, "pick");
    EXPECT_EQ(s_log.sent[4].args, (std::vector<std::string>{"one", std::to_string(id_of("m", 5)), "42"}));

    // A run that can't deliver its message answers -1: a target name with nothing bound to it, an
    // owner command without a window, or an id that no item has.
    EXPECT_EQ(jmenu_process(id_of("m", 3), nullptr), -1) << "no receiver";
    EXPECT_EQ(jmenu_process(id_of("m", 4), nullptr), -1) << "owner without a window";
    EXPECT_EQ(jmenu_process(999999, nullptr), -1);
    EXPECT_TRUE(jm_item(native("m"), 6)->separator) << "an enumerated name beginning with - is a separator";
}

// A toolbar runs the entry chosen from a menu's popup by its place in the
// menu: the item's command with id 0, for the window given.
// A command method (one that answers through a returned atom, as the
// views' commands do) runs from its item too.
struct CommandReceiver {
    t_object ob;
};
// The method keeps its own count, since this receiver is a separate class that writes nothing to
// s_log.
long s_commandruns = 0;
// The result goes out through the atom rv, while the return value is an error code with 0 for
// success. The menu has to call it in this form rather than as a plain message method.
t_kiv_err commandreceiver_run(CommandReceiver *, t_symbol *, long, t_atom *, t_atom *rv)
{
    ++s_commandruns;
    atom_setlong(rv, 1);
    return 0;
}

TEST_F(MenuTest, AnItemRunsACommandThatAnswersThroughAReturnedAtom)
{
    // The class and the bound name are this test's own, because the fixture's receiver is another
    // class without this method.
    t_kivclass *c = kivtest::nobox_class("jmenucommandreceiver", sizeof(CommandReceiver), [](t_kivclass *k) {
        classbuild<CommandReceiver>(k).addmethod<commandreceiver_run, A_GIMMEBACK>("answering");
    });
    t_object *x = static_cast<t_object *>(object_alloc(c));
    gensym("jmenucommandtest")->s_thing = x;
    load(R"({"interface": {"commands": [{"message": "answering", "label": "A", "target": "jmenucommandtest"}],
             "menus": [{"id": "m", "commands": ["answering"]}]}})");
    s_commandruns = 0;
    EXPECT_EQ(jmenu_process(id_of("m", 1), nullptr), 0);
    EXPECT_EQ(s_commandruns, 1);
    // TearDown clears just "jmenutest", so the test unbinds its own name, and does so before
    // freeing the object the name points to.
    gensym("jmenucommandtest")->s_thing = nullptr;
    object_free(x);
}

TEST_F(MenuTest, AnItemRunByItsPlaceSendsItsMessageWithIdZero)
{
    load(kRunning);
    t_jmenu *m = jmenu_lookup(gensym("m"));
    // Each row gives a place in the menu, the window passed, and the messages expected as one
    // line, such as "pick one 0 42": the message, the name, 0 where the id would be, then 42. The
    // places are those of kRunning's menu, so 4 is the owner command. Places 0 and 99 lie outside
    // the menu and send nothing.
    const struct {
        long position;
        t_object *window;
        std::vector<std::string> sent;
    } cases[] = {
        {1, nullptr, {"hello 0"}},
        {2, nullptr, {"flip 0"}},  // shows a check: the toggle sends 0
        {4, receiver, {"mine 0"}},  // the window's object is the owner
        {5, nullptr, {"pick one 0 42"}},
        {3, nullptr, {}},  // no receiver
        {4, nullptr, {}},  // an owner command without a window
        {0, nullptr, {}},
        {99, nullptr, {}},
    };
    for (const auto &c : cases) {
        // Emptied for each row, so that a row expecting no message isn't judged by what an earlier
        // one sent.
        s_log.sent.clear();
        jmenu_processitem(m, c.position, c.window);
        std::vector<std::string> sent;
        for (const Sent &one : s_log.sent) {
            std::string line = one.message;
            for (const std::string &arg : one.args)
                line += " " + arg;
            sent.push_back(line);
        }
        EXPECT_EQ(sent, c.sent) << c.position;
        // The window is the target only while the item runs. It has to be null again afterwards,
        // whether or not a message went out, or a later owner command would reach the wrong
        // window.
        EXPECT_EQ(jmenu_gettargetwind(), nullptr) << c.position;
    }
    s_log.sent.clear();
    // A null menu is accepted and ignored; nothing is sent.
    jmenu_processitem(nullptr, 1, nullptr);
    EXPECT_TRUE(s_log.sent.empty()) << "no menu";
}

TEST_F(MenuTest, UpdatingAsksReceiversAndPutsChangedLabelsBack)
{
    load(kRunning);
    t_jmenu *m = jmenu_lookup(gensym("m"));
    // The changed text lasts only until the next update, which puts back the label from the
    // definition, "Hello".
    jmenu_command_settext(gensym("hello"), "Custom");
    EXPECT_EQ(jm_item(native("m"), 1)->text, "Custom");
    // An answer of 0 disables the item. A command without an entry here answers -1, which changes
    // nothing, and so "flip" stays enabled.
    s_log.answers[gensym("hello")] = 0;
    s_log.answers[gensym("mine")] = 0;
    jmenu_update(m, receiver);
    EXPECT_EQ(jm_item(native("m"), 1)->text, "Hello");
    EXPECT_FALSE(jm_item(native("m"), 1)->enabled);
    EXPECT_FALSE(jm_item(native("m"), 4)->enabled) << "an owner command asks the target";
    EXPECT_TRUE(jm_item(native("m"), 2)->enabled) << "-1 leaves the item";

    // The receiver would now enable the item, but the update is inhibited, so the item keeps its
    // disabled look until updates are allowed and jmenu_update runs again.
    s_log.answers[gensym("hello")] = 5;
    jmenu_inhibitupdates(1);
    jmenu_update(m, receiver);
    EXPECT_FALSE(jm_item(native("m"), 1)->enabled) << "nothing updates while inhibited";
    // A state can't be set while updates are inhibited either: the call fails with -1. That is why
    // the state read at the end of the test is still 1, the one "flip" started with.
    EXPECT_EQ(jmenu_command_setstate(gensym("flip"), 0), -1);
    jmenu_inhibitupdates(0);
    jmenu_update(m, receiver);
    EXPECT_TRUE(jm_item(native("m"), 1)->enabled);

    EXPECT_EQ(jmenu_command_enable(gensym("nosuch"), 1), -1);
    // Works by target rather than by command: all commands aimed at "jmenutest" are disabled in
    // one call, and "flip" is one of them.
    jmenu_command_enableall_fortarget(gensym("jmenutest"), 0);
    EXPECT_FALSE(jm_item(native("m"), 2)->enabled);
    long state = -1;
    EXPECT_EQ(jmenu_command_getstate(gensym("flip"), &state), 0);
    EXPECT_EQ(state, 1);
}

// ---- Enumerations ------------------------------------------------------------------------

TEST_F(MenuTest, FolderListingsFollowTheirFlags)
{
    // The tree holds one case of each sort: a patcher, a file of another type, a hidden file, an
    // empty folder and a folder with a file in it. The hidden file and the empty folder appear in
    // none of the lists expected below.
    kivtest::TempTree tree{"jmenu"};
    tree.write("a.kivpat", "{}");
    tree.write("b.qqq", "b");
    tree.write(".hidden", "h");
    tree.make("empty");
    tree.make("sub");
    tree.write("sub/c.qqq", "c");
    short folder = 0;
    char name[KIV_PATH_CHARS];
    ASSERT_EQ(path_frompathname(tree.root().c_str(), &folder, name), 0);
    load(R"({"interface": {"commands": [{"message": "files", "enummsg": "none", "enumtarget": "nobodyhere"}],
             "menus": [{"id": "m", "commands": []}]}})");
    t_jmenu *m = jmenu_lookup(gensym("m"));
    t_jcommand *files = jcommand_lookup(gensym("files"));
    t_jmenu_filetable *table = jmenu_filetable_new();
    // With these three flags the list has the patcher without its suffix, "..." after the file
    // names, and the folder as a submenu. With flags 0, at the end, the same folder gives the bare
    // file names and no folder.
    jmenu_enumerate_path(m, files, folder, 1 | 2 | 4, nullptr, 0, table, "x");
    EXPECT_EQ(texts("m"), (std::vector<std::string>{"a...", "b.qqq...", "sub"}));
    ASSERT_EQ(native("m")->items.size(), 3u);
    t_jm *sub = jm_item(native("m"), 3)->submenu;
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(sub->items.size(), 1u);
    EXPECT_EQ(sub->items[0]->text, "c.qqq...");
    // The submenu's id is built from a fixed beginning, the name "x" passed in and the number of
    // the parent folder, so other code can find it by name.
    EXPECT_NE(jmenu_lookup(gensym(("enumeratepath_sub_x_" + std::to_string(folder)).c_str())), nullptr);

    t_fourcc type = 0;
    char file[512];
    short path = 0;
    long data = -1;
    // The table leads from an item's id back to its file. It has to hold the full name, since the
    // menu shows only "a" for "a.kivpat". An id it doesn't know gives -1.
    ASSERT_EQ(jmenu_enumerate_getfile(table, id_of("m", 1), &type, file, &path, &data), 0);
    EXPECT_EQ(std::string(file), "a.kivpat");
    EXPECT_EQ(path, folder);
    EXPECT_EQ(data, 0);
    EXPECT_EQ(jmenu_enumerate_getfile(table, 424242, &type, file, &path, &data), -1);

    // Flag 8 appends: the three earlier items stay and the two files are added, which makes five.
    // The call after it, without the flag, clears the menu first. Both pass no table, which is
    // allowed.
    jmenu_enumerate_path(m, files, folder, 8, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(texts("m").size(), 5u) << "flags 8 keep the earlier items";
    jmenu_enumerate_path(m, files, folder, 0, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(texts("m"), (std::vector<std::string>{"a.kivpat", "b.qqq"}));
    jmenu_filetable_free(table);
}

TEST_F(MenuTest, InvalidatingRebuildsEachEnumeratedCommandOnce)
{
    load(kRunning);
    long before = id_of("m", 5);
    // With no command given, all the enumerated commands of the menu are listed again. The texts
    // come out the same without doubled entries, and the higher id shows that the items really
    // were made anew.
    jmenu_invalidate(jmenu_lookup(gensym("m")), nullptr);
    EXPECT_EQ(texts("m"), (std::vector<std::string>{"Hello", "Flip", "Lost", "Mine", "one", "-", "standin"}));
    EXPECT_GT(id_of("m", 5), before);
    // Listing one command again removes its old items before adding the new ones; the menu would
    // otherwise grow beyond seven.
    jmenu_command_invalidate(gensym("pick"), nullptr, nullptr);
    EXPECT_EQ(texts("m").size(), 7u);
}

TEST_F(MenuTest, ACommandWithItsOwnSubmenuEnumeratesIntoIt)
{
    // Flag 8 on a command keeps "Pick" as one item and puts the listing in a submenu of its own,
    // where without the flag the listed names take the command's place in the menu.
    load(R"({"interface": {"commands": [
                {"message": "pick", "label": "Pick", "target": "jmenutest", "enumtarget": "jmenutest",
                 "enummsg": "fill", "flags": 8}],
             "menus": [{"id": "m", "label": "M", "commands": ["pick"]}]}})");
    EXPECT_EQ(texts("m"), (std::vector<std::string>{"Pick"}));
    // The submenu's id is made of the menu's id and the command's name, "m" and "pick", followed
    // by "_submenu".
    t_jmenu *sub = jmenu_lookup(gensym("m_pick_submenu"));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(jm_item(native("m"), 1)->submenu, sub->native);
    EXPECT_EQ(texts("m_pick_submenu"), (std::vector<std::string>{"one", "-"}));
    // Listing again must refill the existing submenu: neither a second "Pick" in the menu nor
    // doubled names in the submenu may result.
    jmenu_command_invalidate(gensym("pick"), nullptr, nullptr);
    EXPECT_EQ(texts("m"), (std::vector<std::string>{"Pick"}));
    EXPECT_EQ(texts("m_pick_submenu"), (std::vector<std::string>{"one", "-"}));
}

// The templates command lists the "templates" folder found along the
// search path and relists when a file arrives there.
TEST_F(MenuTest, ATemplatesFolderGainingAFileRelistsTheTemplatesMenu)
{
    kivtest::TempTree tree{"jmenutemplates"};
    tree.make("templates");
    tree.write("templates/First.kivpat", "{}");
    // The folder joins the search path before the load, because the command lists its items while
    // the menu is being built.
    path_addnamed(1, tree.root().c_str(), 1);
    load(R"({"interface": {"commands": [{"message": "template", "label": "Templates",
                                          "enumtarget": "kiv", "enummsg": "listtemplates"}],
             "menus": [{"id": "tm", "label": "New From Template", "commands": ["template"]}]}})");
    EXPECT_EQ(texts("tm"), (std::vector<std::string>{"First"}));
    EXPECT_EQ(templates_getcommand(), jcommand_lookup(gensym("template")));
    tree.write("templates/Second.kivpat", "{}");
    // The deadline is 15 seconds in milliseconds. The loop ends as soon as the second item shows;
    // if it never does, the assertion after the loop fails instead of the test hanging.
    double until = systimer_gettime() + 15000;
    // Without a timer thread the loop runs the watcher's clock when served
    // until idle.
    while (texts("tm").size() < 2 && systimer_gettime() < until) {
        // The watcher's work is done inside this call, so sleeping alone would never bring the new
        // file into the menu.
        kiv_host_serve(-1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(texts("tm"), (std::vector<std::string>{"First", "Second"}));
    char file[512];
    // The outputs for type, path and data are passed as null, so a caller can ask for the file
    // name alone.
    EXPECT_EQ(jmenu_enumerate_getfile(enumlists_table("templates"), id_of("tm", 2), nullptr, file, nullptr,
                                      nullptr),
              0);
    EXPECT_EQ(std::string(file), "Second.kivpat");
    kivtest::reset_menus();  // the watcher goes before its folder
    // The search path is global, so the entry is taken out again before the temporary folder goes.
    path_removenamed(0, tree.root().c_str());
}

TEST_F(MenuTest, TheApplicationsListsColoursAndClippings)
{
    kivtest::TempTree tree{"jmenuclips"};
    tree.make("clippings");
    tree.write("clippings/plain.kivpat", "{}");
    // The snippet's type decides its list: "tyxaudio" goes to the dsp.tyx listing. A snippet
    // without a type, a plain patcher and even a file that isn't valid JSON go to the box listing.
    tree.write("clippings/audio.kivsnip", R"({"patcher": {"snippetinfo": {"type": "tyxaudio"}}})");
    tree.write("clippings/box.kivsnip", R"({"patcher": {}})");
    tree.write("clippings/broken.kivsnip", "{not json");
    path_addnamed(1, tree.root().c_str(), 1);
    load(R"({"interface": {"commands": [
                {"message": "color", "enumtarget": "kiv", "enummsg": "listcolors"},
                {"message": "pastefrom_box", "enumtarget": "kiv", "enummsg": "listclippings_box"},
                {"message": "pastefrom_dsp.tyx", "enumtarget": "kiv", "enummsg": "listclippings_dsp.tyx"}],
             "menus": [{"id": "c", "commands": ["color"]}, {"id": "box", "commands": ["pastefrom_box"]},
                       {"id": "dsp", "commands": ["pastefrom_dsp.tyx"]}]}})");
    // The colour list is 17 items with empty texts, so its size is the only thing the texts can
    // show.
    EXPECT_EQ(texts("c"), std::vector<std::string>(17, ""));
    ASSERT_EQ(texts("box").size(), 1u);
    t_jm *boxes = jm_item(native("box"), 1)->submenu;
    ASSERT_NE(boxes, nullptr);
    std::vector<std::string> listed;
    for (t_jm *item : boxes->items)
        listed.push_back(item->text);
    // Snippet files are a type of their own: their suffix goes as a
    // patcher's does.
    EXPECT_EQ(listed, (std::vector<std::string>{"box", "broken", "plain"}));
    t_jm *dsp = jm_item(native("dsp"), 1)->submenu;
    ASSERT_NE(dsp, nullptr);
    ASSERT_EQ(dsp->items.size(), 1u);
    EXPECT_EQ(dsp->items[0]->text, "audio");
    // The submenu is named after the folder that holds "clippings", here the last part of the
    // temporary tree's path, and not after "clippings" itself.
    EXPECT_EQ(jm_item(native("box"), 1)->text, tree.root().substr(tree.root().rfind('/') + 1));
    // The menus go before the path entry and the tree, since they were listed from files in that
    // folder.
    kivtest::reset_menus();
    path_removenamed(0, tree.root().c_str());
}

// ---- The application object's menu messages ----------------------------------------------

t_atom_long updatecommand(const char *name)
{
    // The real answers are 1, 0 and -1, so a -7 that comes back means that the application object
    // never wrote one.
    t_atom_long answer = -7;
    object_method(gensym("kiv")->s_thing, gensym("updatecommand"), gensym(name), &answer);
    return answer;
}

TEST_F(MenuTest, TheApplicationsEnableRule)
{
    // The rule gives 1 for enabled, 0 for disabled and -1 for a command the application object
    // doesn't know. Several answers follow the program's state at the time of asking, so they can
    // change between two calls, as the watchpoint shows.
    EXPECT_EQ(updatecommand("newproj"), 1);
    EXPECT_EQ(updatecommand("resume"), 0) << "the scheduler runs";
    EXPECT_EQ(updatecommand("stopscheduler"), 1);
    EXPECT_EQ(updatecommand("tracestep"), 0) << "the tracer is not stopped at a message";
    EXPECT_EQ(updatecommand("removeallwiretaps"), 0) << "no watchpoint";
    // Making the watchpoint is enough to enable the command and freeing it disables it again, so
    // the answer follows the number that exist at that moment.
    t_object *tap = wiretap_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
    ASSERT_NE(tap, nullptr);
    EXPECT_EQ(updatecommand("removeallwiretaps"), 1) << "one watchpoint to remove";
    object_free(tap);
    EXPECT_EQ(updatecommand("removeallwiretaps"), 0);
    EXPECT_EQ(updatecommand("reference"), 1) << "no patcher view in front";
    EXPECT_EQ(updatecommand("nosuchcommand"), -1);
}

TEST_F(MenuTest, PasteFromMenusAreRebuiltOncePerDatabaseUpdate)
{
    load(R"({"interface": {"commands": [{"message": "pastefrom_box", "target": "owner",
                                          "enumtarget": "owner", "enummsg": "listcolors"}],
             "menus": [{"id": "patchercontextmenu_box", "commands": ["pastefrom_box"]}]}})");
    t_object *app = gensym("kiv")->s_thing;
    t_jm *menu = native("patchercontextmenu_box");
    // While the menu is loaded nothing is bound as "owner", so the list can't be asked for and one
    // item takes its place.
    EXPECT_EQ(texts("patchercontextmenu_box"), std::vector<std::string>{"standin"}) << "owner unbound";
    // The database update itself rebuilds nothing; it marks the menus as out of date, and the next
    // "updatemenu" does the work.
    object_method(app, gensym("dbupdated"));
    object_method(app, gensym("updatemenu"), menu);
    ASSERT_EQ(menu->items.size(), 17u) << "listed by the application object as owner";
    long first = menu->items[0]->cmdid;
    // No database update came in between, so the items have to be the same ones. The first item's
    // id is the evidence: it stays equal here and rises after the next "dbupdated".
    object_method(app, gensym("updatemenu"), menu);
    EXPECT_EQ(menu->items[0]->cmdid, first);
    object_method(app, gensym("dbupdated"));
    object_method(app, gensym("updatemenu"), menu);
    EXPECT_GT(menu->items[0]->cmdid, first);
}

TEST_F(MenuTest, WithoutAWindowOwnerAndWindowItemsAreDisabled)
{
    load(R"({"interface": {"commands": [{"message": "save", "target": "owner"}, {"message": "close",
             "target": "window"}, {"message": "about"}],
             "menus": [{"id": "m", "commands": ["save", "close", "about"]}]}})");
    // "save" and "close" need a window to act on and none is open. "about" has the default target,
    // the application object, and so stays enabled.
    object_method(gensym("kiv")->s_thing, gensym("updatemenu"), native("m"));
    EXPECT_FALSE(jm_item(native("m"), 1)->enabled);
    EXPECT_FALSE(jm_item(native("m"), 2)->enabled);
    EXPECT_TRUE(jm_item(native("m"), 3)->enabled);
    // These three calls have no expectations; they just have to run without a window. The override
    // is switched off again so that it doesn't reach later tests.
    interface_editmenuoverride_enable(1);
    interface_setmenus_default();
    interface_editmenuoverride_enable(0);
}

// ---- Key commands -------------------------------------------------------------------------

std::vector<t_atom> atoms(std::initializer_list<const char *> names)
{
    // The vector gets its full size first, then each name is turned into a symbol atom in the
    // order given, because the messages below tell their arguments apart by place.
    std::vector<t_atom> out(names.size());
    size_t i = 0;
    for (const char *n : names)
        atom_setsym(&out[i++], gensym(n));
    return out;
}

t_atom call(const char *message, std::initializer_list<const char *> names)
{
    std::vector<t_atom> av = atoms(names);
    t_atom rv;
    // Preset to -1, so a message that sets no result gives back a number, which can't be mistaken
    // for the object or the symbol that the lookups answer.
    atom_setlong(&rv, -1);
    object_method_typed(gensym("kiv")->s_thing, gensym(message), static_cast<long>(av.size()), av.data(), &rv);
    return rv;
}

TEST_F(MenuTest, KeyCommandsBindInstructAndInsertObjects)
{
    // The argument order differs between the two messages: defining takes the key before the
    // context, looking up takes the context before the key.
    call("definecommand", {"a", "patcher", "insertobj", "button"});
    t_atom rv = call("lookupcommand", {"patcher", "a"});
    ASSERT_EQ(atom_gettype(&rv), A_OBJ);
    // The answer is an object atom that in fact points to an array of atoms: 1, 0, then the
    // message and its argument. The atom's type is checked first, because a failed lookup answers
    // with a symbol instead.
    auto *record = static_cast<t_atom *>(atom_getobj(&rv));
    EXPECT_EQ(atom_getlong(record), 1);
    EXPECT_EQ(atom_getlong(record + 1), 0);
    EXPECT_EQ(atom_getsym(record + 2), gensym("insertobj"));
    EXPECT_EQ(atom_getsym(record + 3), gensym("button"));
    // The reverse lookup goes from the object inserted to the key bound to it.
    EXPECT_EQ(interface_lookupinsertobj(gensym("button")), gensym("a"));

    call("definecommandinstructions", {"patcher", "a", "Inserts a button"});
    // The result is assigned to rv inside the call because atom_getsym takes an address, and the
    // atom returned by call() is a temporary that has none.
    EXPECT_EQ(atom_getsym(&(rv = call("lookupcommandinstructions", {"patcher", "a"}))), gensym("Inserts a button"));
    call("definecommand", {"a", "patcher", "insertobj", "toggle"});
    EXPECT_EQ(atom_getsym(&(rv = call("lookupcommandinstructions", {"patcher", "a"}))), gensym(""))
        << "a redefinition leaves the old instructions behind";
    // An unknown context and a missing key both give the empty symbol rather than an error, so
    // callers have to check the type of the atom before they use it as a record.
    EXPECT_EQ(atom_getsym(&(rv = call("lookupcommand", {"nocontext", "a"}))), gensym(""));
    EXPECT_EQ(atom_getsym(&(rv = call("lookupcommand", {"patcher"}))), gensym(""));
    call("definecommand", {"b", "patcher"});  // too few: nothing
    EXPECT_EQ(atom_getsym(&(rv = call("lookupcommand", {"patcher", "b"}))), gensym(""));

    // "button" is a class of the "box" registry only.
    rv = call("lookupcommand", {"patcher", "a"});
    call("definecommand", {"c", "patcher", "insertobj", "jmenutest_receiver"});
    t_atom crv = call("lookupcommand", {"patcher", "c"});
    auto *c = static_cast<t_atom *>(atom_getobj(&crv));
    // An "insertobj" command is enabled according to the class it would insert and the kind of
    // patcher asked about: this receiver class is allowed for "nobox" and "box" but not for
    // "dsp.tyx".
    EXPECT_EQ(interface_keycommand_enabled(c, gensym("nobox")), 1);
    EXPECT_EQ(interface_keycommand_enabled(c, gensym("dsp.tyx")), 0);
    EXPECT_EQ(interface_keycommand_enabled(c, gensym("box")), 1);
    // A command that inserts no object has no class to look for, so it stays enabled where the one
    // above is refused.
    call("definecommand", {"z", "patcher", "zoomkey"});
    t_atom zrv = call("lookupcommand", {"patcher", "z"});
    EXPECT_EQ(interface_keycommand_enabled(static_cast<t_atom *>(atom_getobj(&zrv)), gensym("dsp.tyx")), 1);
}

// ---- Toolbars and the name popup ----------------------------------------------------------

TEST_F(MenuTest, ToolbarItemsStandForCommandsMenusOrControls)
{
    kivtest::ConsoleSink console;
    // The toolbar "t" names one of each sort: a command, a menu without commands, a menu with one,
    // a control with an enabler, and a name that nothing defines. They become items 0 to 4 in that
    // order.
    load(R"({"interface": {
        "commands": [{"message": "hello", "label": "Hello", "target": "jmenutest", "flags": 16}],
        "menus": [{"id": "bare", "label": "Bare", "commands": []},
                  {"id": "full", "label": "Full", "commands": ["hello"]}],
        "controls": [{"id": "zoom", "classname": "number", "enabler": "hello"}, {"id": "noclass"}],
        "commandgroups": [{"id": "g", "commands": ["hello", "x"]}],
        "toolbars": [{"id": "t", "commands": ["hello", "bare", "full", "zoom", "nothing"], "flags": 3},
                     {"id": "empty", "commands": []}],
        "toolbargroups": [{"id": "tg", "toolbar": "t"}, {"toolbar": "t"}]}})");
    t_jtoolbar *t = jtoolbar_lookup(gensym("t"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->flags, 3);
    // A toolbar whose command list is empty isn't made at all, so the lookup gives null.
    EXPECT_EQ(jtoolbar_lookup(gensym("empty")), nullptr);
    // The undefined name keeps its place as an item without a command, whereas a menu leaves such
    // an entry out. The indexes used below rely on that.
    ASSERT_EQ(t->items.size(), 5u);
    // Neither a state nor an enabled flag is ever -5, so the pair shows whether the item answered
    // or left both alone.
    long state = -5, enabled = -5;
    jtoolbaritem_getstatus(t->items[1], nullptr, &state, &enabled);
    EXPECT_EQ(std::make_pair(state, enabled), std::make_pair(-5L, -5L)) << "a bare menu answers nothing";
    // An item made from a menu takes its name from the menu's command, "hello", and its label from
    // the menu itself, "Full".
    EXPECT_EQ(jtoolbaritem_getname(t->items[2]), gensym("hello"));
    EXPECT_EQ(jtoolbaritem_getlabel(t->items[2]), gensym("Full"));
    // The receiver now refuses "hello". The control has to report that 0 as its enabled flag,
    // together with the state 1 that comes from the command's flags of 16.
    s_log.answers[gensym("hello")] = 0;
    jtoolbaritem_getstatus(t->items[3], nullptr, &state, &enabled);
    EXPECT_EQ(std::make_pair(state, enabled), std::make_pair(1L, 0L)) << "a control asks its enabler";
    EXPECT_EQ(t->items[4]->command, nullptr);
    // Clicking an item without a command posts a message and sends nothing. The single entry in
    // the log after the next click confirms it.
    jtoolbaritem_processclick(t->items[4], nullptr, nullptr, 0, 0, 0);
    EXPECT_TRUE(console.contains("click, but no command object!"));
    // The receiver still answers 0 for "hello", yet the message goes out: a click doesn't ask
    // first whether the command is enabled.
    jtoolbaritem_processclick(t->items[0], nullptr, nullptr, 0, 0, 0);
    ASSERT_EQ(s_log.sent.size(), 1u);
    EXPECT_EQ(s_log.sent[0].message, "hello");

    // The definition gives no length, so 100 is the default. A control without a class name, like
    // "noclass", isn't made.
    EXPECT_EQ(jcontrol_lookup(gensym("zoom"))->length, 100);
    EXPECT_EQ(jcontrol_lookup(gensym("noclass")), nullptr);
    // Membership goes by name alone, and an unknown group simply contains nothing: the answer is
    // 0, not an error.
    EXPECT_EQ(jcommandgroup_contains(gensym("g"), gensym("hello")), 1);
    EXPECT_EQ(jcommandgroup_contains(gensym("g"), gensym("bye")), 0);
    EXPECT_EQ(jcommandgroup_contains(gensym("nogroup"), gensym("hello")), 0);
    EXPECT_NE(jtoolbargroup_lookup(gensym("tg")), nullptr);
}

// What the popup hook is to choose and what it saw. The hook is a plain function that takes just
// the menu, so both travel through the global s_choice, which the test sets anew before a popup it
// wants to examine.
struct PopupChoice {
    std::string text;  // the item to choose ("" for none)
    std::vector<std::string> shown;
    std::vector<bool> enabled;
} s_choice;

// Plays the user: it notes the text and the enabled flag of each item, then returns the id of the
// one whose text matches, or 0 when none does. The text is compared as shown, so "(grey" would
// have to be asked for as "grey".
long choose(t_jm *menu)
{
    long chosen = 0;
    for (t_jm *item : menu->items) {
        s_choice.shown.push_back(item->separator ? "-" : item->text);
        s_choice.enabled.push_back(item->enabled);
        if (!item->separator && item->text == s_choice.text)
            chosen = item->cmdid;
    }
    return chosen;
}

TEST_F(MenuTest, TheNamePopupGivesTheChosenIndex)
{
    jmenu_init();
    // From here on the popup calls choose() instead of opening a menu, which makes it usable
    // without a display.
    jm_setpopuphook(choose);
    t_symbol *names[] = {gensym("plain"), gensym("-"), gensym("(grey"), gensym("last")};
    s_choice = PopupChoice{"last", {}, {}};
    // The answer is an index into the array of names, counted from 0 with the separator and the
    // disabled name included, so "last" is 3. Choosing nothing gives -1.
    EXPECT_EQ(jmenu_proxy_popup(4, names, receiver, 0, 0), 3);
    // A name that begins with "(" is shown without it and disabled; "-" becomes a separator but
    // still counts as enabled.
    EXPECT_EQ(s_choice.shown, (std::vector<std::string>{"plain", "-", "grey", "last"}));
    EXPECT_EQ(s_choice.enabled, (std::vector<bool>{true, true, false, true}));
    s_choice = PopupChoice{"", {}, {}};
    EXPECT_EQ(jmenu_proxy_popup(4, names, receiver, 0, 0), -1);
    EXPECT_EQ(jmenu_proxy_popup(4, names, nullptr, 0, 0), -1) << "no window";
    // The hook is global, so it is taken out before the test ends. The menu and the command made
    // for the popup must be gone by then, so that they can't be found by name afterwards.
    jm_setpopuphook(nullptr);
    EXPECT_EQ(jmenu_lookup(gensym("proxypop")), nullptr);
    EXPECT_EQ(jcommand_lookup(gensym("invoke")), nullptr);
}

// ---- Native menus ------------------------------------------------------------------------------

TEST(NativeMenus, AppendedTextsFollowTheirRules)
{
    // Appending text never makes a separator here: "-" stays an ordinary item, "-x" gets a space
    // in front, and an empty text becomes a single space. Characters such as "/" pass through
    // unchanged.
    t_jm *m = sysmenu_new(0, "T");
    for (const char *text : {"-", "-x", "", "a/b", "1/x", "plain"})
        sysmenu_appenditem(m, text);
    std::vector<std::string> shown;
    for (long i = 1; i <= sysmenu_itemcount(m); ++i) {
        char text[512];
        sysmenu_gettext(m, i, text);
        shown.push_back(text);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"-", " -x", " ", "a/b", "1/x", "plain"}));
    EXPECT_FALSE(jm_item(m, 1)->separator);
    // The check is read back through the same one-based position it was set with.
    sysmenu_checkitem(m, 2, 1);
    long state = 0;
    EXPECT_EQ(sysmenu_getcheck(m, 2, &state), 1);
    // Deleting the first of six items leaves five. Position 9 doesn't exist, and the call for it
    // only has to return.
    sysmenu_deleteitem(m, 1);
    EXPECT_EQ(sysmenu_itemcount(m), 5);
    sysmenu_deleteitem(m, 9);
    sysmenu_dispose(m);
}

// ---- The menu-bar model ---------------------------------------------------------------------

TEST(MenuModel, ShortcutsBecomeToolkitKeyPresses)
{
    KivMenuModel model;
    // The arguments are the command's id, the kind, the key, the modifiers and the function key,
    // numbered as the shortcut parser gives them. The last definition repeats id 1 and has to be
    // ignored.
    model.defineKeyPress(1, 1, 'K', 1, 0);   // shift K: the command key too, lowered
    model.defineKeyPress(2, 2, 16, 2, 5);    // option F5: no command key
    model.defineKeyPress(3, 1, 'q', 4, 0);   // ctrl q: on Linux the command key is Control
    model.defineKeyPress(1, 1, 'x', 0, 0);   // an id keeps its first key press
    const struct {
        int id;
        juce::KeyPress press;
    } cases[] = {
        {1, juce::KeyPress('k', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0)},
        {2, juce::KeyPress(juce::KeyPress::F5Key, juce::ModifierKeys::altModifier, 0)},
        {3, juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0)},
    };
    for (const auto &c : cases) {
        juce::ApplicationCommandInfo info(c.id);
        model.getCommandInfo(c.id, info);
        // Exactly one key press per command, so the second definition for id 1 was dropped rather
        // than added.
        ASSERT_EQ(info.defaultKeypresses.size(), 1) << c.id;
        EXPECT_EQ(info.defaultKeypresses[0], c.press) << c.id << " " << info.defaultKeypresses[0].getTextDescription();
        EXPECT_EQ(info.shortName, "a command");
    }
}

TEST(MenuModel, TheApplicationMenuIsNoTopLevelMenuAndItemsConvertWithTheirIds)
{
    KivMenuModel model;
    // The title "<apple>" is what sets this menu apart. The model keeps it out of getMenus() but
    // still counts it in the menu bar's names, which is why "File" has index 1 there below.
    t_jm *apple = jm_new("<apple>");
    model.insertMenu(apple);
    EXPECT_TRUE(model.getMenus().empty());
    EXPECT_EQ(model.getApplicationMenu(), apple);
    EXPECT_EQ(model.getMenuBarNames().size(), 1) << "shown first, under the application's name";

    // Positions count from 1 and include the separator: Plain 1, Spare 2, the separator 3, Off 4.
    // "Spare" is given no id on purpose.
    t_jm *file = jm_new("File");
    sysmenu_appenditem(file, "Plain");
    sysmenu_cmdid_set(file, 1, 77);
    sysmenu_appenditem(file, "Spare");
    sysmenu_appendseparator(file);
    sysmenu_appenditem(file, "Off");
    sysmenu_cmdid_set(file, 4, 78);
    sysmenu_setitem(file, 4, 0);
    sysmenu_checkitem(file, 4, 1);
    model.insertMenu(file);
    EXPECT_EQ(model.getMenuBarNames()[1], "File");
    std::vector<std::tuple<int, std::string, bool, bool>> items;
    // The converted menu is kept in a variable because the iterator refers to it and doesn't copy
    // it; a temporary would be gone before the loop ran.
    juce::PopupMenu menu = model.convert(file, true);
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        items.emplace_back(it.getItem().itemID, it.getItem().text.toStdString(), it.getItem().isEnabled,
                           it.getItem().isTicked);
    // The iterator passes over separators too, so the four entries keep the order of the native
    // menu, and "Off" is at index 3.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], std::make_tuple(77, std::string("Plain"), true, false));
    // JUCE uses the id 0 for a popup closed without a choice, so an item left at 0 couldn't be
    // told from a cancelled menu.
    EXPECT_NE(std::get<0>(items[1]), 0) << "an item without id gets a spare one";
    EXPECT_EQ(items[3], std::make_tuple(78, std::string("Off"), false, true));

    std::vector<t_jm *> many;
    // "File" is already in the model, so 106 menus are offered in all; the hundred kept are "File"
    // and the first 99 of these.
    for (int i = 0; i < 105; ++i) {
        many.push_back(jm_new("m"));
        model.insertMenu(many.back());
    }
    EXPECT_EQ(model.getMenus().size(), 100u) << "nothing beyond the hundredth is kept";
    // The model doesn't own the menus. The test frees all 105, those turned away at the limit
    // included, and then the first two.
    for (t_jm *m : many)
        jm_free(m);
    jm_free(file);
    jm_free(apple);
}

}  // namespace
