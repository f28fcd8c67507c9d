// Parameter banks: only a partner-host device's hub has them; placeholders
// fill the numbering, a bank made at a real bank's index pushes the later
// ones up, slot names are checked, edits take names or slot and name pairs,
// the banks come from the mapping indices or the document, and every edit
// through the hub is an undoable step of the controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/binbuf.h"
#include "kiv/dictutil.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/json.h"
#include "kiv/parameter.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/parambanks.h"
#include "patcher/parameters/paramhub_internal.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/console_sink.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// The text as the writer gives a dictionary read from it.
std::string json_of_text(const std::string &text)
{
    // Expected text goes through the same reader and writer as the result, so spacing and number
    // format cannot make equal dictionaries differ. Unreadable text gives a string that no writer
    // output equals.
    t_dictionary *d = dict_from_json(text);
    std::string out = d ? json_of(d) : "(unreadable)";
    if (d)
        object_free(d);
    return out;
}

// A host's device: the partner host's when its class is "vellowner". It
// counts the "bankschanged" it hears.
struct BankDevice {
    // The object header has to come first, because the device is passed around as a t_object
    // pointer.
    t_object ob;
    t_atom_long changed;
};

void bankdevice_changed(BankDevice *x) { ++x->changed; }

// The constructors take no arguments and so cannot learn their class name. Each one names its own
// class, which must match the name bankdevice registers it under.
void *partner_new() { return object_alloc(class_getifloaded(gensym("nobox"), gensym("vellowner"))); }
void *other_new() { return object_alloc(class_getifloaded(gensym("nobox"), gensym("hubotherdevice"))); }

// Registers the class on first use and then makes one instance. New is a template argument because
// the class builder takes the constructor at compile time, so classname and New have to be passed
// as a matching pair.
template <void *(*New)()>
BankDevice *bankdevice(const char *classname)
{
    if (!class_getifloaded(gensym("nobox"), gensym(classname))) {
        auto b = classbuild<BankDevice>::make<New, nullptr, A_CANT>(classname);
        b.template addmethod<bankdevice_changed, A_CANT>("bankschanged");
        b.registerclass("nobox");
    }
    return static_cast<BankDevice *>(object_new(gensym("nobox"), gensym(classname)));
}

class ParamBanks : public testing::Test {
protected:
    // The class must be registered before make() creates boxes of it.
    void SetUp() override { paramdial_class("bankdial"); }
    // Runs before the members are destroyed, so the patcher and its hub are still alive. The hub
    // lets go of its device first, otherwise it would keep a pointer to freed memory while the
    // patcher is taken down.
    void TearDown() override
    {
        if (t_param_hub *x = hub())
            x->plugdevice = nullptr;
        for (BankDevice *d : devices_)
            object_free(d);
    }

    // Makes a box, switches its parameter mode on and returns the parameter object that this
    // creates. Null means that the box, its object or its parameter could not be had.
    t_param_object *make(const char *name, t_atom_long mapping = 0, int32_t type = PARAM_TYPE_FLOAT)
    {
        t_object *box = objectbox(patcher_.get(), "bankdial");
        t_object *o = box ? jbox_get_object(box) : nullptr;
        if (!o)
            return nullptr;
        object_attr_setlong(o, sym("parameter_enable"), 1);
        auto *p = param_object_cast(object_parameter_getparameter(o));
        if (!p)
            return nullptr;
        object_attr_setlong(p, sym("parameter_type"), type);
        object_attr_setsym(p, sym("parameter_longname"), sym(name));
        // The mapping index counts from 1 across banks of eight, and 0 means unmapped. For example
        // 10 is (10 - 1) / 8 = bank 1 and (10 - 1) % 8 = slot 1.
        p->mapping_index = mapping;
        return p;
    }
    // Can be null as long as the patcher has no hub, which is why TearDown and with_device check
    // it.
    t_param_hub *hub() { return param_hub_cast(jpatcher_gethub(patcher_.get(), 0)); }

    // The hub, with a device of the class whose patcher is the test's.
    t_param_hub *with_device(bool partner = true)
    {
        if (!hub())
            parameter_get_hub_for_patcher(patcher_.get(), 1);
        BankDevice *d = partner ? bankdevice<partner_new>("vellowner") : bankdevice<other_new>("hubotherdevice");
        // The device's patcher is stored under "#P", and edits made through the hub use it to
        // reach the controller whose undo steps are checked.
        object_obex_store(d, gensym("#P"), patcher_.get());
        // A second call makes another device and replaces the plugged one, so the earlier ones are
        // kept here for TearDown to free.
        devices_.push_back(d);
        hub()->plugdevice = &d->ob;
        return hub();
    }
    // Starts from no banks at all.
    t_param_hub *empty_banks()
    {
        // Sets the banks from a dictionary without entries. The dictionary stays the caller's,
        // which is why it is freed right after the call.
        t_param_hub *x = with_device();
        t_dictionary *none = dictionary_new();
        t_atom a;
        atom_setobj(&a, none);
        EXPECT_EQ(param_banks_state_set(x, nullptr, 1, &a), 0);
        object_free(none);
        return x;
    }

    // Each bank as "index name: slots", "*" after the index of a placeholder.
    std::vector<std::string> banks()
    {
        // A hub without banks of its own may answer with a null list, which gives an empty vector
        // here.
        std::vector<std::string> out;
        t_linklist *list = param_banks_getbanks(hub());
        for (long i = 0; list && i < static_cast<long>(linklist_getsize(list)); ++i) {
            auto *b = static_cast<t_param_bank *>(linklist_getindex(list, i));
            // An unnamed bank leaves nothing between the space and the colon. Bank 0 without a
            // name reads "0 : gain - ...", and as a placeholder it would start "0* :".
            std::string row = std::to_string(b->index) + (b->placeholder ? "*" : "") + " " + b->name->s_name + ":";
            for (t_symbol *s : b->params)
                row += std::string(" ") + s->s_name;
            out.push_back(row);
        }
        return out;
    }

    // Calls the controller's side of the edit directly, with no device, so it leaves no undo step
    // behind. An index of -1 appends, and an empty params list passes a count of 0.
    long newbank(t_atom_long index, const char *name, std::vector<const char *> params = {})
    {
        std::vector<t_atom> av(params.size());
        for (size_t i = 0; i < params.size(); ++i)
            atom_setsym(&av[i], sym(params[i]));
        return param_banks_newbank_fromcontroller(hub(), nullptr, index, sym(name), static_cast<long>(av.size()),
                                                  av.data());
    }

    ConsoleSink sink_;
    Patcher patcher_;
    std::vector<BankDevice *> devices_;
};

// What follows the index of an untouched placeholder: its empty name, the colon and eight free
// slots.
constexpr const char *kEmpty = ": - - - - - - - -";

TEST_F(ParamBanks, OnlyAPartnerHostDeviceHasBanks)
{
    make("gain", 1);
    t_param_hub *x = with_device(false);
    // "gain" has mapping index 1 and would fill a slot, so the zero comes from the class of the
    // device and not from a lack of mapped parameters.
    EXPECT_EQ(param_banks_getbankcount(x), 0);
    EXPECT_EQ(param_banks_getbanks(x), nullptr);
    EXPECT_EQ(param_banks_newbank(x, nullptr, -1, sym("b"), 0, nullptr), -1);
    EXPECT_EQ(param_banks_deletebank(x, nullptr, 0), -1);
    t_dictionary *saved = param_banks_todictionary(x);
    EXPECT_EQ(dictionary_getentrycount(saved), 0);
    object_free(saved);

    x->plugdevice = nullptr;
    EXPECT_EQ(param_banks_getbankcount(x), 0) << "nor a hub without a device";
    // The same hub gets a partner device, and the bank now appears from the mapping index set at
    // the start.
    x = with_device();
    EXPECT_EQ(param_banks_getbankcount(x), 1);
    EXPECT_EQ(banks(), (std::vector<std::string>{"0 : gain - - - - - - -"}));
}

TEST_F(ParamBanks, PlaceholdersFillGapsAndARealBankPushesTheLaterOnesUp)
{
    make("a");
    make("b");
    empty_banks();
    EXPECT_EQ(param_banks_getbankcount(hub()), 0);
    // With no banks yet, index 5 needs five placeholders at 0 to 4 before it, which makes six
    // banks in all.
    EXPECT_EQ(newbank(5, "five", {"a"}), 0);
    ASSERT_EQ(banks().size(), 6u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(banks()[i], std::to_string(i) + "* " + kEmpty);
    EXPECT_EQ(banks()[5], "5 five: a - - - - - - -");

    // An empty slot name counts as a free slot, so "a" stays in slot 2 and does not move up.
    EXPECT_EQ(newbank(2, "two", {"b", "", "a"}), 0);
    EXPECT_EQ(banks()[2], "2 two: b - a - - - - -") << "the placeholder is replaced, nothing renumbered";
    EXPECT_EQ(banks().size(), 6u);

    // Bank 2 is real by now, so this one is inserted before it. "two" moves from 2 to 3, the
    // placeholders from 3 and 4 to 4 and 5, and "five" from 5 to 6.
    EXPECT_EQ(newbank(2, "new"), 0);
    EXPECT_EQ(banks(), (std::vector<std::string>{"0* " + std::string(kEmpty), "1* " + std::string(kEmpty),
                                                 "2 new: - - - - - - - -", "3 two: b - a - - - - -",
                                                 "4* " + std::string(kEmpty), "5* " + std::string(kEmpty),
                                                 "6 five: a - - - - - - -"}));
    // Seven banks exist with indices 0 to 6, so -1 resolves to index 7.
    EXPECT_EQ(newbank(-1, "end"), 0);
    EXPECT_EQ(banks().back(), "7 end: - - - - - - - -");
    EXPECT_EQ(param_banks_getbankcount(hub()), 8);
}

TEST_F(ParamBanks, DeletingRenumbersTheLaterBanksAndMissingBanksAreNamed)
{
    make("a");
    empty_banks();
    newbank(0, "zero");
    newbank(1, "one");
    newbank(2, "two", {"a"});
    // "two" moves from index 2 to 1 and takes its slots with it.
    EXPECT_EQ(param_banks_deletebank_fromcontroller(hub(), nullptr, 1), 0);
    EXPECT_EQ(banks(), (std::vector<std::string>{"0 zero: - - - - - - - -", "1 two: a - - - - - - -"}));
    EXPECT_EQ(param_banks_deletebank_fromcontroller(hub(), nullptr, 5), -1);
    EXPECT_TRUE(sink_.contains("cannot delete missing bank 5"));
    EXPECT_EQ(param_banks_deletebank_fromcontroller(hub(), nullptr, 0), 0);
    // After the first deletion the remaining bank has become bank 0, so the same index removes it
    // too. The third call finds no bank left and gets a different message from the one for index
    // 5.
    EXPECT_EQ(param_banks_deletebank_fromcontroller(hub(), nullptr, 0), 0);
    EXPECT_EQ(param_banks_deletebank_fromcontroller(hub(), nullptr, 0), -1);
    EXPECT_TRUE(sink_.contains("cannot delete Best of Bank"));
    EXPECT_TRUE(banks().empty());
}

TEST_F(ParamBanks, SlotsNamingWhatNoBankCanHoldAreEmptiedWithAPost)
{
    make("level");
    make("blobby", 0, PARAM_TYPE_BLOB);
    empty_banks();
    // Refused names leave their slot free instead of closing the gap, so "level" stays in slot 1.
    EXPECT_EQ(newbank(0, "mix", {"blobby", "level", "nothing", "-"}), 0) << "a bad slot never refuses the bank";
    EXPECT_EQ(banks(), (std::vector<std::string>{"0 mix: - level - - - - - -"}));
    EXPECT_TRUE(sink_.contains("parameter 'blobby' cannot be automated (nor in a bank)"));
    EXPECT_TRUE(sink_.contains("parameter 'nothing' not found"));
}

// Names fill from slot 0 (beyond the eighth they are left out); pairs set
// single slots, and a bad pair stops the edit with the earlier pairs kept.
TEST_F(ParamBanks, EditsTakeNamesOrSlotAndNamePairs)
{
    for (const char *n : {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"})
        make(n);
    // One edit of an empty bank called "keep". A name of "-" leaves the bank's name as it is, and
    // bank is the row that banks() should give afterwards.
    struct Case {
        const char *atoms;  // parsed as a message's atoms
        const char *name;
        const char *bank;
        const char *error;  // "" for none
    };
    // The first atom decides the form: a number starts slot and name pairs, a symbol starts a list
    // of names. In "1 p1 2 3" the pair 1 p1 is applied before 3 fails as a name, so slot 1 stays
    // set.
    const Case cases[] = {
        {"3 p3", "-", "0 keep: - - - p3 - - - -", ""},
        {"p1 p2", "renamed", "0 renamed: p1 p2 - - - - - -", ""},
        {"p0 p1 p2 p3 p4 p5 p6 p7 p8", "-", "0 keep: p0 p1 p2 p3 p4 p5 p6 p7", ""},
        {"1 p1 2", "-", "0 keep: - p1 - - - - - -",
         "edit bank: incorrect number of arguments, expected a multiple of 2 (index/name pairs)"},
        {"1 p1 2.5 p2", "-", "0 keep: - p1 - - - - - -", "edit bank: bad argument, expected int, got float"},
        {"1 p1 2 3", "-", "0 keep: - p1 - - - - - -", "edit bank: bad argument, expected symbol, got int"},
        {"8 p1", "-", "0 keep: - - - - - - - -", "edit bank: bad argument, index must be between 0 and 7"},
    };
    for (const Case &c : cases) {
        // Drops the banks left by the previous row, so slots and names cannot carry over between
        // cases.
        param_banks_free(with_device());
        empty_banks();
        newbank(0, "keep");
        // Cleared after the setup, so that anything found later was posted by the edit itself.
        sink_.clear();
        t_atom *av = nullptr;
        long ac = 0;
        // With av null and ac 0 the parser allocates the atoms, which are freed below once the
        // edit has used them.
        atom_setparse(&ac, &av, c.atoms);
        // The result is 0 for the bad rows too. A bad pair shows in the posted text and in the
        // slots, not in the return value.
        EXPECT_EQ(param_banks_editbank_fromcontroller(hub(), nullptr, 0, sym(c.name), ac, av), 0) << c.atoms;
        sysmem_freeptr(av);
        EXPECT_EQ(banks(), (std::vector<std::string>{c.bank})) << c.atoms;
        if (*c.error)
            EXPECT_TRUE(sink_.contains(c.error)) << c.atoms;
        else
            EXPECT_TRUE(sink_.texts().empty()) << c.atoms;
    }
}

TEST_F(ParamBanks, MappingIndicesMakeBanksOfEight)
{
    make("one", 1);
    make("two", 2);
    make("ten", 10);
    make("none");
    t_param_hub *x = with_device();
    // Indices 1 and 2 fall into slots 0 and 1 of bank 0, and 10 into slot 1 of bank 1. "none" has
    // index 0 and appears nowhere.
    EXPECT_EQ(banks(), (std::vector<std::string>{"0 : one two - - - - - -", "1 : - ten - - - - - -"}));
    // Has the hub gather its parameters before their indices are asked for.
    param_hub_gather_and_swap(x);
    // Left uninitialised on purpose of the check: ten entries are asked for although a bank has
    // eight slots, and the last one must still be written as -1.
    int32_t indices[10];
    EXPECT_EQ(param_banks_getbankparameters(x, 1, 10, indices), 0);
    EXPECT_EQ(indices[0], -1);
    EXPECT_EQ(indices[1], param_hub_get_param_index(x, sym("ten")));
    // Without this check the comparison above would also pass if both sides were -1, the answer
    // for a parameter that is not known.
    EXPECT_GE(indices[1], 0);
    EXPECT_EQ(indices[9], -1);
    t_atom names[3];
    EXPECT_EQ(param_banks_getbankparamnames(x, 0, 3, names), 0);
    EXPECT_EQ(atoms_text(3, names), "one two -");
    EXPECT_EQ(param_banks_getbankname(x, -4), gensym("")) << "a negative index reads bank 0";
    EXPECT_EQ(param_banks_getbankname(x, 9), gensym(""));
}

TEST_F(ParamBanks, TheBanksSaveUnderParameterbanksAndComeBack)
{
    make("a", 1);
    make("b");
    t_param_hub *x = with_device();
    // The mapping index of "a" already gives bank 0, so index 1 is the next free one and needs no
    // placeholder.
    EXPECT_EQ(newbank(1, "second", {"b", "a"}), 0);
    t_dictionary *doc = dictionary_new();
    param_hub_append_parameters(patcher_.get(), doc);
    t_object *params = nullptr;
    ASSERT_EQ(dictionary_getdictionary(doc, sym("parameters"), &params), 0);
    t_object *saved = nullptr;
    ASSERT_EQ(dictionary_getdictionary(reinterpret_cast<t_dictionary *>(params), sym("parameterbanks"), &saved), 0);
    EXPECT_EQ(json_of(reinterpret_cast<t_dictionary *>(saved)),
              json_of_text(R"({"0":{"index":0,"name":"","parameters":["a","-","-","-","-","-","-","-"]},)"
                           R"("1":{"index":1,"name":"second","parameters":["b","a","-","-","-","-","-","-"]}})"));

    // Read back by a hub that has made no banks yet.
    param_banks_free(x);
    // params lies inside doc, so doc must not be freed before this call. It is also needed for the
    // comparison with the second save below.
    object_method(x, sym("restorefromdictionary"), params);
    EXPECT_EQ(banks(), (std::vector<std::string>{"0 : a - - - - - - -", "1 second: b a - - - - - -"}));

    // A hub of another host keeps the banks it was loaded with.
    param_banks_free(x);
    x = with_device(false);
    t_dictionary *again = dictionary_new();
    param_hub_append_parameters(patcher_.get(), again);
    EXPECT_EQ(json_of(again), json_of(doc));
    object_free(again);
    object_free(doc);
}

// Entries without an index, name or parameters are skipped; a negative
// index, as for every new bank, puts the bank at the end.
TEST_F(ParamBanks, DamagedEntriesAreSkippedAndTheDeviceHearsOfTheChange)
{
    make("a");
    t_param_hub *x = with_device();
    // Makes the banks now, so that the loop below can work off whatever this queues. Otherwise it
    // could be counted as an announcement of the later change.
    param_banks_getbanks(x);
    for (int i = 0; i < 100; ++i)
        sched_dequeue();
    // Entry 0 becomes bank 0. Entry 1 lacks a name, 2 is no dictionary, and 4 has a text where the
    // list of names belongs. Entry 3 asks for -3 and lands behind "ok" as bank 1.
    t_dictionary *d = dict_from_json(R"({"0":{"index":0,"name":"ok","parameters":["a"]},)"
                                     R"("1":{"index":1,"parameters":["a"]},"2":"text",)"
                                     R"("3":{"index":-3,"name":"last","parameters":["a"]},)"
                                     R"("4":{"index":4,"name":"few","parameters":"a"}})");
    t_atom a;
    atom_setobj(&a, d);
    BankDevice *device = devices_.back();
    device->changed = 0;
    EXPECT_EQ(param_banks_state_set(x, nullptr, 1, &a), 0);
    EXPECT_EQ(banks(), (std::vector<std::string>{"0 ok: a - - - - - - -", "1 last: a - - - - - - -"}));
    EXPECT_EQ(device->changed, 0) << "the announcement waits for the low-priority queue";
    // Stops at the first announcement. The limit of 100 rounds lets a missing one fail the check
    // below instead of hanging the test.
    for (int i = 0; i < 100 && device->changed == 0; ++i)
        sched_dequeue();
    EXPECT_EQ(device->changed, 1);
    // A number in place of a dictionary is refused as a state.
    atom_setlong(&a, 3);
    EXPECT_EQ(param_banks_state_set(x, nullptr, 1, &a), -1);
    object_free(d);

    long ac = 0;
    t_atom *av = nullptr;
    // Both the atom array and the dictionary inside it are the caller's, and they are freed
    // separately below.
    ASSERT_EQ(param_banks_state_get(x, nullptr, &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    auto *got = static_cast<t_dictionary *>(atom_getobj(av));
    EXPECT_EQ(json_of(got), json_of_text(R"({"0":{"index":0,"name":"ok","parameters":["a","-","-","-","-","-","-","-"]},)"
                                         R"("1":{"index":1,"name":"last","parameters":["a","-","-","-","-","-","-","-"]}})"));
    object_free(got);
    sysmem_freeptr(av);
    EXPECT_EQ(param_banks_state_get(x, nullptr, nullptr, nullptr), -1);
}

// The hub's messages go through the controller of the device's patcher.
TEST_F(ParamBanks, EditsThroughTheHubUndoAndRedo)
{
    HandClock clock;
    make("a");
    make("b");
    empty_banks();
    for (const char *n : {"x", "y", "z"})
        newbank(-1, n);
    t_object *device = hub()->plugdevice;
    t_jpatchercontroller *c = controller_of(patcher_.get());
    t_atom av[2];
    atom_setsym(av, sym("a"));
    atom_setsym(av + 1, sym("b"));
    // "x", "y" and "z" hold 0 to 2, so -1 becomes index 3. The undo has to delete that resolved
    // index, as -1 names no bank.
    EXPECT_EQ(param_banks_newbank(hub(), device, -1, sym("w"), 2, av), 0);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), "New Parameter Bank");
    EXPECT_EQ(banks().back(), "3 w: a b - - - - - -");
    jpatchercontroller_undo(c);
    EXPECT_EQ(banks().size(), 3u) << "the undo deletes bank 3";
    jpatchercontroller_redo(c);
    EXPECT_EQ(banks().back(), "3 w: a b - - - - - -");
    clock.later();

    EXPECT_EQ(param_banks_deletebank(hub(), device, 3), 0);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), "New Parameter Bank");
    EXPECT_EQ(banks().size(), 3u);
    jpatchercontroller_undo(c);
    EXPECT_EQ(banks().back(), "3 w: a b - - - - - -") << "back with its name and slots";
    clock.later();

    // "-" keeps the name "x" while the two names fill slots 0 and 1. The undo must bring back the
    // slots as they were, not just clear the ones given.
    EXPECT_EQ(param_banks_editbank(hub(), device, 0, sym("-"), 2, av), 0);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), "Edit Parameter Bank");
    EXPECT_EQ(banks()[0], "0 x: a b - - - - - -");
    jpatchercontroller_undo(c);
    EXPECT_EQ(banks()[0], "0 x: - - - - - - - -");
    jpatchercontroller_redo(c);
    EXPECT_EQ(banks()[0], "0 x: a b - - - - - -");
    EXPECT_EQ(param_banks_editbank(hub(), nullptr, 0, sym("-"), 2, av), -1) << "an edit needs its device";
    // A negative index means "at the end" for a new bank alone. An edit needs a bank that exists.
    EXPECT_EQ(param_banks_editbank(hub(), device, -1, sym("-"), 2, av), -1);
}

TEST_F(ParamBanks, TooManyParametersAreRefusedAndChangeNothing)
{
    make("a");
    empty_banks();
    newbank(0, "only");
    t_jpatchercontroller *c = controller_of(patcher_.get());
    // One array serves the calls below, which pass different counts of it. Its 17 atoms are one
    // more than the largest number an edit accepts.
    t_atom av[17];
    for (t_atom &a : av)
        atom_setsym(&a, sym("a"));
    const std::vector<std::string> before = banks();
    // A new bank takes at most eight names, one for each slot, so nine is the smallest count
    // refused.
    EXPECT_EQ(jpatchercontroller_parameterbanks_newbank(c, nullptr, -1, sym("n"), 9, av), -1);
    EXPECT_TRUE(sink_.contains("new bank: bad number of parameter arguments (9 provided, should be between 0 and 8"));
    // An edit takes up to 16 atoms because eight slots may come as eight slot and name pairs.
    EXPECT_EQ(jpatchercontroller_parameterbanks_editbank(c, nullptr, 0, sym("n"), 17, av), -1);
    EXPECT_TRUE(
        sink_.contains("edit bank: bad number of parameter arguments (17 provided, should be between 0 and 16"));
    EXPECT_EQ(banks(), before);
    // Refused calls must not leave a step that undoes nothing. The bank made during setup left
    // none either, as newbank() goes past the undo history.
    EXPECT_EQ(jpatchercontroller_canundo(c), 0);
    EXPECT_EQ(jpatchercontroller_parameterbanks_editbank(c, nullptr, 0, sym("n"), 9, av), 0)
        << "nine names are an edit's to take";
    // Nine names pass the limit of 16 atoms, but the bank has eight slots, so the ninth is left
    // out.
    EXPECT_EQ(banks()[0], "0 n: a a a a a a a a");
}

}  // namespace
