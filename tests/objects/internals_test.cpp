// The built-in classes' registration: the table their families register
// beside their code, and every class and alias made by name with the inlets, outlets, help texts
// and cold inlets of its kind; creation arguments that make no object.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "kiv/class.h"
#include "kiv/nametab.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kernel/object/classbuild.h"
#include "tests/support/kernel_hooks.h"
#include "tests/objects/patch.h"

namespace {

using objtest::Patch;

// ---- The table ------------------------------------------------------------------------

// The built-in table as its families register beside their code: every
// place in its order, the names each place left until first use registers
// (in the order its set-up registers them), and the places that keep
// something at start-up; exactly the table the program has always had.
struct Place {
    // Compared with the name the family registered under, which is a family name and not
    // necessarily a class: "operators" and "midi" name no class in their lists.
    const char *name;
    std::vector<std::string> names;  // "space name"; empty: set up at start-up
    // True when the family also has a function for start-up work, even though its names wait for
    // first use.
    bool eager;
};

// Rows are matched to families by position, and families come sorted by their place number. A new
// built-in family therefore needs its row at the matching position, not simply at the end:
// param.api, defer and mappings stand last because their places are the highest. The order inside
// a name list counts as well, since the lists are compared as vectors.
const Place kTable[] = {
    {"abs", {"box abs"}, false},
    {"accum", {"box accum"}, false},
    {"active", {"box active"}, false},
    {"bag", {"box bag"}, false},
    {"bangbang", {"box bangbang", "box b"}, false},
    {"change", {"box change"}, false},
    {"closebang", {"box closebang"}, false},
    {"dict", {"box dict", "nobox dictwrap"}, false},
    {"error", {"box error"}, false},
    {"expr", {"box expr"}, false},
    {"freebang", {"box freebang"}, false},
    {"gate", {"box gate"}, false},
    {"grab", {"box grab"}, false},
    {"if", {"box if"}, false},
    {"int", {"box int", "box i"}, false},
    {"kivpcre", {}, false},
    {"operators",
     {"box +", "box -", "box *", "box /", "box %", "box >", "box >=", "box <", "box <=", "box ==", "box !=", "box &&",
      "box &", "box ||", "box |", "box >>", "box <<"},
     true},
    {"pack", {"box pack", "box list"}, false},
    {"print", {"nobox printobj", "box print"}, false},
    {"random", {"box random"}, false},
    {"receive", {"box receive", "box r"}, false},
    {"route", {"box route", "box routepass", "box messfilt"}, false},
    {"savebang", {"box savebang"}, false},
    {"select", {"box select", "#N select", "#N sel"}, false},
    {"send", {"box send", "box s"}, false},
    {"stripnote", {"box stripnote", "#N stripnote"}, false},
    {"switch", {"box switch"}, false},
    {"through", {}, false},
    {"trigger", {"box trigger", "box t"}, false},
    {"unpack", {"box unpack", "#N unpack"}, false},
    {"value", {"box value", "box v"}, false},
    {"midi",
     {"box bendin", "box bendout", "box ctlin", "box ctlout", "box midiformat", "box midiin", "box xmidiin",
      "box notein", "box noteout", "box midiout", "box midiparse", "box pgmin", "box pgmout", "box polyin",
      "box polyout", "box rtin", "box sysexin", "box touchin", "box touchout"},
     true},
    {"seq", {"box seq", "#N seq"}, false},
    {"param.api", {"box param.api"}, false},
    {"defer", {"box defer"}, false},
    {"mappings", {"box mappings"}, true},
};

TEST(Internals, TheRegisteredTableIsTheProgramsTable)
{
    // The count includes families that test files in the same program register, so it can't be
    // compared with kTable until those are filtered out.
    long all = 0;
    const classbuild_family *const *registered = classbuild_families(&all);
    // The test program's own fixture families ("test_...") aside.
    std::vector<const classbuild_family *> families;
    // rfind with position 0 can match just at the start of the name, so this is a prefix test:
    // "test_fixture" is left out, while a name with "test_" further in would stay.
    for (long i = 0; i < all; ++i)
        if (std::string(registered[i]->name).rfind("test_", 0) != 0)
            families.push_back(registered[i]);
    const long count = static_cast<long>(families.size());
    // Has to stop the test on a mismatch, because the loop below uses the same index for both
    // tables and would run past the end of kTable.
    ASSERT_EQ(count, static_cast<long>(std::size(kTable)));
    long refused = 0;
    classbuild_refusedfamilies(&refused);
    // A refused family is missing from the table, and this count shows that as a cause. Refusals
    // stay on record for the process, so this check has to come before the test below, which
    // leaves three behind.
    EXPECT_EQ(refused, 0);
    for (long i = 0; i < count; ++i) {
        const classbuild_family &f = *families[i];
        const Place &want = kTable[i];
        SCOPED_TRACE(want.name);
        EXPECT_STREQ(f.name, want.name) << "place " << i + 1;
        std::vector<std::string> names;
        for (long n = 0; n < f.count; ++n)
            names.push_back(std::string(f.names[n].name_space) + " " + f.names[n].name);
        EXPECT_EQ(names, want.names);
        // The function itself isn't compared, just whether there is one.
        EXPECT_EQ(f.eager != nullptr, want.eager);
        // Strictly rising places mean that no two families share one, so the order of the table
        // never depends on the order in which the families happened to register.
        if (i > 0) {
            EXPECT_LT(families[i - 1]->place, f.place);
        }
    }
    // kivpcre has an empty name list in kTable, so it is set up at start-up and must be found by
    // name.
    EXPECT_NE(class_findbyname(gensym("nobox"), gensym("kivpcre")), nullptr);
}

// A family registers with its place and name its own; one whose place or
// name is taken is refused and the table stays as it was.
void never_set_up() { ADD_FAILURE() << "a refused family was set up"; }

TEST(Internals, AFamilyWhosePlaceOrNameIsTakenIsRefused)
{
    // Both counts are taken first and compared as differences, so the test doesn't depend on how
    // many families or refusals the process already has.
    long before = 0;
    classbuild_families(&before);
    long refusedbefore = 0;
    classbuild_refusedfamilies(&refusedbefore);
    // These are static because the list of refused families keeps the pointers it was given, as
    // the last check shows; objects on the stack would leave it dangling after the test returns.
    static constexpr class_deferred_name kNames[] = {{"box", "internals_never"}};
    // Collides by its place alone, since the name is new. The next one collides by its name alone,
    // "gate", and the third has nothing to set up, so each refusal has one cause.
    static constexpr classbuild_family kSamePlace = classbuild_family_of("internals_clash", 120, never_set_up, kNames);
    static constexpr classbuild_family kSameName = classbuild_family_of("gate", 121, never_set_up, kNames);
    static constexpr classbuild_family kNoSetUp = {"internals_nothing", 123, nullptr, nullptr, 0, nullptr};
    EXPECT_EQ(classbuild_addfamily(&kSamePlace), -1);
    EXPECT_EQ(classbuild_addfamily(&kSameName), -1);
    EXPECT_EQ(classbuild_addfamily(&kNoSetUp), -1);
    // A null family is refused too but leaves no record: four calls return -1, yet the refused
    // count below rises by 3.
    EXPECT_EQ(classbuild_addfamily(nullptr), -1);
    long after = 0;
    classbuild_families(&after);
    EXPECT_EQ(after, before);
    long refused = 0;
    const classbuild_family *const *gone = classbuild_refusedfamilies(&refused);
    // Stops the test when the count is off, as the index below relies on three new entries being
    // there.
    ASSERT_EQ(refused, refusedbefore + 3);
    // New refusals go to the end, so the first of the three is at refused - 3; with none before,
    // that is index 0.
    EXPECT_EQ(gone[refused - 3], &kSamePlace);
}

// The steps around the table: the patcher layer's classes before it, the
// keyboard's right after it.
TEST(Internals, TheStepsAroundTheTableRegisterTheirClasses)
{
    for (const char *name : {"pvar", "key", "keyup", "pcontrol"})
        EXPECT_NE(class_findbyname(gensym("box"), gensym(name)), nullptr) << name;
    // printobj stands in kTable under print, a family left until first use, so it must be found
    // here even when nothing has asked for that family yet.
    for (const char *name : {"through", "printobj"})
        EXPECT_NE(class_findbyname(gensym("nobox"), gensym(name)), nullptr) << name;
}

TEST(Internals, AliasesNameTheSameClass)
{
    const std::pair<const char *, const char *> aliases[] = {
        {"b", "bangbang"}, {"i", "int"},     {"list", "pack"}, {"t", "trigger"},
        {"routepass", "route"}, {"s", "send"}, {"r", "receive"}, {"v", "value"}};
    for (auto [alias, name] : aliases) {
        t_kivclass *a = class_findbyname(gensym("box"), gensym(alias));
        t_kivclass *c = class_findbyname(gensym("box"), gensym(name));
        ASSERT_NE(a, nullptr) << alias;
        ASSERT_NE(c, nullptr) << name;
        // Compares the constructor and the message list instead of the two class pointers, so an
        // alias may have a class record of its own as long as it makes the same objects and
        // answers the same messages.
        EXPECT_EQ(a->c_newmess, c->c_newmess) << alias;
        EXPECT_EQ(a->c_messlist, c->c_messlist) << alias;
    }
}

// ---- Every class by name --------------------------------------------------------------

struct Shape {
    // A class name or one of its aliases; an alias has a row of its own where its defaults or
    // texts are to be checked.
    const char *name;
    // The creation arguments as typed in a box, parsed into atoms; empty means that the object is
    // made with its defaults.
    const char *args;
    long inlets;
    long outlets;
    // Texts for the leading inlets, starting at inlet 0. The list may be shorter than the inlet
    // count, in which case the rest go unchecked: the row for "i" has two inlets and one text.
    std::vector<std::string> inlet_texts;
    std::vector<std::string> outlet_texts;
    std::vector<long> cold;  // the inlets inletinfo marks cold; empty: no inletinfo asked
};

// A row serves two tests: one compares its shape and texts, the other creates it again and again
// with failing allocations. In the trigger row the nine arguments give nine outlets, numbered by
// firing order from the right, so the leftmost says 9. Counts may include more than the arguments
// name: switch "3 2" has three inputs plus its control inlet, and grab "2" has two result outlets
// plus the one for the cord, which the named form lacks.
const Shape kShapes[] = {
    {"abs", "", 1, 1, {" Input for Absolute Value"}, {" Absolute Value of Input"}, {}},
    {"accum", "", 3, 1,
     {" int Sets and Outputs Value, bang Outputs Value", " Add Input to Current Value",
      " Multiplies Current Value by Input"},
     {" Accumulator Output"}, {1, 2}},
    {"int", "", 2, 1, {" bang Outputs Value, int Sets and Outputs Value", " Set Value Without Output"}, {" Value"},
     {1}},
    {"i", "4", 2, 1, {" bang Outputs Value, int Sets and Outputs Value"}, {" Value"}, {1}},
    {"random", "", 2, 1, {" Causes Random Number Output", " Set the Random Number Range"},
     {" Random Number Output"}, {1}},
    {"change", "", 1, 3, {" Repeated to Output if Number Changes"},
     {" Number if it Changes", " 1 for Logical Transition from 0 to Non-Zero",
      " 1 for Logical Transition from Non-Zero to 0"},
     {}},
    {"stripnote", "", 2, 2, {" Pitch (from notein Left Outlet)", " Velocity (from notein Velocity Outlet)"},
     {" Pitch", " Velocity if Note-on Message"}, {1}},
    {"gate", "2 1", 2, 2, {" 0 Closes gate, Non-zero Opens Gate Outlet", " Incoming Gated Messages"},
     {"Gate Output 1 (Currently Open)", "Gate Output 2 (Currently Closed)"}, {0}},
    {"switch", "3 2", 4, 1,
     {"0 Turns switch Off, Non-zero Selects Input", "Switch Input 1 (Currently Closed)",
      "Switch Input 2 (Currently Open)", "Switch Input 3 (Currently Closed)"},
     {"Output if Open Input Receives Anything"}, {0}},
    {"grab", "2", 1, 3, {"Message to Send to Object"},
     {"Result of Remote Message", "Result of Remote Message", "Connect to Object That Will Receive Message"}, {}},
    {"grab", "1 somename", 1, 1, {"Message to Send to Object"}, {"Result of Remote Message"}, {}},
    {"route", "1 abc", 3, 3,
     {"Number or list to be Routed", "Change Selector for Match 1", "Change Selector for Match abc"},
     {"Outputs if Input Matches 1", "Outputs if Input Matches abc", "Input if Input Doesn't Match"}, {}},
    {"routepass", "", 2, 2, {"Number or list to be Routed", "Change Selector for Match 0"},
     {"Outputs if Input Matches 0", "Input if Input Doesn't Match"}, {}},
    {"messfilt", "int foo", 1, 3, {"Input Message if Message Doesn't Match"},
     {"Message Arguments if Message is int", "Message Arguments if Message is foo", "Message to be Routed"}, {}},
    {"select", "1 2.5 abc", 4, 4,
     {"Value to be Tested", "Set Value (1) to Match", "Set Value (2.5) to Match", "Set Value (abc) to Match"},
     {"bang if Input Matches 1", "bang if Input Matches 2.5", "bang if Input Matches abc",
      "Input if Input Doesn't Match"},
     {1, 2, 3}},
    {"pack", "0 f abc", 3, 1,
     {"int to be Element 1 In List, Causes Output", "float to be Element 2 In List",
      "symbol to be Element 3 In List"},
     {"Combined list from Inputs"}, {1, 2}},
    {"list", "", 2, 1, {"int to be Element 1 In List, Causes Output", "int to be Element 2 In List"},
     {"Combined list from Inputs"}, {1}},
    {"unpack", "0 f s", 1, 3, {"List to be Unpacked"},
     {"Element 1 of List", "Element 2 of List", "Element 3 of List"}, {}},
    {"trigger", "b i 5 2.5 foo #1 l s f", 1, 9, {"Message to be Fanned to Multiple Outputs"},
     {"Output Order 9 (bang)", "Output Order 8 (int)", "Output Order 7 (5)", "Output Order 6 (2.500000)",
      "Output Order 5 (foo)", "Output Order 4 (anything)", "Output Order 3 (list)", "Output Order 2 (symbol)",
      "Output Order 1 (float)"},
     {}},
    {"t", "", 1, 2, {"Message to be Fanned to Multiple Outputs"}, {"Output Order 2 (int)", "Output Order 1 (int)"},
     {}},
    {"bangbang", "3", 1, 3, {"Any Message, Repeated as One or More bangs"},
     {"Last bang Output", "bang Output After Right Outlet", "First bang Output"}, {}},
    {"b", "", 1, 2, {"Any Message, Repeated as One or More bangs"}, {"Last bang Output", "First bang Output"}, {}},
    {"bag", "", 2, 1, {" list Adds Items, bang Dumps Items", " Item Value in List"},
     {" Output for Items When bang is Received"}, {1}},
    {"+", "", 2, 1, {"Set Left Operand, Trigger the Calculation", "Set Right Operand"}, {"Result = Left + Right"},
     {1}},
    {"active", "", 1, 1, {" 1 When Window Active, O When Window Inactive"},
     {" 1 When Window Active, O When Window Inactive"}, {}},
    {"closebang", "", 1, 1, {" Sends bang When Patcher Window Is Closed"},
     {" Sends bang When Patcher Window Is Closed"}, {}},
    {"freebang", "", 1, 1, {" Sends bang When Patcher Is Freed"}, {" Sends bang When Patcher Is Freed"}, {}},
    {"savebang", "", 1, 1, {" Sends bang When Patcher Is Saved"}, {" Sends bang When Patcher Is Saved"}, {}},
    {"print", "a b @level 1", 2, 0,
     {" Anything to be Printed in Kiv Window (a)", " Anything to be Printed in Kiv Window (b)"}, {}, {}},
    {"error", "", 1, 1, {" 1 Turns Error Listening On, 0 Turns It Off"}, {" Error Message Output"}, {}},
    {"send", "shapes", 1, 0, {"Message to Send to receive shapes"}, {}, {}},
    {"s", "shapes", 1, 0, {"Message to Send to receive shapes"}, {}, {}},
    {"receive", "shapes", 0, 1, {}, {"Message Received from send shapes"}, {}},
    {"r", "", 1, 1, {"set Changes Receive Source (currently not assigned)"}, {""}, {}},
    {"value", "shapes 1", 1, 1, {"int or float Sets Value, bang Causes Output"},
     {"Value Shared by All value shapes Objects"}, {}},
    {"v", "shapes", 1, 1, {"int or float Sets Value, bang Causes Output"},
     {"Value Shared by All value shapes Objects"}, {}},
    {"pvar", "shapes 2", 1, 2, {"Messages for Object shapes (Disconnected)"},
     {"Object shapes (Disconnected) output 1 (Not In Use)", "Object shapes (Disconnected) output 2 (Not In Use)"},
     {}},
    {"key", "", 0, 4, {},
     {"ASCII Code of Key Pressed", "Platform-Specific Keyboard Code of Key Pressed", "Modifier Keys of Key Pressed",
      "Platform-Independent Keyboard Code of Key Pressed"},
     {}},
    {"==", "0.5", 2, 1, {"Set Left Operand, Trigger the Calculation", "Set Right Operand"},
     {"Result = Left == Right"}, {1}},
};

class Shapes : public Patch {};

TEST_F(Shapes, EveryClassAndAliasByName)
{
    for (const Shape &s : kShapes) {
        SCOPED_TRACE(std::string(s.name) + " " + s.args);
        t_object *x = make(s.name, s.args);
        // Ends the test at the first class that can't be made, since the checks below need the
        // object; later rows are then not reached.
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(inlet_count(x), s.inlets);
        EXPECT_EQ(outlet_count(x), s.outlets);
        for (size_t i = 0; i < s.inlet_texts.size(); ++i)
            EXPECT_EQ(assist(x, 1, static_cast<long>(i)), s.inlet_texts[i]) << "inlet " << i;
        for (size_t i = 0; i < s.outlet_texts.size(); ++i)
            EXPECT_EQ(assist(x, 2, static_cast<long>(i)), s.outlet_texts[i]) << "outlet " << i;
        // A filled list is exact: an inlet left out of it must not be cold. For accum, {1, 2} also
        // states that inlet 0 is hot. Rows with an empty list claim nothing about their inlets.
        if (!s.cold.empty()) {
            // This local hides the fixture's method of the same name, which is why the call below
            // is qualified with Patch.
            std::vector<long> cold;
            for (long i = 0; i < s.inlets; ++i)
                if (Patch::cold(x, i))
                    cold.push_back(i);
            EXPECT_EQ(cold, s.cold);
        }
    }
}

// The operators make the form the argument asks for, under every name.
TEST_F(Shapes, EveryOperatorInBothForms)
{
    // The same 17 names, in another order, as the operators row of kTable; a new operator belongs
    // in both.
    const char *ints[] = {"+", "-", "*", "/", "%", ">", ">=", "<", "<=", "==", "!=", "&&", "&", "||", "|", ">>", "<<"};
    for (const char *name : ints) {
        SCOPED_TRACE(name);
        t_object *x = make(name, "3");
        ASSERT_NE(x, nullptr);
        // Operators are told apart by class name, so an object made as ">=" must not report the
        // name of another operator.
        EXPECT_EQ(object_classname(x), gensym(name));
        EXPECT_EQ(assist(x, 2, 0), std::string("Result = Left ") + name + " Right");
        // An operator has inlets 0 and 1, so index 2 is past the end and must give an empty text,
        // not a leftover one.
        EXPECT_EQ(assist(x, 1, 2), "");
        // The object writes its name into the caller's buffer. Starting from an empty string makes
        // an unanswered message fail the comparison instead of reading stray bytes.
        char opname[256] = "";
        object_method(x, gensym("opname"), opname);
        EXPECT_STREQ(opname, name);
    }
}

TEST_F(Shapes, HelpTextsAreCutAt500Characters)
{
    // Uncut, the text would be the 25 characters of "Outputs if Input Matches " plus 700 z's, 725
    // in all. The cut leaves 499 characters, which with the terminating zero fill 500 bytes, so
    // 474 z's remain.
    std::string longname(700, 'z');
    t_object *x = make("route", longname.c_str());
    ASSERT_NE(x, nullptr);
    std::string text = assist(x, 2, 0);
    EXPECT_EQ(text.size(), 499u);
    EXPECT_EQ(text.substr(0, 25), "Outputs if Input Matches ");
}

// A failed allocation anywhere in a creation gives no object or a whole
// one, and loses nothing (the sanitizer tree reports leaks).
TEST_F(Shapes, CreationSurvivesEveryFailedAllocation)
{
    for (const Shape &s : kShapes) {
        SCOPED_TRACE(std::string(s.name) + " " + s.args);
        // The arguments are parsed once, before a failure is armed, so the failing allocation
        // falls in the creation and not in the parsing.
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, s.args);
        // Walks the failure through the creation, one allocation further each round. Once n is
        // larger than the number of allocations a creation makes, the object is simply made whole,
        // so the later rounds do no harm. A class that needs more than 64 would have its last ones
        // untested.
        for (int n = 1; n <= 64; ++n) {
            kivtest::fail_nth_allocation(n);
            auto *x = static_cast<t_object *>(object_new_typed(gensym("box"), gensym(s.name), ac, av));
            // Disarms the failure before the object is used, so a count not yet used up can't
            // strike in the messages or in object_free.
            kivtest::fail_nth_allocation(0);
            // An object returned despite a failure has to work: it gets a bang and the list 1 2,
            // then is freed within the round so that nothing piles up.
            if (x) {
                t_atom two[2];
                atom_setlong(two, 1);
                atom_setlong(two + 1, 2);
                typedmess(x, gensym("bang"), 0, nullptr);
                typedmess(x, gensym("list"), 2, two);
                object_free(x);
            }
        }
        // The pointer starts as null and may still be null for a row with empty arguments, so it
        // is freed only when set.
        if (av)
            sysmem_freeptr(av);
    }
}

// ---- Creation that makes no object ------------------------------------------------------

TEST_F(Shapes, WrongCreationArgumentsGiveTheirErrorAndNoObject)
{
    struct Case {
        const char *name;
        const char *args;
        const char *error;
    };
    // What counts is the type of the argument, not its value: "0." is refused by & although it is
    // a whole number. The message is the same for the six operators, while accum puts its own name
    // in front.
    const Case cases[] = {
        {"accum", "abc", "accum: bad input arg"},
        {"&&", "1.5", "int only"},
        {"&", "0.", "int only"},
        {"||", "2.5", "int only"},
        {"|", "2.5", "int only"},
        {">>", "2.5", "int only"},
        {"<<", "2.5", "int only"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        // Without this the errors of earlier rows would still be there and the comparison with a
        // single message would fail from the second row on.
        console.clear();
        EXPECT_EQ(make(c.name, c.args), nullptr);
        EXPECT_EQ(console.texts(1), std::vector<std::string>{c.error});
    }
}

// "int only" names the box being made.
TEST_F(Shapes, IntOnlyIsPostedForTheBoxBeingMade)
{
    t_object *box = make("int");
    t_symbol *b = gensym("#B");
    // The binding belongs to the whole process, so the old value is kept and put back. That
    // happens before the assertions, because ASSERT_FALSE returns from the test at once and would
    // skip it.
    t_object *was = b->s_thing;
    b->s_thing = box;
    // The operator itself never comes to exist, so the error can't point at it; it is posted for
    // the object bound to #B, here the int made above.
    EXPECT_EQ(make("&&", "1.5"), nullptr);
    b->s_thing = was;
    auto rows = console.rows();
    // Guards the back() calls below, which are undefined on an empty vector.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().text, "int only");
    EXPECT_EQ(rows.back().object, box);
}

TEST(Internals, OperatorsAreFilesOfTheirWords)
{
    // Operators contain characters that can't stand in a file name, such as the slash, so each has
    // a word for its file.
    const std::pair<const char *, const char *> words[] = {
        {"+", "plus"},       {"-", "minus"},         {"*", "times"},     {"/", "div"},
        {"%", "modulo"},     {">", "greaterthan"},   {">=", "greaterthaneq"}, {"<", "lessthan"},
        {"<=", "lessthaneq"}, {"==", "equals"},      {"!=", "notequals"}, {"&&", "logand"},
        {"&", "bitand"},     {"||", "logor"},        {"|", "bitor"},     {">>", "shiftright"},
        {"<<", "shiftleft"}};
    for (auto [name, word] : words) {
        char file[512] = "";
        // The result 1 says that a file name was found for the operator, and the word lands in the
        // buffer.
        EXPECT_EQ(nametab_filename(file, gensym(name)), 1) << name;
        EXPECT_STREQ(file, word);
        t_kivclass *c = class_findbyname(gensym("box"), gensym(name));
        ASSERT_NE(c, nullptr) << name;
        // The class must carry the same word as the name table. Comparing pointers is enough,
        // because gensym returns the same symbol for the same text.
        EXPECT_EQ(c->c_filename, gensym(word));
    }
}

}  // namespace
