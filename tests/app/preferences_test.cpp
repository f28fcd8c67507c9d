// Preferences: the start values, the file "kivpreferences.kivpref" read at
// start-up and rewritten once per burst of changes, keys nobody defines
// kept, obsolete and unsaved ones never written, a later definition taking
// the stored value, a write refused midway leaving the file whole, the
// application's table with its accessors and presentation, option bytes,
// the simple preferences, template names and the small services.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "app/app.h"
#include "shell/prefs/preferences_internal.h"
#include "kernel/host.h"
#include "kernel/services/interfaces.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/preferences.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/objectcollection.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/editing/editinghooks.h"
#include "patcher/jpatcher_internal.h"
#include "tests/support/console_sink.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/temp_tree.h"

// Follows the preference "crashrecovery": the table test finds 1 here after "Never" and 0 once
// "Ask" is set again. C linkage keeps the name unmangled, so it must match the variable's
// definition exactly.
extern "C" char g_kivapp_disablecrashrecovery;
// Set by the preference "overdrive": 1 while it is on, 0 when it is off.
extern "C" char g_kiv_preempt;

namespace {

// Relative to the temporary tree. write_prefs puts its file here by this name while saved looks
// for it through preferences_path, so both must lead to the same folder or the tests would read a
// file they did not write.
constexpr const char *kSettings = "home/.local/share/Vantrel/Kiv 8/Settings";

// Events in order of arrival, shared by all tests in the process, which is why SetUp empties it.
// As the tests use them, 1 arrives at start-up and 2 with a save.
std::vector<long> g_events;

void record_client(long event, short) { g_events.push_back(event); }

long count(long event)
{
    long n = 0;
    for (long e : g_events)
        n += e == event;
    return n;
}

// The flush comes first because writes reach the disk on another thread; without it a test could
// read the text from before the save. A file that cannot be opened gives an empty string, not a
// failure.
std::string file_text(const std::string &path)
{
    kivtest::files_flushed();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Preferences : public testing::Test {
protected:
    // The tree is isolated before the path state is reset and the application object set up, so
    // that the later steps look for files in the tree. The recording client is added last, after
    // the reset, and tests that reset midway and still count events must add it again.
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        tree.isolate();
        kivtest::path_reset();
        kiv_app_object_init();
        app = gensym("kiv")->s_thing;
        ASSERT_NE(app, nullptr);
        preferences_test_reset();
        preferences_addclient(record_client);
        g_events.clear();
    }
    // The flush runs here, while the tree still exists: the fixture's members are destroyed after
    // TearDown, and a pending write must not outlast the folder it goes to.
    void TearDown() override
    {
        preferences_test_reset();
        kivtest::files_flushed();
    }

    std::string prefs_path() const { return tree.path(std::string(kSettings) + "/kivpreferences.kivpref"); }
    // Takes the entries without their enclosing braces: the text "wiggletime" : 500 becomes the
    // single entry of the "preferences" dictionary. The previous file, if there is one, is
    // replaced whole.
    void write_prefs(const std::string &inner)
    {
        tree.make(kSettings);
        tree.write(std::string(kSettings) + "/kivpreferences.kivpref", "{ \"preferences\" : { " + inner + " } }");
    }
    // The "preferences" dictionary of the file as it is now; null when
    // there is none (the caller frees the file's dictionary).
    t_dictionary *saved(t_dictionary **file)
    {
        short path = 0;
        *file = nullptr;
        kivtest::files_flushed();
        // Three outcomes reach the caller: no path or no readable file gives null; a file without
        // "preferences" gives null too but leaves *file set, so it must still be freed; otherwise
        // the result lies inside *file and is valid until that is freed.
        if (preferences_path("", 0, &path) != 0 || dictionary_read("kivpreferences.kivpref", path, file) != 0)
            return nullptr;
        t_object *inner = nullptr;
        dictionary_getdictionary(*file, gensym("preferences"), &inner);
        return reinterpret_cast<t_dictionary *>(inner);
    }
    bool file_has(const char *key)
    {
        t_dictionary *file = nullptr;
        t_dictionary *values = saved(&file);
        // Answered before the file is freed, since values is part of it. A missing file counts as
        // not having the key.
        bool has = values && dictionary_hasentry(values, gensym(key));
        if (file)
            object_free(file);
        return has;
    }
    t_atom_long file_long(const char *key)
    {
        t_dictionary *file = nullptr;
        t_dictionary *values = saved(&file);
        // A marker no test expects, so that a missing file cannot pass for a stored 0, which is
        // the value expected of "kivtest_definedlater".
        t_atom_long value = -12345;
        if (values)
            dictionary_getlong(values, gensym(key), &value);
        if (file)
            object_free(file);
        return value;
    }
    // Reads an attribute of an attribute: not the preference's value but how it is presented or
    // kept, such as "invisible", "save" or "order".
    long attrattr(const char *name, const char *which)
    {
        return static_cast<long>(object_attr_attr_getlong(app, gensym(name), gensym(which)));
    }

    // Must stay declared above tree: members are destroyed in reverse order, so this one goes
    // after the tree has been removed.
    kivtest::PathRestart path_restart;  // runs once the tree is gone
    kivtest::TempTree tree{"kivapp_prefs"};
    t_object *app = nullptr;
};

TEST_F(Preferences, WithoutAFileStartValuesHoldAndShutDownWritesThem)
{
    preferences_startup();
    EXPECT_EQ(preferences_getlong("wiggletime"), 350);
    EXPECT_EQ(preferences_getlong("export_dpi"), 72);
    EXPECT_EQ(g_events, std::vector<long>{1});
    t_atom a;
    // Asks for what the file held, not for the current value: with no file it answers -1 although
    // "wiggletime" already reads 350.
    EXPECT_EQ(preferences_getatomforkey("wiggletime", &a), -1);
    preferences_shutdown();
    EXPECT_EQ(file_long("wiggletime"), 350);
    EXPECT_EQ(file_long("export_dpi"), 72);
    EXPECT_EQ(count(2), 1);
}

// The shut-down's save in a run that follows a save: the file keeps its
// bytes when nothing changed, and whatever did change reaches it as it
// did when every shut-down rewrote the file: a preference set, one defined
// after the start-up, a file deleted or edited by hand meanwhile.
TEST_F(Preferences, ShutDownSavesWhatChangedSinceTheRead)
{
    // Each case is one change made between the second start-up and its shut-down. The lambdas
    // capture nothing, which lets them convert to the plain function pointer; what they need comes
    // in as the file's path.
    struct Case {
        const char *what;
        void (*during)(const std::string &file);
        const char *key;  // read back from the file after the shut-down
        t_atom_long expected;
    } cases[] = {
        {"nothing changed", [](const std::string &) {}, "wiggletime", 500},
        {"a preference set", [](const std::string &) { preferences_setlong("export_dpi", 96); }, "export_dpi", 96},
        {"a preference defined",
         [](const std::string &) {
             // Defined after the start-up has read the file, so the file has no entry for it. The
             // shut-down must add one, holding the value 0 it has when no start value is given.
             preferences_define("kivtest_definedlater", "long", "Defined Later", nullptr, "Testing", 0, nullptr,
                                nullptr, 0);
         },
         "kivtest_definedlater", 0},
        {"the file deleted", [](const std::string &file) { std::remove(file.c_str()); }, "wiggletime", 500},
        {"the file edited",
         [](const std::string &file) {
             // The edit loses: the running program still holds 500, and the shut-down writes that
             // over the 7000.
             std::ofstream(file, std::ios::trunc) << "{ \"preferences\" : { \"wiggletime\" : 7000 } }";
         },
         "wiggletime", 500},
    };
    for (const Case &c : cases) {
        // A first run turns the short hand-written file into the full one the program writes. Its
        // text is the reference for the byte comparison below, which the hand-written text could
        // not be.
        write_prefs("\"wiggletime\" : 500");
        preferences_startup();
        preferences_savenow();
        const std::string saved_text = file_text(prefs_path());
        // The next run reads the file the last one saved.
        preferences_test_reset();
        // Added again after the reset, with the record emptied, so that count(2) sees the second
        // run's shut-down and not the save that prepared the file.
        preferences_addclient(record_client);
        g_events.clear();
        preferences_startup();
        c.during(prefs_path());
        preferences_shutdown();
        // One save event is expected in every case, also where nothing changed and the bytes stay
        // as they were.
        EXPECT_EQ(count(2), 1) << c.what;
        EXPECT_EQ(file_long(c.key), c.expected) << c.what;
        // The three cases that read back "wiggletime" must end with the very bytes of the first
        // save, whether the file was left alone, deleted or edited. The other two change or add an
        // entry, so their text rightly differs.
        if (std::strcmp(c.key, "wiggletime") == 0) {
            EXPECT_EQ(file_text(prefs_path()), saved_text) << c.what;
        }
        // Back to the start values, so that the next case does not begin with this one's changes.
        preferences_setlong("wiggletime", 350);
        preferences_setlong("export_dpi", 72);
        preferences_test_reset();
        preferences_addclient(record_client);
        g_events.clear();
    }
}

// The early start-up reads the file once; the main start-up takes what it
// read, unless the file changed in between, which is then read again.
TEST_F(Preferences, TheMainStartUpTakesTheEarlyReadUnlessTheFileChanged)
{
    struct Case {
        const char *what;
        const char *rewrite;  // written between the two steps, or null
        t_atom_long expected;
    } cases[] = {
        {"unchanged", nullptr, 500},
        {"rewritten", "\"wiggletime\" : 6000", 6000},
    };
    for (const Case &c : cases) {
        write_prefs("\"wiggletime\" : 500");
        preferences_preload();
        // The rewritten text is one character longer (6000 for 500), so the two files differ in
        // size as well as in content.
        if (c.rewrite)
            write_prefs(c.rewrite);
        preferences_startup();
        EXPECT_EQ(preferences_getlong("wiggletime"), c.expected) << c.what;
        t_atom a;
        // The value read from the file is checked beside the current one: after a rewrite both
        // must be 6000, so nothing of the early read may linger.
        ASSERT_EQ(preferences_getatomforkey("wiggletime", &a), 0) << c.what;
        EXPECT_EQ(atom_getlong(&a), c.expected) << c.what;
        preferences_test_reset();
        preferences_setlong("wiggletime", 350);
    }
}

// The first two changes share one queued write: no save event comes before the queue is served,
// and exactly one after it, with both values in the file. "locked" belongs to the same object but
// is no preference, so changing it alone queues nothing.
TEST_F(Preferences, ChangesInOneEventGiveOneWrite)
{
    preferences_startup();
    preferences_setlong("wiggletime", 400);
    preferences_setlong("export_dpi", 96);
    object_attr_setlong(app, gensym("locked"), 0);  // not a preference
    EXPECT_EQ(count(2), 0) << "written on the main-thread queue, not at once";
    kiv_host_serve(-1);
    EXPECT_EQ(count(2), 1);
    EXPECT_EQ(file_long("wiggletime"), 400);
    EXPECT_EQ(file_long("export_dpi"), 96);
    object_attr_setlong(app, gensym("locked"), 1);
    kiv_host_serve(-1);
    EXPECT_EQ(count(2), 1) << "a change of no saved preference writes nothing";
    preferences_setlong("wiggletime", 350);
    preferences_setlong("export_dpi", 72);
}

TEST_F(Preferences, KeysNobodyDefinesAreKeptAndObsoleteOnesDropped)
{
    // Four kinds of entry in one file: an undefined list, an undefined nested dictionary, two
    // obsolete keys and one defined preference. After a save the first two must come back with
    // their contents, the obsolete ones must be gone, and "wiggletime" must have been applied.
    write_prefs("\"kivtest_kept\" : [ 1, 2, 3 ], \"kivtest_nested\" : { \"a\" : 5 }, "
                "\"politeautocompletion\" : 1, \"fallback_fontname\" : \"Helvetica\", \"wiggletime\" : 500");
    preferences_startup();
    EXPECT_EQ(preferences_getlong("wiggletime"), 500);
    t_atom a;
    ASSERT_EQ(preferences_getatomforkey("wiggletime", &a), 0);
    EXPECT_EQ(atom_getlong(&a), 500);
    // An undefined key still becomes an attribute of the application object, which is how its
    // value lasts until the next save; it is marked invisible because no definition describes it.
    EXPECT_EQ(attrattr("kivtest_kept", "invisible"), 1) << "not shown in the preferences window";
    preferences_savenow();

    t_dictionary *file = nullptr;
    t_dictionary *values = saved(&file);
    ASSERT_NE(values, nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(values, gensym("kivtest_kept"), &ac, &av), 0);
    ASSERT_EQ(ac, 3);
    for (long i = 0; i < 3; ++i)
        EXPECT_EQ(atom_getlong(av + i), i + 1);
    t_object *nested = nullptr;
    ASSERT_EQ(dictionary_getdictionary(values, gensym("kivtest_nested"), &nested), 0);
    t_atom_long five = 0;
    EXPECT_EQ(dictionary_getlong(reinterpret_cast<t_dictionary *>(nested), gensym("a"), &five), 0);
    EXPECT_EQ(five, 5);
    EXPECT_FALSE(dictionary_hasentry(values, gensym("politeautocompletion")));
    EXPECT_FALSE(dictionary_hasentry(values, gensym("fallback_fontname")));
    object_free(file);
    // The kept nested value is the attribute's own: it outlives the file's
    // dictionaries.
    preferences_test_reset();
    // Both the file's dictionary and the state of the start-up are gone by now, so the nested
    // value written here can come from the attribute alone.
    preferences_savenow();
    EXPECT_TRUE(file_has("kivtest_nested"));
    preferences_setlong("wiggletime", 350);
}

TEST_F(Preferences, AnUnsavedPreferenceNeverReachesTheFile)
{
    preferences_startup();
    // The last argument, 2, makes a preference that is not saved; "kivtest_late" is defined with 0
    // there and has "save" at 1.
    ASSERT_NE(preferences_define("kivtest_unsaved", "long", "Unsaved", nullptr, "Testing", 0, nullptr, nullptr, 2),
              nullptr);
    preferences_setlong("kivtest_unsaved", 9);
    preferences_setatoms("vstscan", 0, nullptr);
    kiv_host_serve(-1);
    // Neither change may even queue a write, which is why the events are checked before the
    // explicit save.
    EXPECT_EQ(count(2), 0);
    preferences_savenow();
    EXPECT_FALSE(file_has("kivtest_unsaved"));
    EXPECT_FALSE(file_has("vstscan"));
    // Shows that the save did write a file; without this the two checks above would also pass if
    // there were none.
    EXPECT_TRUE(file_has("wiggletime"));
}

std::vector<t_atom_long> g_late_values;

// Notes the value and passes it on to attribute_method_set, which does the storing. A call without
// atoms is noted as -1, so it cannot be mistaken for a value.
t_kiv_err late_set(t_object *owner, t_object *attr, long ac, t_atom *av)
{
    g_late_values.push_back(ac > 0 ? atom_getlong(av) : -1);
    return attribute_method_set(owner, attr, ac, av);
}

TEST_F(Preferences, ALaterDefinitionTakesTheStoredValueThroughItsSetterOnce)
{
    write_prefs("\"kivtest_late\" : 7");
    preferences_startup();
    // Until it is defined, the stored 7 waits in an invisible attribute. The definition below
    // takes that over, hands 7 to its own setter exactly once, and turns the attribute visible and
    // saved.
    EXPECT_EQ(attrattr("kivtest_late", "invisible"), 1);
    g_late_values.clear();
    t_object *attr = preferences_define("kivtest_late", "long", "Late Comer", "text", "Testing", 0, nullptr,
                                        attr_setter_typed<late_set>(), 0);
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(g_late_values, std::vector<t_atom_long>{7});
    EXPECT_EQ(attrattr("kivtest_late", "invisible"), 0);
    EXPECT_EQ(attrattr("kivtest_late", "save"), 1);
    EXPECT_EQ(object_attr_attr_getsym(app, gensym("kivtest_late"), gensym("label")), gensym("Late Comer"));
    // Later changes pass through the same setter, so the record grows to 7, 8.
    preferences_setlong("kivtest_late", 8);
    EXPECT_EQ(g_late_values, (std::vector<t_atom_long>{7, 8}));
}

// A disk that fills up while the file is written: the old file stays as it
// was, and the failure is reported.
TEST_F(Preferences, TheFileSurvivesAWriteRefusedMidway)
{
    write_prefs("\"wiggletime\" : 420");
    preferences_startup();
    std::string before = file_text(prefs_path());
    preferences_setlong("export_dpi", 300);
    struct rlimit saved_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    struct rlimit small = saved_limit;
    // Only the soft limit is lowered; the hard one stays, so the process may raise the limit again
    // afterwards. At 64 bytes the write of the whole preferences file is cut off partway.
    small.rlim_cur = 64;
    // Going over the limit sends SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write fail with an error, as a full disk would.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    kivtest::ConsoleSink sink;
    preferences_savenow();
    // The limit holds for the whole process, so it is lifted before anything else, such as the
    // test's own output, writes to a file.
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_EQ(sink.texts(1).size(), 1u);
    EXPECT_NE(sink.texts(1)[0].find(" writing kivpreferences.kivpref"), std::string::npos);
    EXPECT_EQ(sink.texts(1)[0].rfind("error ", 0), 0u);
    EXPECT_EQ(file_text(prefs_path()), before);
    // The refused save has not lost the change: the same call, now without the limit, brings 300
    // into the file.
    preferences_savenow();
    EXPECT_EQ(file_long("export_dpi"), 300);
    preferences_setlong("export_dpi", 72);
    preferences_setlong("wiggletime", 350);
}

// A damaged or edited file reaches the preferences only, never the
// application object's own state.
TEST_F(Preferences, AFileCannotSetTheObjectsInternalAttributes)
{
    // Each key names a real attribute of the application object, with a value different from the
    // one it has. The checks find the old values still there: 0, 2, no window and 1.
    write_prefs("\"quitting\" : 1, \"eventinterval\" : 0, \"activewindow\" : { \"x\" : 1 }, \"locked\" : 0");
    preferences_startup();
    EXPECT_EQ(object_attr_getlong(app, gensym("quitting")), 0);
    EXPECT_EQ(object_attr_getlong(app, gensym("eventinterval")), 2);
    EXPECT_EQ(object_attr_getobj(app, gensym("activewindow")), nullptr);
    EXPECT_EQ(object_attr_getlong(app, gensym("locked")), 1);
}

TEST_F(Preferences, AFileWithoutPreferencesAppliesTheStartValues)
{
    // Three ways to have no preferences: valid JSON with the values under another name, text that
    // is no JSON, and JSON whose top level is a list. The 900 under "other" must not be picked up.
    for (const char *text : {"{ \"other\" : { \"wiggletime\" : 900 } }", "not json at all", "[ 1, 2 ]"}) {
        tree.make(kSettings);
        tree.write(std::string(kSettings) + "/kivpreferences.kivpref", text);
        // Moves the value away from 350 first, so that finding 350 later proves the start-up
        // applied it.
        preferences_setlong("wiggletime", 123);
        preferences_test_reset();
        preferences_startup();
        EXPECT_EQ(preferences_getlong("wiggletime"), 350) << text;
        t_atom a;
        EXPECT_EQ(preferences_getatomforkey("wiggletime", &a), -1) << text;
    }
}

TEST_F(Preferences, DictionariesOfTheirOwnInThePreferencesFolder)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("width"), 640);
    EXPECT_EQ(preferences_writedictionary(d, "kivtest_window.json"), 0);
    object_free(d);
    t_dictionary *read = nullptr;
    ASSERT_EQ(preferences_readdictionary("kivtest_window.json", &read), 0);
    t_atom_long width = 0;
    EXPECT_EQ(dictionary_getlong(read, gensym("width"), &width), 0);
    EXPECT_EQ(width, 640);
    object_free(read);
    EXPECT_NE(preferences_readdictionary("kivtest_missing.json", &read), 0);
    // read still held the address freed above; the failed call must set it to null, so that
    // callers can test the pointer.
    EXPECT_EQ(read, nullptr);
}

char g_option = 0;
std::vector<long> g_notified;

// Receives the value as stored in the byte, so the test can tell 1 from the 257 that was passed.
void option_notify(t_object *, long value) { g_notified.push_back(value); }

TEST_F(Preferences, AnOptionHoldsItsValueInItsOwnersByte)
{
    g_option = 0;
    g_notified.clear();
    ASSERT_NE(preferences_defineoption("kivtest_option", "An Option", "Testing", &g_option,
                                       kivtest::as_method(option_notify), 1),
              nullptr);
    EXPECT_EQ(object_attr_attr_getsym(app, gensym("kivtest_option"), gensym("style")), gensym("onoff"));
    EXPECT_EQ(attrattr("kivtest_option", "invisible"), 1);
    EXPECT_EQ(attrattr("kivtest_option", "save"), 1);
    // 257 is 0x101, and one byte holds just its low part, 1. The owner is told that stored value.
    EXPECT_EQ(preferences_setlong("kivtest_option", 257), 0);
    EXPECT_EQ(g_option, 1) << "the low byte";
    EXPECT_EQ(g_notified, std::vector<long>{1});
    // Written past the attribute on purpose: both getters must see 5, since the byte itself is the
    // storage and there is no second copy.
    g_option = 5;
    EXPECT_EQ(preferences_getlong("kivtest_option"), 5);
    EXPECT_EQ(preferences_getchar("kivtest_option"), 5);
    // A second definition keeps the attribute.
    EXPECT_EQ(preferences_defineoption("kivtest_option", "An Option", "Testing", nullptr, nullptr, 0),
              object_attr_get(app, gensym("kivtest_option")));
    // Although the attribute is the same one, the last argument of the new definition counts: 0
    // makes visible what 1 had hidden.
    EXPECT_EQ(attrattr("kivtest_option", "invisible"), 0);
}

// ---- The application's table --------------------------------------------------------------

TEST_F(Preferences, AccessorsTieEachPreferenceToItsOwner)
{
    tree.make("folder.d");
    std::string folder = tree.make("logs");
    std::string file = tree.write("notes.txt", "x");
    // Each row sets a value as text and reads it back as text. Intervals below the minimum are
    // raised (0 and -5 give 1), and a full path to an editor is cut to its name, while "emacs.app"
    // without a folder stays whole. A file is refused as a log folder and leaves it empty. The
    // rows run in order, so the last one for a name decides the checks below.
    const struct {
        const char *name;
        std::string value;
        std::string expected;
    } cases[] = {
        {"seteventinterval", "0", "1"},
        {"seteventinterval", "-5", "1"},
        {"seteventinterval", "4", "4"},
        {"setinterval", "0.25", "1."},
        {"setpollthrottle", "-1", "40"},
        {"setpollthrottle", "0", "40"},
        {"setslop", "-1", "25."},
        {"setmixerlatency", "12.5", "12.5"},
        {"setscrollbarmode", "1", "1"},
        {"externaleditor", "/Applications/TextEdit.app", "TextEdit"},
        {"externaleditor", "emacs.app", "emacs.app"},
        {"externaleditor", "/usr/local.d/bin/emacs", "emacs"},
        {"crashrecovery", "Never", "Never"},
        {"n4k_debug_log_folder", file, ""},
        {"n4k_debug_log_folder", folder, folder},
        {"default_template", "mine", "mine"},
        {"default_template", "\"<none>\"", ""},
        {"refreshrate", "50", "50."},
        {"defaultcachesize", "2.5", "2.5"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(object_attr_setparse(app, gensym(c.name), c.value.c_str()), 0) << c.name;
        long size = 0;
        char *text = nullptr;
        object_attr_gettext(app, gensym(c.name), &size, &text);
        EXPECT_EQ(std::string(text ? text : ""), c.expected) << c.name << " " << c.value;
        // The text is allocated by the call and belongs to the caller; with size 0 there is
        // nothing to free.
        if (size)
            sysmem_freeptr(text);
    }
    double queue = 0, redraw = 0;
    // Asks the main loop itself, to show that the values arrived there: the last event interval
    // set was 4, and a refresh rate of 50 per second gives 1000 / 50 = 20 ms between redraws.
    kivtest::mainloop_intervals(&queue, &redraw, nullptr);
    EXPECT_EQ(queue, 4.0);
    EXPECT_EQ(redraw, 20.0);
    EXPECT_EQ(object_attr_getlong(app, gensym("scrollbarmode")), 1);
    EXPECT_EQ(object_attr_getfloat(app, gensym("mixerlatency")), 12.5);
    EXPECT_EQ(g_kivapp_disablecrashrecovery, 1);
    // These settings live outside the fixture and would carry over into later tests. Each line is
    // split at its first blank, so "seteventinterval 2" gives the name and the value 2.
    for (const char *restore : {"seteventinterval 2", "refreshrate 30", "setscrollbarmode 2", "setmixerlatency 30",
                                "crashrecovery Ask", "setinterval 1"}) {
        std::string line = restore;
        size_t blank = line.find(' ');
        object_attr_setparse(app, gensym(line.substr(0, blank).c_str()), line.substr(blank + 1).c_str());
    }
    EXPECT_EQ(g_kivapp_disablecrashrecovery, 0);
}

// The patcher layer reads preferences by name through what the start-up
// installs (the undo log's switch "crashrecovery" among them).
TEST_F(Preferences, ThePatcherLayerReadsThemByName)
{
    EXPECT_EQ(patcher_preference_sym("crashrecovery"), gensym("Ask"));
    object_attr_setparse(app, gensym("crashrecovery"), "Never");
    EXPECT_EQ(patcher_preference_sym("crashrecovery"), gensym("Never"));
    object_attr_setparse(app, gensym("crashrecovery"), "Ask");
    preferences_setlong("loadbangonpaste", 1);
    EXPECT_EQ(patcher_preference_long("loadbangonpaste"), 1);
    preferences_setlong("loadbangonpaste", 0);
    EXPECT_EQ(patcher_preference_long("loadbangonpaste"), 0);
    // A name nobody defined reads as 0, so callers cannot tell it from a preference that is off.
    EXPECT_EQ(patcher_preference_long("nosuchpreference"), 0);
}

TEST_F(Preferences, OverdriveProxyAndDebuggingPortReachTheirOwners)
{
    preferences_setlong("overdrive", 1);
    EXPECT_EQ(g_kiv_preempt, 1);
    preferences_setlong("overdrive", 0);
    EXPECT_EQ(g_kiv_preempt, 0);
    object_attr_setparse(app, gensym("kivurlproxyname"), "proxy.example:8080");
    // Set under one name and read under another: "kivurlproxyname" is the preference,
    // "kivurlproxy" the attribute that receives it.
    EXPECT_EQ(object_attr_getsym(app, gensym("kivurlproxy")), gensym("proxy.example:8080"));
    kivtest::ConsoleSink sink;
    {
        // The port is the user's alone to open: set as the user's edit.
        PreferencesUserEdit user;
        // Two identical settings, one message: the second changes nothing, so the restart notice
        // must not be repeated.
        preferences_setlong("jwebremotedebuggingport", 9222);
        preferences_setlong("jwebremotedebuggingport", 9222);
    }
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"jweb: Remote Debugging Port will update on Kiv restart"});
    EXPECT_EQ(preferences_getlong("jwebremotedebuggingport"), 9222);
}

// The preferences that widen what a peer on the network can reach change
// only as the user's edits (the file, the preferences window): set by
// anyone else they are refused by name and keep their value.
TEST_F(Preferences, WhatWidensANetworkPeersReachIsTheUsersAlone)
{
    const struct {
        const char *name;
        long value;
    } cases[] = {{"remoteserverallinterfaces", 1}, {"jwebremotedebuggingport", 9333}};
    for (const auto &c : cases) {
        const t_atom_long before = preferences_getlong(c.name);
        kivtest::ConsoleSink sink;
        t_atom a;
        atom_setlong(&a, c.value);
        // Two ways in, a message to the application object and the call by name. Both must be
        // refused, which is why the console is expected to hold the same line twice.
        typedmess(app, gensym(c.name), 1, &a);
        preferences_setlong(c.name, c.value);
        EXPECT_EQ(preferences_getlong(c.name), before) << c.name;
        const std::string refused =
            std::string(c.name) + ": only the user may change this preference, in the Preferences window";
        EXPECT_EQ(sink.texts(1), (std::vector<std::string>{refused, refused})) << c.name;
        {
            PreferencesUserEdit user;
            preferences_setlong(c.name, c.value);
        }
        EXPECT_EQ(preferences_getlong(c.name), c.value) << c.name;
        // The previous block's permission ended with its scope, so putting the old value back
        // needs one of its own.
        PreferencesUserEdit user;
        preferences_setlong(c.name, before);
    }
}

TEST_F(Preferences, PresentationOfTheTable)
{
    auto sym = [this](const char *name, const char *which) {
        return object_attr_attr_getsym(app, gensym(name), gensym(which));
    };
    EXPECT_EQ(sym("imprint_setdefaults", "category"), gensym("Files and Folders"));
    EXPECT_EQ(sym("n4k_debug_log_enabled", "category"), gensym("Node for Kiv"));
    EXPECT_EQ(sym("autoconnectusesmouseposition", "label"),
              gensym("Mouse position determines inlet/outlet autoconnection"));
    EXPECT_EQ(sym("export_dpi", "style"), gensym("enum"));
    EXPECT_EQ(attrattr("imprint_setdefaults", "invisible"), 1);
    EXPECT_EQ(attrattr("overdrive", "save"), 1);
    EXPECT_EQ(attrattr("vstscan", "save"), 0);
    EXPECT_EQ(attrattr("n4k_debug_log_folder", "order"), 3);
    EXPECT_EQ(attrattr("setmixergbitmode", "basic"), 1);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_attr_getvalueof(app, gensym("setscrollbarmode"), gensym("enumvals"), &ac, &av), 0);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(atom_getsym(av + 2), gensym("System Default"));
    sysmem_freeptr(av);
    ac = 0;
    av = nullptr;
    ASSERT_EQ(object_attr_attr_getvalueof(app, gensym("videoengine"), gensym("enumvals"), &ac, &av), 0);
    EXPECT_EQ(ac, 3);
    sysmem_freeptr(av);
    t_rect r{};
    object_method(app, gensym("inspector_rect"), &r);
    EXPECT_EQ(r.width, 640.0);
    EXPECT_EQ(r.height, 360.0);
    EXPECT_EQ(static_cast<t_symbol *>(object_method(app, gensym("inspector_clueclass"))), gensym("kiv"));
    // The method's result travels as a pointer, so the yes or no is read through an integer of
    // pointer size.
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(app, gensym("command_enable"), gensym("showprefsfolder"))), 1);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(app, gensym("command_enable"), gensym("other"))), 0);
}

TEST(PreferenceFonts, NamesServedToTheKernel)
{
    EXPECT_EQ(interface_preferences_getdefaultfontname(), gensym("Arial"));
    EXPECT_EQ(interface_preferences_getdefaultfontsize(), 12.0);
    EXPECT_EQ(interface_preferences_getsystemfontname(), gensym("Lato Regular"));
    // Weight and slant are independent switches, and the four rows cover every combination; both
    // together give the heavy italic.
    const struct {
        long weight, slant;
        const char *name;
    } styles[] = {{0, 0, "Lato Regular"}, {1, 0, "Lato Heavy"}, {0, 1, "Lato Italic"}, {1, 1, "Lato Heavy Italic"}};
    for (const auto &s : styles)
        EXPECT_EQ(preferences_getsystemfontname_style(s.weight, s.slant), gensym(s.name));
}

// ---- Simple preferences and small services ------------------------------------------------

class SimplePreferences : public Preferences {
protected:
    // The base comes first, since the simple preferences' file is looked for in the same isolated
    // settings folder. TearDown goes the other way round and finishes with the base.
    void SetUp() override
    {
        Preferences::SetUp();
        simpleprefs_test_reset();
    }
    void TearDown() override
    {
        simpleprefs_test_reset();
        simpleprefs_init(false);
        Preferences::TearDown();
    }
};

TEST_F(SimplePreferences, StoresAreWrittenOncePerBurstOnTheMainThread)
{
    tree.make(kSettings);
    tree.write(std::string(kSettings) + "/kivsimplepreferences.json", "{ \"kept\" : 1 }");
    simpleprefs_init(true);
    t_dictionary *d = simpleprefs_dictionary();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(dictionary_hasentry(d, gensym("kept")));
    std::string file = tree.path(std::string(kSettings) + "/kivsimplepreferences.json");
    // There is no call to save: appending to this dictionary is itself what queues the write, and
    // the two entries share it.
    dictionary_appendlong(d, gensym("first"), 1);
    dictionary_appendsym(d, gensym("second"), gensym("two"));
    EXPECT_EQ(file_text(file), "{ \"kept\" : 1 }") << "not written at once";
    kiv_host_serve(-1);
    t_dictionary *read = nullptr;
    short path = 0;
    ASSERT_EQ(preferences_path("", 0, &path), 0);
    ASSERT_EQ(dictionary_read("kivsimplepreferences.json", path, &read), 0);
    for (const char *key : {"kept", "first", "second"})
        EXPECT_TRUE(dictionary_hasentry(read, gensym(key))) << key;
    object_free(read);
}

TEST_F(SimplePreferences, AnUnreadableFileStartsEmpty)
{
    tree.make(kSettings);
    tree.write(std::string(kSettings) + "/kivsimplepreferences.json", "{ broken");
    kivtest::SyslogCapture log;
    simpleprefs_init(true);
    ASSERT_NE(simpleprefs_dictionary(), nullptr);
    EXPECT_EQ(dictionary_getentrycount(simpleprefs_dictionary()), 0);
}

TEST_F(SimplePreferences, TemplateNamesAreSortedAfterNone)
{
    std::string first = tree.make("templates1");
    std::string second = tree.make("templates2");
    tree.write("templates1/b.kivpat", "{}");
    tree.write("templates1/skipped.png", "x");
    tree.write("templates2/a.kivpat", "{}");
    short folders[2];
    char name[KIV_PATH_CHARS];
    ASSERT_EQ(path_frompathname(first.c_str(), folders, name), 0);
    ASSERT_EQ(path_frompathname(second.c_str(), folders + 1, name), 0);
    kivtest::SyslogCapture log;
    long count = 0;
    t_symbol **names = nullptr;
    templates_listnames(folders, 2, &count, &names);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(names[0], gensym("<none>"));
    EXPECT_EQ(names[1], gensym("a"));
    EXPECT_EQ(names[2], gensym("b"));
    sysmem_freeptr(names);
    // The path name: the volume, then the folder's own pathname.
    std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("appending file ", 0), 0u);
    EXPECT_NE(lines[0].find(first + "/b.kivpat\n"), std::string::npos);
    // The log numbers the names as they were found, folder by folder, so b stands before a here
    // although the result is sorted.
    EXPECT_TRUE(log.contains("name 0 is b\n"));
    EXPECT_TRUE(log.contains("name 1 is a\n"));
    templates_listnames(folders, 0, &count, &names);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(names, nullptr);
}

TEST(PreferenceServices, AlertFilterAndWindowFolder)
{
    EXPECT_EQ(advise_explain(nullptr, "explained", "OK", nullptr, nullptr), 0);
    EXPECT_EQ(prefeditors_filter(0, "Audio Status.kivpat"), -1);
    // The words are matched anywhere in the name, not just at its start; "Audio Settings" lacks
    // them and passes with 0.
    EXPECT_EQ(prefeditors_filter(0, "My Audio Status Window.kivpat"), -1);
    EXPECT_EQ(prefeditors_filter(0, "Audio Settings.kivpat"), 0);
}

}  // namespace

// The recent objects of the object box's collection come back after a
// restart, from the simple preferences' file.
TEST_F(SimplePreferences, RecentObjectsSurviveARestart)
{
    const patcher_editing_hooks saved = patcher_editing();
    static const patcher_editing_hooks hooks = {simpleprefs_dictionary, nullptr, nullptr, nullptr, nullptr, nullptr};
    patcher_set_editing_hooks(&hooks);
    tree.make(kSettings);
    simpleprefs_init(true);
    objectcollection_test_reset();
    // "metro 100" is added twice but must be listed once, moved to the front by its second use:
    // the list reads "metro 100", "toggle".
    for (const char *text : {"metro 100", "toggle", "metro 100"})
        objectcollection_addtext(gensym("box"), gensym("newobj"), gensym("recent"), gensym(text));
    // The collections' save, then the simple preferences' write, which
    // reaches the disk on the file writer's thread.
    kiv_host_serve(-1);
    kiv_host_serve(-1);
    kivtest::files_flushed();

    // Both the dictionary and the collections are dropped from memory, so the list read below can
    // only have come from the file.
    simpleprefs_test_reset();
    objectcollection_test_reset();
    simpleprefs_init(true);
    long n = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(objectcollection_getlist(objectcollection_lookup(gensym("box"), gensym("newobj")), gensym("recent"), &n,
                                       &av),
              0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(atom_getsym(av), gensym("metro 100"));
    EXPECT_EQ(atom_getsym(av + 1), gensym("toggle"));
    sysmem_freeptr(av);
    objectcollection_test_reset();
    patcher_set_editing_hooks(&saved);
}
