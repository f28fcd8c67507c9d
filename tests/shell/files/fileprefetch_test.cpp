// Settings files read beside the start-up: what the helper thread reads is
// the file as the direct read gives it, taken once; everything it cannot
// stand for (a file that does not parse, a file changed, replaced or gone
// since, another file, a read not begun) is left to the direct read, and the
// helper posts nothing. Each file has its own read.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "shell/files/fileprefetch.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/temp_tree.h"

namespace {

constexpr char kName[] = "kivinterface.json";

// A byte-order mark and carriage returns, which the direct read takes out.
const std::string kFile =
    "\xEF\xBB\xBF{\r\n\"interface\": {\"commands\": [{\"message\": \"new\", \"label\": \"New\"}],\r\n"
    "\"menubar\": {\"count\": 3}}}\r\n";

class FilePrefetch : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        file_prefetch_reset();
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree.make("interfaces").c_str(), &path, name), 0);
    }
    void TearDown() override { file_prefetch_reset(); }

    std::string file() const { return tree.path(std::string("interfaces/") + kName); }

    static void run_beside()
    {
        std::thread helper(file_prefetch_run, PREFETCH_INTERFACE);
        helper.join();
    }

    kivtest::TempTree tree{"ifprefetch"};
    short path = 0;
};

std::string read_text(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The commands' first label and the menu bar's count, as a reader of the
// interface definitions sees them.
void expect_contents(t_dictionary *file)
{
    ASSERT_NE(file, nullptr);
    t_object *interface = nullptr;
    ASSERT_EQ(dictionary_getdictionary(file, gensym("interface"), &interface), 0);
    auto *d = reinterpret_cast<t_dictionary *>(interface);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, gensym("commands"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    ASSERT_TRUE(atomisdictionary(av));
    t_symbol *label = nullptr;
    EXPECT_EQ(dictionary_getsym(reinterpret_cast<t_dictionary *>(atom_getobj(av)), gensym("label"), &label), 0);
    EXPECT_EQ(label, gensym("New"));
    t_object *bar = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("menubar"), &bar), 0);
    t_atom_long count = 0;
    EXPECT_EQ(dictionary_getlong(reinterpret_cast<t_dictionary *>(bar), gensym("count"), &count), 0);
    EXPECT_EQ(count, 3);
}

TEST_F(FilePrefetch, TheFileReadBesideIsTheFileAsReadDirectlyAndIsTakenOnce)
{
    tree.write(std::string("interfaces/") + kName, kFile);
    t_dictionary *direct = nullptr;
    ASSERT_EQ(dictionary_read(kName, path, &direct), 0);
    expect_contents(direct);
    ASSERT_EQ(dictionary_write(direct, "direct.json", path), 0);
    object_free(direct);

    kivtest::SyslogCapture log;
    ASSERT_EQ(file_prefetch_prepare(PREFETCH_INTERFACE, kName, path), 0);
    EXPECT_EQ(file_prefetch_prepare(PREFETCH_INTERFACE, kName, path), -1);  // one file, once
    run_beside();
    t_dictionary *beside = file_prefetch_take(PREFETCH_INTERFACE, kName, path);
    expect_contents(beside);
    // Written back, the two are the same text.
    if (beside) {
        EXPECT_EQ(dictionary_write(beside, "beside.json", path), 0);
    }
    EXPECT_EQ(read_text(tree.path("interfaces/beside.json")), read_text(tree.path("interfaces/direct.json")));
    if (beside)
        object_free(beside);
    EXPECT_EQ(file_prefetch_take(PREFETCH_INTERFACE, kName, path), nullptr);
    run_beside();  // over: nothing more is read
    EXPECT_EQ(file_prefetch_take(PREFETCH_INTERFACE, kName, path), nullptr);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(FilePrefetch, WhatTheHelperCannotStandForIsLeftToTheDirectRead)
{
    struct Case {
        const char *what;
        std::string text;
        void (*after)(const std::string &file);  // between the read and the take
        const char *asked;                       // the name taken
        bool run;
    };
    auto nothing = [](const std::string &) {};
    const Case cases[] = {
        {"does not parse", "{\"interface\": [1, ", nothing, kName, true},
        {"parses to no dictionary", "[1, 2]", nothing, kName, true},
        {"changed since",
         kFile,
         [](const std::string &f) {
             FILE *out = std::fopen(f.c_str(), "ab");
             ASSERT_NE(out, nullptr);
             std::fputs("\n", out);
             std::fclose(out);
         },
         kName, true},
        {"replaced since",
         kFile,
         [](const std::string &f) {
             std::string other = f + ".new";
             FILE *out = std::fopen(other.c_str(), "wb");
             ASSERT_NE(out, nullptr);
             std::fputs(kFile.c_str(), out);
             std::fclose(out);
             ASSERT_EQ(std::rename(other.c_str(), f.c_str()), 0);
         },
         kName, true},
        {"gone since", kFile, [](const std::string &f) { std::remove(f.c_str()); }, kName, true},
        {"another file asked", kFile, nothing, "other.json", true},
        {"not read yet", kFile, nothing, kName, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        file_prefetch_reset();
        tree.write(std::string("interfaces/") + kName, c.text);
        kivtest::SyslogCapture log;
        ASSERT_EQ(file_prefetch_prepare(PREFETCH_INTERFACE, kName, path), 0);
        if (c.run)
            run_beside();
        c.after(file());
        EXPECT_EQ(file_prefetch_take(PREFETCH_INTERFACE, c.asked, path), nullptr);
        run_beside();  // a read not begun was given up
        EXPECT_EQ(file_prefetch_take(PREFETCH_INTERFACE, kName, path), nullptr);
        EXPECT_TRUE(log.lines().empty());
    }
}

// What the reader's maker makes of the parsed file beside the read: made on
// the reading thread from the file read, handed with the file to a taker
// that asks for it, and otherwise released (a taker that does not ask, a
// file changed since, a file never taken), each exactly once.
struct Made {
    t_dictionary *from;
    std::thread::id on;
};
int s_made = 0;
int s_released = 0;

void *make_note(t_dictionary *file)
{
    ++s_made;
    return new Made{file, std::this_thread::get_id()};
}

void release_note(void *made)
{
    ++s_released;
    delete static_cast<Made *>(made);
}

TEST_F(FilePrefetch, WhatTheMakerMadeGoesWithTheFileOrIsReleased)
{
    enum Ending { takenasking, takennotasking, changed, nevertaken };
    for (Ending ending : {takenasking, takennotasking, changed, nevertaken}) {
        SCOPED_TRACE(ending);
        file_prefetch_reset();
        s_made = s_released = 0;
        tree.write(std::string("interfaces/") + kName, kFile);
        file_prefetch_setmaker(PREFETCH_INTERFACE, make_note, release_note);
        ASSERT_EQ(file_prefetch_prepare(PREFETCH_INTERFACE, kName, path), 0);
        std::thread::id helper;
        std::thread reader([&helper] {
            helper = std::this_thread::get_id();
            file_prefetch_run(PREFETCH_INTERFACE);
        });
        reader.join();
        EXPECT_EQ(s_made, 1);
        if (ending == changed) {
            FILE *out = std::fopen(file().c_str(), "ab");
            ASSERT_NE(out, nullptr);
            std::fputs("\n", out);
            std::fclose(out);
        }
        void *made = reinterpret_cast<void *>(1);
        t_dictionary *taken = nullptr;
        if (ending == takenasking || ending == changed)
            taken = file_prefetch_take(PREFETCH_INTERFACE, kName, path, &made);
        else if (ending == takennotasking)
            taken = file_prefetch_take(PREFETCH_INTERFACE, kName, path);
        else
            file_prefetch_reset();
        if (ending == takenasking) {
            ASSERT_NE(taken, nullptr);
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(static_cast<Made *>(made)->from, taken);
            EXPECT_EQ(static_cast<Made *>(made)->on, helper);
            EXPECT_EQ(s_released, 0);
            release_note(made);
        } else if (ending == changed) {
            EXPECT_EQ(taken, nullptr);
            EXPECT_EQ(made, nullptr);
        } else if (ending == takennotasking) {
            EXPECT_NE(taken, nullptr);
        }
        if (taken)
            object_free(taken);
        EXPECT_EQ(s_released, 1);
    }
}

TEST_F(FilePrefetch, EachFileIsReadAndTakenOnItsOwn)
{
    tree.write(std::string("interfaces/") + kName, kFile);
    tree.write("interfaces/prefs.json", "{\"preferences\": {\"port\": 9}}");
    ASSERT_EQ(file_prefetch_prepare(PREFETCH_INTERFACE, kName, path), 0);
    ASSERT_EQ(file_prefetch_prepare(PREFETCH_PREFERENCES, "prefs.json", path), 0);
    std::thread helper([] {
        file_prefetch_run(PREFETCH_PREFERENCES);
        file_prefetch_run(PREFETCH_INTERFACE);
    });
    helper.join();
    // The preferences asked under the interface's name are not the
    // interface file; the interface file is still there to take.
    EXPECT_EQ(file_prefetch_take(PREFETCH_PREFERENCES, kName, path), nullptr);
    t_dictionary *interface = file_prefetch_take(PREFETCH_INTERFACE, kName, path);
    expect_contents(interface);
    if (interface)
        object_free(interface);
    // Read and never taken: the reset frees it.
    ASSERT_EQ(file_prefetch_prepare(PREFETCH_PREFERENCES, "prefs.json", path), -1);
    file_prefetch_reset();
    ASSERT_EQ(file_prefetch_prepare(PREFETCH_PREFERENCES, "prefs.json", path), 0);
    file_prefetch_run(PREFETCH_PREFERENCES);
    file_prefetch_reset();
    EXPECT_EQ(file_prefetch_take(PREFETCH_PREFERENCES, "prefs.json", path), nullptr);
}

TEST_F(FilePrefetch, AFileWithoutAPathnameIsNotNamed)
{
    EXPECT_EQ(file_prefetch_prepare(PREFETCH_INTERFACE, nullptr, path), -1);
    EXPECT_EQ(file_prefetch_prepare(PREFETCH_INTERFACE, kName, 0x7000), -1);
    EXPECT_EQ(file_prefetch_prepare(PREFETCH_FILES, kName, path), -1);
    EXPECT_EQ(file_prefetch_take(PREFETCH_INTERFACE, kName, path), nullptr);
}

}  // namespace
