// Regular expressions: what every match and group becomes as atoms, the walk
// over empty matches (UTF-8 and CRLF aware), substitution templates, the
// exact error texts, and that the character tables of every compilation go
// back to PCRE with their pattern.
#include <gtest/gtest.h>

#include <pcre.h>

#include <cstdio>
#include <string>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/regexp.h"
#include "kiv/symbol.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"

namespace {

using kivtest::along;
using kivtest::ConsoleSink;

class Regexp : public testing::Test {
protected:
    void SetUp() override { kivpcre_init(); }
    void TearDown() override
    {
        for (t_kivpcre *x : made_)
            object_free(x);
    }
    t_kivpcre *make(const char *pattern, const char *tmpl = nullptr)
    {
        t_kivpcre *x = kivpcre_new(pattern, tmpl);
        made_.push_back(x);
        return x;
    }
    std::vector<t_kivpcre *> made_;
};

// "s:a1 [l:1]": one word per atom, a group array in brackets.
std::string describe(t_atomarray *a)
{
    std::string out;
    t_atom_long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms64(a, &ac, &av);
    for (t_atom_long i = 0; i < ac; ++i) {
        if (!out.empty())
            out += ' ';
        char number[64];
        switch (atom_gettype(av + i)) {
        case A_LONG:
            std::snprintf(number, sizeof number, "l:%lld", static_cast<long long>(atom_getlong(av + i)));
            out += number;
            break;
        case A_FLOAT:
            std::snprintf(number, sizeof number, "f:%g", atom_getfloat(av + i));
            out += number;
            break;
        case A_SYM:
            out += std::string("s:") + atom_getsym(av + i)->s_name;
            break;
        case A_OBJ: {
            auto *groups = static_cast<t_atomarray *>(atom_getobj(av + i));
            EXPECT_EQ(atomarray_getflags(groups), ATOMARRAY_FLAG_FREECHILDREN);
            out += "[" + describe(groups) + "]";
            break;
        }
        default:
            out += "?";
        }
    }
    return out;
}

// The result of "execute" as text ("-1" and the like for a failure).
std::string run(t_kivpcre *x, const char *subject)
{
    t_atomarray *result = reinterpret_cast<t_atomarray *>(&result);
    t_kiv_err err = kivpcre_execute(x, subject, &result, nullptr);
    if (err != 0) {
        EXPECT_EQ(result, nullptr);
        return std::to_string(err);
    }
    EXPECT_EQ(atomarray_getflags(result), ATOMARRAY_FLAG_FREECHILDREN);
    std::string text = describe(result);
    object_free(result);
    return text;
}

TEST_F(Regexp, MatchesAndGroupsBecomeAtoms)
{
    const struct {
        const char *pattern;
        const char *subject;
        const char *expected;
    } cases[] = {
        {"a(\\d)", "a1 b a2", "s:a1 [l:1] s:a2 [l:2]"},
        {"\\d+", "x12y345", "l:12 l:345"},
        {"v\\S+", "v1.5", "s:v1.5"},
        {"\\d+\\.\\d+", "v1.5", "f:1.5"},
        // Empty matches at 0 and 1 count; the one at the end does not.
        {"x*", "ab", "s: s:"},
        {"x*", "", "-1"},
        {"z", "abc", "-1"},
        // The exec result decides: a trailing group that took no part
        // leaves no array; one inside the range is the empty symbol.
        {"a(b)?c", "ac", "s:ac"},
        {"(a)(b)?(c)", "ac", "s:ac [s:a s: s:c]"},
        // One atom must span the whole text; else the text is a symbol.
        {".+", "12 ", "s:12 "},
        {".+", " 12", "s: 12"},
        {"\\S+", "1,2;3", "s:1,2;3"},
        {"\\S+", "a;b c,d", "s:a;b s:c,d"},
        // UTF-8: characters, not bytes, and empty matches step over whole
        // sequences.
        {".", "\xC3\xA9" "a", "s:\xC3\xA9 s:a"},
        {"x*", "\xC3\xA9", "s:"},
        {"x*", "\xC3\xA9" "b", "s: s:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
        EXPECT_EQ(run(make(c.pattern), c.subject), c.expected);
    }
}

TEST_F(Regexp, AnEmptyMatchStepsOverACrLfPairOnlyWhenItIsANewline)
{
    // LF newlines: the CR and the LF are each a place for an empty match.
    EXPECT_EQ(run(make("x*"), "\r\n"), "s: s:");
    // CRLF newlines: one step from 0 to the end.
    EXPECT_EQ(run(make("(*CRLF)x*"), "\r\n"), "s:");
    EXPECT_EQ(run(make("(*ANYCRLF)x*"), "\r\nq"), "s: s:");
    EXPECT_EQ(run(make("(*CR)x*"), "\r\nq"), "s: s: s:");
}

TEST_F(Regexp, LongTextsAreCutAndBadSubjectsGivePcreCodes)
{
    std::string big(40000, 'a');
    t_kivpcre *x = make("a+");
    t_atomarray *result = nullptr;
    ASSERT_EQ(kivpcre_execute(x, big.c_str(), &result, nullptr), 0);
    t_atom a;
    ASSERT_EQ(atomarray_getindex(result, 0, &a), 0);
    EXPECT_EQ(std::string(atom_getsym(&a)->s_name), std::string(32767, 'a'));
    object_free(result);

    // Not UTF-8: PCRE's own code, nothing stored.
    EXPECT_EQ(run(x, "a\xC3"), std::to_string(PCRE_ERROR_BADUTF8));
    // Null arguments and an instance that never compiled.
    EXPECT_EQ(kivpcre_execute(x, nullptr, &result, nullptr), -1);
    EXPECT_EQ(kivpcre_execute(x, "a", nullptr, nullptr), -1);
    EXPECT_EQ(run(make(nullptr), "abc"), "-1");
}

TEST_F(Regexp, MoreThan255GroupsAreCutWithTheExactText)
{
    std::string pattern, subject(300, 'a');
    for (int i = 0; i < 300; ++i)
        pattern += "(a)";
    ConsoleSink sink;
    t_kivpcre *x = make(pattern.c_str());
    t_atomarray *result = nullptr;
    ASSERT_EQ(kivpcre_execute(x, subject.c_str(), &result, nullptr), 0);
    EXPECT_TRUE(sink.contains("too many substrings, max: 255\n"));
    ASSERT_EQ(atomarray_getsize(result), 2);
    t_atom a;
    atomarray_getindex(result, 1, &a);
    EXPECT_EQ(atomarray_getsize(static_cast<t_atomarray *>(atom_getobj(&a))), 255);
    object_free(result);
}

TEST_F(Regexp, BadPatternsPostTheCompileErrorAndKeepTheOldPattern)
{
    ConsoleSink sink;
    t_kivpcre *x = make("b+");
    EXPECT_EQ(kivpcre_set_regex(x, "a("), -1);
    EXPECT_TRUE(sink.contains("PCRE compile error missing )")) << testing::PrintToString(sink.texts());
    EXPECT_EQ(run(x, "abba"), "s:bb");

    // Not UTF-8 in the pattern itself.
    sink.clear();
    EXPECT_EQ(kivpcre_set_regex(x, "\xFF"), -1);
    ASSERT_EQ(sink.texts().size(), 1u);
    EXPECT_EQ(sink.texts()[0].rfind("PCRE compile error ", 0), 0u);
    EXPECT_EQ(run(x, "abba"), "s:bb");

    EXPECT_EQ(kivpcre_set_regex(x, "a"), 0);
    EXPECT_EQ(run(x, "abba"), "s:a s:a");

    // Made with a bad pattern: the template is kept, but nothing matches.
    sink.clear();
    t_kivpcre *bad = make("[", "x");
    EXPECT_EQ(sink.texts().size(), 1u);
    EXPECT_EQ(run(bad, "["), "-1");
}

// The result of "execute" with a substitution ("<none>" when nothing was
// stored).
std::string substitute(t_kivpcre *x, const char *subject)
{
    t_atomarray *result = nullptr;
    t_string *out = reinterpret_cast<t_string *>(&out);
    t_kiv_err err = kivpcre_execute(x, subject, &result, &out);
    if (result)
        object_free(result);
    if (!out)
        return "<none>:" + std::to_string(err);
    std::string text = string_getptr(out) ? string_getptr(out) : "";
    object_free(out);
    return text;
}

TEST_F(Regexp, TemplatesFillInGroups)
{
    const struct {
        const char *pattern;
        const char *tmpl;
        const char *subject;
        const char *expected;
    } cases[] = {
        {"(\\w+)", "[%1]", "hi there", "[hi] [there]"},
        {"\\d+", "100%%", "a1b22c", "a100%b100%c"},
        {"(a)(b)", "%2%1", "xaby", "xbay"},
        {"(a)", "<%0>", "xay", "x<>y"},
        {"(a)", "%q%", "xay", "x%q%y"},
        {"(a)", "%", "a", "%"},
        {"(a)", "%-1", "a", "%-1"},
        {"(a)", "%0x1", "a", "a"},      // strtol with base 0: hexadecimal
        {"(a)", "%01.", "a", "a."},     // and octal
        {"(\\d+)", "<%1>", "x007y", "x<7>y"},  // a group is its atom's text
        {"v(\\S+)", "%1", "v1.5", "1.500000"},
        {"b", "", "abc", "ac"},
        {"x*", "-", "ab", "-a-b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.tmpl + " on " + c.subject);
        EXPECT_EQ(substitute(make(c.pattern, c.tmpl), c.subject), c.expected);
    }
    // Nothing matched, or no template: nothing stored.
    EXPECT_EQ(substitute(make("z", "y"), "abc"), "<none>:-1");
    EXPECT_EQ(substitute(make("a"), "abc"), "<none>:0");
}

TEST_F(Regexp, LongSubjectsAreSubstitutedWhole)
{
    std::string head(40000, 'h'), tail(40000, 't');
    std::string subject = head + "X" + tail;
    EXPECT_EQ(substitute(make("X", "y"), subject.c_str()), head + "y" + tail);
}

TEST_F(Regexp, AMissingGroupPostsTheBackReferenceTextAndKeepsTheRest)
{
    ConsoleSink sink;
    EXPECT_EQ(substitute(make("(a)", "<%2>"), "xay"), "x<2>y");
    ASSERT_EQ(sink.texts().size(), 1u);
    EXPECT_EQ(sink.texts()[0], "only 1 backreferences in result\n");
    EXPECT_EQ(sink.rows()[0].object, nullptr);

    // A match without groups has none to give.
    sink.clear();
    EXPECT_EQ(substitute(make("a", "%1!"), "aa"), "1!1!");
    EXPECT_EQ(sink.texts(), std::vector<std::string>(2, "only 0 backreferences in result\n"));
}

TEST_F(Regexp, OffsetsThatDoNotPairUpAreRefused)
{
    ConsoleSink sink;
    t_kivpcre *x = make("a", "b");
    t_atom offsets[3] = {along(0), along(1), along(2)};
    t_atom match = kivtest::asym("a");
    t_atomarray *result = atomarray_new(1, &match);
    t_atomarray *odd = atomarray_new(3, offsets);
    t_string *out = reinterpret_cast<t_string *>(&out);
    EXPECT_EQ(kivpcre_substitute(x, "aaa", result, odd, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(sink.contains("substring result array malformed\n"));

    // Offsets past the subject or running backwards are refused the same way.
    t_atom past[2] = {along(2), along(9)};
    t_atomarray *bad = atomarray_new(2, past);
    EXPECT_EQ(kivpcre_substitute(x, "aaa", result, bad, &out), -1);
    EXPECT_EQ(out, nullptr);

    t_atom fine[2] = {along(1), along(2)};
    t_atomarray *good = atomarray_new(2, fine);
    ASSERT_EQ(kivpcre_substitute(x, "aaa", result, good, &out), 0);
    EXPECT_STREQ(string_getptr(out), "aba");
    for (t_object *o : {reinterpret_cast<t_object *>(result), reinterpret_cast<t_object *>(odd),
                        reinterpret_cast<t_object *>(bad), reinterpret_cast<t_object *>(good),
                        reinterpret_cast<t_object *>(out)})
        object_free(o);
}

TEST_F(Regexp, TheClassIsMadeAndCalledByName)
{
    t_symbol *nobox = gensym("nobox");
    auto *x = static_cast<t_kivpcre *>(object_new(nobox, gensym("kivpcre"), "(o)", "0"));
    ASSERT_NE(x, nullptr);
    made_.push_back(x);
    t_atomarray *result = nullptr;
    t_string *out = nullptr;
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(x, gensym("execute"), "foo", &result, &out)), 0);
    EXPECT_EQ(describe(result), "s:o [s:o] s:o [s:o]");
    EXPECT_STREQ(string_getptr(out), "f00");
    object_free(result);
    object_free(out);

    auto *t = static_cast<t_string *>(object_method(x, gensym("set_substitution_string"), "<%1>"));
    EXPECT_STREQ(string_getptr(t), "<%1>");
    object_method(x, gensym("set"), "(f)");
    EXPECT_EQ(substitute(x, "foo"), "<f>oo");

    // No template any more: nothing substituted.
    EXPECT_EQ(kivpcre_set_substitution_string(x, nullptr), nullptr);
    EXPECT_EQ(substitute(x, "foo"), "<none>:0");
}

// PCRE's allocator, counted while a test runs.
struct PcreCount {
    static inline long outstanding = 0;
    static void *allocate(size_t size)
    {
        outstanding++;
        return malloc(size);
    }
    static void release(void *block)
    {
        if (block)
            outstanding--;
        free(block);
    }
};

TEST_F(Regexp, EveryCompilationGivesItsTablesBackWithThePattern)
{
    void *(*saved_malloc)(size_t) = pcre_malloc;
    void (*saved_free)(void *) = pcre_free;
    void *(*saved_stack_malloc)(size_t) = pcre_stack_malloc;
    void (*saved_stack_free)(void *) = pcre_stack_free;
    pcre_malloc = pcre_stack_malloc = PcreCount::allocate;
    pcre_free = pcre_stack_free = PcreCount::release;
    PcreCount::outstanding = 0;
    {
        ConsoleSink quiet;
        t_kivpcre *x = kivpcre_new("(a)b", "%1");
        EXPECT_GE(PcreCount::outstanding, 2);  // the code and its tables at least
        kivpcre_set_regex(x, "c+");            // replaced: the old tables go
        kivpcre_set_regex(x, "(");             // refused: its new tables go at once
        EXPECT_EQ(substitute(x, "acccb"), "a1b");  // no group 1: the text after the "%"
        object_free(x);
    }
    EXPECT_EQ(PcreCount::outstanding, 0);
    pcre_malloc = saved_malloc;
    pcre_free = saved_free;
    pcre_stack_malloc = saved_stack_malloc;
    pcre_stack_free = saved_stack_free;
}

// Each allocation failing in turn: matching and substituting give their
// failure with both places null, or their answer; nothing is left over.
TEST_F(Regexp, EachAllocationFailingGivesTheFailureAndLeavesNothing)
{
    t_kivpcre *x = make("(\\w+)-(\\d+)", "$2:$1");
    std::string subject = "alpha-1 beta-22 " + std::string(300, 'g') + "-3";
    kivtest::each_allocation_failing([&] {
        t_atomarray *result = nullptr;
        t_string *substituted = nullptr;
        t_kiv_err err = kivpcre_execute(x, subject.c_str(), &result, &substituted);
        if (err != 0) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(substituted, nullptr);
        }
        if (result)
            object_free(result);
        if (substituted)
            object_free(substituted);
    });
    EXPECT_EQ(run(x, "x-9"), "s:x-9 [s:x l:9]");
}
}  // namespace
