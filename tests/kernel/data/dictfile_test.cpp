// Dictionary files: JSON files written and read back, the refusals and
// their texts, reading errors with bounded key names, replacing a file
// whole (failures of every allocation leave the earlier document intact,
// a symbolic link survives), and the record of the Examples copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/data/dictfile_internal.h"
#include "kernel/unexported.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/temp_tree.h"

namespace {

using kivtest::ConsoleSink;
using kivtest::SyslogCapture;

// A file that cannot be opened gives an empty string, not an error. Tests that compare the result
// with known non-empty text therefore also notice a missing file.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names in the folder, sorted.
std::vector<std::string> entries_of(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (dirent *e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // The order in which readdir returns names is unspecified, so without the sort the comparisons
    // with literal lists could fail at random. A folder that cannot be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

class DictFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree_.ok());
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree_.root().c_str(), &folder_, name), 0);
        // An empty remaining name shows that the whole path was taken as a folder, so folder_
        // stands for the temporary tree itself and the tests can pass bare file names with it.
        ASSERT_EQ(name[0], 0);
    }
    // Runs even when an ASSERT leaves a test early, so an armed allocation failure cannot carry
    // over into the next test.
    void TearDown() override { sysmem_test_failnth(0); }

    kivtest::TempTree tree_{"kivdictfile"};
    short folder_ = 0;
};

TEST_F(DictFile, AWrittenDictionaryReadsBackReadOnly)
{
    t_dictionary *d = dictionary_fromjson(
        "{ \"name\" : \"patch\", \"n\" : 3, \"f\" : 0.5, \"list\" : [ 1, \"two\" ], \"sub\" : { \"k\" : 1 } }");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(dictionary_write(d, "doc.json", folder_), 0);
    std::string text = slurp(tree_.path("doc.json"));
    EXPECT_EQ(text.find('\r'), std::string::npos) << "line feeds only";
    // With a start position of 0, rfind can match only at the very beginning, so this is a "starts
    // with" test.
    EXPECT_EQ(text.rfind("{\n", 0), 0u);

    t_dictionary *back = reinterpret_cast<t_dictionary *>(&back);
    ASSERT_EQ(dictionary_read("doc.json", folder_, &back), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->d_locking, 0) << "read-only, as read from JSON";
    EXPECT_EQ(dictionary_compare(d, back), 0);
    object_free(back);
    object_free(d);
}

TEST_F(DictFile, ReadingRefusesWhatIsNoDictionary)
{
    // The output starts as a non-null value that is no dictionary. The null checks below then
    // prove that a failing read clears it, for a missing file as well as for JSON whose top level
    // is an array.
    t_dictionary *out = reinterpret_cast<t_dictionary *>(&out);
    EXPECT_EQ(dictionary_read("missing.json", folder_, &out), -1);
    EXPECT_EQ(out, nullptr);

    tree_.write("array.json", "[ 1, 2, 3 ]");
    out = reinterpret_cast<t_dictionary *>(&out);
    EXPECT_EQ(dictionary_read("array.json", folder_, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(dictionary_read("array.json", folder_, nullptr), -1);

    EXPECT_EQ(dictionary_write(nullptr, "x.json", folder_), -1);
}

TEST_F(DictFile, AParseErrorGoesToTheSystemLogWithKeyNamesCut)
{
    // The 2000-character key is far longer than the 256 bytes allowed for the logged line, and
    // closing the array with a brace makes the parse fail after the key was read. The log then
    // holds a heading, the reader's text and a lone line feed.
    std::string key(2000, 'k');
    tree_.write("bad.json", "{ \"" + key + "\" : [ 1, 2 }");
    SyslogCapture log;
    t_dictionary *out = nullptr;
    EXPECT_EQ(dictionary_read("bad.json", folder_, &out), -1);
    EXPECT_EQ(out, nullptr);
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "dictionary_read error in bad.json:\n");
    EXPECT_LT(lines[1].size(), 256u) << "the reader's text fits this caller's buffer";
    EXPECT_FALSE(lines[1].empty());
    EXPECT_EQ(lines[2], "\n");
}

TEST_F(DictFile, AFailedWriteLeavesTheEarlierDocumentWhole)
{
    tree_.write("doc.json", "{\n\t\"old\" : 1\n}\n");
    const std::string old = slurp(tree_.path("doc.json"));
    t_dictionary *d = dictionary_new();
    for (int i = 0; i < 200; ++i)
        dictionary_appendlong(d, gensym(("key" + std::to_string(i)).c_str()), i);
    // Fail each allocation in turn: the file is the old one or the whole
    // new one, never a mixture, and no temporary file is left behind.
    bool written = false;
    // The loop stops at the first write that succeeds with a failure armed at allocation n. The
    // bound of 400 only keeps it finite: if every n below it failed, the check of written after
    // the loop reports that.
    for (int n = 1; n < 400 && !written; ++n) {
        sysmem_test_failnth(n);
        t_kiv_err err = dictionary_write(d, "doc.json", folder_);
        // Disarmed before anything is inspected, so that the read back and the comparison cannot
        // run into the armed failure themselves.
        sysmem_test_failnth(0);
        std::string now = slurp(tree_.path("doc.json"));
        if (err == 0) {
            written = true;
            t_dictionary *back = nullptr;
            ASSERT_EQ(dictionary_read("doc.json", folder_, &back), 0) << n << "\n" << now;
            EXPECT_EQ(dictionary_compare(d, back), 0);
            object_free(back);
        } else {
            EXPECT_EQ(now, old) << "allocation " << n;
        }
        EXPECT_EQ(entries_of(tree_.root()), std::vector<std::string>{"doc.json"}) << "allocation " << n;
    }
    EXPECT_TRUE(written);
    object_free(d);
}

// A write the disk refuses halfway (here the file-size limit) fails, and
// the earlier JSON or YAML document is still there, whole.
TEST_F(DictFile, AWriteThatFailsMidwayLeavesTheEarlierDocumentWhole)
{
    t_dictionary *d = dictionary_new();
    // One hundred values of 1000 characters make about 100,000 bytes of text, well past the
    // 16,384-byte limit set below, so either writer is stopped partway through its output.
    std::string filler(1000, 'f');
    for (int i = 0; i < 100; ++i)
        dictionary_appendsym(d, gensym(("key" + std::to_string(i)).c_str()), gensym(filler.c_str()));
    const std::string old = "old: 1\n";
    using Writer = t_kiv_err (*)(t_dictionary *, const char *, short);
    for (auto [name, write] : {std::pair<const char *, Writer>{"doc.json", dictionary_write},
                               std::pair<const char *, Writer>{"doc.yaml", dictionary_write_yaml}}) {
        tree_.write(name, old);
        struct rlimit saved;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again afterwards without special rights.
        small.rlim_cur = 16 * 1024;
        // Going past the file-size limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored, the write call fails with an error instead, and that is the path
        // under test.
        void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        t_kiv_err err = write(d, name, folder_);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_NE(err, 0) << name;
        EXPECT_EQ(slurp(tree_.path(name)), old) << name;
    }
    EXPECT_EQ(entries_of(tree_.root()), (std::vector<std::string>{"doc.json", "doc.yaml"})) << "no temporary left";
    object_free(d);
}

TEST_F(DictFile, AFileThatCannotBeMadeIsReportedAndOnlySettingsFollowALink)
{
    tree_.make("folder.json");
    t_dictionary *d = dictionary_fromjson("{ \"a\" : 1 }");
    {
        ConsoleSink sink;
        t_kiv_err err = dictionary_write(d, "folder.json", folder_);
        // A folder already has the target's name, so the write cannot put a file there. The
        // negated errno comes back to the caller, and the same number appears in the console text
        // as -21.
        EXPECT_EQ(err, -EISDIR);
        EXPECT_EQ(sink.texts(1), std::vector<std::string>{"error -21 writing folder.json: Is a directory"});
    }
    // A dictionary file a document names is never written through a
    // symbolic link: the file it points at stays as it was, and the
    // console says why.
    tree_.write("real.json", "{}");
    ASSERT_TRUE(tree_.link("real.json", "link.json"));
    {
        ConsoleSink sink;
        EXPECT_NE(dictionary_write(d, "link.json", folder_), 0);
        // Two lines are expected, and the one that gives the reason must come first.
        EXPECT_EQ(sink.texts(1).size(), 2u);
        EXPECT_EQ(sink.texts(1)[0], "cannot write link.json: it is a symbolic link");
    }
    EXPECT_EQ(slurp(tree_.path("real.json")), "{}");
    // The program's own settings follow the link: the file it points at is
    // replaced and the link survives.
    ASSERT_EQ(dictionary_write_settings(d, "link.json", folder_), 0);
    struct stat st;
    // lstat looks at the link itself. stat would follow it and describe real.json, so it could not
    // tell whether the link had been replaced by a plain file.
    ASSERT_EQ(::lstat(tree_.path("link.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(slurp(tree_.path("real.json")).find("\"a\" : 1"), std::string::npos);
    object_free(d);
}

TEST_F(DictFile, TheExamplesRecordIsKeptAsJson)
{
    ExamplesRecord record;
    EXPECT_FALSE(dictfile_examples_readrecord(folder_, record)) << "no record yet";
    record.version = "822";
    record.signature = "3912345678";
    record.hascontents = true;
    record.contents["one"] = "3912345600";
    record.contents["two words"] = "3912345601";
    dictfile_examples_writerecord(folder_, record);
    ASSERT_EQ(::access(tree_.path("examples_info.json").c_str(), F_OK), 0);

    ExamplesRecord back;
    ASSERT_TRUE(dictfile_examples_readrecord(folder_, back));
    EXPECT_EQ(back.version, "822");
    EXPECT_EQ(back.signature, "3912345678");
    EXPECT_TRUE(back.hascontents);
    EXPECT_EQ(back.contents, record.contents);

    // The path layer reads and writes it through its seams by default.
    EXPECT_EQ(path_seams().examples_readrecord, &dictfile_examples_readrecord);

    // back still holds the two entries of the previous read. Finding its contents empty afterwards
    // shows that reading resets the record, so entries do not linger when the file has no
    // contents.
    tree_.write("examples_info.json", "{ \"version\" : \"822\" }");
    ASSERT_TRUE(dictfile_examples_readrecord(folder_, back));
    EXPECT_FALSE(back.hascontents);
    EXPECT_TRUE(back.contents.empty());
}

}  // namespace
