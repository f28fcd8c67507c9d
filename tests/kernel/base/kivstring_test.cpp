// String objects: sizes of the text block as it grows, the cut rules of
// every copy out, texts that are the string's own, cloning, blobs, the
// seams to message text and atom text, and what atoms make of strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/base/kivstring_internal.h"
#include "kernel/base/sysmem_internal.h"
#include "kiv/atom.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/atoms.h"
#include "tests/support/syslog_capture.h"

namespace {

using kivtest::along;
using kivtest::aobj;
using kivtest::SyslogCapture;

// Drives the string object functions and checks three things after each step: the text, the
// capacity recorded beside it, and whether the block is the string's own. Strings made through the
// fixture are recorded in one list, which teardown frees, so a test body releases only the copies
// handed out to it. Two pieces of global state are shared with the kernel: an armed allocation
// failure and the table of replaceable converters. Teardown resets both before it frees the
// strings. The fake converters near the end leave recognisable marks in their results, which shows
// that a call went through the table.
class String : public testing::Test {
protected:
    void TearDown() override
    {
        // Disarm first: a failure that was armed but not used up would otherwise hit a later
        // allocation. The converter table in use may be a local of the test body, which is gone by
        // now.
        sysmem_test_failnth(0);
        string_set_seams(nullptr);
        for (t_string *s : made_)
            object_free(s);
    }
    t_string *make(const char *text, long length = 0)
    {
        t_string *s = string_new_fromcstring(text, length);
        made_.push_back(s);
        return s;
    }
    // Strings to free at teardown. Those not created by make(), such as clones, must be pushed
    // here by hand.
    std::vector<t_string *> made_;
};

std::string text_of(t_string *s)
{
    const char *t = string_getptr(s);
    return t ? t : "<none>";
}

// The capacity counts the terminator. A length of 2 cuts "abcdef" to "ab" with capacity 3, while
// 10 leaves "abc" whole in a capacity of 11. Zero and negative lengths take the size from the
// text, and a null text makes no block at all.
TEST_F(String, NewSizesTheBlockToTheTextOrTheLengthAsked)
{
    const struct {
        const char *text;
        long length;
        const char *expected;
        t_atom_long capacity;
    } cases[] = {
        {"abc", 0, "abc", 4},
        {"abcdef", 2, "ab", 3},
        {"abc", 10, "abc", 11},
        {"", 0, "", 1},
        {"abc", -5, "abc", 4},
        {nullptr, 0, "<none>", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        t_string *s = make(c.text, c.length);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(text_of(s), c.expected);
        EXPECT_EQ(s->s_capacity, c.capacity);
        // The block may be larger than the recorded capacity but must not be smaller, since
        // appends write up to that capacity.
        EXPECT_LE(s->s_capacity, static_cast<t_atom_long>(sysmem_ptrsize(s->s_text)));
    }
    // Creation by class name has to give the same kind of object as the C constructor, and the
    // getptr message has to reach the same text.
    auto *named = static_cast<t_string *>(object_new(gensym("nobox"), gensym("string"), "hi"));
    made_.push_back(named);
    EXPECT_EQ(text_of(named), "hi");
    EXPECT_STREQ(static_cast<const char *>(object_method(named, gensym("getptr"))), "hi");
}

TEST_F(String, AppendGrowsWithSlackOnlyWhenTheTextWouldReachTheCapacity)
{
    t_string *s = make("abc");
    string_append(s, "de");
    EXPECT_EQ(text_of(s), "abcde");
    // Three characters plus two reach the old capacity of 4, so the block grows to old capacity +
    // added length + 512 = 518.
    EXPECT_EQ(s->s_capacity, 4 + 2 + 512);
    char *block = s->s_text;
    // 5 + 100 * 3 = 305 characters stay below 518, so the block must not move.
    for (int i = 0; i < 100; ++i)
        string_append(s, "xyz");
    EXPECT_EQ(s->s_text, block);
    EXPECT_EQ(std::strlen(s->s_text), 305u);
    // 305 + 300 = 605 passes 518, so the growth rule applies again and gives 1330.
    string_append(s, std::string(300, 'q').c_str());
    EXPECT_EQ(s->s_capacity, 518 + 300 + 512);
    EXPECT_EQ(std::strlen(s->s_text), 605u);

    // A string without text starts one; its own text may be appended.
    t_string *empty = make(nullptr);
    string_append(empty, "ab");
    EXPECT_EQ(text_of(empty), "ab");
    EXPECT_EQ(empty->s_capacity, 514);
    t_string *own = make("abc");
    // The source lies in the block that has to grow (6 characters against a capacity of 4), so it
    // must stay readable until it has been copied.
    string_append(own, string_getptr(own));
    EXPECT_EQ(text_of(own), "abcabc");
    // This time the text fits without growing, but the source "bc" ends exactly where the copy
    // begins. Copying until a terminator is met would overwrite that terminator first.
    string_append(own, string_getptr(own) + 4);
    EXPECT_EQ(text_of(own), "abcabcbc");
}

TEST_F(String, ReserveKeepsTheTextAndFailureLeavesNone)
{
    t_string *s = make("abc");
    // A request below the present capacity doesn't shrink the block. A larger one is met exactly,
    // without the slack that append adds.
    string_reserve(s, 2);
    EXPECT_EQ(s->s_capacity, 4);
    string_reserve(s, 64);
    EXPECT_EQ(s->s_capacity, 64);
    EXPECT_EQ(sysmem_ptrsize(s->s_text), 64u);
    EXPECT_EQ(text_of(s), "abc");
    t_string *none = make(nullptr);
    // Reserving room for a string without text leaves a terminated empty text, not raw memory.
    string_reserve(none, 8);
    EXPECT_EQ(text_of(none), "");

    SyslogCapture log;
    // 100 is above the capacity of 64, so the reserve has to allocate, and that allocation fails.
    // The old text is lost with it, but the object stays usable.
    sysmem_test_failnth(1);
    string_reserve(s, 100);
    EXPECT_EQ(s->s_text, nullptr);
    EXPECT_EQ(s->s_capacity, 0);
    EXPECT_TRUE(log.contains("sysmem_newptr: unable to allocate block of size 100!\n"));
    string_append(s, "x");  // starts over
    EXPECT_EQ(text_of(s), "x");
}

// Each row starts from a fresh "hello". Chopping more than the length empties the text, and zero
// or negative counts change nothing. The two rows that replace a text by part of itself need the
// source read before the old text is overwritten: "hello" + 3 is "lo".
TEST_F(String, EditsInPlace)
{
    const struct {
        const char *name;
        void (*edit)(t_string *s);
        const char *expected;
    } cases[] = {
        {"chop 1", [](t_string *s) { string_chop(s, 1); }, "hell"},
        {"chop all", [](t_string *s) { string_chop(s, 5); }, ""},
        {"chop 10", [](t_string *s) { string_chop(s, 10); }, ""},
        {"chop 0", [](t_string *s) { string_chop(s, 0); }, "hello"},
        {"chop -2", [](t_string *s) { string_chop(s, -2); }, "hello"},
        {"clear", [](t_string *s) { string_clear(s); }, ""},
        {"replace", [](t_string *s) { string_replace(s, "bye"); }, "bye"},
        {"replace by its own tail", [](t_string *s) { string_replace(s, string_getptr(s) + 3); }, "lo"},
        {"replace by itself", [](t_string *s) { string_replace(s, string_getptr(s)); }, "hello"},
        {"substitute", [](t_string *s) { string_substitute(s, "l", "L", 0); }, "heLLo"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        t_string *s = make("hello");
        c.edit(s);
        EXPECT_EQ(text_of(s), c.expected);
    }
}

TEST_F(String, CopiesOutAreCutToTheCallersBlock)
{
    t_string *s = make("hello");
    // Filled with x and without a terminator, so the comparison below passes only if the copy
    // writes one: two characters and the zero fill the three bytes.
    char small[3] = {'x', 'x', 'x'};
    long size = 3;
    char *text = small;
    EXPECT_EQ(string_getvaluetext(s, &size, &text), 0);
    EXPECT_STREQ(small, "he");
    EXPECT_EQ(size, 3);

    // A null text pointer asks for a new block. Its size of 6 includes the terminator, and the
    // caller must free it.
    size = 0;
    text = nullptr;
    EXPECT_EQ(string_getvaluetext(s, &size, &text), 0);
    EXPECT_EQ(size, 6);
    EXPECT_STREQ(text, "hello");
    EXPECT_NE(text, s->s_text);
    sysmem_freeptr(text);
    EXPECT_EQ(string_getvaluetext(s, nullptr, &text), -1);

    t_handle h = nullptr;
    EXPECT_EQ(string_serializeblob(s, &h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sysmem_handlesize(h), 6u);
    EXPECT_STREQ(*h, "hello");
    sysmem_freehandle(h);
    t_string *none = make(nullptr);
    // A string without text still gives a handle, holding an empty text, and the caller owns it as
    // before.
    EXPECT_EQ(string_serializeblob(none, &h), 0);
    EXPECT_STREQ(*h, "");
    sysmem_freehandle(h);
    EXPECT_EQ(string_serializeblob(s, nullptr), -1);
}

TEST_F(String, SettersReplaceTheBlock)
{
    t_string *s = make("old");
    // The size counts the terminator, so 4 takes three characters. Null data gives an empty text
    // and success, but a size of 0 is refused and the old block goes too.
    EXPECT_EQ(string_deserializeblob(s, 4, "abcdef"), 0);
    EXPECT_EQ(text_of(s), "abc");
    EXPECT_EQ(s->s_capacity, 4);
    EXPECT_EQ(string_deserializeblob(s, 3, nullptr), 0);
    EXPECT_EQ(text_of(s), "");
    EXPECT_EQ(string_deserializeblob(s, 0, "abc"), -1);
    EXPECT_EQ(s->s_text, nullptr);
    EXPECT_EQ(s->s_capacity, 0);

    EXPECT_EQ(string_setvaluetext(s, "value"), 0);
    EXPECT_EQ(text_of(s), "value");
    EXPECT_EQ(s->s_capacity, 6);
    // From its own text: read before the old block goes.
    EXPECT_EQ(string_setvaluetext(s, string_getptr(s) + 2), 0);
    EXPECT_EQ(text_of(s), "lue");
    // The size of 10 is more than the three characters available, so the text ends at the source's
    // terminator. The source is again the string's own block.
    EXPECT_EQ(string_deserializeblob(s, 10, string_getptr(s)), 0);
    EXPECT_EQ(text_of(s), "lue");

    char *block = sysmem_newptr(16);
    std::strcpy(block, "adopted");
    // The string takes the block over, so the test doesn't free it. The capacity comes from the
    // block's size, 16, not from the length of the text.
    string_setptr(s, block);
    EXPECT_EQ(s->s_text, block);
    EXPECT_EQ(s->s_capacity, 16);
    string_setptr(s, block);  // the same block again: kept, not released
    EXPECT_EQ(text_of(s), "adopted");

    SyslogCapture log;
    sysmem_test_failnth(1);
    // A failed set reports -1 and leaves no text; the previous one is not restored.
    EXPECT_EQ(string_setvaluetext(s, "lost"), -1);
    EXPECT_EQ(s->s_text, nullptr);
}

TEST_F(String, CloneHasItsOwnText)
{
    t_string *s = make("source");
    // Makes the source's block far larger than its text, so the clone's capacity of 7 shows that
    // the clone is sized by the text, 6 + 1.
    string_reserve(s, 100);
    auto *c = reinterpret_cast<t_string *>(object_clone(&s->ob));
    ASSERT_NE(c, nullptr);
    made_.push_back(c);
    EXPECT_EQ(object_classname(c), gensym("string"));
    EXPECT_NE(c->s_text, s->s_text);
    EXPECT_EQ(c->s_capacity, 7);
    string_append(c, "!");
    EXPECT_EQ(text_of(s), "source");
    EXPECT_EQ(text_of(c), "source!");
    t_string *none = make(nullptr);
    t_string *c2 = string_clone(none);
    made_.push_back(c2);
    EXPECT_EQ(c2->s_text, nullptr);
    EXPECT_EQ(string_clone(nullptr), nullptr);
}

// ---- seams ------------------------------------------------------------------------

t_kiv_err fake_parse(long *ac, t_atom **av, const char *text)
{
    *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
    // Turns the whole text into one symbol, where the default reader splits "a b" into two atoms.
    atom_setsym(*av, gensym(text));
    *ac = 1;
    return 0;
}

// Returns 7 although it delivers a text, so the caller can be seen to pass the result on and still
// take the block. The reported size of 32 becomes the capacity.
t_kiv_err fake_gettext(long ac, t_atom *, long *size, char **text, long)
{
    *text = sysmem_newptr(32);
    std::snprintf(*text, 32, "%ld atoms", ac);
    *size = 32;
    return 7;
}

char *fake_substitute(const char *text, const char *find, const char *replacement, long ignorecase)
{
    std::string s(text);
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text isn't replaced again.
    for (size_t at = s.find(find); at != std::string::npos; at = s.find(find, at + std::strlen(replacement)))
        s.replace(at, std::strlen(find), replacement);
    // The suffix makes the ignorecase argument visible in the result.
    if (ignorecase)
        s += "/i";
    char *out = sysmem_newptr(s.size() + 1);
    std::strcpy(out, s.c_str());
    return out;
}

TEST_F(String, ValueFormsGoThroughMessageAndAtomText)
{
    t_string *s = make("a b");
    long ac = 0;
    t_atom *av = nullptr;
    // By default the text is read as message text and written as atom text.
    EXPECT_EQ(string_getvalueof(s, &ac, &av), 0);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getsym(&av[0]), gensym("a"));
    EXPECT_EQ(atom_getsym(&av[1]), gensym("b"));
    sysmem_freeptr(av);
    t_atom atoms[2] = {along(1), along(2)};
    EXPECT_EQ(string_setvalueof(s, 2, atoms), 0);
    EXPECT_EQ(text_of(s), "1 2");

    string_seams seams{fake_parse, fake_gettext, fake_substitute};
    string_set_seams(&seams);
    EXPECT_EQ(string_setvalueof(s, 2, atoms), 7);
    EXPECT_EQ(text_of(s), "2 atoms");
    EXPECT_EQ(s->s_capacity, 32);
    ac = 0;
    av = nullptr;
    EXPECT_EQ(string_getvalueof(s, &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getsym(av), gensym("2 atoms"));
    sysmem_freeptr(av);
    string_substitute(s, "atoms", "things", 1);
    EXPECT_EQ(text_of(s), "2 things/i");
}

// An atom that holds a string object reads as the symbol of its text. A string without text gives
// ps_.
TEST_F(String, AtomsReadAStringObjectAsTheSymbolOfItsText)
{
    t_string *s = make("spoken");
    t_atom a = aobj(s);
    EXPECT_EQ(atomisstring(&a), 1);
    EXPECT_EQ(atom_getsym(&a), gensym("spoken"));
    t_string *none = make(nullptr);
    t_atom b = aobj(none);
    EXPECT_EQ(atom_getsym(&b), ps_);
}

}  // namespace
