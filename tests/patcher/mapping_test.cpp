// Parameter mappings: the source types' readable names both ways, the
// registry, the mapping set's table and source index, its dictionary forms
// and the patcher's "parameter_map" section, and how the set follows the
// parameters it maps (renamed, narrowed, deleted).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kiv/dictutil.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatcherapi.h"
#include "kiv/parameter.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/mapping_internal.h"
#include "patcher/parameters/mapping_set.h"
#include "patcher/parameters/paramhub_internal.h"
#include "kiv/jpatchercontroller.h"
#include "tests/patcher/mapping_testutil.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/console_sink.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/sched_run.h"

using namespace kivtest;

namespace {

// A null symbol becomes the text "(null)", so the tables below can expect "no name" as plain text
// and a failure prints readably.
std::string text_of(t_symbol *s) { return s ? s->s_name : "(null)"; }

// Both sides are C strings. Each test interns the input with gensym and compares results by text,
// so a row needs no symbols of its own.
struct NameCase {
    const char *in;
    const char *out;  // "(null)" for none
};

// The two directions have separate tables because they are not strict inverses: several readable
// spellings can lead to one source name, and some are refused.
TEST(MappingSources, MidiReadableNamesReadBothWays)
{
    // Channels are stored from 0 and shown from 1, so "7.ctrl.0.chan.midi" reads "CC#7/1". Ports
    // are stored from 1 and shown as letters: in "60.note.2.chan.2.port.midi" channel 2 becomes 3
    // and port 2 becomes b. A source without a port shows no letter, and a name of no known form
    // gives a null symbol.
    const NameCase readable[] = {
        {"7.ctrl.0.chan.midi", "CC#7/1"},          {"60.note.2.chan.2.port.midi", "NOTE#60/3/b"},
        {"1.ctrl14.15.chan.midi", "CC14#1/16"},    {"bend.3.chan.midi", "BEND/4"},
        {"bend.0.chan.1.port.midi", "BEND/1/a"},  {"nonsense", "(null)"},
    };
    for (const NameCase &c : readable)
        EXPECT_EQ(text_of(parameter_map_source_midi_getreadablename(gensym(c.in))), c.out) << c.in;
    // Reading back is stricter than showing. A left-out channel means the first, so "CC#7" equals
    // "CC#7/1". Channel numbers run from 1 to 320: 320 gives stored channel 319, while 0 and 321
    // are refused. Controller 128 is refused too. Port letters must be lower case, so "/c" gives
    // port 3 and "/A" gives nothing. Without a channel the bend source is accepted as "bend" but
    // not as "BEND".
    const NameCase source[] = {
        {"CC#7/1", "7.ctrl.0.chan.midi"},
        {"CC#7", "7.ctrl.0.chan.midi"},
        {"NOTE#60/3/b", "60.note.2.chan.2.port.midi"},
        {"CC14#1/2", "1.ctrl14.1.chan.midi"},
        {"CC#128/1", "(null)"},
        {"CC#7/321", "(null)"},
        {"CC#7/0", "(null)"},
        {"CC#7/320", "7.ctrl.319.chan.midi"},
        {"NOTE#1/1/A", "(null)"},
        {"bend", "bend.0.chan.midi"},
        {"BEND", "(null)"},
        {"BEND/2", "bend.1.chan.midi"},
        {"BEND/2/c", "bend.1.chan.3.port.midi"},
        {"", "(null)"},
    };
    for (const NameCase &c : source)
        EXPECT_EQ(text_of(parameter_map_source_midi_setreadablename(gensym(c.in))), c.out) << c.in;
}

TEST(MappingSources, AFourteenBitControllerMatchesItsMostSignificantNumberOnAnyPort)
{
    // The order of the arguments matters: a 14-bit source given first accepts a plain controller
    // with its number and channel, and the port is ignored. Controller 1 on channel 0, port 2
    // therefore matches, while the same controller on channel 1 does not. A caller that swaps the
    // arguments loses the match.
    t_symbol *wide = gensym("1.ctrl14.0.chan.midi");
    EXPECT_TRUE(parameter_map_source_midi_isequal(wide, gensym("1.ctrl.0.chan.2.port.midi")));
    EXPECT_FALSE(parameter_map_source_midi_isequal(wide, gensym("1.ctrl.1.chan.midi")));
    EXPECT_FALSE(parameter_map_source_midi_isequal(gensym("1.ctrl.0.chan.midi"), wide)) << "only one way round";
    EXPECT_TRUE(parameter_map_source_midi_isequal(wide, wide));
}

TEST(MappingSources, KeyNamesComeFromTheTablesAndTheCharacter)
{
    // The modifiers number is a sum of bits: 3 gives Cmd+Shift and 15 gives all four, printed in a
    // fixed order. What happens to an unknown code depends on the form. With modifiers, -99 gives
    // an empty name, while "500.code.key" without them comes back unchanged, as does a name of no
    // known form. Character 233 gives the two UTF-8 bytes of an accented e.
    const NameCase cases[] = {
        {"0.modifiers.-7.code.key", "<backspace>"},
        {"3.modifiers.-7.code.key", "Cmd+Shift+<backspace>"},
        {"15.modifiers.-9.code.key", "Cmd+Shift+Ctrl+Alt+<up>"},
        {"0.modifiers.-99.code.key", ""},
        {"32.char.key", "<space>"},
        {"10.char.key", "<enter>"},
        {"65.char.key", "A"},
        {"233.char.key", "\xc3\xa9"},
        {"65.code.key", "A"},
        {"-53.code.key", "<numpad_nextrack>"},
        {"500.code.key", "500.code.key"},
        {"a.b.c", "a.b.c"},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(text_of(parameter_map_source_key_getreadablename(gensym(c.in))), c.out) << c.in;
    // The reverse lookups answer 65535 for a name they do not hold. Valid key codes can be
    // negative, as -53 is, so a caller must compare with 65535 and not test the sign. The last
    // line shows that a plain character such as "x" is not found by name either.
    EXPECT_EQ(parameter_map_source_keycode_fromreadablesym(gensym("<numpad_nextrack>")), -53);
    EXPECT_EQ(parameter_map_source_keycode_fromreadablesym(gensym("<numpad_prevtrack>")), -54);
    EXPECT_EQ(parameter_map_source_keycode_fromreadablesym(gensym("<fn16>")), -32);
    EXPECT_EQ(parameter_map_source_keycode_fromreadablesym(gensym("nope")), 65535);
    EXPECT_EQ(parameter_map_source_key_fromreadablesym(gensym("<backspace>")), 127);
    EXPECT_EQ(parameter_map_source_key_fromreadablesym(gensym("x")), 65535);
}

// Without a display the layout gives nothing: a key code reads as the
// character of its number.
TEST(MappingSources, HeadlessKeyCodesReadByCharacterName)
{
    // The hook is shared by the whole program, so it is cleared first to make the result
    // independent of whatever ran before. Then 97 reads as "a", 32 with modifier bit 2 as
    // "Shift+<space>", and code 0 as an empty name.
    parameter_map_set_keystring_hook(nullptr);
    EXPECT_EQ(text_of(parameter_map_source_keycode_readablesym(97, 0)), "a");
    EXPECT_EQ(text_of(parameter_map_source_keycode_readablesym(32, 2)), "Shift+<space>");
    EXPECT_EQ(text_of(parameter_map_source_keycode_readablesym(0, 0)), "");
}

// Knows a single key, code 38, and answers 0 for the rest, which the reader takes as "no answer".
long fake_layout(long code) { return code == 38 ? 'a' : 0; }

TEST(MappingSources, AnInstalledLayoutNamesKeyCodes)
{
    // Code 38 read as a character would be an ampersand, so getting "a" proves that the layout was
    // asked. Code 65 gets 0 from the layout and falls back to its character, "A".
    parameter_map_set_keystring_hook(fake_layout);
    EXPECT_EQ(text_of(parameter_map_source_keycode_readablesym(38, 0)), "a");
    EXPECT_EQ(text_of(parameter_map_source_keycode_readablesym(65, 0)), "A") << "no layout answer: the character";
    // Without this the fake layout would stay installed and go on naming code 38 for later tests
    // of the same program.
    parameter_map_set_keystring_hook(nullptr);
}

TEST(MappingSources, TheRegistryHoldsMidiThenKeyAndRefusesASecondMidi)
{
    // The sink must exist before the refused registration below, whose message it has to catch.
    ConsoleSink sink;
    // The fixture further down calls this before each of its tests as well, so it must bear being
    // repeated: the registry still has to hold exactly two types, not two more per call.
    parameter_map_init();
    t_symbol *types[4];
    // The call fills at most the given number of entries and returns how many types there are. The
    // order is part of the contract checked here: midi first, then key.
    ASSERT_EQ(parameter_map_global_srctypes(types, 4), 2);
    EXPECT_EQ(types[0], gensym("midi"));
    EXPECT_EQ(types[1], gensym("key"));
    t_parameter_map_source *midi = parameter_map_global_source(gensym("midi"));
    ASSERT_NE(midi, nullptr);
    EXPECT_EQ(midi->flags, 2);
    EXPECT_EQ(parameter_map_global_source(gensym("key"))->flags, 1);
    // The midi source takes its colour from entry 15 of the default colours. The expected value is
    // asked for at run time, so the test does not need the colour's numbers.
    t_jrgba partner{};
    vell_default_color_rgba(&partner, 15);
    EXPECT_DOUBLE_EQ(midi->red, partner.red);
    EXPECT_DOUBLE_EQ(midi->blue, partner.blue);

    // A second registration under a taken name gives null and a console message and leaves the
    // registry at two types. The caller must therefore check the result instead of assuming it
    // holds a source.
    EXPECT_EQ(parameter_map_global_register(midi->implementation, gensym("midi"), 2), nullptr);
    EXPECT_TRUE(sink.contains("parameter mapping source midi already registered")) << sink.texts().size();
    EXPECT_EQ(parameter_map_global_srctypes(types, 4), 2);
    EXPECT_EQ(parameter_map_source_new(midi->implementation, gensym(""), 2), nullptr);
    EXPECT_EQ(parameter_map_source_new(nullptr, gensym("osc"), 2), nullptr);
    EXPECT_EQ(text_of(parameter_map_readablesrcname_fromsrcname(gensym("midi"), gensym("7.ctrl.0.chan.midi"))),
              "CC#7/1");
    // A source type the registry does not hold cannot translate a name, so the name itself comes
    // back, not null.
    EXPECT_EQ(text_of(parameter_map_readablesrcname_fromsrcname(gensym("osc"), gensym("x"))), "x");
}

// ---- Records -------------------------------------------------------------------------------

std::string short_json(const parameter_mapinfo &r, bool full = false)
{
    // The dictionary lives only for this call. Its text is copied out before it is freed, so the
    // result depends on nothing the record or dictionary owns.
    t_dictionary *d = dictionary_new();
    parameter_mapinfo_todictionary(&r, d, full);
    std::string out = json_of(d);
    object_free(d);
    return out;
}

// The short form leaves out srctype and dstname because in the patcher's section they are already
// the keys around the record: {"midi": {"cutoff": {...}}}. Only the full form, used for a record
// standing alone, writes them.
TEST(MappingRecords, DefaultsWriteOnlyTheSourceAndTheRange)
{
    parameter_mapinfo r = mapping_record(nullptr, "7.ctrl.0.chan.midi", "cutoff", 0, 127);
    t_dictionary *d = dictionary_new();
    parameter_mapinfo_todictionary(&r, d, false);
    long n = 0;
    t_symbol **keys = nullptr;
    // The key array is allocated by the dictionary and has to go back through dictionary_freekeys
    // while the dictionary still exists. The names are copied into strings first, because the
    // comparison comes after both are gone.
    dictionary_getkeys_ordered(d, &n, &keys);
    std::vector<std::string> names;
    for (long i = 0; i < n; ++i)
        names.push_back(keys[i]->s_name);
    dictionary_freekeys(d, n, keys);
    object_free(d);
    EXPECT_EQ(names, (std::vector<std::string>{"srcname", "min", "max"}));

    // In a double, 1 + 1e-17 rounds to exactly 1, since the next value above 1 is about 2.2e-16
    // away. The scale thus holds its default and is not written.
    r.scale = 1 + 1e-17;
    EXPECT_EQ(short_json(r).find("scale"), std::string::npos) << "within rounding of 1";
    // These four fields leave their defaults and so must appear. The step count is an integer in
    // the record but is written as a float, hence "4.0" below. The relative field is untouched and
    // stays out even of the full form.
    r.scale = 2;
    r.steps = 4;
    r.active = 0;
    r.trigger = 2;
    std::string full = short_json(r, true);
    EXPECT_NE(full.find("\"srctype\" : \"midi\""), std::string::npos) << full;
    EXPECT_NE(full.find("\"dstname\" : \"cutoff\""), std::string::npos) << full;
    EXPECT_NE(full.find("\"steps\" : 4.0"), std::string::npos) << full;
    EXPECT_NE(full.find("\"active\" : 0"), std::string::npos) << full;
    EXPECT_EQ(full.find("relative"), std::string::npos) << full;
}

// A record needs srctype, srcname and dstname, and the last three cases each lack one of them. An
// old "toggle" is read as a trigger of the same value, but only when no "trigger" is present:
// toggle 1 with trigger 3 gives 3. Steps are read as a float and limited, so 1e300 becomes
// 1000000000000000.
TEST(MappingRecords, ReadingNeedsItsKeysAndPrefersTriggerToToggle)
{
    struct Case {
        const char *json;
        bool made;
        int32_t trigger;
        int64_t steps;
    } cases[] = {
        {R"({"srctype":"midi","srcname":"1.note.0.chan.midi","dstname":"a","toggle":1})", true, 1, 0},
        {R"({"srctype":"midi","srcname":"1.note.0.chan.midi","dstname":"a","toggle":1,"trigger":3})", true, 3, 0},
        {R"({"srctype":"midi","srcname":"1.note.0.chan.midi","dstname":"a","steps":4.0})", true, 0, 4},
        {R"({"srctype":"midi","srcname":"1.note.0.chan.midi","dstname":"a","steps":1e300})", true, 0, 1000000000000000},
        {R"({"srctype":"midi","dstname":"a"})", false, 0, 0},
        {R"({"srcname":"x","dstname":"a"})", false, 0, 0},
        {R"({"srctype":"midi","srcname":"x"})", false, 0, 0},
    };
    for (const Case &c : cases) {
        t_dictionary *d = dict_from_json(c.json);
        // The result is a new record owned by the caller, or null when a required key is missing.
        // The release at the end of the loop runs in both cases, so it is also called with null.
        parameter_mapinfo *r = parameter_mapinfo_fromdictionary(nullptr, nullptr, nullptr, d);
        EXPECT_EQ(r != nullptr, c.made) << c.json;
        if (r) {
            EXPECT_EQ(r->trigger, c.trigger) << c.json;
            EXPECT_EQ(r->steps, c.steps) << c.json;
            EXPECT_DOUBLE_EQ(r->max, 1) << "defaults stand for missing keys";
            EXPECT_EQ(r->active, 1);
        }
        sysmem_freeptr(r);
        object_free(d);
    }
}

// Each number key read from any kind of value (integer, float, a string
// of digits or of text, an array, a dictionary) as a keyed read of a fresh
// copy of the dictionary reads it, with defaults for the keys left out.
TEST(MappingRecords, ReadingTakesEveryValueKindAsAKeyedReadDoes)
{
    // Nine kinds of value for each of nine keys give 81 records. The expectations are not written
    // out; they come from reading a second dictionary by key.
    const char *values[] = {"7", "-2.75", "\"5\"", "\"12.5\"", "\"abc\"", "[3, 4]", "{\"a\": 1}", "null", "1e300"};
    const char *keys[] = {"min", "max", "scale", "steps", "flags", "active", "relative", "trigger", "pickup"};
    for (const char *key : keys) {
        for (const char *value : values) {
            std::string json = std::string(R"({"srctype":"midi","srcname":"1.ctrl.0.chan.midi","dstname":"a",")") +
                               key + "\":" + value + "}";
            t_dictionary *d = dict_from_json(json.c_str());
            // The second dictionary is parsed from the same text instead of sharing the first,
            // because a read may change how a value is stored. Reading one dictionary twice would
            // let the first read influence the second.
            t_dictionary *oracle = dict_from_json(json.c_str());
            ASSERT_TRUE(d && oracle) << json;
            parameter_mapinfo *r = parameter_mapinfo_fromdictionary(nullptr, nullptr, nullptr, d);
            ASSERT_NE(r, nullptr) << json;
            t_symbol *k = gensym(key);
            double f = 0;
            t_atom_long l = 0;
            // The keys fall into three groups. For min, max and scale the float is compared
            // unchanged; steps are read as a float, then limited and cut to an integer; the others
            // are read as integers and narrowed to 32 bits.
            bool isfloat = std::string(key) == "min" || std::string(key) == "max" || std::string(key) == "scale";
            if (isfloat) {
                ASSERT_EQ(dictionary_getfloat(oracle, k, &f), 0);
                double got = std::string(key) == "min" ? r->min : std::string(key) == "max" ? r->max : r->scale;
                EXPECT_EQ(got, f) << json;
            } else if (std::string(key) == "steps") {
                ASSERT_EQ(dictionary_getfloat(oracle, k, &f), 0);
                // The limit comes before the cast because converting a double that does not fit
                // the integer type is undefined in C++. So 1e300 becomes 1e15 first, while -2.75
                // is within the limits and is cut to -2.
                EXPECT_EQ(r->steps, static_cast<int64_t>(std::clamp(f, -1e15, 1e15))) << json;
            } else {
                ASSERT_EQ(dictionary_getlong(oracle, k, &l), 0);
                auto v = static_cast<int32_t>(l);
                std::string name(key);
                int32_t got = name == "flags"      ? r->flags
                              : name == "active"   ? r->active
                              : name == "relative" ? r->relative
                              : name == "trigger"  ? r->trigger
                                                   : r->pickup;
                // The active flag is the one integer field that is normalised: 7 is kept as 7 in
                // "flags" but becomes 1 in "active". The others keep the number as read.
                EXPECT_EQ(got, name == "active" ? (v ? 1 : 0) : v) << json;
            }
            // The check of the default is skipped for the float keys, because one of them is "max"
            // itself and then holds the value under test.
            if (!isfloat) {
                EXPECT_DOUBLE_EQ(r->max, 1) << "the keys left out keep their defaults: " << json;
            }
            sysmem_freeptr(r);
            object_free(d);
            object_free(oracle);
        }
    }
}

// The source name read from any kind of value as a keyed read of a fresh
// copy reads it: a symbol or a text gives the name (the text left as the
// symbol the keyed read turns it into), anything else no record; in a
// record read from a file and in one the set wrote in locking mode.
TEST(MappingRecords, TheSourceNameIsReadAsAKeyedReadDoes)
{
    const char *values[] = {"\"1.ctrl.0.chan.midi\"", "\"\"", "7", "-2.75", "[\"a\", \"b\"]", "[\"a\"]",
                            "{\"a\": 1}", "null"};
    for (const char *value : values) {
        std::string json = std::string(R"({"srctype":"midi","dstname":"a","min":1,"srcname":)") + value + "}";
        t_dictionary *d = dict_from_json(json.c_str());
        t_dictionary *oracle = dict_from_json(json.c_str());
        ASSERT_TRUE(d && oracle) << json;
        t_symbol *want = nullptr;
        // A name counts as read only when the call succeeds and also gives a symbol. This result
        // decides whether a record is expected, so no list of accepted values has to be kept here.
        const bool named = dictionary_getsym(oracle, gensym("srcname"), &want) == 0 && want;
        parameter_mapinfo *r = parameter_mapinfo_fromdictionary(nullptr, nullptr, nullptr, d);
        EXPECT_EQ(r != nullptr, named) << json;
        if (r && named) {
            // Comparing pointers is enough, because gensym gives the same symbol for the same
            // text.
            EXPECT_EQ(r->srcname, want) << json;
            EXPECT_DOUBLE_EQ(r->min, 1) << json;
        }
        sysmem_freeptr(r);
        EXPECT_EQ(json_of(d), json_of(oracle)) << "the record is left as the keyed read leaves it: " << json;
        object_free(d);
        object_free(oracle);
    }
    // Here the source name is stored as a string while the other two are stored as symbols, which
    // the JSON cases above do not do. It must still come back as the interned symbol, since the
    // set compares names by symbol.
    t_dictionary *locked = dictionary_new();
    dictionary_appendsym(locked, gensym("srctype"), gensym("midi"));
    dictionary_appendsym(locked, gensym("dstname"), gensym("a"));
    dictionary_appendstring(locked, gensym("srcname"), "9.ctrl.0.chan.midi");
    parameter_mapinfo *r = parameter_mapinfo_fromdictionary(nullptr, nullptr, nullptr, locked);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->srcname, gensym("9.ctrl.0.chan.midi"));
    sysmem_freeptr(r);
    object_free(locked);
}

// A record written by the set itself (a dictionary in locking mode, its
// numbers stored as numbers) reads back whole.
TEST(MappingRecords, ARecordWrittenWholeReadsBackWhole)
{
    // The chosen values differ from the defaults, such as max 9.5 instead of 1, scale 2 instead of
    // 1 and active 0 instead of 1. A field forgotten by the writer or the reader would come back
    // as its default and fail. A new field of the record should be added here in the same way.
    parameter_mapinfo r{};
    r.srctype = gensym("midi");
    r.srcname = gensym("3.ctrl.2.chan.midi");
    r.dstname = gensym("cutoff");
    r.min = -4;
    r.max = 9.5;
    r.scale = 2;
    r.steps = 5;
    r.flags = 3;
    r.active = 0;
    r.relative = 2;
    r.trigger = 4;
    r.pickup = 1;
    t_dictionary *d = dictionary_new();
    // The full form is required: without it srctype and dstname are left out and the read below
    // would give no record.
    parameter_mapinfo_todictionary(&r, d, true);
    parameter_mapinfo *back = parameter_mapinfo_fromdictionary(nullptr, nullptr, nullptr, d);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->srctype, r.srctype);
    EXPECT_EQ(back->srcname, r.srcname);
    EXPECT_EQ(back->dstname, r.dstname);
    // Exact comparison is right here, since -4, 9.5 and 2 have exact binary forms and are stored
    // as numbers, not passed through text.
    EXPECT_EQ(back->min, r.min);
    EXPECT_EQ(back->max, r.max);
    EXPECT_EQ(back->scale, r.scale);
    EXPECT_EQ(back->steps, r.steps);
    EXPECT_EQ(back->flags, r.flags);
    EXPECT_EQ(back->active, r.active);
    EXPECT_EQ(back->relative, r.relative);
    EXPECT_EQ(back->trigger, r.trigger);
    EXPECT_EQ(back->pickup, r.pickup);
    sysmem_freeptr(back);
    object_free(d);
}

// ---- The set -------------------------------------------------------------------------------

class Mappings : public testing::Test {
protected:
    // The dial class must exist before make() can create a dial, and the source types must be
    // registered before a mapping is made, because a mapping of an unknown type is refused.
    void SetUp() override
    {
        paramdial_class("mapdial");
        parameter_map_init();
    }

    t_param_object *make(const char *name, double lo = 0, double hi = 127)
    {
        return mapping_dial(patcher_.get(), "mapdial", name, lo, hi);
    }

    t_kiv_err create(const parameter_mapinfo &r) { return mapping_create(patcher_.get(), r); }

    // Returns a copy, so it stays valid when the set later changes. The lookup's result is not
    // reported: a missing mapping shows only as a record with nothing filled in. Use
    // parameter_map_ismapped to test whether a mapping is there.
    parameter_mapinfo stored(const char *dstname, const char *srctype = "midi")
    {
        parameter_mapinfo r{};
        parameter_map_lookup(patcher_.get(), gensym(srctype), gensym(dstname), &r);
        return r;
    }

    // Asks the index from source to parameters, not the table itself, so it shows stale or missing
    // references that stored() would not. It covers midi sources only and has room for 8 names; a
    // test with more parameters on one source needs a larger array.
    std::vector<std::string> driven_by(const char *srcname)
    {
        t_symbol *names[8];
        long n = parameter_map_dstnames_forsource(patcher_.get(), gensym("midi"), gensym(srcname), names, 8);
        std::vector<std::string> out;
        for (long i = 0; i < n; ++i)
            out.push_back(names[i]->s_name);
        return out;
    }

    // Writes the whole set as text, which lets a test compare complete states, order included,
    // with one string comparison.
    std::string section()
    {
        t_dictionary *d = dictionary_new();
        parameter_map_appendtodictionary(patcher_.get(), d);
        std::string out = json_of(d);
        object_free(d);
        return out;
    }

    // Declared before the patcher, so it is built first and destroyed last and still catches what
    // the patcher posts while it is torn down.
    ConsoleSink sink_;
    Patcher patcher_;
};

TEST_F(Mappings, ASecondMappingOfOneTypeReplacesTheFirstAndItsSourceReference)
{
    ASSERT_NE(make("cutoff"), nullptr);
    ASSERT_NE(make("depth"), nullptr);
    EXPECT_EQ(create(mapping_record(nullptr, "7.ctrl.0.chan.midi", "cutoff")), 0);
    EXPECT_EQ(create(mapping_record(nullptr, "7.ctrl.0.chan.midi", "depth")), 0);
    EXPECT_EQ(driven_by("7.ctrl.0.chan.midi"), (std::vector<std::string>{"cutoff", "depth"}));
    // The new source must leave the old one's list as well as enter its own. After this,
    // controller 7 drives only "depth" and controller 8 drives "cutoff", and the midi count stays
    // at 2, not 3.
    EXPECT_EQ(create(mapping_record(nullptr, "8.ctrl.0.chan.midi", "cutoff", 10, 20)), 0);
    EXPECT_EQ(driven_by("7.ctrl.0.chan.midi"), (std::vector<std::string>{"depth"}));
    EXPECT_EQ(driven_by("8.ctrl.0.chan.midi"), (std::vector<std::string>{"cutoff"}));
    EXPECT_EQ(parameter_map_mapcount_forsource(patcher_.get(), gensym("midi")), 2);
    EXPECT_DOUBLE_EQ(stored("cutoff").min, 10);

    // The table is keyed by source type and parameter together, so a key mapping of "cutoff"
    // stands beside its midi mapping and is counted separately.
    EXPECT_EQ(create(mapping_record(nullptr, "65.char.key", "cutoff", 0, 1, "key")), 0) << "one mapping per source type";
    EXPECT_EQ(parameter_map_mapcount_forsource(patcher_.get(), gensym("key")), 1);
    EXPECT_EQ(create(mapping_record(nullptr, "x", "cutoff", 0, 1, "osc")), -1) << "an unknown source type";

    t_dictionary *gone = dict_from_json(R"({"srctype":"midi","srcname":"7.ctrl.0.chan.midi","dstname":"depth"})");
    // Deleting the last mapping of a source also empties its index entry. Deleting it again finds
    // nothing and gives -1, so the call reports whether something was removed.
    EXPECT_EQ(parameter_map_dodelete_direct(patcher_.get(), gone), 0);
    EXPECT_EQ(parameter_map_dodelete_direct(patcher_.get(), gone), -1);
    object_free(gone);
    EXPECT_TRUE(driven_by("7.ctrl.0.chan.midi").empty());
}

// A caller that found a mapping and hands the set its own record back gets
// that mapping kept whole: the record is copied before the mapping it
// replaces is freed.
TEST_F(Mappings, StoringTheSetsOwnRecordAgainKeepsIt)
{
    ASSERT_NE(make("cutoff"), nullptr);
    ASSERT_EQ(create(mapping_record(nullptr, "8.ctrl.0.chan.midi", "cutoff", 10, 20)), 0);
    t_parameter_map *set = parameter_map_get(patcher_.get(), false);
    ASSERT_NE(set, nullptr);
    parameter_mapinfo *own = nullptr;
    {
        // The read lock covers only the search. The pointer is used after the lock is released,
        // which holds here because nothing else changes the set in between; code that shares the
        // set with other threads needs a copy instead.
        MapReadLock hold(set);
        own = parameter_map_find(set, gensym("midi"), gensym("cutoff"));
    }
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(parameter_map_docreate_direct_imp(set, own, true), 0);
    const parameter_mapinfo r = stored("cutoff");
    EXPECT_EQ(r.srcname, gensym("8.ctrl.0.chan.midi"));
    EXPECT_DOUBLE_EQ(r.min, 10);
    EXPECT_DOUBLE_EQ(r.max, 20);
    EXPECT_EQ(driven_by("8.ctrl.0.chan.midi"), (std::vector<std::string>{"cutoff"}));
}

TEST_F(Mappings, TheSectionListsTypesAndParametersInTableOrderAndReadsBack)
{
    // The parameters are made and mapped with "b" before "a", so that table order and alphabetical
    // order differ and the position checks can tell them apart.
    EXPECT_EQ(section(), "{\n\n}\n") << "no section without mappings";
    make("b");
    make("a");
    create(mapping_record(nullptr, "2.ctrl.0.chan.midi", "b", 0, 100));
    create(mapping_record(nullptr, "1.ctrl.0.chan.midi", "a", 5, 6));
    create(mapping_record(nullptr, "32.char.key", "a", 0, 1, "key"));
    const std::string first = section();
    EXPECT_LT(first.find("\"b\""), first.find("\"a\"")) << first;
    EXPECT_LT(first.find("\"midi\""), first.find("\"key\"")) << first;

    t_dictionary *d = dict_from_json(first);
    // The read replaces the whole table, and getting the identical text back shows that order,
    // types and ranges all survive. With verify 0 the names are not checked against the boxes.
    parameter_map_fromdictionary_direct(patcher_.get(), d, 0);
    EXPECT_EQ(section(), first);

    // With verify set a name no box carries is dropped.
    t_dictionary *other =
        dict_from_json(R"({"parameter_map":{"midi":{"a":{"srcname":"1.ctrl.0.chan.midi","min":0.0,"max":1.0},)"
                       R"("ghost":{"srcname":"3.ctrl.0.chan.midi","min":0.0,"max":1.0}}}})");
    parameter_map_fromdictionary_direct(patcher_.get(), other, 1);
    EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("a")));
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("ghost")));
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("b"))) << "the table was cleared";
    object_free(other);
    object_free(d);
}

// A section read back takes the dictionaries among its values, in their
// order, and passes over every other kind of value at either level.
TEST_F(Mappings, ValuesThatAreNoDictionariesAreLeftOutOfASectionReadBack)
{
    // All three parameters exist, so when "b" is missing below the reason is its unregistered type
    // "nokey", not the check for a box.
    make("a");
    make("b");
    make("c");
    t_dictionary *d = dict_from_json(R"({"parameter_map":{"bad":1,"midi":{)"
                                     R"("c":{"srcname":"3.ctrl.0.chan.midi","min":0.0,"max":1.0},)"
                                     R"("x":7,"y":"text","z":[1,2],"w":2.5,"v":[{"srcname":"9.ctrl.0.chan.midi"}],)"
                                     R"("a":{"srcname":"1.ctrl.0.chan.midi","min":0.0,"max":1.0}},)"
                                     R"("list":[1],"key":"none",)"
                                     R"("nokey":{"b":{"srcname":"2.ctrl.0.chan.midi","min":0.0,"max":1.0}}}})");
    // The same dictionary is read in both rounds, so reading must leave it usable. The searched
    // names include their quotes, so that a short one such as "b" cannot match inside a longer
    // word.
    for (long verify : {0L, 1L}) {
        SCOPED_TRACE(verify);
        parameter_map_fromdictionary_direct(patcher_.get(), d, verify);
        const std::string now = section();
        EXPECT_LT(now.find("\"c\""), now.find("\"a\"")) << now;
        for (const char *gone : {"\"x\"", "\"y\"", "\"z\"", "\"w\"", "\"v\"", "\"bad\"", "\"list\"", "\"b\""})
            EXPECT_EQ(now.find(gone), std::string::npos) << gone << " in " << now;
        EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("a")));
        EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("c")));
        EXPECT_EQ(parameter_map_mapcount_forsource(patcher_.get(), gensym("midi")), 2);
        EXPECT_EQ(parameter_map_mapcount_forsource(patcher_.get(), gensym("key")), 0);
        EXPECT_EQ(parameter_map_mapcount_forsource(patcher_.get(), gensym("nokey")), 0);
    }
    object_free(d);
}

TEST_F(Mappings, UpdatesInPlaceClampIntoTheParametersRange)
{
    make("cutoff", 0, 127);
    create(mapping_record(nullptr, "7.ctrl.0.chan.midi", "cutoff", 0, 127));
    // One dictionary says which mapping is meant, by type and parameter; the other holds the new
    // values. The range -10 to 500 is cut to the parameter's 0 to 127, while the scale has no such
    // limit. An identity that matches no mapping gives -1.
    t_dictionary *identity = dict_from_json(R"({"srctype":"midi","dstname":"cutoff"})");
    t_dictionary *values = dict_from_json(R"({"srcname":"7.ctrl.0.chan.midi","min":-10.0,"max":500.0,"scale":2.0})");
    EXPECT_EQ(parameter_map_doupdate_direct(patcher_.get(), identity, values), 0);
    parameter_mapinfo r = stored("cutoff");
    EXPECT_DOUBLE_EQ(r.min, 0);
    EXPECT_DOUBLE_EQ(r.max, 127);
    EXPECT_DOUBLE_EQ(r.scale, 2);
    t_dictionary *missing = dict_from_json(R"({"srctype":"midi","dstname":"nobody"})");
    EXPECT_EQ(parameter_map_doupdate_direct(patcher_.get(), missing, values), -1);
    object_free(missing);
    object_free(values);
    object_free(identity);
}

TEST_F(Mappings, MappingsFollowRenamedNarrowedAndDeletedParameters)
{
    t_param_object *p = make("cutoff", 0, 127);
    t_param_object *q = make("depth", 0, 127);
    ASSERT_TRUE(p && q);
    create(mapping_record(nullptr, "7.ctrl.0.chan.midi", "cutoff", 10, 120));
    create(mapping_record(nullptr, "8.ctrl.0.chan.midi", "depth", 90, 10));
    // This replaces the inverted midi mapping made on the line before, so "depth" keeps an
    // inverted range only in its key mapping, the one checked further down.
    create(mapping_record(nullptr, "9.ctrl.0.chan.midi", "depth", 10, 90, "midi"));
    create(mapping_record(nullptr, "32.char.key", "depth", 90, 10, "key"));

    t_atom range[2];
    atom_setfloat(range, 0);
    atom_setfloat(range + 1, 100);
    // The mapping from 10 to 120 no longer fits and takes the whole new range, 0 to 100; its lower
    // end does not stay at 10. For "depth" the same happens with the direction kept: 90 to 10
    // becomes 50 to 0.
    object_attr_setvalueof(p, gensym("parameter_range"), 2, range);
    parameter_mapinfo r = stored("cutoff");
    EXPECT_DOUBLE_EQ(r.min, 0);
    EXPECT_DOUBLE_EQ(r.max, 100);
    atom_setfloat(range + 1, 50);
    object_attr_setvalueof(q, gensym("parameter_range"), 2, range);
    r = stored("depth", "key");
    EXPECT_DOUBLE_EQ(r.min, 50) << "an inverted mapping stays inverted";
    EXPECT_DOUBLE_EQ(r.max, 0);

    // A rename must move the table entry and the source's reference together, which is why the
    // index is asked as well.
    object_attr_setsym(p, gensym("parameter_longname"), gensym("freq"));
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("cutoff")));
    EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("freq")));
    EXPECT_EQ(driven_by("7.ctrl.0.chan.midi"), (std::vector<std::string>{"freq"}));

    t_object *box = param_owner_box(q->owner);
    ASSERT_NE(box, nullptr);
    // Deleting the box removes the parameter's mappings of every source type and leaves those of
    // other parameters alone.
    jpatcher_deleteobj(patcher_.get(), box);
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("depth")));
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("key"), gensym("depth")));
    EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("freq")));
}

// A set read back whole follows the parameters of the mappings it now
// holds, kept or new; one a read dropped and a later read maps again is
// followed again.
TEST_F(Mappings, ASetReadBackWholeFollowsTheParametersItNowMaps)
{
    t_param_object *a = make("a");
    t_param_object *b = make("b");
    t_param_object *c = make("c");
    ASSERT_TRUE(a && b && c);
    create(mapping_record(nullptr, "1.ctrl.0.chan.midi", "a", 0, 100));
    create(mapping_record(nullptr, "2.ctrl.0.chan.midi", "b", 0, 100));
    const char *reads[] = {
        R"({"parameter_map":{"midi":{"a":{"srcname":"1.ctrl.0.chan.midi","min":0.0,"max":100.0},)"
        R"("c":{"srcname":"3.ctrl.0.chan.midi","min":0.0,"max":100.0}}}})",
        R"({"parameter_map":{"midi":{"a":{"srcname":"1.ctrl.0.chan.midi","min":0.0,"max":100.0},)"
        R"("b":{"srcname":"2.ctrl.0.chan.midi","min":0.0,"max":100.0}}}})",
    };
    // Across the two reads "a" is kept both times, "b" is dropped and then mapped again, and "c"
    // is added and then dropped. These are the cases in which the set has to keep, renew or end
    // its following of a parameter.
    for (const char *json : reads) {
        t_dictionary *d = dict_from_json(json);
        parameter_map_fromdictionary_direct(patcher_.get(), d, 1);
        object_free(d);
    }
    // Renaming is the probe: a parameter the set still follows appears under its new name. If "b"
    // were not followed again after its return, its mapping would still stand under the old name.
    object_attr_setsym(a, gensym("parameter_longname"), gensym("a2"));
    object_attr_setsym(b, gensym("parameter_longname"), gensym("b2"));
    object_attr_setsym(c, gensym("parameter_longname"), gensym("c2"));
    EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("a2")));
    EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("b2")));
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("c2"))) << "dropped by the last read";
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("b")));

    t_atom range[2];
    atom_setfloat(range, 0);
    atom_setfloat(range + 1, 50);
    object_attr_setvalueof(b, gensym("parameter_range"), 2, range);
    EXPECT_DOUBLE_EQ(stored("b2").max, 50);

    t_object *box = param_owner_box(a->owner);
    ASSERT_NE(box, nullptr);
    jpatcher_deleteobj(patcher_.get(), box);
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("a2")));
}

// A set of many mappings read back finds each parameter as a few do: the
// names no box carries and the parameters no mapping can drive are dropped,
// every other one is mapped and followed. The larger read passes the size
// at which the registry is indexed for the read instead of searched name by
// name.
TEST_F(Mappings, AManyMappingSetReadBackFindsEveryParameter)
{
    // Each round writes two names per step, one real and one ghost, so the section holds 600 and
    // then 4200 entries.
    for (const int n : {300, 2100}) {
        SCOPED_TRACE(n);
        // Each size gets its own patcher, since both rounds use the names d0, d1 and so on and
        // would otherwise meet the dials of the round before.
        Patcher patcher;
        t_object *p = patcher.get();
        std::vector<t_param_object *> dials;
        std::string json = R"({"parameter_map":{"midi":{)";
        for (int i = 0; i < n; ++i) {
            std::string name = "d" + std::to_string(i);
            dials.push_back(mapping_dial(p, "mapdial", name.c_str(), 0, 127));
            ASSERT_NE(dials.back(), nullptr);
            // The records leave out min and max, so the defaults apply. The controller number
            // wraps at 128, so in the larger set many parameters share one source.
            json += "\"" + name + R"(":{"srcname":")" + std::to_string(i % 128) + R"(.ctrl.0.chan.midi"},)";
            json += "\"ghost" + std::to_string(i) + R"(":{"srcname":"1.ctrl.0.chan.midi"},)";
        }
        // A Blob parameter is held by the registry but driven by no mapping.
        object_attr_setlong(dials[7], gensym("parameter_type"), PARAM_TYPE_BLOB);
        // Removes the comma after the last entry, which would make the JSON invalid.
        json.pop_back();
        json += "}}}";
        t_dictionary *d = dict_from_json(json);
        parameter_map_fromdictionary_direct(p, d, 1);
        object_free(d);
        // Of the n dials only d7, the Blob, is left out, which gives 299 and 2099 mappings; the
        // ghosts add none.
        EXPECT_EQ(parameter_map_mapcount_forsource(p, gensym("midi")), n - 1);
        EXPECT_FALSE(parameter_map_ismapped(p, gensym("midi"), gensym("d7")));
        EXPECT_TRUE(parameter_map_ismapped(p, gensym("midi"), gensym("d0")));
        EXPECT_FALSE(parameter_map_ismapped(p, gensym("midi"), gensym("ghost0")));
        std::string last = "d" + std::to_string(n - 1);
        std::string ghost = "ghost" + std::to_string(n - 1);
        EXPECT_FALSE(parameter_map_ismapped(p, gensym("midi"), gensym(ghost.c_str())));
        EXPECT_TRUE(parameter_map_ismapped(p, gensym("midi"), gensym(last.c_str())));
        object_attr_setsym(dials[n - 1], gensym("parameter_longname"), gensym("last"));
        EXPECT_TRUE(parameter_map_ismapped(p, gensym("midi"), gensym("last")));
        EXPECT_FALSE(parameter_map_ismapped(p, gensym("midi"), gensym(last.c_str())));
    }
}

// Each edit is one undo step of category "parameter_map", which undo and
// redo replay exactly; replacing a mapping is one step too.
TEST_F(Mappings, EditsThroughTheControllerUndoAndRedo)
{
    // The clock is moved on by hand between the edits, because the undo calls below rely on each
    // edit being a step of its own.
    HandClock clock;
    make("cutoff");
    make("depth");
    t_jpatchercontroller *c = controller_of(patcher_.get());
    ASSERT_NE(c, nullptr);
    parameter_mapinfo first = mapping_record(nullptr, "7.ctrl.0.chan.midi", "cutoff", 0, 100);
    first.patcher = patcher_.get();
    EXPECT_EQ(parameter_map_docreate(patcher_.get(), &first), 0);
    EXPECT_EQ(jpatchercontroller_topundocategory(c), gensym("parameter_map"));
    EXPECT_STREQ(jpatchercontroller_topundoname(c), "Create Mapping");
    clock.later();

    parameter_mapinfo second = mapping_record(nullptr, "9.ctrl.0.chan.midi", "cutoff", 0, 50);
    second.patcher = patcher_.get();
    EXPECT_EQ(parameter_map_docreate(patcher_.get(), &second), 0);
    EXPECT_EQ(text_of(stored("cutoff").srcname), "9.ctrl.0.chan.midi");
    clock.later();

    parameter_mapinfo changed = second;
    changed.scale = 3;
    // An update whose old and new records are equal must not add a step. If it did, each undo
    // below would be one step behind its expected state.
    EXPECT_EQ(parameter_map_updatemap(patcher_.get(), &second, &second), -1) << "nothing differs: no step";
    EXPECT_EQ(parameter_map_updatemap(patcher_.get(), &second, &changed), 0);
    EXPECT_DOUBLE_EQ(stored("cutoff").scale, 3);
    clock.later();
    // No mapping to delete gives 255 here, unlike the -1 of the direct calls, so a caller should
    // test for 0 and not for one error value.
    EXPECT_EQ(parameter_map_deletemap_forsource(patcher_.get(), gensym("midi"), gensym("depth")), 255);
    EXPECT_EQ(parameter_map_deletemap_forsource(patcher_.get(), gensym("midi"), gensym("cutoff")), 0);
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("cutoff")));

    jpatchercontroller_undo(c);  // the deletion
    EXPECT_DOUBLE_EQ(stored("cutoff").scale, 3);
    jpatchercontroller_undo(c);  // the change
    EXPECT_DOUBLE_EQ(stored("cutoff").scale, 1);
    jpatchercontroller_undo(c);  // the replacement, as one step
    EXPECT_EQ(text_of(stored("cutoff").srcname), "7.ctrl.0.chan.midi");
    EXPECT_EQ(driven_by("9.ctrl.0.chan.midi").size(), 0u);
    jpatchercontroller_undo(c);  // the creation
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("cutoff")));
    EXPECT_EQ(jpatchercontroller_topredocategory(c), gensym("parameter_map"));
    // Three redos bring back the creation, the replacement and the change, so the source is
    // controller 9 with scale 3. The fourth repeats the deletion.
    for (int i = 0; i < 3; ++i)
        jpatchercontroller_redo(c);
    EXPECT_EQ(text_of(stored("cutoff").srcname), "9.ctrl.0.chan.midi");
    EXPECT_DOUBLE_EQ(stored("cutoff").scale, 3);
    jpatchercontroller_redo(c);
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("cutoff")));
}

TEST_F(Mappings, AStateChangeUndoesToTheWholeFormerStateAndARecordedDeletionChangesNothingNow)
{
    HandClock clock;
    make("a");
    make("b");
    t_jpatchercontroller *c = controller_of(patcher_.get());
    create(mapping_record(nullptr, "1.ctrl.0.chan.midi", "a"));
    // The full text taken here is the reference for both undos below, so order and ranges have to
    // come back too, not just the mapped names.
    const std::string before = section();
    t_dictionary *state = dict_from_json(
        R"({"parameter_map":{"midi":{"b":{"srcname":"2.ctrl.0.chan.midi","min":0.0,"max":1.0}}}})");
    // The state given replaces everything: "a" is absent from it and so loses its mapping,
    // although nothing deleted it explicitly.
    jpatchercontroller_mapping_state(c, state);
    EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("b")));
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("a")));
    jpatchercontroller_undo(c);
    EXPECT_EQ(section(), before);
    object_free(state);
    clock.later();

    // From no mappings at all, undo clears again.
    parameter_map_deletemaps(patcher_.get(), nullptr, 0);
    EXPECT_EQ(section(), "{\n\n}\n");
    jpatchercontroller_undo(c);
    EXPECT_EQ(section(), before);
    clock.later();

    t_dictionary *d = dict_from_json(R"({"srctype":"midi","srcname":"1.ctrl.0.chan.midi","dstname":"a"})");
    // With 0 as the last argument the edit is recorded but not carried out; the direct deletion
    // below does the work. The step must still be complete, so that undo restores the mapping and
    // redo deletes it.
    EXPECT_EQ(jpatchercontroller_mapping_delete(c, d, 0), 0);
    EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("a"))) << "only recorded";
    parameter_map_dodelete_direct(patcher_.get(), d);
    jpatchercontroller_undo(c);
    EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("a")));
    jpatchercontroller_redo(c);
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("a")));
    EXPECT_EQ(jpatchercontroller_mapping_create(c, nullptr, 1), -1);
    object_free(d);
}

// A new source name (read from its readable form) or a new parameter name
// is one undo step; names that make nothing change nothing.
TEST_F(Mappings, RenamingTheSourceOrTheParameterIsOneStep)
{
    HandClock clock;
    make("cutoff");
    make("depth");
    t_jpatchercontroller *c = controller_of(patcher_.get());
    ASSERT_EQ(create(mapping_record(nullptr, "7.ctrl.0.chan.midi", "cutoff", 0, 50)), 0);
    parameter_mapinfo now{};
    parameter_mapinfo r = stored("cutoff");
    // The number after the new name says what is renamed: 0 the source, 1 the parameter. "CC#9/2"
    // is stored as controller 9 on channel 1. The last argument receives the resulting record,
    // whose range is kept, as the 50 shows.
    EXPECT_EQ(parameter_map_updatesrcdst(patcher_.get(), &r, gensym("CC#9/2"), 0, &now), 0);
    EXPECT_EQ(text_of(now.srcname), "9.ctrl.1.chan.midi");
    EXPECT_DOUBLE_EQ(now.max, 50);
    EXPECT_EQ(driven_by("7.ctrl.0.chan.midi").size(), 0u);
    clock.later();
    // The record is read again because it tells the call which mapping is meant; the earlier copy
    // still names the old source.
    r = stored("cutoff");
    EXPECT_EQ(parameter_map_updatesrcdst(patcher_.get(), &r, gensym("depth"), 1, &now), 0);
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("cutoff")));
    EXPECT_EQ(text_of(stored("depth").srcname), "9.ctrl.1.chan.midi");
    clock.later();

    r = stored("depth");
    const std::string before = section();
    // Both requests fail before anything changes: no parameter is called "nobody", and controller
    // 200 is out of range. They must leave no undo step either, or the undo calls below would not
    // reach the two real renames.
    EXPECT_EQ(parameter_map_updatesrcdst(patcher_.get(), &r, gensym("nobody"), 1, &now), -1);
    EXPECT_EQ(parameter_map_updatesrcdst(patcher_.get(), &r, gensym("CC#200/1"), 0, &now), -1);
    EXPECT_EQ(section(), before);

    jpatchercontroller_undo(c);
    EXPECT_EQ(text_of(stored("cutoff").srcname), "9.ctrl.1.chan.midi") << "the parameter's change, whole";
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("depth")));
    jpatchercontroller_undo(c);
    EXPECT_EQ(text_of(stored("cutoff").srcname), "7.ctrl.0.chan.midi");
    EXPECT_EQ(jpatchercontroller_topredocategory(c), gensym("parameter_map"));

    // The variable starts as another symbol, so that the check sees the call write to it and not
    // merely leave it alone.
    t_symbol *type = gensym("x");
    EXPECT_EQ(parameter_map_ismapping(patcher_.get(), &type), 0);
    EXPECT_EQ(type, gensym("")) << "no mapping mode";
}

// The hub gives its tree a mapping set when it is made.
TEST_F(Mappings, AParameterHubBringsAMappingSet)
{
    Patcher other;
    // Passing false asks for the set without making one. The null here shows that the set found
    // afterwards comes from making the hub.
    EXPECT_EQ(parameter_map_get(other.get(), false), nullptr);
    ASSERT_NE(parameter_get_hub_for_patcher(other.get(), 1), nullptr);
    EXPECT_NE(parameter_map_get(other.get(), false), nullptr);
}

// A parameter replaced inside a "replace" edit hands its mappings to the
// object that takes its name, which the set follows from then on.
TEST_F(Mappings, AParameterReplacedByAnEditKeepsItsMappings)
{
    HandClock clock;
    t_param_object *p = make("cutoff");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(create(mapping_record(nullptr, "7.ctrl.0.chan.midi", "cutoff")), 0);
    t_jpatchercontroller *c = controller_of(patcher_.get());
    // The deletion and the new parameter must both fall inside this transaction. Outside it,
    // deleting the box drops its mappings at once, as an earlier test shows.
    jpatchercontroller_begintransaction_localized(c, gensym("replace"));
    jpatcher_deleteobj(patcher_.get(), param_owner_box(p->owner));
    // This reads the old parameter after its box was deleted, so the test relies on the object
    // staying allocated while the transaction is open.
    EXPECT_EQ(p->bogus, 3);
    t_param_object *q = make("cutoff");
    jpatchercontroller_endtransaction(c);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(text_of(q->longname), "cutoff");
    EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("cutoff")));
    // Renaming the new object checks more than the kept table entry: only if the set follows this
    // object does the mapping move to "freq".
    object_attr_setsym(q, gensym("parameter_longname"), gensym("freq"));
    EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("freq"))) << "the set hears the new one";
}

// A mapping learned on another thread is there at once; the main thread
// records it later as a step, without making it again.
TEST_F(Mappings, AMappingMadeOffTheMainThreadBecomesAStepLater)
{
    HandClock clock;
    make("cutoff");
    t_jpatchercontroller *c = controller_of(patcher_.get());
    parameter_mapinfo r = mapping_record(nullptr, "7.ctrl.0.chan.midi", "cutoff");
    r.patcher = patcher_.get();
    // Starts at a value that is neither success nor the usual -1, so a function that never ran
    // would fail the check below.
    t_kiv_err err = -2;
    on_scheduler_thread([&] { err = parameter_map_docreate(patcher_.get(), &r); });
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("cutoff")));
    // The mapping is live but there is no step yet. This also shows that making the dial left
    // nothing to undo, so the step found later can only be the mapping.
    EXPECT_EQ(jpatchercontroller_canundo(c), 0) << "recorded only on the main thread";
    // Serves the main thread's queue until the step appears. The limit of 1000 turns makes a lost
    // recording fail at the assertion below instead of hanging the test.
    for (int i = 0; i < 1000 && !jpatchercontroller_canundo(c); ++i)
        sched_dequeue();
    ASSERT_EQ(jpatchercontroller_canundo(c), 1);
    EXPECT_EQ(jpatchercontroller_topundocategory(c), gensym("parameter_map"));
    // Recording must not add the parameter to the source's list a second time; a repeated creation
    // could show here as a double entry.
    EXPECT_EQ(driven_by("7.ctrl.0.chan.midi"), (std::vector<std::string>{"cutoff"})) << "made once";
    // Once recorded, the step behaves like an edit made on the main thread: undo removes the
    // mapping and redo makes it again.
    jpatchercontroller_undo(c);
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("cutoff")));
    jpatchercontroller_redo(c);
    EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("cutoff")));
}

}  // namespace
