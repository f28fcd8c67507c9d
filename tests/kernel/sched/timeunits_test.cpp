// Time values: parsing every unit and textual form (note values with their
// dotted and triplet forms, clock times, bar positions from 0 and from the
// origin, number lists) under each flag set, formatting stored values back,
// every note value round trip, the conversions, and bad signatures given
// to the signature-taking conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/sched/itm_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/atom.h"
#include "kiv/itm.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/timevalue.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::asym;
using kivtest::ConsoleSink;

// Checks the conversions between atoms, ticks, milliseconds and bar positions by running tables of
// inputs against exact expected results. Each test starts from a freshly reset global transport,
// whose defaults the tables rely on: 4/4, 480 ticks per quarter note and 500 ms per quarter note,
// so a bar is 1920 ticks. Parsing goes through parse(), which gathers the outputs of itm_parse in
// one Parsed; formatting goes through format(), which turns the returned atoms into strings that
// compare in one step. Two tests raise the global resolution to 960, so the reset before and after
// each test keeps that from reaching the next one.
class TimeUnitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scheduler_test_reset();
        sched_test_reset();
        itm_test_reset();
        // Fetched after the resets, so that the pointer belongs to the state the test will use.
        x_ = itm_getglobal();
    }
    void TearDown() override { itm_test_reset(); }

    t_itm *x_ = nullptr;
};

// What one parse gave.
struct Parsed {
    // The outputs start at values no successful table case expects (-1 for times, -9 for
    // positions), so an output the parser failed to write shows up instead of passing as 0.
    t_kiv_err err = 0;
    double ticks = -1;
    double ms = -1;
    std::string unit;
    char tripleflag = 0;
    t_bbu triple{-9, -9, -9};
};

// Takes the atoms by value because itm_parse wants a pointer to mutable atoms. An empty list goes
// in with a count of 0.
Parsed parse(t_itm *x, std::vector<t_atom> atoms, long flags)
{
    Parsed p;
    // A marker symbol: if it is still there afterwards, the parser did not touch the unit.
    t_symbol *unit = gensym("<unset>");
    p.err = itm_parse(x, static_cast<long>(atoms.size()), atoms.data(), flags, &p.ticks, &p.ms, &unit, &p.triple,
                      &p.tripleflag);
    p.unit = unit->s_name;
    return p;
}

// Floats carry an "f" and six decimals, so the type is compared along with the value: a long 7
// gives "7", a float 7 gives "7.000000f".
std::string text_of(const t_atom &a)
{
    switch (a.a_type) {
    case A_LONG:
        return std::to_string(a.a_w.w_long);
    case A_FLOAT:
        return std::to_string(a.a_w.w_float) + "f";
    case A_SYM:
        return a.a_w.w_sym->s_name;
    default:
        return "?";
    }
}

std::vector<std::string> format(t_itm *x, long flags, const char *unit, double ms, double ticks)
{
    // A count of 0 with a null pointer makes itm_format allocate the atoms itself; the caller then
    // owns them, hence the sysmem_freeptr below once their text has been copied out.
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(itm_format(x, flags, gensym(unit), ms, ticks, &ac, &av), KIV_ERR_NONE);
    std::vector<std::string> out;
    for (long i = 0; i < ac; i++)
        out.push_back(text_of(av[i]));
    sysmem_freeptr(av);
    return out;
}

// kTempo asks for a result in ticks and kFixed for one in milliseconds, whatever unit was given.
// kOrigin makes bar positions start at 1.1.0 instead of 0.0.0.
constexpr long kTempo = TIMEVAL_TEMPO_UNITS;
constexpr long kFixed = TIMEVAL_FIXED_UNITS;
constexpr long kOrigin = TIMEVAL_FROM_ORIGIN;

TEST_F(TimeUnitsTest, ParsesEveryFormAndUnit)
{
    struct Case {
        std::vector<t_atom> atoms;
        long flags;
        double ticks;
        double ms;
        const char *unit;
        bool triple;
        t_bbu bbu;
    };
    // Fills the position column of rows without one; the loop compares positions just for rows
    // whose triple is true.
    const t_bbu none{-9, -9, -9};
    // Worked rows: "2.1.0" is 2 * 1920 + 480 = 4320 ticks from 0, but 1920 from the origin, where
    // bar 2 beat 1 is one bar in. "0:0:1.5" is 1005 ms, as the digits after the dot count
    // milliseconds. The symbol "1:30" is read from the hours (5400000 ms), while the list 1 30 is
    // read from the seconds (90000 ms). A number given as note values is raised to the next note
    // value: 3 gives 15, 700 gives 720, and 5000, beyond the longest, gives 0.
    const Case cases[] = {
        // Single numbers.
        {{along(250)}, 0, 0, 250, "ms", false, none},
        {{afloat(250.5)}, kTempo, 250.5, 0, "ticks", false, none},
        // Note values, clock times and bar positions as symbols.
        {{asym("4n")}, 0, 480, 0, "notevalues", false, none},
        {{asym("4nd")}, 0, 720, 0, "notevalues", false, none},
        {{asym("8nt")}, 0, 160, 0, "notevalues", false, none},
        {{asym("64nt")}, 0, 0, 0, "notevalues", false, none},
        {{asym("4n")}, kFixed, 0, 500, "ms", false, none},
        {{asym("00:01:30.250")}, 0, 0, 90250, "hh:mm:ss", false, none},
        {{asym("1:30")}, 0, 0, 5400000, "hh:mm:ss", false, none},
        {{asym("0:0:1.5")}, 0, 0, 1005, "hh:mm:ss", false, none},
        {{asym("0:0:1")}, kTempo, 960, 0, "ticks", false, none},
        {{asym("2.1.0")}, 0, 4320, 0, "bbu", true, {2, 1, 0}},
        {{asym("2.1.0")}, kOrigin, 1920, 0, "bbu", true, {2, 1, 0}},
        {{asym("1.1.0")}, kOrigin, 0, 0, "bbu", true, {1, 1, 0}},
        {{asym("1.5.0")}, 0, 4320, 0, "bbu", true, {2, 1, 0}},  // normalised
        {{asym("1.1.0")}, kFixed, 0, 2500, "ms", true, {1, 1, 0}},
        // A symbol with an explicit unit.
        {{asym("4n"), asym("ms")}, 0, 0, 500, "ms", false, none},
        {{asym("4n"), asym("ticks")}, 0, 480, 0, "ticks", false, none},
        {{asym("4n"), asym("bbu")}, 0, 480, 0, "bbu", true, {0, 1, 0}},
        {{asym("4n"), asym("hz")}, kTempo, 480, 0, "ticks", false, none},
        // A number with a unit.
        {{along(500), asym("ms")}, 0, 0, 500, "ms", false, none},
        {{along(500), asym("ms")}, kTempo, 480, 0, "ticks", false, none},
        {{along(90), asym("hh:mm:ss")}, kFixed, 0, 90, "hh:mm:ss", false, none},
        {{along(2), asym("hz")}, 0, 0, 500, "hz", false, none},
        {{along(0), asym("hz")}, 0, 0, 0, "hz", false, none},
        {{along(2), asym("hz")}, kTempo, 480, 0, "ticks", false, none},
        {{along(44100), asym("samples")}, 0, 0, 1000, "samples", false, none},
        {{along(44100), asym("samples")}, kTempo, 960, 0, "ticks", false, none},
        {{along(960), asym("ticks")}, 0, 960, 0, "ticks", false, none},
        {{along(960), asym("ticks")}, kFixed, 0, 1000, "ms", false, none},
        {{along(480), asym("bbu")}, kTempo, 480, 0, "bbu", true, {0, 1, 0}},
        {{along(2400), asym("bars.beats.units")}, 0, 2400, 0, "bars.beats.units", true, {1, 1, 0}},
        {{along(480), asym("bbu")}, kFixed, 0, 480, "ms", false, none},
        {{along(3), asym("notevalues")}, 0, 15, 0, "notevalues", false, none},
        {{along(700), asym("notevalues")}, 0, 720, 0, "notevalues", false, none},
        {{along(5000), asym("notevalues")}, 0, 0, 0, "notevalues", false, none},
        {{along(3), asym("notevalues")}, kFixed, 0, 3, "ms", false, none},
        // Number lists, counted from the right.
        {{along(1), along(30)}, 0, 510, 0, "bars.beats.units", true, {0, 1, 30}},
        {{along(2), along(1), along(0)}, 0, 4320, 0, "bars.beats.units", true, {2, 1, 0}},
        {{along(2), along(1), along(0)}, kOrigin, 1920, 0, "bars.beats.units", true, {2, 1, 0}},
        {{along(1), along(30)}, kFixed, 0, 90000, "hh:mm:ss", false, none},
        {{along(1), along(2), along(3), along(4), asym("hh:mm:ss")}, 0, 0, 3723004, "hh:mm:ss", false, none},
        {{along(1), along(2), asym("ms")}, 0, 0, 62000, "ms", false, none},
        {{along(2), along(1), along(0), asym("bbu")}, 0, 4320, 0, "bbu", true, {2, 1, 0}},
        {{along(1), along(2), along(3), along(4), along(5)}, 0, 1 * 1920 + 2 * 480 + 3, 0, "bars.beats.units", true,
         {1, 2, 3}},
        // Negative values.
        {{along(-100), asym("ms")}, TIMEVAL_NOT_NEGATIVE, 0, 0, "ms", false, none},
        {{along(-100), asym("ticks")}, TIMEVAL_NOT_NEGATIVE, 0, 0, "ticks", false, none},
        {{along(-100), asym("ms")}, 0, 0, -100, "ms", false, none},
    };
    int i = 0;
    for (const Case &c : cases) {
        Parsed p = parse(x_, c.atoms, c.flags);
        // The trace names a row by its place in the table, counted from 0. It has to be in scope
        // before the checks for a failure to show it.
        SCOPED_TRACE("case " + std::to_string(i++));
        EXPECT_EQ(p.err, KIV_ERR_NONE);
        // Both times are checked in every row: the one that does not apply must be written as 0,
        // not left at -1. The tolerance absorbs rounding in the unit conversions.
        EXPECT_NEAR(p.ticks, c.ticks, 1e-9);
        EXPECT_NEAR(p.ms, c.ms, 1e-9);
        EXPECT_EQ(p.unit, c.unit);
        EXPECT_EQ(p.tripleflag != 0, c.triple);
        if (c.triple) {
            EXPECT_EQ(p.triple.bars, c.bbu.bars);
            EXPECT_EQ(p.triple.beats, c.bbu.beats);
            EXPECT_EQ(p.triple.units, c.bbu.units);
        }
    }
}

TEST_F(TimeUnitsTest, RefusesAtomsInNoFormAndLeavesUnitAlone)
{
    // Covers no atoms, unknown and empty symbols, a symbol between numbers, and an unknown unit
    // after a valid value.
    const std::vector<std::vector<t_atom>> bad = {
        {},
        {asym("abc")},
        {asym("")},
        {along(1), asym("x"), along(2)},
        {asym("4n"), asym("foo")},
        {along(1), asym("x"), asym("ms")},
    };
    for (const auto &atoms : bad) {
        Parsed p = parse(x_, atoms, 0);
        EXPECT_EQ(p.err, KIV_ERR_GENERIC);
        // A refused parse still clears both times, so a caller that ignores the error reads 0; the
        // unit keeps what the caller had in it.
        EXPECT_EQ(p.ticks, 0.0);
        EXPECT_EQ(p.ms, 0.0);
        EXPECT_EQ(p.unit, "<unset>");
    }
    // A count of 1 without atoms is refused too, and with every output pointer null the refusal
    // must not write through them.
    EXPECT_EQ(itm_parse(x_, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), KIV_ERR_GENERIC);
}

TEST_F(TimeUnitsTest, EveryNoteValueRoundTripsAndScalesWithTheResolution)
{
    struct Row {
        const char *name;
        double ticks;
    };
    // Ticks are whole numbers, so 128nd is 22 although one and a half times 15 is 22.5.
    const Row rows[] = {
        {"1nd", 2880}, {"1n", 1920},  {"2nd", 1440}, {"1nt", 1280},  {"2n", 960},    {"4nd", 720},
        {"2nt", 640},  {"4n", 480},   {"8nd", 360},  {"4nt", 320},   {"8n", 240},    {"16nd", 180},
        {"8nt", 160},  {"16n", 120},  {"32nd", 90},  {"16nt", 80},   {"32n", 60},    {"64nd", 45},
        {"32nt", 40},  {"64n", 30},   {"128nd", 22}, {"128n", 15},
    };
    for (const Row &r : rows) {
        Parsed p = parse(x_, {asym(r.name)}, 0);
        EXPECT_EQ(p.ticks, r.ticks) << r.name;
        // An exact table value must come back under its own name, not the next longer one.
        EXPECT_EQ(format(x_, 0, "notevalues", 0, p.ticks), (std::vector<std::string>{r.name, "notevalues"}));
    }
    ASSERT_EQ(itm_setresolution(960), KIV_ERR_NONE);
    EXPECT_EQ(parse(x_, {asym("4n")}, 0).ticks, 960.0);
    // The stored 22 is scaled by 960 / 480, giving 44; working out the dotted value afresh at 960
    // would give 45.
    EXPECT_EQ(parse(x_, {asym("128nd")}, 0).ticks, 44.0);
    // The note value doubles to 960 ticks, but milliseconds are still reckoned at 480 ticks per
    // quarter note, so the result is 1000 ms and not 500.
    EXPECT_EQ(parse(x_, {asym("4n"), asym("ms")}, 0).ms, 1000.0);
}

TEST_F(TimeUnitsTest, FormatsEachUnit)
{
    struct Case {
        long flags;
        const char *unit;
        double ms;
        double ticks;
        std::vector<std::string> atoms;
    };
    // Note values round up: 22 is 128nd, but 23.9 is already 64n (30 ticks), and 3000, above the
    // longest, comes out as a float 0. Clock times and bar positions drop fractions: 999.9 ms ends
    // in 999, and 4330.5 ticks is 2 * 1920 + 480 + 10.5, shown as 2 1 10. An unknown unit gives a
    // long 0 followed by its name, and TIMEVAL_NO_UNIT leaves out the last atom.
    const Case cases[] = {
        {0, "notevalues", 0, 22, {"128nd", "notevalues"}},
        {0, "notevalues", 0, 0, {"128n", "notevalues"}},
        {0, "notevalues", 0, 23.9, {"64n", "notevalues"}},
        {0, "notevalues", 0, 3000, {"0.000000f", "notevalues"}},
        {0, "hh:mm:ss", 3723004, 0, {"1", "2", "3", "4", "hh:mm:ss"}},
        {0, "hh:mm:ss", 999.9, 0, {"0", "0", "0", "999", "hh:mm:ss"}},
        {0, "ms", 12.5, 0, {"12.500000f", "ms"}},
        {0, "ticks", 0, 960, {"960.000000f", "ticks"}},
        {0, "hz", 500, 0, {"2.000000f", "hz"}},
        {0, "hz", 0, 0, {"0.000000f", "hz"}},
        {0, "samples", 1000, 0, {"44100.000000f", "samples"}},
        {0, "bbu", 0, 4320, {"2", "1", "0", "bbu"}},
        {0, "bars.beats.units", 0, 4330.5, {"2", "1", "10", "bars.beats.units"}},
        {kOrigin, "bbu", 0, 1920, {"2", "1", "0", "bbu"}},
        {kOrigin, "bbu", 0, -100, {"1", "4", "380", "bbu"}},
        {TIMEVAL_NO_UNIT, "ms", 7, 0, {"7.000000f"}},
        {TIMEVAL_NO_UNIT, "hh:mm:ss", 61000, 0, {"0", "1", "1", "0"}},
        {0, "furlongs", 7, 7, {"0", "furlongs"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(format(x_, c.flags, c.unit, c.ms, c.ticks), c.atoms) << c.unit << " " << c.ticks;
}

TEST_F(TimeUnitsTest, FormatUsesTheCallersAtomsWhenTheyFit)
{
    t_atom mine[5];
    // On entry the count is the room in the caller's array; on return it is the number of atoms
    // written, here the value and its unit.
    long ac = 5;
    t_atom *av = mine;
    ASSERT_EQ(itm_format(x_, 0, gensym("ms"), 3, 0, &ac, &av), KIV_ERR_NONE);
    EXPECT_EQ(av, mine);
    EXPECT_EQ(ac, 2);
    // A clock time needs five atoms, four numbers and the unit. With room for two the call fails
    // rather than allocating in place of the caller's array.
    ac = 2;
    EXPECT_EQ(itm_format(x_, 0, gensym("hh:mm:ss"), 3, 0, &ac, &av), KIV_ERR_GENERIC);
    EXPECT_EQ(itm_format(x_, 0, gensym("ms"), 3, 0, nullptr, &av), KIV_ERR_INVALID_PTR);
}

TEST_F(TimeUnitsTest, ConvertsBetweenMillisecondsTicksAndSamples)
{
    EXPECT_DOUBLE_EQ(itm_mstoticks(x_, 500), 480);
    EXPECT_DOUBLE_EQ(itm_tickstoms(x_, 480), 500);
    EXPECT_DOUBLE_EQ(itm_mstosamps(x_, 1000), 44100);
    EXPECT_DOUBLE_EQ(itm_sampstoms(x_, 22050), 500);
    EXPECT_TRUE(itm_isunitfixed(gensym("hz")));
    EXPECT_TRUE(itm_isunitfixed(gensym("samples")));
    EXPECT_FALSE(itm_isunitfixed(gensym("bbu")));
    // A null unit is accepted and counts as not fixed.
    EXPECT_FALSE(itm_isunitfixed(nullptr));
    // ms and ticks stay at 480 per quarter note whatever the resolution.
    ASSERT_EQ(itm_setresolution(960), KIV_ERR_NONE);
    EXPECT_DOUBLE_EQ(itm_mstoticks(x_, 500), 480);
}

TEST_F(TimeUnitsTest, BarsBeatsAndUnitsBothWays)
{
    struct Case {
        long num, denom, flag;
        double ticks;
        long bars, beats;
        double units;
    };
    // A beat is 1920 / denom ticks: in 6/8 that is 240 and a bar is 1440, so 1700 is 1440 + 240 +
    // 20, or 1.1.20. Below 0 the bar is cut towards zero and the remainder, raised by one full
    // bar, gives beats and units: -100 becomes 1820 = 3 * 480 + 380, so 0.3.380. From the origin
    // the same time is -1.4.380, since bars go from 1 straight to -1.
    const Case cases[] = {
        {4, 4, 0, -100, 0, 3, 380},  {4, 4, 0, 4330, 2, 1, 10},  {4, 4, 1, 0, 1, 1, 0},
        {4, 4, 1, 4330, 3, 2, 10},   {6, 8, 0, 1700, 1, 1, 20},  {3, 4, 0, -1440, -1, 3, 0},
        {7, 8, 1, 1679, 1, 7, 239},  {4, 4, 1, -100, -1, 4, 380},
    };
    for (const Case &c : cases) {
        // Set afresh for each row, so that a result left over from the previous row cannot pass.
        long bars = -9, beats = -9;
        double units = -9;
        itm_tickstobarbeatunits_timesig(c.num, c.denom, &bars, &beats, &units, c.flag, c.ticks);
        EXPECT_EQ(bars, c.bars) << c.num << "/" << c.denom << " flag " << c.flag << " at " << c.ticks;
        EXPECT_EQ(beats, c.beats) << c.num << "/" << c.denom << " flag " << c.flag << " at " << c.ticks;
        EXPECT_EQ(units, c.units) << c.num << "/" << c.denom << " flag " << c.flag << " at " << c.ticks;
    }
    struct Back {
        long num, denom, flag, bars, beats;
        double units, ticks;
    };
    // Negative bars undo the split above: -1.3.0 from 0 is -1920 + (3 * 480 - 1920) = -2400. A
    // beat past the end of the bar is held to the bar's length, so -1.5.20 gives -1920 + 0 + 20 =
    // -1900.
    const Back backs[] = {
        {4, 4, 0, 2, 1, 10, 4330}, {4, 4, 1, 1, 1, 0, 0},     {4, 4, 1, 3, 2, 10, 4330},
        {4, 4, 0, -1, 3, 0, -2400}, {4, 4, 0, -1, 5, 20, -1900}, {4, 4, 1, -1, 4, 0, -480},
    };
    for (const Back &b : backs) {
        double ticks = -9;
        itm_barbeatunitstoticks_timesig(b.num, b.denom, b.bars, b.beats, &ticks, b.flag, b.units);
        EXPECT_EQ(ticks, b.ticks) << b.bars << "." << b.beats << "." << b.units << " flag " << b.flag;
    }
    // Through the transport: plain from 0, origin form from bar 1 beat 1.
    double ticks = 0;
    itm_barbeatunitstoticks(x_, 2, 1, &ticks, 0, 0);
    EXPECT_EQ(ticks, 4320.0);
    itm_barbeatunitstoticks(x_, 2, 1, &ticks, 1, 0);
    EXPECT_EQ(ticks, 1920.0);
    // This form counts from bar 1 beat 1 without a flag: bar 4 is three bars in, 3 * 1920 = 5760.
    EXPECT_EQ(itm_barbeatunitstoticks_relative(x_, 4, 1, 0), 5760.0);
    long bars = 0, beats = 0;
    double units = 0;
    // 1440.5 is three beats and half a tick, so beat 4 from the origin. The fraction survives
    // here, whereas formatting to atoms cuts it off.
    itm_tickstobarbeatunits(x_, &bars, &beats, &units, 1, 1440.5);
    EXPECT_EQ(bars, 1);
    EXPECT_EQ(beats, 4);
    EXPECT_EQ(units, 0.5);
}

TEST_F(TimeUnitsTest, SignatureConversionsRefuseBeatsShorterThanATick)
{
    ConsoleSink sink;
    long bars = -9, beats = -9;
    double units = -9, ticks = -9;
    // A signature with no beats in the bar is refused: the outputs are set to 0, not left at -9,
    // and an error is posted.
    itm_tickstobarbeatunits_timesig(0, 4, &bars, &beats, &units, 0, 1000);
    EXPECT_EQ(bars, 0);
    EXPECT_EQ(beats, 0);
    EXPECT_EQ(units, 0.0);
    // At 4/4096 a beat would be 1920 / 4096, about 0.47 of a tick, which is refused in the other
    // direction too.
    itm_barbeatunitstoticks_timesig(4, 4096, 1, 1, &ticks, 1, 0);
    EXPECT_EQ(ticks, 0.0);
    EXPECT_EQ(sink.texts(KIV_POST_ERROR),
              (std::vector<std::string>{"itm: bad time signature 0/4", "itm: bad time signature 4/4096"}));
    // A denominator of 0 counts as 1, as a transport stores it.
    itm_tickstobarbeatunits_timesig(4, 0, &bars, &beats, &units, 0, 1000);
    // With a denominator of 1 a beat lasts 1920 ticks, so 1000 ticks is less than one beat and
    // stays entirely in the units. The error count below stays at 2, as this signature is
    // accepted.
    EXPECT_EQ(units, 1000.0);
    EXPECT_EQ(sink.texts(KIV_POST_ERROR).size(), 2u);
}

TEST_F(TimeUnitsTest, ExtremeValuesSaturateInsteadOfOverflowing)
{
    // Values from patches are not trusted: huge, negative and undefined
    // numbers must come back as numbers, never as undefined behaviour.
    for (double ticks : {1e300, -1e300, 9.3e18, std::nan("")}) {
        for (long flags : {0L, kOrigin}) {
            // What the numbers are is left open here; the shape is not: three numbers and the unit
            // for a position, and likewise four and the unit for a clock time below.
            std::vector<std::string> atoms = format(x_, flags, "bbu", 0, ticks);
            EXPECT_EQ(atoms.size(), 4u);
        }
        EXPECT_EQ(format(x_, 0, "hh:mm:ss", ticks, 0).size(), 5u);
        EXPECT_EQ(format(x_, 0, "notevalues", 0, ticks).size(), 2u);
    }
    // The hours saturate at the largest 64-bit value.
    EXPECT_EQ(format(x_, 0, "hh:mm:ss", 1e300, 0)[0], "9223372036854775807");
    // The bar number has more digits than a 64-bit integer can hold, yet the symbol must still be
    // recognised as a position.
    Parsed p = parse(x_, {asym("99999999999999999999.1.0")}, kOrigin);
    EXPECT_EQ(p.err, KIV_ERR_NONE);
    EXPECT_TRUE(p.tripleflag);
    // Counting from the origin takes 1 off bars and beats, which would overflow from INT64_MIN in
    // plain signed arithmetic.
    p = parse(x_, {along(INT64_MIN), along(INT64_MIN), along(INT64_MIN)}, kOrigin);
    EXPECT_EQ(p.err, KIV_ERR_NONE);
    p = parse(x_, {afloat(1e300), asym("bbu")}, kOrigin);
    EXPECT_EQ(p.triple.bars, INT64_MAX);
    p = parse(x_, {afloat(std::nan("")), asym("notevalues")}, 0);
    EXPECT_EQ(p.ticks, 15.0);  // read as 0: the shortest note value
    long bars = 0, beats = 0;
    double units = 0;
    itm_tickstobarbeatunits_timesig(4, 4, &bars, &beats, &units, 1, -1e300);
    // The low end saturates as well, even though an origin position shifts a negative bar by one.
    EXPECT_EQ(bars, INT64_MIN);
}

}  // namespace
