// pack, unpack, trigger, bangbang and bag through patch cords: elements
// that keep their types, right-to-left order, and the collection of bag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/binbuf.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "tests/objects/patch.h"

namespace {

using objtest::Log;

// Sends message text into the inlets of small patches and compares what leaves the outlets, in
// order, with an expected log. An object made with heard has its outlets recorded, while one from
// make sends unrecorded, so its effect shows through another object it reaches. Reading heard_now
// also empties the log, so a comparison covers just the messages since the one before. Tests that
// bind an object to a global symbol through s_thing put the symbol back before they end.
class Lists : public objtest::Patch {};

TEST_F(Lists, PackCombinesItsInlets)
{
    t_object *x = heard("pack");
    send(x, 1, "3");
    send(x, "5");
    EXPECT_EQ(heard_now(), Log{"0: list 5 3"});

    t_object *y = heard("pack", "0 f");
    send(y, "1 2.5");
    // Stores 7 in the first element without output, so it first shows at the bang, beside the 2.5
    // kept from the list before.
    send(y, "set 7");
    EXPECT_EQ(heard_now(), Log{"0: list 1 2.5"});
    send(y, "bang");
    send(y, 1, "bang");  // only the left inlet outputs on bang
    EXPECT_EQ(heard_now(), Log{"0: list 7 2.5"});
}

// Elements keep their types whatever arrives.
TEST_F(Lists, PackElementsKeepTheirTypes)
{
    t_object *x = heard("pack", "i f abc 4");
    send(x, 1, "3");          // int into a float element
    send(x, 2, "9");          // a number into a symbol element
    send(x, 3, "symbol zz");  // a symbol into an int element
    send(x, "2.9");           // a float into an int element
    send(x, 1, "symbol q");
    send(x, 2, "foo");  // a selector stores itself
    // The selector counts as the first item: bar becomes 0 in the int element, 1 becomes 1.0, 2
    // leaves the symbol element empty (hence two spaces in the log), and 3 fits. All four elements
    // are rewritten, so neither q nor foo is seen.
    send(x, "bar 1 2 3");
    EXPECT_EQ(heard_now(), (Log{"0: list 2 3.0  0", "0: list 0 1.0  3"}));
    t_object *s = heard("list", "abc 1");
    send(s, 1, "7");
    send(s, "symbol go");
    // Counts from 1: nth 1 gives go and nth 2 gives 7, while 0 and 3 lie outside the two elements
    // and send nothing.
    send(s, "nth 1");
    send(s, "nth 2");
    send(s, "nth 0");
    send(s, "nth 3");
    EXPECT_EQ(heard_now(), (Log{"0: go 7", "0: go", "0: int 7"}));
}

TEST_F(Lists, PackListsFillFromTheirInlet)
{
    t_object *x = heard("pack", "1 2 3");
    send(x, 1, "8 9 10");  // the spare atom is dropped
    send(x, "bang");
    // A list shorter than the pack replaces just the leading elements, so 8 and 9 stay, and it
    // still causes output.
    send(x, "list 4");
    EXPECT_EQ(heard_now(), (Log{"0: list 1 8 9", "0: list 4 8 9"}));
}

TEST_F(Lists, PackSendsByNameAndToThePresetBuffer)
{
    t_object *x = make("pack", "1 2.5");
    t_object *target = heard("route", "1");
    gensym("objtest_pack_target")->s_thing = target;
    // The bound route receives the list 1 2.5, matches the leading 1 and passes on 2.5. One logged
    // line therefore shows both that the list arrived and that the right inlet sent nothing.
    send(x, "send objtest_pack_target");
    send(x, 1, "send objtest_pack_target");  // only at the left inlet
    gensym("objtest_pack_target")->s_thing = nullptr;
    EXPECT_EQ(heard_now(), Log{"0: float 2.5"});
    console.clear();
    send(x, "send 3");
    EXPECT_EQ(console.texts(1), Log{"missing or incorrect arguments to send"});

    void *buffer = binbuf_new();
    t_symbol *preset = gensym("_preset");
    t_object *was = preset->s_thing;
    // The pack writes its record into whatever _preset is bound to, so a binbuf stands there for
    // this one message and the former binding returns right after.
    preset->s_thing = static_cast<t_object *>(buffer);
    send(x, "preset");
    preset->s_thing = was;
    std::vector<t_atom> record;
    t_atom_long p1 = 0, p2 = 0;
    t_atom a;
    // p1 and p2 carry the read position from call to call, so both must start at 0; a nonzero
    // result ends the reading.
    while (binbuf_getatom(buffer, &p1, &p2, &a) == 0)
        record.push_back(a);
    ASSERT_EQ(record.size(), 6u);  // and the record's semicolon
    EXPECT_EQ(atom_getobj(&record[0]), x);
    EXPECT_EQ(objtest::atom_text(&record[1]), "pack");
    EXPECT_EQ(objtest::atom_text(&record[2]), "list");
    EXPECT_EQ(objtest::atom_text(&record[3]), "1");
    EXPECT_EQ(objtest::atom_text(&record[4]), "2.5");
    object_free(buffer);
}

TEST_F(Lists, UnpackHandsOutRightToLeft)
{
    t_object *x = heard("unpack");
    send(x, "1 2 3");
    EXPECT_EQ(heard_now(), (Log{"1: int 2", "0: int 1"}));
    t_object *y = heard("unpack", "s 0");
    send(y, "abc 5");
    send(y, "bang");
    // A lone number goes straight out of the left outlet as a float, although that element holds a
    // symbol, and the right outlet stays silent.
    send(y, "2.5");
    EXPECT_EQ(heard_now(), (Log{"1: int 5", "0: abc", "1: int 5", "0: abc", "0: float 2.5"}));
    t_object *z = heard("unpack", "i f abc");
    send(z, "2.7 3 foo");
    // x turns into 0 for the int element and 1 into 1.0. Unlike in pack, the number 2 leaves the
    // symbol element's outlet as an int; the fourth item has no outlet and is dropped.
    send(z, "x 1 2 3");
    EXPECT_EQ(heard_now(), (Log{"2: foo", "1: float 3.0", "0: int 2", "2: int 2", "1: float 1.0", "0: int 0"}));
}

TEST_F(Lists, TriggerSendsRightToLeft)
{
    struct Case {
        const char *args;
        const char *message;
        Log heard;
    };
    // Expected lines run from the highest outlet down. An i or f outlet takes just the first item,
    // so 4 5 gives 4.0 and 4, and a word there gives 0. A number sent to an s outlet leaves an
    // empty symbol. Arguments that are numbers or other words are constants, sent whatever comes
    // in.
    const Case cases[] = {
        {"b i", "2.9", {"1: int 2", "0: bang"}},
        {"l s", "1 2", {"1:  1 2", "0: list 1 2"}},
        {"", "abc", {"1: int 0", "0: int 0"}},
        {"i f", "foo 3", {"1: float 0.0", "0: int 0"}},
        {"i f", "4 5", {"1: float 4.0", "0: int 4"}},
        {"l s #1", "bang", {"2: bang", "1: bang", "0: bang"}},
        {"l s #1", "foo 3", {"2: foo 3", "1: foo 3", "0: foo 3"}},
        {"l s #1", "7", {"2: int 7", "1: ", "0: int 7"}},
        {"#1", "2.5 3", {"0: float 2.5"}},
        {"#1", "list foo 3", {"0:  foo 3"}},
        {"5 2.5 foo getme", "bang", {"3: getme", "2: foo", "1: float 2.5", "0: int 5"}},
    };
    for (const Case &c : cases) {
        t_object *x = heard("trigger", c.args);
        send(x, c.message);
        EXPECT_EQ(heard_now(), c.heard) << "t " << c.args << " <- " << c.message;
    }
}

// A constant message's outlet is typed by it unless it begins with "get":
// a typed outlet reaches only receivers that know the message.
TEST_F(Lists, TriggerConstantMessageOutletsAreTyped)
{
    t_object *x = make("t", "foo getfoo");
    t_object *i = make("int");
    // outlet_add answers 1 when the typed outlet refuses the int object and 0 when the untyped one
    // connects.
    EXPECT_EQ(outlet_add(outlet_nth(x, 0), i), 1);
    EXPECT_EQ(outlet_add(outlet_nth(x, 1), i), 0);
}

TEST_F(Lists, BangbangCountsAndOrder)
{
    EXPECT_EQ(outlet_count(make("bangbang", "50")), 40);
    // 0 gives the default two outlets instead of being raised to one, while 1 is taken as it
    // stands and 50 is cut to 40.
    EXPECT_EQ(outlet_count(make("bangbang", "0")), 2);
    EXPECT_EQ(outlet_count(make("b", "1")), 1);
    t_object *x = heard("b", "3");
    for (const char *m : {"bang", "1", "2.5", "foo 1", "1 2", "list x"})
        send(x, m);
    Log once = {"2: bang", "1: bang", "0: bang"};
    Log all;
    for (int i = 0; i < 6; ++i)
        all.insert(all.end(), once.begin(), once.end());
    EXPECT_EQ(heard_now(), all);
}

TEST_F(Lists, BagCollectsNumbers)
{
    t_object *x = heard("bag");
    send(x, "3");  // removing mode: ignored
    send(x, "bang");
    send(x, 1, "1");
    // Without dupes a number already held is not added again, so the bag keeps 3 and 5, dumps the
    // newest first and reports a length of 2.
    for (const char *n : {"3", "5", "3"})
        send(x, n);
    send(x, "bang");
    send(x, "length");
    EXPECT_EQ(heard_now(), (Log{"0: int 5", "0: int 3", "0: int 2"}));

    t_object *d = heard("bag", "dupes");
    send(d, 1, "1");
    for (const char *n : {"3", "5", "3.7"})
        send(d, n);
    send(d, "bang");
    // Sends out the oldest number and removes it: from 3 5 3 the first 3 goes, and the next bang
    // gives 3, then 5. On the emptied bag at the end, both bang and cut send nothing.
    send(d, "cut");
    send(d, "bang");
    send(d, 1, "0");
    send(d, "3");  // the newest 3 goes
    send(d, "bang");
    send(d, "clear");
    send(d, "bang");
    send(d, "cut");
    EXPECT_EQ(heard_now(), (Log{"0: int 3", "0: int 5", "0: int 3", "0: int 3", "0: int 3", "0: int 5", "0: int 5"}));
}

TEST_F(Lists, BagSendsByName)
{
    t_object *x = make("bag");
    send(x, 1, "1");
    send(x, "4");
    send(x, "6");
    t_object *i = heard("t", "i");
    gensym("objtest_bag_target")->s_thing = i;
    send(x, "send objtest_bag_target");
    send(x, "send objtest_bag_target length");
    // Any word but length after the name has no effect here: the log ends with the count 2.
    send(x, "send objtest_bag_target other");
    gensym("objtest_bag_target")->s_thing = nullptr;
    EXPECT_EQ(heard_now(), (Log{"0: int 6", "0: int 4", "0: int 2"}));
    console.clear();
    send(x, "send");
    EXPECT_EQ(console.texts(1), Log{"missing or incorrect arguments to send"});
}

// What a send starts may change the bag: every held number is still sent
// once and nothing is read after it is freed.
TEST_F(Lists, BagSurvivesFeedbackWhileDumping)
{
    t_object *x = heard("bag");
    send(x, 1, "1");
    send(x, "1");
    send(x, "2");
    t_object *t = make("t", "clear");
    // The first number out makes the trigger send clear back into the bag while bang is still
    // going through it. The expected 1 after the 2 shows that the dump does not depend on the live
    // contents.
    connect(x, 0, t, 0);
    connect(t, 0, x, 0);
    send(x, "bang");
    EXPECT_EQ(heard_now(), (Log{"0: int 2", "0: int 1"}));
}

}  // namespace
