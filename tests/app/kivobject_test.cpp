// The application object bound to "kiv": messages read from a text file
// fill the class-name table, the help categories and the class finder; the
// property and finder reports; the count of frees in progress; bad
// arguments. And the kiv program itself, which registers the application's
// services before its first post.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "kiv/atomarray.h"
#include "kiv/binbuf.h"
#include "kiv/bytestream.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysmidi.h"
#include "objects/midi/sysmidi.h"
#include "patcher/objdata.h"
#include "plugins/classfinder.h"
#include "plugins/helpcategory.h"
#include "plugins/nametab.h"
#include "plugins/plugins.h"
#include "tests/support/console_sink.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/objects.h"
#include "tests/support/temp_tree.h"
#include "tests/support/text_eval.h"

// The virtual driver's class set-up (its sources are linked into the test).
extern "C" void virtualmidi_classinit(void);

namespace {

// Fixture for the tests that talk to the object bound to "kiv". A test hands message text to
// evaluate_file, then checks the tables through their own getters, or checks what was posted
// through a ConsoleSink.
class KivObject : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // folder.
        ASSERT_TRUE(tree.ok());
        kiv_plugins_init();
        kiv_app_object_init();
    }

    // Reads the messages from a text file and sends them, as start-up files
    // are read.
    void evaluate_file(const std::string &text)
    {
        // Each call rewrites the same messages.txt, so a test can call this several times and each
        // call evaluates just its own text.
        tree.write("messages.txt", text);
        short path = 0;
        char name[KIV_PATH_CHARS];
        // ASSERT_EQ returns from the enclosing function, which is why this helper must return
        // void. It ends the helper and not the calling test, whose own checks still run.
        ASSERT_EQ(path_frompathname(tree.path("messages.txt").c_str(), &path, name), 0);
        void *b = binbuf_new();
        ASSERT_EQ(binbuf_read(b, name, path, 0), 0);
        binbuf_eval(b, 0, nullptr, nullptr);
        freeobject(static_cast<t_object *>(b));
    }

    // Members are destroyed in reverse order of declaration, so this one must stay above tree to
    // run after the folder is removed.
    kivtest::PathRestart path_restart;  // runs once the tree is gone
    kivtest::TempTree tree{"kivobject"};
};

TEST_F(KivObject, ObjectfileMessagesFromATextFileFillTheClassNameTable)
{
    // The first two messages name an object and its file. The third adds a help name and a tab, so
    // the checks below cover both the short and the long form.
    evaluate_file("kiv objectfile foo bar;\nkiv objectfile qux bar;\nkiv objectfile helped doc helpdoc tab1;\n");
    t_symbol *objname = nullptr;
    // Both foo and qux are in bar, and the lookup by file answers foo, the one sent first.
    EXPECT_EQ(nametab_objectname("bar.kvo", &objname), 1);
    EXPECT_EQ(objname, gensym("foo"));
    EXPECT_EQ(nametab_objectcount("bar.kvo"), 3);
    char help[256];
    // No help name was given for qux, so its file name "bar" is the answer; "helped" answers its
    // own "helpdoc" instead of its file "doc".
    EXPECT_EQ(nametab_helpname(help, gensym("qux")), 1);
    EXPECT_STREQ(help, "bar");
    EXPECT_EQ(nametab_helpname(help, gensym("helped")), 1);
    EXPECT_STREQ(help, "helpdoc");
    EXPECT_EQ(nametab_helptab(gensym("helped")), gensym("tab1"));
    EXPECT_EQ(nametab_helptab(gensym("foo")), nullptr);
}

TEST_F(KivObject, HelpCategoryAndFinderMessages)
{
    // "metro" goes to two tables with different categories, which would show up a message that
    // fills the wrong table. The quotes keep "Timing objects" together as one symbol.
    evaluate_file("kiv classnamehelpcategory metro Timing;\n"
                  "kiv texthelpcategory metro Words;\n"
                  "kiv taghelpcategory rhythm Tags;\n"
                  "kiv generalhelpcategory gen General;\n"
                  "kiv categoryhelp Timing timing.help \"Timing objects\";\n"
                  "kiv oblist Math expr ignored;\n"
                  "kiv oblist Math Abs;\n");
    const struct {
        helpcategory_table table;
        const char *key;
        const char *category;
    } cases[] = {{HELPCATEGORY_CLASSNAME, "metro", "Timing"},
                 {HELPCATEGORY_TEXT, "metro", "Words"},
                 {HELPCATEGORY_TAG, "rhythm", "Tags"},
                 {HELPCATEGORY_GENERAL, "gen", "General"}};
    for (const auto &c : cases) {
        t_atomarray *categories = helpcategory_get(c.table, gensym(c.key));
        ASSERT_NE(categories, nullptr) << c.key;
        t_atom a;
        ASSERT_EQ(atomarray_getindex(categories, 0, &a), 0);
        EXPECT_EQ(atom_getsym(&a), gensym(c.category));
        // A size of 1 shows that the tables stay apart: "metro" has Timing by class name and Words
        // by text, and neither list holds both.
        EXPECT_EQ(atomarray_getsize(categories), 1);
    }
    t_atomarray *files = nullptr;
    t_atomarray *items = nullptr;
    // The two arrays run in parallel: index 0 of files and index 0 of items come from the same
    // categoryhelp message.
    helpcategory_gethelp(gensym("Timing"), &files, &items);
    t_atom a;
    ASSERT_EQ(atomarray_getindex(files, 0, &a), 0);
    EXPECT_EQ(atom_getsym(&a), gensym("timing.help"));
    ASSERT_EQ(atomarray_getindex(items, 0, &a), 0);
    EXPECT_EQ(atom_getsym(&a), gensym("Timing objects"));

    kivtest::ConsoleSink sink;
    evaluate_file("kiv findertest;\n");
    // expr was sent before Abs but is listed after it, so the report does not follow message
    // order. The extra word "ignored" leaves no entry.
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"cat: Math", " Abs", " expr"}));
}

// The object list answers what the application's messages changed; the
// shipped list is read back after.
TEST_F(KivObject, CategoryMessagesChangeTheObjectList)
{
    ASSERT_EQ(objdata_init_from(dictionary_fromjson(
                  R"({"zap": {"category": ["Tools"], "digest": "z"}, "zip": {"category": ["Other"], "digest": "z"}})")),
              0);
    // These two checks fix the starting state, so the membership and the badge found later must
    // come from the messages.
    EXPECT_EQ(objdata_ismemberofcategory(gensym("zap"), gensym("Other")), 0);
    EXPECT_EQ(objdata_getcategorybadge(gensym("Other")), nullptr);
    evaluate_file("kiv addobjecttocategory zap Other;\nkiv setbadgeforcategory Other new;\n");
    EXPECT_EQ(objdata_ismemberofcategory(gensym("zap"), gensym("Other")), 1);
    EXPECT_EQ(objdata_getcategorybadge(gensym("Other")), gensym("new"));
    // The checks above are EXPECTs, so a failed one still reaches this line and later tests do not
    // see the two-object list.
    objdata_init();
}

TEST_F(KivObject, PropertyReportsAndFreesInProgress)
{
    // The message below asks for "propertyshown" in lower case, while the report prints the name
    // as spelled here.
    t_kivclass *c = class_new("PropertyShown", nullptr, nullptr, sizeof(t_object), nullptr, 0);
    ASSERT_EQ(class_register(gensym("box"), c), 0);
    kivtest::ConsoleSink sink;
    evaluate_file("kiv printproperty propertyshown vtlfactoryexternal;\n");
    // Nothing set this property on the class, so the text ends after "is " with its trailing
    // space.
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"property vtlfactoryexternal of PropertyShown is "});
    t_object *app = gensym("kiv")->s_thing;
    ASSERT_NE(app, nullptr);
    // object_method returns a pointer-sized value, and the cast reads it as the count. It is 0
    // because no free is running at this point.
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(app, gensym("within_freeobject"))), 0);
}

TEST_F(KivObject, MessagesWithoutTheirArgumentsAreRefused)
{
    kivtest::ConsoleSink sink;
    // The first message lacks the help file after the category; the second has a number where the
    // key symbol belongs.
    evaluate_file("kiv categoryhelp Lonely;\nkiv classnamehelpcategory 5 Timing;\n");
    EXPECT_EQ(sink.texts(1), (std::vector<std::string>{"bad arguments for message \"categoryhelp\"",
                                                       "bad arguments for message \"classnamehelpcategory\""}));
    t_atomarray *files = nullptr;
    helpcategory_gethelp(gensym("Lonely"), &files, nullptr);
    // files started out null and stays so: the refused message left no partial entry for "Lonely".
    EXPECT_EQ(files, nullptr);
}

// Runs the kiv program with a home folder of the tree's own; its output.
std::string run_program(kivtest::TempTree &tree)
{
    tree.isolate();
    // The redirection joins the error stream to the output, so the returned text holds both.
    std::FILE *out = ::popen((std::string(KIV_PROGRAM) + " 2>&1").c_str(), "r");
    if (!out)
        return "";
    std::string text;
    char buffer[512];
    // fread does not end the buffer with a null, so the append passes n. Reading to the end before
    // pclose lets the program write everything before it is waited for.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        text.append(buffer, n);
    // pclose gives the program's wait status; 0 means it ended normally with exit code 0.
    EXPECT_EQ(::pclose(out), 0);
    return text;
}

TEST(KivProgram, StartsPostsThroughTheApplicationsConsoleAndQuits)
{
    kivtest::TempTree tree{"kivprogram"};
    std::string text = run_program(tree);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("Kiv is starting: ", 0), 0u) << text;
    EXPECT_NE(text.find("Kiv is quitting\n"), std::string::npos) << text;
}

// The program reads the user's preferences at start and writes them back
// when it quits, values and keys of other versions alike.
TEST(KivProgram, PreferencesSurviveARun)
{
    kivtest::TempTree tree{"kivprogram"};
    const std::string settings = "home/.local/share/Vantrel/Kiv 8/Settings/kivpreferences.kivpref";
    tree.make("home/.local/share/Vantrel/Kiv 8/Settings");
    // Three cases in one file: a changed value, a key the program does not know, and a key
    // expected to be gone after the run.
    tree.write(settings, "{ \"preferences\" : { \"wiggletime\" : 480, \"kivtest_future\" : \"kept\", "
                         "\"politeautocompletion\" : 1 } }");
    run_program(tree);
    // The string returned by the lambda is a temporary that lives until the whole expression ends,
    // so its c_str() stays valid during the parse.
    t_dictionary *file = dictionary_fromjson([&] {
        std::FILE *in = std::fopen(tree.path(settings).c_str(), "r");
        std::string text;
        char buffer[512];
        for (size_t n; in && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            text.append(buffer, n);
        if (in)
            std::fclose(in);
        return text;
    }().c_str());
    ASSERT_NE(file, nullptr);
    t_object *values = nullptr;
    ASSERT_EQ(dictionary_getdictionary(file, gensym("preferences"), &values), 0);
    auto *d = reinterpret_cast<t_dictionary *>(values);
    t_atom_long wiggle = 0;
    EXPECT_EQ(dictionary_getlong(d, gensym("wiggletime"), &wiggle), 0);
    EXPECT_EQ(wiggle, 480);
    t_symbol *future = nullptr;
    EXPECT_EQ(dictionary_getsym(d, gensym("kivtest_future"), &future), 0);
    EXPECT_EQ(future, gensym("kept"));
    EXPECT_FALSE(dictionary_hasentry(d, gensym("politeautocompletion")));
    // export_dpi was not in the file written above, so finding it proves the program rewrote the
    // file, and that 480 was carried through a real save.
    EXPECT_TRUE(dictionary_hasentry(d, gensym("export_dpi")));
    object_free(file);
}

// The virtual driver with two pairs, added as the start-up adds a driver:
// "kiv midilist" lists two inputs and two outputs. (A patch sending it
// waits for documents; here the message is sent to "kiv" directly.)
TEST_F(KivObject, MidilistWithTwoVirtualPairs)
{
    tree.isolate();
    // The number of pairs must be in the environment before the driver is set up and asked for its
    // ports.
    tree.setenv("KIV_MIDI_VIRTUAL", "2");
    kivtest::path_reset();
    kivtest::ConsoleSink sink;
    virtualmidi_classinit();
    auto *driver = static_cast<t_object *>(object_new(gensym("box"), gensym("virtual")));
    ASSERT_NE(driver, nullptr);
    object_method(driver, gensym("mididriverinfo"));
    ASSERT_NE(reinterpret_cast<t_sysmididriver *>(driver)->available, 0);
    object_method(sysmidi_getinstance(), gensym("adddriver"), gensym("virtual"), driver);
    // Drops whatever was posted while the driver was added, so the comparison sees the midilist
    // report alone.
    sink.clear();
    kivtest::eval_text("kiv midilist;\n");
    // The number before the final 0 is the port's id. Ids run across both directions, input then
    // output for each pair: inputs get 1 and 3, outputs 2 and 4.
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"input ports", " 1 -- Virtual In 1 (virtual) - 1 1 0",
                                                      " 2 -- Virtual In 2 (virtual) - 2 3 0", "output ports",
                                                      " 1 -- Virtual Out 1 (virtual) - 1 2 0",
                                                      " 2 -- Virtual Out 2 (virtual) - 2 4 0"}));
    // Replaces the MIDI object that now knows the virtual driver, so that the next test finds a
    // fresh one.
    sysmidi_test_reset();
    sysmidi_createinstance();
    kivtest::path_reset();
}

// The MIDI layer's messages: "midi" passes the rest on to "#SM", "midilist"
// posts the port tables, "purgemididevices" forgets the waiting records.
// The start-up made the MIDI object (a unit-test run loads no driver).
TEST_F(KivObject, MidiMessagesReachTheMidiLayer)
{
    kivtest::ConsoleSink sink;
    t_object *sm = sysmidi_getinstance();
    ASSERT_NE(sm, nullptr);
    ASSERT_EQ(gensym("#SM")->s_thing, sm);
    auto *driver = static_cast<t_sysmididriver *>(
        object_alloc(kivtest::nobox_class("kiv_mididriver", sizeof(t_sysmididriver))));
    ASSERT_NE(driver, nullptr);
    driver->name = gensym("test");
    t_midiportinfo *in =
        sysmidi_createport(sysmidi_uniqueid(), 4, gensym("Keys"), &driver->ob, 1, SYSMIDI_PORT_ENABLED);
    ASSERT_NE(in, nullptr);
    // autosetup gives the port abbreviation 1, which the list shows as "a". The last two messages
    // carry no message name to pass on and must leave the port as it is.
    kivtest::eval_text("kiv midi autosetup;\nkiv midilist;\nkiv midi;\nkiv midi 5;\n");
    EXPECT_EQ(in->abbrev, 1);
    std::vector<std::string> texts;
    // Keeps the headings and port rows, so other posts caused by these messages do not affect the
    // comparison.
    for (const std::string &t : sink.texts())
        if (t.find("ports") != std::string::npos || t.find(" -- ") != std::string::npos)
            texts.push_back(t);
    EXPECT_EQ(texts, (std::vector<std::string>{"input ports", " 1 -- Keys (test) a 4 " + std::to_string(in->id) + " 0",
                                               "output ports"}));
    gensym("#MD")->s_thing = &driver->ob;
    // No port is called "Absent", yet with a driver bound to "#MD" the lookup answers a waiting
    // record, which takes the next id.
    EXPECT_NE(sysmidi_nametoport(gensym("Absent"), 0), nullptr);
    gensym("#MD")->s_thing = nullptr;
    kivtest::eval_text("kiv purgemididevices;\n");
    gensym("#MD")->s_thing = &driver->ob;
    t_midiportinfo *again = sysmidi_nametoport(gensym("Absent"), 0);
    gensym("#MD")->s_thing = nullptr;
    ASSERT_NE(again, nullptr);
    // If the port's id is 5, the first lookup made record 6. After the purge the second makes 7; a
    // record that had survived would still answer 6.
    EXPECT_EQ(again->id, in->id + 2) << "the waiting record was made anew";
    // The port was created with a pointer to this driver, so the MIDI layer is reset before the
    // driver is freed.
    sysmidi_test_reset();
    sysmidi_createinstance();
    object_free(driver);
}

}  // namespace
