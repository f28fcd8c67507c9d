// File kinds (the pairs the registry files, kinds defined by message with
// parents and folders, the kind of a file on disk or of a name alone), the
// file-usage lines, and the device-file load information.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/files/fileformat_internal.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/kernel/files/files_testutil.h"
#include "tests/support/temp_tree.h"

namespace {

using kivtest::along;
using kivtest::asym;

// Checks how a file's suffix, type and folder lead to a kind, and how kinds are defined and
// changed by messages made of atoms. The kinds are global and get their first entries when the
// registry starts, so the fixture resets both together around each test. Kind objects are fetched
// by name and read through their attributes, while files in a temporary tree show which kind wins
// on disk. The later tests cover the text collected in a message buffer and the state kept during
// a device load.
constexpr t_fourcc fc(const char (&t)[5])
{
    return (static_cast<t_fourcc>(static_cast<unsigned char>(t[0])) << 24) |
           (static_cast<t_fourcc>(static_cast<unsigned char>(t[1])) << 16) |
           (static_cast<t_fourcc>(static_cast<unsigned char>(t[2])) << 8) |
           static_cast<t_fourcc>(static_cast<unsigned char>(t[3]));
}

// Holds the temporary tree and its path id for the tests. The registry is rebuilt on both sides of
// a test, in the same order each time, because init is what files the built-in pairs under the
// kinds that were just cleared.
class FilekindTest : public testing::Test {
protected:
    void SetUp() override
    {
        fileformat_shutdown();
        filekind_test_reset();
        fileformat_init();
        ASSERT_TRUE(tree.ok());
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree.root().c_str(), &root, name), 0);
    }
    // Tests of other fixtures in the same process also expect the built-in state, so it is
    // restored here and not just at the next SetUp.
    void TearDown() override
    {
        fileformat_shutdown();
        filekind_test_reset();
        fileformat_init();
    }

    short folder(const std::string &relative)
    {
        return kivtest::folder_id(tree, relative);
    }

    std::string kind_of(const char *name, short path)
    {
        t_symbol *kind = nullptr;
        // The result is ignored on purpose: for plain files and folders the call returns -1 and
        // still sets the kind to "file" or "folder". Tests that care about the result call the
        // function directly.
        filekind_getname(name, path, &kind);
        return kind ? kind->s_name : "(null)";
    }

    // The atoms are taken by value because filekind_define gets a pointer to writable atoms. The
    // array is gone when this returns, and the kinds must not depend on it.
    static void define(std::vector<t_atom> atoms)
    {
        filekind_define(static_cast<long>(atoms.size()), atoms.data());
    }

    kivtest::TempTree tree{"filekind"};
    short root = 0;
};

// The message buffer's atoms as display text.
std::string buffer_text(void *buffer)
{
    std::string text;
    // The two positions are the reading cursor. They start at 0, are advanced by each call and
    // have to be kept between calls; a nonzero result ends the loop.
    t_atom_long p1 = 0, p2 = 0;
    t_atom a;
    while (binbuf_getatom(buffer, &p1, &p2, &a) == 0) {
        if (!text.empty())
            text += ' ';
        text += atom_string(&a);
    }
    return text;
}

TEST_F(FilekindTest, StartUpFilesTheBuiltinRowsUnderTheirKinds)
{
    kivtest::ConsoleSink sink;
    filekind_dump();
    std::vector<std::string> texts = sink.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "current kind mappings:");
    EXPECT_TRUE(sink.contains(" suff_.kivpat/type_JSON -> patcher"));
    EXPECT_TRUE(sink.contains(" suff_.txt/type_TEXT -> textfile"));
    EXPECT_TRUE(sink.contains(" suff_.help/type_TEXT -> helpfile"));
    // The 17 lines are the heading and 16 pairs, matching the 16 rows the registry lists at
    // start-up.
    EXPECT_EQ(texts.size(), 17u) << "one line per pair of the built-in table";

    // The caller owns the returned array and frees it, but not the symbols in it. The names come
    // in alphabetical order, not in the order of the built-in table.
    long count = 0;
    t_symbol **names = nullptr;
    ASSERT_EQ(filekind_getnames(&count, &names), 0);
    std::vector<std::string> got;
    for (long i = 0; i < count; i++)
        got.push_back(names[i]->s_name);
    sysmem_freeptr(names);
    EXPECT_EQ(got, (std::vector<std::string>{"application", "collective", "helpfile", "kivforvell",
                                             "kivsnapshot", "object", "patcher", "stringsfile", "textfile"}));

    // There is one type per pair, so kivb appears twice for two suffixes and is not merged. The
    // allocated flag tells the caller whether there is an array to free; an unknown kind gives -1.
    t_fourcc *types = nullptr;
    char allocated = 0;
    ASSERT_EQ(filekind_getfiletypes(gensym("patcher"), &count, &types, &allocated), 0);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(allocated, 1);
    EXPECT_EQ(std::vector<t_fourcc>(types, types + count),
              (std::vector<t_fourcc>{fc("kivb"), fc("kivb"), fc("TEXT"), fc("JSON")}));
    sysmem_freeptr(types);
    EXPECT_EQ(filekind_getfiletypes(gensym("nokind"), &count, &types, &allocated), -1);
    EXPECT_STREQ(filekind_geticonfileforname(gensym("patcher"))->s_name, "patcher_icon.png");
    EXPECT_EQ(filekind_geticonfileforname(gensym("nokind")), nullptr);
}

TEST_F(FilekindTest, AFirstClaimKeepsItsPairWhileLaterKindsStillListIt)
{
    // With several kinds for one new pair, the first in the array becomes the pair's kind and the
    // others merely list it. The .kivpat pair already belongs to patcher, so "other" gets the type
    // in its list but does not change the answer for a file.
    t_symbol *kinds[] = {gensym("reffile"), gensym("textfile")};
    fileformat_addmulti(gensym(".ref"), gensym("TEXT"), 0, nullptr, 2, kinds);
    fileformat_add(gensym(".kivpat"), fc("JSON"), 0, gensym("Kiv patcher"), gensym("other"));
    long count = 0;
    t_fourcc *types = nullptr;
    char allocated = 0;
    ASSERT_EQ(filekind_getfiletypes(gensym("other"), &count, &types, &allocated), 0);
    EXPECT_EQ(count, 1) << "the later kind lists the pair";
    sysmem_freeptr(types);
    EXPECT_EQ(kind_of("x.kivpat", 0), "patcher") << "the first kind keeps the pair";
    t_symbol *kind = nullptr;
    EXPECT_EQ(filekind_getname_fromfilename("x.ref", 0, &kind), 0);
    EXPECT_STREQ(kind->s_name, "reffile");
    ASSERT_EQ(filekind_getfiletypes(gensym("textfile"), &count, &types, &allocated), 0);
    EXPECT_EQ(count, 2) << ".txt and the further kind's .ref";
    sysmem_freeptr(types);
}

TEST_F(FilekindTest, SubKindsApplyInsideTheirFolderUpToFourLevels)
{
    // The first atom names the kind and the rest are attributes with their values. A sub-kind
    // replaces its parent's kind for files that lie below the folder of the given name.
    define({asym("template"), asym("@parent"), asym("patcher"), asym("@folder"), asym("Templates")});
    short inside = folder("Templates/a/b");
    // The file's own folder counts as the first level: from c the way up is c, b, a, Templates,
    // which is four. Starting in d makes Templates the fifth, and it is no longer looked at.
    short fourth = folder("Templates/a/b/c");
    short fifth = folder("Templates/a/b/c/d");
    short outside = folder("Other");
    tree.write("Templates/a/b/x.kivpat", "{}");
    tree.write("Templates/a/b/c/x.kivpat", "{}");
    tree.write("Templates/a/b/c/d/x.kivpat", "{}");
    tree.write("Other/x.kivpat", "{}");
    tree.write("Templates/a/b/notes.txt", "words");
    EXPECT_EQ(kind_of("x.kivpat", inside), "template");
    EXPECT_EQ(kind_of("x.kivpat", fourth), "template");
    EXPECT_EQ(kind_of("x.kivpat", fifth), "patcher") << "five levels down is too far";
    EXPECT_EQ(kind_of("x.kivpat", outside), "patcher");
    EXPECT_EQ(kind_of("notes.txt", inside), "textfile") << "only files of the parent kind";

    // Asking for a name that is already defined gives the existing kind with its attributes, not a
    // blank one.
    t_object *kind = filekind_new(gensym("template"));
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(object_attr_getsym(kind, gensym("parent")), gensym("patcher"));
    EXPECT_EQ(object_attr_getsym(kind, gensym("definedfoldername")), gensym("Templates"));

    // Moving the kind under another parent takes it from the first one.
    define({asym("template"), asym("@parent"), asym("textfile")});
    EXPECT_EQ(kind_of("x.kivpat", inside), "patcher");
    EXPECT_EQ(kind_of("notes.txt", inside), "template");
    EXPECT_EQ(object_attr_getsym(kind, gensym("parent")), gensym("textfile"));
}

TEST_F(FilekindTest, DefinitionsWithoutAUsableNameOrParentChangeNothing)
{
    long before = 0;
    t_symbol **names = nullptr;
    filekind_getnames(&before, &names);
    sysmem_freeptr(names);
    // A number, an empty symbol and an empty message give no name to file a kind under. The number
    // of kinds before and after shows that none was made.
    define({along(3), asym("@folder"), asym("X")});
    define({asym(""), asym("@folder"), asym("X")});
    filekind_define(0, nullptr);
    long after = 0;
    filekind_getnames(&after, &names);
    sysmem_freeptr(names);
    EXPECT_EQ(after, before);

    // An unknown parent does not stop the definition: the kind is made and its parent stays the
    // empty symbol.
    define({asym("loose"), asym("@parent"), asym("nosuchkind")});
    t_object *loose = filekind_new(gensym("loose"));
    EXPECT_EQ(object_attr_getsym(loose, gensym("parent")), ps_);

    t_string *text = string_new("fromstring");
    // A string object may serve as the name. It is freed before the kind is looked up, so the kind
    // has to be found without it.
    define({kivtest::aobj(text), asym("@showextension"), asym("1")});
    object_free(text);
    t_object *made = filekind_new(gensym("fromstring"));
    EXPECT_EQ(object_attr_getlong(made, gensym("showextension")), 1);
    // The outputs start at values the call should not give, so the zeros below prove that they
    // were written. A kind without types succeeds with nothing to free, unlike an unknown kind,
    // which returns -1.
    long count = -1;
    t_fourcc *types = nullptr;
    char allocated = 1;
    EXPECT_EQ(filekind_getfiletypes(gensym("fromstring"), &count, &types, &allocated), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(allocated, 0);
}

TEST_F(FilekindTest, ShowExtensionReadsNumbersOfEveryKind)
{
    kivtest::ConsoleSink sink;
    // The value is cut to a whole number and any nonzero result becomes 1: 2 gives 1, 0.7 is cut
    // to 0, 1.2 to 1, and the text "12" is read as a number. "abc" comes after a case that left
    // the flag at 1, so its 0 is a real change and not a leftover.
    struct Case {
        t_atom value;
        long flag;
    } cases[] = {{along(2), 1}, {along(0), 0}, {kivtest::afloat(0.7), 0}, {kivtest::afloat(1.2), 1},
                 {asym("12"), 1}, {asym("abc"), 0}};
    t_object *kind = filekind_new(gensym("patcher"));
    for (const Case &c : cases) {
        define({asym("patcher"), asym("@showextension"), c.value});
        EXPECT_EQ(object_attr_getlong(kind, gensym("showextension")), c.flag);
    }
    EXPECT_TRUE(sink.contains("abc: bad number"));
}

TEST_F(FilekindTest, KindsOfFilesOnDiskAndOfNames)
{
    tree.write("x.kivpat", "{}");
    tree.write("x.zzz", "words");
    tree.write("Patch.KIVPAT", "{}");
    tree.make("Sub");
    EXPECT_EQ(kind_of("x.kivpat", root), "patcher");
    // The suffix has no row, so the answer is the general "file" even though the contents are
    // plain words.
    EXPECT_EQ(kind_of("x.zzz", root), "file");
    EXPECT_EQ(kind_of("Sub", root), "folder");
    t_symbol *kind = nullptr;
    EXPECT_EQ(filekind_getname("Sub", root, &kind), -1);
    t_symbol *type = nullptr;
    t_symbol *suffix = nullptr;
    // The suffix comes back in its registered spelling, whatever the case of the name on disk.
    filekind_gettypeandsuffix("Patch.KIVPAT", root, &type, &suffix);
    EXPECT_STREQ(type->s_name, "JSON");
    EXPECT_STREQ(suffix->s_name, ".kivpat");
    t_object *obj = nullptr;
    EXPECT_EQ(filekind_getobj("x.zzz", root, &obj), -1);
    EXPECT_EQ(obj, nullptr);

    // This row has a type but no kind. That is told apart from an unknown suffix below: "x.foo"
    // gives an empty kind and "x.zzz" gives "file", both with -1.
    fileformat_add(gensym(".foo"), fc("FOO "), 0, nullptr, nullptr);
    struct Case {
        const char *name;
        t_fourcc type;
        short result;
        const char *kind;
    } cases[] = {
        {"x.kivpat", 0, 0, "patcher"},     {"x", fc("JSON"), 0, "patcher"},
        {"x.zzz", fc("TEXT"), 0, "textfile"}, {"x", 0, -1, "file"},
        {"x.zzz", fc("ZZZZ"), -1, "file"}, {"x.foo", 0, -1, ""},
        {"x.pat", 0, 0, "patcher"},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so a call that fails without setting the kind is caught and
        // cannot pass with the previous answer.
        kind = nullptr;
        EXPECT_EQ(filekind_getname_fromfilename(c.name, c.type, &kind), c.result) << c.name;
        ASSERT_NE(kind, nullptr);
        EXPECT_STREQ(kind->s_name, c.kind) << c.name;
    }
}

TEST_F(FilekindTest, UsageLinesAreMessagesToTheCollector)
{
    void *buffer = binbuf_new();
    ASSERT_NE(buffer, nullptr);
    tree.write("data.txt", "x");
    fileusage_addfolder(buffer, 12, 1);
    // A full path is reduced to the file's name, and the folder is given by the id that follows.
    // The path-name message further down keeps its path whole.
    fileusage_addfile(buffer, 0, gensym("Linux:/some/where/data.txt"), root);
    // The type's trailing blanks are dropped in the message, so it reads "ab".
    fileusage_addfiletype(buffer, 2, gensym("clip.aif"), root, fc("ab  "));
    fileusage_addfilename(buffer, 3, gensym("thing.kivpat"));
    fileusage_addpathname(buffer, 4, gensym("Linux:/a/b"));
    fileusage_copyfolder(buffer, gensym("media"), 5);
    fileusage_makefolder(buffer, gensym("extra"));
    fileusage_addfile(buffer, 0, gensym("nowhere.txt"), 0);
    // The folder's id is known only at run time and is put into the expected text. Each message
    // starts with the collector's name and ends with a semicolon.
    EXPECT_EQ(buffer_text(buffer),
              "#CX addfolder 12 1 ; #CX addfile 0 data.txt " + std::to_string(root) +
                  " ; #CX addfiletype 2 clip.aif " + std::to_string(root) +
                  " ab ; #CX addfilename 3 thing.kivpat ; #CX addpathname 4 Linux:/a/b ; #CX copyfolder "
                  "media 5 ; #CX makefolder extra ; #CX addfile 0 nowhere.txt 0 ;");
    object_free(buffer);
}

TEST_F(FilekindTest, DeviceLoadsKnowTheirPatcher)
{
    t_object *p1 = filekind_new(gensym("stand-in one"));
    t_object *p2 = filekind_new(gensym("stand-in two"));
    EXPECT_EQ(fileutils_get_hkvd_info(), nullptr);
    EXPECT_EQ(fileutils_is_lowload_hkvd(p1), 0) << "outside a device load";

    t_dictionary *info = dictionary_new();
    ASSERT_NE(info, nullptr);
    // The dictionary is passed to the context as a pointer to its object header. It is found even
    // from the inner context, so the search goes outwards past contexts of other kinds.
    eventcontext_begin(8, 1027, 0, &info->d_ob);
    eventcontext_begin(3, 0, 0, nullptr);  // inner work of another kind
    EXPECT_EQ(fileutils_get_hkvd_info(), info);
    // The first patcher asked about is remembered as the load's own, so p1 keeps answering 1 and
    // p2 gets 0. Asking with null forgets it and returns 1, after which p2 can take the place.
    EXPECT_EQ(fileutils_is_lowload_hkvd(p1), 1);
    EXPECT_EQ(fileutils_is_lowload_hkvd(p1), 1);
    EXPECT_EQ(fileutils_is_lowload_hkvd(p2), 0);
    EXPECT_EQ(fileutils_is_lowload_hkvd(nullptr), 1);
    EXPECT_EQ(fileutils_is_lowload_hkvd(p2), 1) << "after forgetting, the next patcher is the load's";
    eventcontext_end();
    eventcontext_end();
    EXPECT_EQ(fileutils_get_hkvd_info(), nullptr);
    // Freed only after both contexts have ended, since the outer one refers to it until then.
    object_free(info);
}

// Each allocation failing in turn: defining kinds and asking for them give
// their failure and leave the tables whole, a kind never half moved
// between parents.
TEST_F(FilekindTest, EachAllocationFailingLeavesTheKindsWhole)
{
    kivtest::ConsoleSink sink;
    short inside = folder("Templates/a");
    tree.write("Templates/a/x.kivpat", "{}");
    std::vector<t_atom> sub = {asym("template"), asym("@parent"), asym("patcher"), asym("@folder"), asym("Templates")};
    std::vector<t_atom> moved = {asym("template"), asym("@parent"), asym("textfile")};
    t_symbol *kind = nullptr;
    t_object *found = nullptr;
    // The calls build on each other: the kind is defined under patcher, given a pair of its own,
    // asked for, and at last moved under textfile. Queries may give 0 or -1, as any of their
    // allocations may have failed.
    const std::vector<std::function<void()>> calls = {
        [&] { filekind_define(static_cast<long>(sub.size()), sub.data()); },
        [&] { filekind_add(gensym("template"), gensym(".tmpl"), gensym("TEXT")); },
        [&] { EXPECT_LE(filekind_getobj("x.kivpat", inside, &found), 0); },
        [&] { EXPECT_LE(filekind_getname("x.kivpat", inside, &kind), 0); },
        [&] { EXPECT_LE(filekind_getname_fromfilename("y.tmpl", 0, &kind), 0); },
        [&] { filekind_define(static_cast<long>(moved.size()), moved.data()); },
        [&] { filekind_dump(); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        kivtest::each_allocation_failing(calls[i]);
    }
    t_object *t = filekind_new(gensym("template"));
    ASSERT_NE(t, nullptr);
    // After the failures the move has taken full effect: the parent is textfile, and a patcher
    // file in the same folder is a plain patcher again. A half-done move would show in one of
    // these two checks.
    EXPECT_EQ(object_attr_getsym(t, gensym("parent")), gensym("textfile"));
    EXPECT_EQ(kind_of("x.kivpat", inside), "patcher");
    filekind_test_reset();
}
}  // namespace
