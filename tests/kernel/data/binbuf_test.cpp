// Message buffers: the storage block's layout and growth, symbol conversion
// on set/append/insert, the cursor readers, deletion against a model,
// table data, refused counts and growth failure.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/data/binbuf_internal.h"
#include "kiv/binbuf.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "tests/kernel/data/binbuf_testutil.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"

namespace {

using kivtest::acomma;
using kivtest::adollar;
using kivtest::afloat;
using kivtest::along;
using kivtest::aobj;
using kivtest::asemi;
using kivtest::asym;
using kivtest::atoms_of;
using kivtest::Binbuf;
using kivtest::ConsoleSink;
using kivtest::describe;

// Drives message buffers through their public calls and through binbuf_insq, then checks both the
// atoms read back and the raw storage block. That block begins with one type byte for each atom
// and goes on with 8-byte value words, so a reader needs two cursors: an atom index and a byte
// offset into the words. expect_invariants checks this layout after changes, and atoms_of with
// describe gives the readable contents. longs makes atoms that hold their own index, so a lost or
// misplaced atom shows at once.
std::vector<t_atom> longs(long n)
{
    std::vector<t_atom> atoms;
    for (long i = 0; i < n; i++)
        atoms.push_back(along(i));
    return atoms;
}

// The record's invariants: type byte at b_natoms is 0, b_natoms below the
// type area, b_used = type area + 8 per value word, block large enough.
void expect_invariants(const t_binbuf *b)
{
    // Asserted first, because the next lines use b_natoms as an index into the type area.
    ASSERT_LT(b->b_natoms, b->b_typecap);
    const char *data = *b->b_data;
    EXPECT_EQ(data[b->b_natoms], 0);
    t_atom_long words = 0;
    // Semicolons and commas have a type byte but no word, so words may be smaller than b_natoms.
    for (t_atom_long i = 0; i < b->b_natoms; i++)
        words += binbuf_hasword(data[i]) ? 1 : 0;
    EXPECT_EQ(b->b_used, b->b_typecap + 8 * words);
    EXPECT_GE(static_cast<t_atom_long>(sysmem_handlesize(b->b_data)), b->b_used);
}

class BinbufTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A test that stops early may leave the allocation hook set, and it would then fail an
        // allocation in the next test.
        sysmem_test_failnth(0);
        binbuf_test_reset();
    }
};

TEST_F(BinbufTest, NewBinbufIsEmpty)
{
    Binbuf b;
    ASSERT_NE(b.get(), nullptr);
    EXPECT_EQ(b->b_typecap, 8);
    EXPECT_EQ(b->b_natoms, 0);
    EXPECT_EQ(b->b_used, 8);
    EXPECT_EQ(sysmem_handlesize(b->b_data), 8u);
    EXPECT_EQ((*b->b_data)[0], 0);
    EXPECT_EQ(object_classname(b.get()), gensym("binbuf"));
    t_atom_long p1 = 0, p2 = 0;
    t_atom a = along(9);
    // Reading at the end returns 1, sets the atom to A_NOTHING over the 9 it held, and leaves the
    // cursor where it was.
    EXPECT_EQ(binbuf_getatom(b, &p1, &p2, &a), 1);
    EXPECT_EQ(a.a_type, A_NOTHING);
    EXPECT_EQ(p1, 0);
}

// The type area holds the atoms and its 0 byte in steps of 8; slack adds a
// quarter of a growing area, rounded down to a multiple of 8.
TEST_F(BinbufTest, TypeAreaGrowsInStepsOfEight)
{
    struct Case {
        long atoms;
        short slack;
        t_atom_long typecap;
    };
    // Seven atoms and the 0 byte fill 8 bytes, while eight atoms need 9 and so get 16. Slack would
    // add a quarter of 16, which is 4 and rounds down to 0. At 24 atoms, 25 bytes round up to 32,
    // and slack adds 8 to make 40.
    const Case cases[] = {{1, 0, 8}, {7, 0, 8}, {7, 1, 8}, {8, 0, 16}, {8, 1, 16}, {24, 0, 32}, {24, 1, 40}};
    for (const Case &c : cases) {
        Binbuf b;
        std::vector<t_atom> atoms = longs(c.atoms);
        // Adds one atom at a time, so the block grows in many small steps as it would in use, and
        // the value words have to move each time the type area widens.
        for (const t_atom &a : atoms)
            ASSERT_EQ(binbuf_insq(b.get(), 1, &a, c.slack, 0), 0);
        EXPECT_EQ(b->b_typecap, c.typecap) << c.atoms << " atoms, slack " << c.slack;
        EXPECT_EQ(b->b_used, c.typecap + 8 * c.atoms);
        expect_invariants(b.get());
        EXPECT_EQ(describe(atoms_of(b)), describe(atoms));
    }
}

TEST_F(BinbufTest, SeparatorsCarryNoValueWord)
{
    Binbuf b;
    t_atom atoms[] = {asemi(), acomma(), along(5)};
    binbuf_append(b, nullptr, 3, atoms);
    // Compared with an explicit length of 3: the bytes are semicolon, comma and long. Just the
    // long has a value word, so the used size is the type area plus 8.
    EXPECT_EQ(std::string(*b->b_data, 3), std::string("\x0a\x0b\x01", 3));
    EXPECT_EQ(b->b_used, b->b_typecap + 8);
    EXPECT_EQ(describe(atoms_of(b)), "; , L:5");
}

TEST_F(BinbufTest, SetAndAppendConvertSymbols)
{
    struct Case {
        const char *text;
        const char *stored;
    };
    // An unescaped separator at the start decides the atom and the rest of the text is dropped, so
    // ",x" is a comma. A backslash is removed and protects the next character. "$1" to "$9" alone
    // are dollar atoms and "$1-foo" is a dollar symbol, while "$0" and "$a" stay plain symbols.
    const Case cases[] = {
        {",", ","},           {",x", ","},           {";x", ";"},         {"a\\ b", "S:a b"},
        {"a\\\\b", "S:a\\b"}, {"ab\\", "S:ab"},      {"", "S:"},          {"$1", "$1"},
        {"$9", "$9"},         {"$1-foo", "$$1-foo"}, {"$10", "$$10"},     {"$12", "S:$12"},
        {"$0", "S:$0"},       {"$a", "S:$a"},        {"$1\\;x", "$$1;x"}, {"plain", "S:plain"},
    };
    for (const Case &c : cases) {
        Binbuf b;
        t_atom a = asym(c.text);
        binbuf_set(b, nullptr, 1, &a);
        EXPECT_EQ(describe(atoms_of(b)), c.stored) << c.text;
        // The caller's own array is converted too, so its original symbols are gone after the
        // call.
        EXPECT_EQ(describe(a), c.stored) << "converted in place: " << c.text;
    }
    Binbuf b;
    t_atom first[] = {asym("x"), along(1)};
    binbuf_set(b, nullptr, 2, first);
    t_atom more[] = {asym(";"), asym("y")};
    binbuf_append(b, nullptr, 2, more);
    EXPECT_EQ(describe(atoms_of(b)), "S:x L:1 ; S:y");
    t_atom replaced[] = {along(7)};
    binbuf_set(b, nullptr, 1, replaced);
    EXPECT_EQ(describe(atoms_of(b)), "L:7");
    // Setting no atoms empties the binbuf, and the array may then be null.
    binbuf_set(b, nullptr, 0, nullptr);
    EXPECT_EQ(b->b_natoms, 0);
}

TEST_F(BinbufTest, SetAndAppendAreTheClassMessages)
{
    Binbuf b;
    t_atom atoms[] = {asym("a"), asym(";")};
    // Goes through the message lookup of the class instead of calling the function directly, so
    // the same conversion must show in the result.
    typedmess(reinterpret_cast<t_object *>(b.get()), gensym("append"), 2, atoms);
    t_atom more[] = {along(3)};
    typedmess(reinterpret_cast<t_object *>(b.get()), gensym("append"), 1, more);
    EXPECT_EQ(describe(atoms_of(b)), "S:a ; L:3");
    t_atom set[] = {asym("b")};
    typedmess(reinterpret_cast<t_object *>(b.get()), gensym("set"), 1, set);
    EXPECT_EQ(describe(atoms_of(b)), "S:b");
}

TEST_F(BinbufTest, InsertTurnsPoundArgumentsIntoDollarsAndEndsTheMessage)
{
    Binbuf b;
    t_atom atoms[] = {asym("#1"), asym("#12"), asym("#1-foo"), asym("#0"), along(4)};
    binbuf_insert(b, nullptr, 5, atoms);
    // "#0" becomes a dollar atom here, though "$0" stays a symbol in set. "#12" is left as it is.
    EXPECT_EQ(describe(atoms_of(b)), "$1 S:#12 $$1-foo $0 L:4 ;");
    // Counts of zero or less add nothing, not even the closing semicolon, so the total stays at
    // five atoms plus one.
    binbuf_insert(b, nullptr, 0, atoms);
    binbuf_insert(b, nullptr, -3, atoms);
    EXPECT_EQ(b->b_natoms, 6);
}

TEST_F(BinbufTest, InsertKeepsTheFirst4096Atoms)
{
    ConsoleSink sink;
    Binbuf b;
    std::vector<t_atom> atoms = longs(5000);
    binbuf_insert(b, nullptr, 5000, atoms.data());
    EXPECT_EQ(sink.texts(KIV_POST_WARNING), std::vector<std::string>{"message too long"});
    std::vector<t_atom> stored = atoms_of(b);
    // The 4096 kept atoms plus the semicolon, which is still added after a cut, so the message is
    // properly ended.
    ASSERT_EQ(stored.size(), 4097u);
    EXPECT_EQ(stored[4095].a_w.w_long, 4095);
    EXPECT_EQ(stored[4096].a_type, A_SEMI);
}

TEST_F(BinbufTest, VinsertBuildsAtomsFromTheFormat)
{
    Binbuf b;
    t_object *obj = reinterpret_cast<t_object *>(b.get());
    // The letters l and f each take one argument and x takes none. Both calls end their message
    // with a semicolon, with or without the x.
    binbuf_vinsert(b, "lfx", 7, 0.1);
    binbuf_vinsert(b, "so", gensym("name"), obj);
    std::vector<t_atom> atoms = atoms_of(b);
    ASSERT_EQ(describe(atoms), "L:7 F:0.1 ; S:name O:binbuf ;");
    // The value passes through a 32-bit float on its way in, so the stored double is 0.1 rounded
    // to that precision.
    EXPECT_EQ(atoms[1].a_w.w_float, 0.10000000149011612);
    EXPECT_EQ(atoms[4].a_w.w_obj, obj);
}

TEST_F(BinbufTest, InshandleAppendsWordsAsIntegers)
{
    Binbuf b;
    t_handle h = sysmem_newhandle(300 * 8);
    for (t_atom_long i = 0; i < 300; i++)
        std::memcpy(*h + i * 8, &i, 8);
    binbuf_inshandle(b, h, 300);
    std::vector<t_atom> atoms = atoms_of(b);
    // Exactly 300 atoms: unlike binbuf_insert, this call adds no closing semicolon.
    ASSERT_EQ(atoms.size(), 300u);
    EXPECT_EQ(atoms[299].a_w.w_long, 299);
    // A count beyond the handle reads no further than the handle.
    Binbuf c;
    // The handle has 2400 bytes, so at 8 bytes a word the count is limited to 300.
    binbuf_inshandle(c, h, 1000000);
    EXPECT_EQ(c->b_natoms, 300);
    sysmem_freehandle(h);
}

TEST_F(BinbufTest, CursorReadersAdvancePastOneAtom)
{
    Binbuf b;
    t_atom atoms[] = {along(0x100000005LL), asemi(), asym("x")};
    binbuf_append(b, nullptr, 3, atoms);
    t_atom_long p1 = 0, p2 = 0;
    int32_t value = -1;
    EXPECT_EQ(binbuf_getint32(b, &p1, &p2, &value), 0);
    // The low 32 bits of 0x100000005 are 5; the upper part is dropped.
    EXPECT_EQ(value, 5);
    EXPECT_EQ(binbuf_getsemi(b, &p1, &p2), 0);
    // Returns 1 because the atom is not a semicolon, yet the cursor still moves past it.
    EXPECT_EQ(binbuf_getsemi(b, &p1, &p2), 1);
    EXPECT_EQ(p1, 3);
    // Three atoms were read, but the semicolon has no value word, so the offset is 2 * 8 = 16.
    EXPECT_EQ(p2, 16);
    EXPECT_EQ(binbuf_countatoms(b), 3);
    // A cursor outside the binbuf reads as the end.
    t_atom a;
    t_atom_long far = 99, bad = -8;
    EXPECT_EQ(binbuf_getatom(b, &far, &p2, &a), 1);
    p1 = 0;
    EXPECT_EQ(binbuf_getatom(b, &p1, &bad, &a), 1);
}

TEST_F(BinbufTest, ChkloadAndIspound)
{
    const std::pair<const char *, short> loads[] = {{"kiv", 1}, {"new", 1}, {"#N", 1}, {"table", 1}, {"foo", 0}};
    for (const auto &[name, expected] : loads) {
        Binbuf b;
        t_atom a = asym(name);
        binbuf_append(b, nullptr, 1, &a);
        EXPECT_EQ(binbuf_chkload(b), expected) << name;
    }
    Binbuf empty;
    EXPECT_EQ(binbuf_chkload(empty), 0);
    t_atom p1 = asym("#1x"), p2 = asym("#"), p3 = asym("#a"), p4 = along(1);
    // A "#" counts when a digit follows it, whatever comes after that. A lone "#", a letter or an
    // atom that is no symbol does not.
    EXPECT_EQ(ispound(&p1), 1);
    EXPECT_EQ(ispound(&p2), 0);
    EXPECT_EQ(ispound(&p3), 0);
    EXPECT_EQ(ispound(&p4), 0);
}

// The cursors before atom index `at`.
std::pair<t_atom_long, t_atom_long> cursor_at(void *b, long at)
{
    // The offset depends on how many of the earlier atoms have value words, so it cannot be worked
    // out from the index alone; the buffer is read up to that point instead.
    t_atom_long p1 = 0, p2 = 0;
    t_atom a;
    for (long i = 0; i < at; i++)
        binbuf_getatom(b, &p1, &p2, &a);
    return {p1, p2};
}

void delete_range(void *b, long from, long to)
{
    // The range runs from `from` up to but not including `to`. binbuf_delete takes the two atom
    // indices first and then the two offsets, so the pairs are split up again below.
    auto [t0, p0] = cursor_at(b, from);
    auto [t1, p1] = cursor_at(b, to);
    binbuf_delete(b, t0, t1, p0, p1);
}

TEST_F(BinbufTest, DeleteEverythingLeavesAnEmptyBlock)
{
    Binbuf b;
    std::vector<t_atom> atoms = longs(20);
    binbuf_append(b, nullptr, 20, atoms.data());
    delete_range(b, 0, 20);
    EXPECT_EQ(b->b_natoms, 0);
    EXPECT_EQ((*b->b_data)[0], 0);
    EXPECT_GE(sysmem_handlesize(b->b_data), 8u);
    expect_invariants(b.get());
    // Ranges outside the binbuf, or out of order, remove nothing.
    binbuf_append(b, nullptr, 3, atoms.data());
    // The three longs have indices 0 to 2 and 24 bytes of words. The calls try a start behind its
    // end, an end at index 4, and an offset of 800.
    binbuf_delete(b, 2, 1, 0, 0);
    binbuf_delete(b, 0, 4, 0, 32);
    binbuf_delete(b, 0, 1, 0, 800);
    EXPECT_EQ(describe(atoms_of(b)), "L:0 L:1 L:2");
}

// Random appends and deletions checked against a vector after every step.
TEST_F(BinbufTest, ModelBasedAppendAndDelete)
{
    // The fixed seed gives the same steps in every run, so a failure can be repeated from its step
    // number.
    std::mt19937 rng(20240611);
    Binbuf b;
    std::vector<t_atom> model;
    t_symbol *names[] = {gensym("a"), gensym("bb"), gensym("ccc")};
    auto random_atom = [&]() {
        switch (rng() % 6) {
        case 0:
            return along(static_cast<t_atom_long>(rng()));
        case 1:
            return afloat(rng() % 1000 / 8.0);
        // Eighths are exact in binary, so rounding cannot cause a difference.
        case 2:
            return asym(names[rng() % 3]);
        case 3:
            return asemi();
        case 4:
            return acomma();
        default:
            return adollar(rng() % 9 + 1);
        }
    };
    for (int step = 0; step < 2000; step++) {
        // About two steps in three append 1 to 12 atoms and the rest delete, so the buffer tends
        // to grow while both paths are used often.
        if (model.empty() || rng() % 3 != 0) {
            std::vector<t_atom> add;
            for (unsigned n = rng() % 12 + 1; n > 0; n--)
                add.push_back(random_atom());
            // Slack and keep are chosen at random as well, since neither may affect the contents.
            ASSERT_EQ(binbuf_insq(b.get(), static_cast<long>(add.size()), add.data(), rng() % 2, rng() % 2), 0);
            model.insert(model.end(), add.begin(), add.end());
        } else {
            long from = static_cast<long>(rng() % model.size());
            // The added 1 lets `to` reach the end of the model, and it may also equal `from`, so
            // empty ranges are tried too.
            long to = from + static_cast<long>(rng() % (model.size() - from + 1));
            delete_range(b, from, to);
            model.erase(model.begin() + from, model.begin() + to);
        }
        ASSERT_EQ(describe(atoms_of(b)), describe(model)) << "step " << step;
        expect_invariants(b.get());
    }
}

TEST_F(BinbufTest, GethandleCopiesTheTable)
{
    ConsoleSink sink;
    Binbuf b;
    t_atom atoms[] = {asym("table"), along(1), along(2), along(3)};
    binbuf_append(b, nullptr, 4, atoms);
    t_handle h = nullptr;
    t_atom_long count = 0;
    // The name is checked and left out of the table, so four atoms give three values.
    ASSERT_EQ(binbuf_gethandle(b, &h, &count, gensym("table")), 0);
    ASSERT_EQ(count, 3);
    t_atom_long values[3];
    std::memcpy(values, *h, sizeof values);
    EXPECT_EQ(values[2], 3);
    sysmem_freehandle(h);
    EXPECT_TRUE(sink.texts().empty());

    Binbuf baggage;
    t_atom more[] = {asym("table"), along(1), asym("x"), along(2)};
    binbuf_append(baggage, nullptr, 4, more);
    h = nullptr;
    ASSERT_EQ(binbuf_gethandle(baggage, &h, &count, gensym("table")), 0);
    // Copying stops at the first atom that is not a long, so the 2 after "x" is lost and the
    // warning tells of it.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(sink.texts(KIV_POST_WARNING), std::vector<std::string>{"extra baggage after table"});
    sysmem_freehandle(h);

    h = nullptr;
    count = 7;
    EXPECT_EQ(binbuf_gethandle(b, &h, &count, gensym("other")), 1);
    EXPECT_EQ(h, nullptr);
    // With another name the call returns 1 and touches neither output: the handle is still null
    // and the count still 7.
    EXPECT_EQ(count, 7);
}

// Counts that do not fit 16 bits are refused whole; they used to wrap to
// negative sizes or append nothing without a word.
TEST_F(BinbufTest, CountsAbove32767AreRefused)
{
    ConsoleSink sink;
    Binbuf b;
    t_atom keep = asym("kept");
    binbuf_set(b, nullptr, 1, &keep);
    std::vector<t_atom> many = longs(40000);
    binbuf_append(b, nullptr, 40000, many.data());
    // In 16 bits 65536 would become 0 and 40000 a negative number, so the two counts cover both
    // ways of wrapping.
    binbuf_set(b, nullptr, 65536, many.data());
    EXPECT_EQ(describe(atoms_of(b)), "S:kept");
    EXPECT_EQ(sink.texts(KIV_POST_ERROR), (std::vector<std::string>{"binbuf_append: too many atoms (40000)",
                                                                     "binbuf_set: too many atoms (65536)"}));
    // The largest count accepted in one call. The limit is for the call and not for the binbuf,
    // which holds 32768 atoms afterwards.
    binbuf_append(b, nullptr, 32767, many.data());
    EXPECT_EQ(b->b_natoms, 32768);
    expect_invariants(b.get());
}

TEST_F(BinbufTest, AtomsOfOtherTypesAreNotStored)
{
    ConsoleSink sink;
    Binbuf b;
    t_atom atoms[] = {along(1), along(2), along(3)};
    atoms[1].a_type = A_GIMME;
    binbuf_append(b, nullptr, 3, atoms);
    // The atom of the unknown type is skipped and its neighbours are kept, so neither a type byte
    // nor a value word may remain for it.
    EXPECT_EQ(describe(atoms_of(b)), "L:1 L:3");
    EXPECT_EQ(sink.texts(KIV_POST_ERROR), std::vector<std::string>{"binbuf: can't store an atom of type 8"});
    expect_invariants(b.get());
}

TEST_F(BinbufTest, GrowthFailureLeavesTheBinbufUnchanged)
{
    ConsoleSink sink;
    Binbuf b;
    std::vector<t_atom> atoms = longs(3);
    binbuf_append(b, nullptr, 3, atoms.data());
    // Cleared first, so that the 1 read below must come from this failure.
    binbuf_error_set(0);
    std::vector<t_atom> more = longs(10);
    sysmem_test_failnth(1);  // after the test's own vector: the hook fails C++ allocations too
    EXPECT_EQ(binbuf_insq(b.get(), 10, more.data(), 1, 0), -1);
    sysmem_test_failnth(0);
    EXPECT_EQ(binbuf_error_get(), 1);
    // Thirteen atoms need 14 type bytes, rounded up to 16, and 13 words take 104, which makes 120.
    EXPECT_EQ(sink.texts(KIV_POST_WARNING), std::vector<std::string>{"couldn't grow binbuf to 120"});
    EXPECT_EQ(describe(atoms_of(b)), "L:0 L:1 L:2");
    expect_invariants(b.get());
}

TEST_F(BinbufTest, KeepLeavesALargerBlockAlone)
{
    Binbuf b;
    ASSERT_EQ(sysmem_resizehandle(b->b_data, 1000), 0);
    std::vector<t_atom> atoms = longs(4);
    // The last argument is the keep flag. With 1 the block stays at 1000 bytes although far fewer
    // are used; with 0, in the next insert, it is cut to the used size.
    binbuf_insq(b.get(), 4, atoms.data(), 1, 1);
    EXPECT_EQ(sysmem_handlesize(b->b_data), 1000u);
    binbuf_insq(b.get(), 4, atoms.data(), 1, 0);
    EXPECT_EQ(sysmem_handlesize(b->b_data), static_cast<t_ptr_size>(b->b_used));
    EXPECT_EQ(describe(atoms_of(b)), "L:0 L:1 L:2 L:3 L:0 L:1 L:2 L:3");
}

}  // namespace
