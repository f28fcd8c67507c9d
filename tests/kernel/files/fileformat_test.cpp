// The file-type registry: types as text, the built-in table, suffix
// questions, stripping, type lists, and the type of files on disk by name,
// package, folder and content (the sniffers, locale-independent text
// recognition included).
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include "kernel/files/fileformat_internal.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"

namespace {

// Drives the registry through its public calls and compares the answers with tables of expected
// values. Tests on names alone run on the registry fixture; those that need real files use the
// disk fixture, which adds a temporary folder and its path id. The registry is global state, so
// both fixtures rebuild it before and after a test, and rows or sniffers added by one test do not
// reach the next. Types are written as four-character literals packed into codes, and turned back
// into text so that a failure prints readably.
constexpr t_fourcc fc(const char (&t)[5])
{
    // Each character goes through unsigned char first. Where char is signed, a byte of 0x80 or
    // more would otherwise be sign-extended, and its upper one bits would overwrite the characters
    // already placed above it by the OR.
    return (static_cast<t_fourcc>(static_cast<unsigned char>(t[0])) << 24) |
           (static_cast<t_fourcc>(static_cast<unsigned char>(t[1])) << 16) |
           (static_cast<t_fourcc>(static_cast<unsigned char>(t[2])) << 8) |
           static_cast<t_fourcc>(static_cast<unsigned char>(t[3]));
}

std::string typetext(t_fourcc type)
{
    // Four characters and the terminator. Padding blanks are kept, so a type made from "ab" comes
    // back as "ab" with two blanks after it, and comparisons must include them.
    char text[5];
    fileformat_typetostring(type, text);
    return text;
}

// Every test starts from the registry as start-up leaves it.
class FileformatTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the old rows go first, then the file kinds are cleared, and only then
        // does init run, because it also files the built-in rows under their kinds. Clearing the
        // kinds after init would lose those pairs.
        fileformat_shutdown();
        filekind_test_reset();
        fileformat_init();
    }
    // SetUp is virtual, so in a disk test this runs the derived version, which looks up the
    // temporary folder again. That works because the tree is a member and is still there until the
    // fixture is destroyed.
    void TearDown() override { SetUp(); }
};

// A fresh folder on disk with a path id.
class FileformatDiskTest : public FileformatTest {
protected:
    // The base SetUp has to be called by hand, since overriding replaces it. A failed ASSERT here
    // is fatal, and GoogleTest then skips the test body, so no test runs without its folder.
    void SetUp() override
    {
        FileformatTest::SetUp();
        ASSERT_TRUE(tree.ok());
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree.root().c_str(), &folder, name), 0);
        // The member starts at 0, so this also catches a lookup that reports success but leaves
        // the id unset.
        ASSERT_LT(folder, 0);
    }

    void write(const std::string &name, const std::string &bytes) { tree.write(name, bytes); }

    // The registry's answer: the type's text, or "" when there is none.
    std::string type_of(const char *name, long sniff = 1)
    {
        // Both a zero result and a type of no known file end as "", which lets the disk tests
        // compare plain strings. Passing 0 for sniff leaves the contents out of the decision.
        t_fourcc type = 0;
        if (!fileformat_filetype(name, folder, &type, nullptr, 0, sniff))
            return "";
        return typetext(type);
    }

    kivtest::TempTree tree{"fileformat"};
    short folder = 0;
};

TEST(FileformatText, TypesConvertBetweenTextAndCodes)
{
    // Short text is padded with blanks and long text is cut: "ab" becomes 0x61622020, and "JSONX"
    // loses its fifth character. Going back to a symbol drops trailing blanks but keeps one for
    // the blank type, and the inner blank of "a b" survives.
    struct Case {
        const char *text;
        const char *four;  // the code's four characters
        const char *back;  // as a symbol
    } cases[] = {
        {"TEXT", "TEXT", "TEXT"}, {"ab", "ab  ", "ab"}, {"", "    ", " "},
        {"JSONX", "JSON", "JSON"}, {"a b", "a b ", "a b"}, {"kv@c", "kv@c", "kv@c"},
    };
    for (const Case &c : cases) {
        t_fourcc out = 0;
        // The code is delivered twice, as the result and through the pointer. Both must agree, and
        // the pointer may be null, as the symbol variant below shows.
        t_fourcc type = fileformat_cstrtofiletype(c.text, &out);
        EXPECT_EQ(type, out) << c.text;
        EXPECT_EQ(typetext(type), c.four) << c.text;
        EXPECT_STREQ(fileformat_filetypetosym(type)->s_name, c.back) << c.text;
        EXPECT_EQ(fileformat_symtofiletype(gensym(c.text), nullptr), type) << c.text;
    }
    // Null text is treated like empty text and gives four blanks, which is not the code 0 that
    // stands for "no type" in the suffix lookups.
    EXPECT_EQ(fileformat_cstrtofiletype(nullptr, nullptr), fc("    "));
    EXPECT_EQ(fc("TEXT"), 0x54455854u) << "first character in the most significant byte";
}

TEST_F(FileformatTest, BuiltinRowsAnswerBySuffixInAnyCase)
{
    // Where a suffix has several rows, the first one answers: .pat and .help give kivb here
    // although both also have a TEXT row. Unregistered and empty suffixes give 0.
    struct Case {
        const char *suffix;
        t_fourcc type;
    } cases[] = {
        {".txt", fc("TEXT")},   {".TXT", fc("TEXT")},    {".kvo", fc("iLaX")},  {".kve64", fc("kv64")},
        {".pat", fc("kivb")},   {".kvf", fc("kv@c")},    {".help", fc("kivb")}, {".KivPat", fc("JSON")},
        {".kivhelp", fc("JSON")}, {".hkvd", fc("hkvd")}, {".kivsnap", fc("kv@s")}, {".zzz", 0},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fileformat_suffixtotype(gensym(c.suffix)), c.type) << c.suffix;
    EXPECT_EQ(fileformat_suffixtotype(nullptr), 0u);

    // This lookup takes a whole file name and hands back the suffix as it was registered, so
    // "old.PAT" yields ".pat". A name without a point finds no row.
    t_symbol *suffix = nullptr;
    t_fileformat *pat = fileformat_typelist_findtype("old.PAT", &suffix);
    ASSERT_NE(pat, nullptr);
    EXPECT_EQ(pat->ff_ambiguous, 1) << ".pat has two types";
    EXPECT_STREQ(suffix->s_name, ".pat");
    t_fileformat *txt = fileformat_typelist_findtype("a.txt", nullptr);
    ASSERT_NE(txt, nullptr);
    EXPECT_EQ(txt->ff_ambiguous, 0);
    EXPECT_STREQ(txt->ff_description->s_name, "Text file");
    EXPECT_EQ(fileformat_typelist_findtype("README", &suffix), nullptr);
}

TEST_F(FileformatTest, SuffixAndDivideSplitAtTheLastPoint)
{
    // The two functions differ on a leading point. For ".txt" the first calls the whole name a
    // suffix, while the second keeps it as the base, so that dividing a name never leaves an empty
    // base for a name that has characters. A closing point, as in "x.", counts as a suffix of one
    // character for both.
    struct Case {
        const char *name;
        const char *suffix;  // fileformat_suffix
        const char *dsuffix; // fileformat_divide
        const char *base;
    } cases[] = {
        {"a.b.txt", ".txt", ".txt", "a.b"}, {"README", "", "", "README"}, {".txt", ".txt", "", ".txt"},
        {"x.", ".", ".", "x"},              {"", "", "", ""},
    };
    for (const Case &c : cases) {
        char suffix[KIV_SUFFIX_CHARS];
        const char *start = fileformat_suffix(c.name, suffix);
        EXPECT_STREQ(suffix, c.suffix) << c.name;
        // The returned pointer is null exactly when the suffix is empty, so callers may test
        // either one.
        EXPECT_EQ(start != nullptr, c.suffix[0] != 0) << c.name;
        char dsuffix[KIV_SUFFIX_CHARS];
        char base[KIV_PATH_CHARS];
        fileformat_divide(c.name, dsuffix, base);
        EXPECT_STREQ(dsuffix, c.dsuffix) << c.name;
        EXPECT_STREQ(base, c.base) << c.name;
    }
    // The point counts towards the limit: of the 101 characters from the point on, the point and
    // 62 letters remain. With the terminator that makes 64 bytes.
    std::string longname = "x." + std::string(100, 's');
    char suffix[KIV_SUFFIX_CHARS];
    fileformat_suffix(longname.c_str(), suffix);
    EXPECT_EQ(std::string(suffix), longname.substr(1, 63)) << "a suffix is cut to 63 characters";
}

TEST_F(FileformatTest, FlagsSubstitutionAndSuffixesOfTypes)
{
    // A row's flag of 1 forbids dropping its suffix, and the substitution question is its
    // opposite: .kivhelp has flag 1 and answers 0. An unregistered suffix has flag 0 but still
    // answers 0, so the second answer cannot be had by just negating the first.
    EXPECT_EQ(fileformat_getflags("help.kivhelp"), 1);
    EXPECT_EQ(fileformat_getflags("a.txt"), 0);
    EXPECT_EQ(fileformat_getflags("README"), 0);
    EXPECT_EQ(fileformat_subok(gensym(".kivhelp")), 0);
    EXPECT_EQ(fileformat_subok(gensym(".txt")), 1);
    EXPECT_EQ(fileformat_subok(gensym(".zzz")), 0);
    t_fourcc type = 0;
    EXPECT_EQ(fileformat_type("Patch.KIVPAT", &type), 1);
    EXPECT_EQ(type, fc("JSON"));
    EXPECT_EQ(fileformat_type("Patch", &type), 0);

    t_symbol *suffixes[8];
    // The count works in both directions: it goes in as the room in the array and comes out as the
    // number of suffixes written. It therefore has to be set again before each call, or the
    // previous answer would become the new limit.
    long count = 8;
    ASSERT_EQ(fileformat_typetosuffix(fc("TEXT"), suffixes, &count), 0);
    std::vector<std::string> got;
    for (long i = 0; i < count; i++)
        got.push_back(suffixes[i]->s_name);
    EXPECT_EQ(got, (std::vector<std::string>{".txt", ".pat", ".help", ".strings"}));
    count = 2;
    fileformat_typetosuffix(fc("TEXT"), suffixes, &count);
    EXPECT_EQ(count, 2) << "never more than the array holds";
    count = 8;
    fileformat_typetosuffix(fc("ZZZZ"), suffixes, &count);
    EXPECT_EQ(count, 0);
    // The two arrays run in parallel, so entry 1 of the descriptions belongs to entry 1 of the
    // suffixes. JSON has two rows, .kivpat and then .kivhelp.
    t_symbol *descriptions[8];
    count = 8;
    fileformat_typetosuffix_description(fc("JSON"), suffixes, descriptions, &count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(descriptions[1]->s_name, "Kiv 5 help file");
    EXPECT_STREQ(fileformat_typetofirstsuffix(fc("JSON"), nullptr)->s_name, ".kivpat");
    // An unknown type gives the empty symbol and not null, so a caller can read s_name without a
    // check.
    EXPECT_EQ(fileformat_typetofirstsuffix(fc("ZZZZ"), nullptr), ps_);
}

TEST_F(FileformatTest, XmlNamesAreLookedUpUnderTheirDoubleSuffix)
{
    // The buffer is both input and output: it comes in holding the plain suffix and is widened to
    // the last two parts, in the case the name uses. When the answer is 0 it stays as it was, as
    // the single-suffix case shows.
    char suffix[KIV_SUFFIX_CHARS] = ".XML";
    EXPECT_EQ(fileformat_isxml_doublesuffix("page.kivref.XML", suffix), 1);
    EXPECT_STREQ(suffix, ".kivref.XML");
    char single[KIV_SUFFIX_CHARS] = ".xml";
    EXPECT_EQ(fileformat_isxml_doublesuffix("page.xml", single), 0);
    EXPECT_STREQ(single, ".xml");
    char other[KIV_SUFFIX_CHARS] = ".txt";
    EXPECT_EQ(fileformat_isxml_doublesuffix("a.b.txt", other), 0);

    char out[KIV_SUFFIX_CHARS];
    // A result of 0 still fills the output. Callers that need a registered suffix must look at the
    // result and not at whether the buffer holds text.
    EXPECT_EQ(fileformat_typesuffix("page.kivref.xml", out, nullptr, 0), 0);
    EXPECT_STREQ(out, ".xml") << "unregistered: the plain .xml";
    fileformat_add(gensym(".kivref.xml"), fc("TEXT"), 0, nullptr, nullptr);
    t_fourcc text = fc("TEXT");
    // Once the double suffix has a row, it is found in any case and returned in the registered
    // spelling, provided the row's type is among the types asked for.
    EXPECT_EQ(fileformat_typesuffix("Page.KIVREF.xml", out, &text, 1), 1);
    EXPECT_STREQ(out, ".kivref.xml");
    t_fourcc type = 0;
    // No such file has been written, so the answer comes from the name alone.
    EXPECT_EQ(fileformat_filetype_foldertest("page.kivref.xml", 0, &type, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(type, fc("TEXT"));
}

TEST_F(FileformatTest, StrippingFollowsTypesAndTheKeepFlag)
{
    const t_fourcc json = fc("JSON");
    const t_fourcc text = fc("TEXT");
    // An unregistered double suffix falls back to its ".xml", which is cut
    // only when that is registered for one of the types.
    fileformat_add(gensym(".xml"), text, 0, nullptr, nullptr);
    // The keep flag protects .kivhelp and .help while nosub is 0; with nosub 1 the suffix goes
    // regardless. A type list limits the cut to suffixes registered for one of its types, which is
    // why "a.kivpat" is left whole for TEXT. No list admits any registered suffix, but "a.zzz"
    // still has no row and stays.
    struct Case {
        const char *name;
        const t_fourcc *types;
        long count;
        long nosub;
        const char *left;
    } cases[] = {
        {"help.kivhelp", &json, 1, 0, "help.kivhelp"}, {"help.kivhelp", &json, 1, 1, "help"},
        {"a.kivpat", &json, 1, 0, "a"},                {"Patch.KIVPAT", &json, 1, 0, "Patch"},
        {"a.kivpat", &text, 1, 0, "a.kivpat"},         {"a.txt", nullptr, 0, 0, "a"},
        {"a.zzz", nullptr, 0, 0, "a.zzz"},             {"README", nullptr, 0, 0, "README"},
        {"x.help", nullptr, 0, 0, "x.help"},
        {"page.other.xml", &text, 1, 0, "page.other"},     {"page.other.xml", &text, 1, 1, "page.other"},
        {"page.other.xml", &json, 1, 0, "page.other.xml"}, {"page.other.xml", &json, 1, 1, "page.other.xml"},
    };
    for (const Case &c : cases) {
        // The function cuts the name in place, so each case works on a fresh, writable copy of its
        // literal.
        char name[KIV_PATH_CHARS];
        strncpy_zero(name, c.name, sizeof name);
        fileformat_stripsuffixnosub(name, c.types, c.count, c.nosub);
        EXPECT_STREQ(name, c.left) << c.name << " nosub " << c.nosub;
    }
    char name[KIV_PATH_CHARS] = "b.kivpat";
    EXPECT_EQ(fileformat_stripsuffix(name, &json, 1), 1);
    EXPECT_STREQ(name, "b");
}

TEST_F(FileformatTest, SuffixCouldMapToAType)
{
    // A name without a suffix could still be given one, so it matches any type that has a row. A
    // name with a suffix matches if any of its rows has the type: "x.pat" passes for TEXT through
    // its second row.
    EXPECT_EQ(fileformat_suffixcouldmap("x", fc("TEXT")), 1);
    EXPECT_EQ(fileformat_suffixcouldmap("x.TXT", fc("TEXT")), 1);
    EXPECT_EQ(fileformat_suffixcouldmap("x.pat", fc("TEXT")), 1);
    EXPECT_EQ(fileformat_suffixcouldmap("x.kivpat", fc("TEXT")), 0);
    EXPECT_EQ(fileformat_suffixcouldmap("x", fc("ZZZZ")), 0) << "no row has the type";
    // TearDown shuts the registry down again after this, so a second shutdown in a row has to work
    // as well.
    fileformat_shutdown();
    EXPECT_EQ(fileformat_suffixcouldmap("x", fc("TEXT")), 0) << "no registry";
}

TEST_F(FileformatTest, TypeListsAdmitNamesBySuffixOrType)
{
    t_filetypelist list{};
    list.ftl_count = 1;
    list.ftl_criteria[0].ftc_kind = FILETYPELIST_TYPE;
    list.ftl_criteria[0].ftc_value.ftc_type = fc("JSON");
    // The output tells which criterion let the name in. A type criterion looks the name up in the
    // registry, so "a.kivpat" passes a JSON filter while "a.txt" does not.
    t_filetypecriterion matched{};
    EXPECT_EQ(fileformat_filetypelist_containsfiletype("a.kivpat", &matched, &list), 1);
    EXPECT_EQ(matched.ftc_kind, FILETYPELIST_TYPE);
    EXPECT_EQ(matched.ftc_value.ftc_type, fc("JSON"));
    EXPECT_EQ(fileformat_filetypelist_containsfiletype("a.txt", &matched, &list), 0);

    list.ftl_criteria[1].ftc_kind = FILETYPELIST_SUFFIX;
    list.ftl_criteria[1].ftc_value.ftc_suffix = gensym(".zzz");
    list.ftl_criteria[2].ftc_kind = FILETYPELIST_TYPE;
    list.ftl_criteria[2].ftc_value.ftc_type = fc("TEXT");
    list.ftl_count = 3;
    // A suffix criterion needs no registered row and ignores case: .zzz is unknown to the registry
    // and still matches. For "old.pat" the first row is kivb, which the list lacks, so the match
    // has to come from the TEXT row.
    EXPECT_EQ(fileformat_filetypelist_containsfiletype("B.ZZZ", &matched, &list), 1);
    EXPECT_EQ(matched.ftc_kind, FILETYPELIST_SUFFIX);
    EXPECT_EQ(fileformat_filetypelist_containsfiletype("old.pat", &matched, &list), 1)
        << "a text patcher passes a filter of text files";
    EXPECT_EQ(matched.ftc_value.ftc_type, fc("TEXT"));

    // An empty or null list admits any name with a suffix. The match is then reported by type if
    // the suffix is registered and by the suffix itself if not. A name with no suffix has nothing
    // to report and is refused even here.
    t_filetypelist none{};
    EXPECT_EQ(fileformat_filetypelist_containsfiletype("a.txt", &matched, &none), 1);
    EXPECT_EQ(matched.ftc_kind, FILETYPELIST_TYPE);
    EXPECT_EQ(matched.ftc_value.ftc_type, fc("TEXT"));
    EXPECT_EQ(fileformat_filetypelist_containsfiletype("a.zzz", &matched, nullptr), 1);
    EXPECT_EQ(matched.ftc_kind, FILETYPELIST_SUFFIX);
    EXPECT_STREQ(matched.ftc_value.ftc_suffix->s_name, ".zzz");
    EXPECT_EQ(fileformat_filetypelist_containsfiletype("README", &matched, &none), 0);
}

TEST_F(FileformatTest, RepeatedRowsRenewTheDescriptionAndNewTypesMakeSuffixesAmbiguous)
{
    // Suffix and type together identify a row, without regard to case. Adding the same pair again
    // changes its description and leaves the number of rows at four.
    fileformat_add(gensym(".TXT"), fc("TEXT"), 0, gensym("Plain text"), nullptr);
    t_symbol *suffixes[8];
    long count = 8;
    fileformat_typetosuffix(fc("TEXT"), suffixes, &count);
    EXPECT_EQ(count, 4) << "no second .txt row";
    EXPECT_STREQ(fileformat_typelist_findtype("a.txt", nullptr)->ff_description->s_name, "Plain text");

    // A different type for a known suffix makes a second row, and from then on the first row is
    // marked ambiguous. Disk lookups use that mark to decide whether to read the contents.
    fileformat_add(gensym(".kivsnap"), fc("JSON"), 0, nullptr, nullptr);
    EXPECT_EQ(fileformat_typelist_findtype("a.kivsnap", nullptr)->ff_ambiguous, 1);
    EXPECT_EQ(fileformat_suffixtotype(gensym(".kivsnap")), fc("kv@s")) << "the first row still answers";

    t_symbol *kinds[] = {gensym("textfile"), gensym("reffile")};
    fileformat_addmulti(gensym(".note"), gensym("TEXT"), 0, gensym("Note"), 2, kinds);
    EXPECT_EQ(fileformat_suffixtotype(gensym(".note")), fc("TEXT"));
    // Rows with a null or empty suffix are dropped silently. The count of five is the four
    // built-in TEXT suffixes and the .note added above.
    fileformat_add(nullptr, fc("TEXT"), 0, nullptr, nullptr);
    fileformat_add(ps_, fc("TEXT"), 0, nullptr, nullptr);
    count = 8;
    fileformat_typetosuffix(fc("TEXT"), suffixes, &count);
    EXPECT_EQ(count, 5) << "no row without a suffix";
}

TEST_F(FileformatTest, ListingPostsEveryRow)
{
    // The sink has to exist before the listing is posted, or the lines would not be collected.
    // Fixed positions are compared, so a row added to or moved within the built-in table changes
    // the numbers here.
    kivtest::ConsoleSink sink;
    fileformat_printlist();
    std::vector<std::string> texts = sink.texts();
    ASSERT_EQ(texts.size(), 16u);
    EXPECT_EQ(texts[0], ".txt -> TEXT, flags 0, ambiguous 0");
    EXPECT_EQ(texts[5], ".pat -> kivb, flags 0, ambiguous 1");
    EXPECT_EQ(texts[9], ".help -> kivb, flags 1, ambiguous 1");
}

TEST_F(FileformatTest, SniffersRecogniseHeaders)
{
    // The explicit lengths keep the zero bytes that a plain C string would end at. Some literals
    // are split because a hex escape takes in every hex digit that follows: without the gap the A
    // of AIFC or the E of Exif would become part of the preceding byte.
    struct Case {
        std::string bytes;
        const char *type;  // "" for none
    } cases[] = {
        {"hello, world\n", "TEXT"},
        {"", "TEXT"},
        {std::string("\x02\x00\x01\x02", 4), "kivb"},
        {std::string("\x03\x00", 2), "kivb"},
        {std::string("kv@c\x00\x00\x00\x01", 8), "kv@c"},
        {std::string("FORM\x00\x00\x10\x00" "AIFC", 12), "AIFF"},
        {std::string(".snd\x00\x00\x00\x18", 8), "NxTS"},
        {std::string("RIFF\x24\x08\x00\x00" "WAVEfmt ", 16), "WAVE"},
        {std::string("MThd\x00\x00\x00\x06", 8), "Midi"},
        {std::string("GIF89a\x01\x00", 8), "GIFf"},
        {std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11), "JPEG"},
        {std::string("\xFF\xD8\xFF\xE1\x10\x00" "Exif", 10), "JPEG"},
        {std::string("\x00\x00\x00\x20moov\x00", 9), "MooV"},
        {std::string("\x00\x01\x02\x03\x04", 5), ""},
        {std::string("\x00\x01\x02\x03", 4), ""},  // not a movie: only "any" entries were there to compare
    };
    for (const Case &c : cases) {
        t_fourcc type = 0;
        // A null type list tries the installed sniffers in turn and the first match wins. Empty
        // data comes out as TEXT because no byte fails that test.
        short found = fileformat_sniffdata(c.bytes.data(), c.bytes.size(), &type, nullptr, 0);
        EXPECT_EQ(found ? typetext(type) : std::string(), c.type) << "bytes: " << c.bytes;
    }
}

TEST_F(FileformatTest, TextIsPrintableAsciiOrValidUtf8WhateverTheLocale)
{
    // The rejected sequences break UTF-8 in different ways: 0xC3 needs a continuation byte and
    // 0x28 is none, C0 AF spends two bytes on a slash, and ED A0 80 encodes the surrogate U+D800.
    // Among control characters, tab, line feed, vertical tab, form feed and carriage return pass,
    // while nul, escape and delete do not.
    struct Case {
        std::string bytes;
        bool text;
    } cases[] = {
        {"tab\there\r\n\v\f", true},
        {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x8E\xB5", true},  // UTF-8: ü ß € 🎵
        {"\xEF\xBB\xBFwith mark", true},
        {"caf\xE9", false},               // Latin-1, not UTF-8
        {"bad \xC3\x28", false},          // broken sequence
        {"over \xC0\xAF", false},         // overlong form
        {"surrogate \xED\xA0\x80", false},
        {"del\x7F", false},
        {std::string("nul\x00", 4), false},
        {"esc\x1B[0m", false},
        // The sixteenth byte starts a sequence that the header length cuts:
        // still text while the file goes on.
        {"fifteen chars!!\xC3\xA9 and more", true},
    };
    const char *locales[] = {"C", "C.UTF-8", "en_US.ISO-8859-1"};
    t_fourcc text = fc("TEXT");
    for (const char *locale : locales) {
        // setlocale returns null for a locale the machine lacks, and that round is skipped. "C"
        // exists everywhere, so at least one round runs.
        if (!std::setlocale(LC_CTYPE, locale))
            continue;
        for (const Case &c : cases) {
            t_fourcc type = 0;
            // With TEXT as the sole type, a result of 0 means the text test failed and cannot hide
            // a match by another sniffer.
            bool found = fileformat_sniffdata(c.bytes.data(), c.bytes.size(), &type, &text, 1) != 0;
            EXPECT_EQ(found, c.text) << "locale " << locale << ": " << c.bytes;
        }
    }
    // The locale belongs to the whole process and is put back for later tests. The checks above
    // are EXPECTs, so a failure cannot leave the test before this point.
    std::setlocale(LC_CTYPE, "C");
    // These are 15 bytes, fewer than the 16 of the header, so the open sequence stands at the true
    // end of the data. In the sixteen-byte case above more bytes follow, and the cut is forgiven.
    std::string cutatend = "ends mid-char \xC3";
    t_fourcc type = 0;
    EXPECT_EQ(fileformat_sniffdata(cutatend.data(), cutatend.size(), &type, &text, 1), 0)
        << "a sequence cut by the end of the file is not text";
}

TEST_F(FileformatTest, TypeListsChooseAndOrderTheSniffers)
{
    std::string gif = "GIF89a";
    t_fourcc type = 0;
    t_fourcc wavegif[] = {fc("WAVE"), fc("GIFf")};
    EXPECT_EQ(fileformat_sniffdata(gif.data(), gif.size(), &type, wavegif, 2), 1);
    EXPECT_EQ(type, fc("GIFf"));
    EXPECT_EQ(fileformat_sniffdata(gif.data(), gif.size(), &type, wavegif, 1), 0);
    // "GIF89a" is also printable ASCII, so both sniffers would accept it and the order of the list
    // decides. Specific types should therefore stand before TEXT in such a list.
    t_fourcc gifthentext[] = {fc("GIFf"), fc("TEXT")};
    EXPECT_EQ(fileformat_sniffdata(gif.data(), gif.size(), &type, gifthentext, 2), 1);
    EXPECT_EQ(type, fc("GIFf")) << "the list's order, not the installation order";
    // A pattern compares only the bytes there are; none never match.
    t_fourcc midi = fc("Midi");
    EXPECT_EQ(fileformat_sniffdata("MTh", 3, &type, &midi, 1), 1);
    EXPECT_EQ(fileformat_sniffdata("", 0, &type, &midi, 1), 0);
}

TEST_F(FileformatTest, DefinedSniffersMatchTheirPattern)
{
    // After the type come the pattern's entries: a number is one byte value, "*" accepts any byte,
    // and other symbols stand for their characters. This one reads 1, anything, 'x', so 01 09 'x'
    // matches, while a wrong first or last byte fails.
    t_atom av[] = {kivtest::asym("ABCD"), kivtest::along(1), kivtest::asym("*"), kivtest::asym("x")};
    fileformat_definesniffer(4, av);
    t_fourcc abcd = fc("ABCD");
    t_fourcc type = 0;
    EXPECT_EQ(fileformat_sniffdata("\x01\x09x", 3, &type, &abcd, 1), 1);
    EXPECT_EQ(type, abcd);
    EXPECT_EQ(fileformat_sniffdata("\x01\x09y", 3, &type, &abcd, 1), 0);
    EXPECT_EQ(fileformat_sniffdata("\x02\x09x", 3, &type, &abcd, 1), 0);

    t_atom again[] = {kivtest::asym("ABCD"), kivtest::along(2)};
    fileformat_definesniffer(2, again);
    EXPECT_EQ(fileformat_sniffdata("\x01\x09x", 3, &type, &abcd, 1), 1)
        << "the first sniffer of a type stays";

    t_atom empty[] = {kivtest::asym("EMPT")};
    fileformat_definesniffer(1, empty);
    t_fourcc empt = fc("EMPT");
    EXPECT_EQ(fileformat_sniffdata("anything", 8, &type, &empt, 1), 0) << "no entries never match";

    // A definition whose first atom is not a symbol, or that has no atoms, names no type. There is
    // nothing to ask for afterwards; the calls just have to return.
    t_atom nosym[] = {kivtest::along(7), kivtest::along(1)};
    fileformat_definesniffer(2, nosym);
    fileformat_definesniffer(0, nullptr);
    t_atom floats[] = {kivtest::asym("FLOA"), kivtest::afloat(1.5), kivtest::along(65)};
    fileformat_definesniffer(3, floats);
    t_fourcc floa = fc("FLOA");
    EXPECT_EQ(fileformat_sniffdata("zA", 2, &type, &floa, 1), 1) << "a float stands for any byte";
}

TEST_F(FileformatDiskTest, NamesWinOverContentsExceptForAmbiguousSuffixes)
{
    // The contents are chosen to disagree with the names where the rule matters. "notes.txt" holds
    // binary bytes and stays TEXT because .txt has one type, whereas "text.pat" holds words and
    // becomes TEXT because .pat has two and the contents decide.
    write("Patch.KIVPAT", "{ \"patcher\" : {} }");
    write("Patch", "plain words");
    write("old.pat", std::string("\x02\x00\x10\x20", 4));
    write("text.pat", "max v2;\n");
    write("empty", "");
    write("blob", std::string("\x00\x01\x02\x03", 4));
    write("sound", std::string("RIFF\x24\x08\x00\x00WAVEfmt ", 16));
    write("notes.txt", std::string("\x00\x01", 2));
    tree.make("Folder");
    tree.make("Thing.app");

    EXPECT_EQ(type_of("Patch.KIVPAT"), "JSON");
    EXPECT_EQ(type_of("Patch"), "TEXT");
    EXPECT_EQ(type_of("old.pat"), "kivb");
    EXPECT_EQ(type_of("text.pat"), "TEXT");
    EXPECT_EQ(type_of("text.pat", 0), "kivb") << "without sniffing the first row answers";
    EXPECT_EQ(type_of("empty"), "TEXT") << "no byte fails the text test";
    EXPECT_EQ(type_of("blob"), "");
    EXPECT_EQ(type_of("blob", 0), "");
    EXPECT_EQ(type_of("sound"), "WAVE");
    EXPECT_EQ(type_of("notes.txt"), "TEXT") << "a registered suffix wins over the contents";
    EXPECT_EQ(type_of("Folder"), "fold");
    EXPECT_EQ(type_of("Thing.app"), "APPL");
    EXPECT_EQ(type_of("missing"), "") << "a file that cannot be opened has no type";

    t_fourcc type = 0;
    t_fourcc wave = fc("WAVE");
    // This call looks at the contents alone and tries just the listed types, so plain words are no
    // match for a list holding WAVE.
    EXPECT_EQ(fileformat_sniff("Patch", folder, &type, &wave, 1), 0);
    EXPECT_EQ(fileformat_sniff("sound", folder, &type, &wave, 1), 1);
    char suffix[KIV_SUFFIX_CHARS];
    // A package has to be a folder and carry a package suffix. "Folder" lacks the suffix and
    // "Patch" is an ordinary file, so both give 0.
    EXPECT_EQ(fileformat_ispkg("Thing.app", folder, suffix, &type), 1);
    EXPECT_STREQ(suffix, ".app");
    EXPECT_EQ(type, fc("APPL"));
    EXPECT_EQ(fileformat_ispkg("Folder", folder, suffix, &type), 0);
    EXPECT_EQ(fileformat_ispkg("Patch", folder, suffix, &type), 0);
}

TEST_F(FileformatDiskTest, LongHeadersAreReadAsTheSniffersNeedThem)
{
    // A text sniffer reads 16 bytes; the WAVE sniffer then needs 12 of them
    // and a sniffer of 40 bytes reads the rest.
    std::vector<uint16_t> pattern(40, KIV_SNIFF_ANYBYTE);
    pattern[39] = 'Z';
    // The lambda captures nothing, which is what lets it convert to a plain function pointer. It
    // accepts only if it is handed exactly 40 bytes and the full file size of 41, so a header not
    // extended beyond the first read would fail the test.
    fileformat_installsniffer(fc("LONG"), [](struct _filestruct *, const unsigned char *bytes, long,
                                             long available, t_ptr_size size, const uint16_t *p) -> long {
        return available == 40 && size == 41 && bytes[39] == p[39] ? 1 : 0;
    }, 40, pattern.data());
    // 39 bytes of 0x01 put the Z at index 39, the last byte the pattern covers. The 0x01 bytes
    // also make the text sniffer refuse the file, so the search goes on to the longer one.
    write("long", std::string(39, '\x01') + "Z!");
    t_fourcc type = 0;
    t_fourcc types[] = {fc("TEXT"), fc("WAVE"), fc("LONG")};
    EXPECT_EQ(fileformat_sniff("long", folder, &type, types, 3), 1);
    EXPECT_EQ(type, fc("LONG"));
}

TEST_F(FileformatDiskTest, FileReferencesAskTheRegistry)
{
    write("x.kivpat", "{}");
    tree.make("Tool.app");
    t_fileref ref;
    ASSERT_EQ(fileref_frompath(&ref, folder, "x.kivpat"), 0);
    EXPECT_EQ(fileref_getfiletype(&ref, 1), fc("JSON"));
    ASSERT_EQ(fileref_frompath(&ref, folder, "Tool.app"), 0);
    EXPECT_EQ(fileref_ispackage(&ref), 1);
    EXPECT_EQ(fileref_getfiletype(&ref, 1), fc("APPL"));
    t_symbol *extension = nullptr;
    t_fourcc type = 0;
    EXPECT_EQ(fileformat_ispackage(&ref, &extension, &type), 1);
    // The extension comes without its point here, unlike the ".app" that fileformat_ispkg writes
    // into its buffer.
    EXPECT_STREQ(extension->s_name, "app");
}

// Each allocation failing in turn: registering and asking give their
// failure ("no row", 0) and leave the registry whole: a suffix never ends
// up with an empty list of rows.
TEST_F(FileformatDiskTest, EachAllocationFailingLeavesTheRegistryWhole)
{
    kivtest::ConsoleSink sink;
    write("notes.longsuffixofthirtytwocharacters", "plain words");
    write("x.kivpat", "{}");
    t_fourcc json = fc("JSON");
    // The symbols are made outside the lambdas, so creating them is not among the allocations made
    // to fail. The calls run in list order on one registry, and the row added by the first is what
    // the second looks up.
    t_symbol *suffix = gensym(".longsuffixofthirtytwocharacters");
    t_symbol *type = gensym("TXTL");
    char out[KIV_SUFFIX_CHARS];
    t_filetypelist list{};
    const std::vector<std::function<void()>> calls = {
        [&] { fileformat_addmulti(suffix, type, 0, nullptr, 0, nullptr); },
        [&] {
            t_fourcc found = 0;
            // Either answer is allowed, because the lookup may or may not get past the failed
            // allocation. What must hold is checked after each call instead.
            short r = fileformat_filetype("notes.longsuffixofthirtytwocharacters", folder, &found, nullptr, 0, 1);
            EXPECT_TRUE(r == 0 || r == 1);
        },
        [&] { EXPECT_LE(fileformat_typesuffix("x.kivpat", out, &json, 1), 1); },
        [&] { EXPECT_LE(fileformat_filetypelist_containsfiletype("x.kivpat", nullptr, &list), 1); },
        [&] { fileformat_printlist(); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        kivtest::each_allocation_failing(calls[i], [&] {
            for (const char *s : {".longsuffixofthirtytwocharacters", ".kivpat", ".pat"}) {
                if (fileformat_rows_forsuffix(s).empty()) {
                    EXPECT_EQ(fileformat_firstrow(s), nullptr) << s;
                }
            }
        });
    }
    // The file holds plain words and would be TEXT by its contents, so TXTL proves that the row
    // was registered in the end and is still found after the failures.
    EXPECT_EQ(type_of("notes.longsuffixofthirtytwocharacters"), "TXTL");
}
}  // namespace
