// key and keyup: every object hears each key right to left, the modifier
// word, keys without a character or code, the event notifier, and the
// presses that reach no object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/keyboard.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "objects/keyboard.h"
#include "tests/objects/patch.h"

namespace {

using objtest::Log;

class Keys : public objtest::Patch {};

// Before any keyup object was made a release is not handled. (No other
// test of this program makes a keyup object before this one.)
TEST_F(Keys, AReleaseBeforeAnyKeyupObjectIsNotHandled)
{
    EXPECT_EQ(kiv_unicodekeyup(97, 0, 0, 97), 0);
}

TEST_F(Keys, EveryKeyObjectSendsRightToLeft)
{
    t_object *a = make("key");
    t_object *b = make("key");
    EXPECT_EQ(inlet_count(a), 0);
    EXPECT_EQ(outlet_count(a), 4);
    listen(a);
    listen(b);
    objtest::log().clear();
    EXPECT_EQ(kiv_unicodekeydown(97, 0, 3, 97), 1);
    // Each object: 97 from outlet 3, 768 from 2, 0 from 1, 97 from 0.
    Log h = heard_now();
    Log per_a, per_b;
    for (size_t i = 0; i < h.size(); i += 2) {
        per_b.push_back(h[i]);  // the object made last is connected last: served first
        per_a.push_back(h[i + 1]);
    }
    const Log expected = {"3: int 97", "2: int 768", "1: int 0", "0: int 97"};
    EXPECT_EQ(per_a, expected);
    EXPECT_EQ(per_b, expected);
}

TEST_F(Keys, ModifierWords)
{
    t_object *k = make("key");
    listen(k);
    struct Case {
        t_atom_long in;
        t_atom_long out;
    };
    const Case cases[] = {{1, 256},  {2, 512},   {3, 768},   {256, 1024},     {8, 2048},
                          {4, 4096}, {16, 0},    {1024, 0},  {1 | 2 | 4 | 8 | 256, 256 | 512 | 1024 | 2048 | 4096}};
    for (const Case &c : cases) {
        objtest::log().clear();
        kiv_unicodekeydown(0, -1, c.in, -5);
        // No character and no code: only outlets 3 and 2.
        EXPECT_EQ(heard_now(), (Log{"3: int -5", "2: int " + std::to_string(c.out)})) << c.in;
    }
}

TEST_F(Keys, ReleasesReachKeyupObjectsOnly)
{
    t_object *down = make("key");
    t_object *up = make("keyup");
    listen(up);
    objtest::log().clear();
    kiv_unicodekeydown(98, 11, 0, 98);
    EXPECT_EQ(heard_now(), Log{});
    EXPECT_EQ(kiv_unicodekeyup(98, 11, 0, 98), 1);
    EXPECT_EQ(heard_now(), (Log{"3: int 98", "2: int 0", "1: int 11", "0: int 98"}));
    EXPECT_EQ(assist(up, 2, 0), "ASCII Code of Key Released");
    EXPECT_EQ(assist(down, 2, 1), "Platform-Specific Keyboard Code of Key Pressed");
    EXPECT_EQ(assist(down, 2, 2), "Modifier Keys of Key Pressed");
    EXPECT_EQ(assist(up, 2, 3), "Platform-Independent Keyboard Code of Key Released");
}

// The event notifier hears every key first; flag bit 0 and modifier 512
// keep the objects out.
struct Notifier {
    t_object ob;
};

std::vector<std::string> g_notes;

void notifier_key(Notifier *, t_atom_long *record)
{
    g_notes.push_back("key " + std::to_string(record[0]) + " " + std::to_string(record[1]) + " " +
                      std::to_string(record[2]) + " " + std::to_string(record[3]));
}

void notifier_keyup(Notifier *, t_atom_long *record) { g_notes.push_back("keyup " + std::to_string(record[0])); }

TEST_F(Keys, TheEventNotifierAndPressesNoObjectHears)
{
    t_kivclass *c = kivtest::nobox_class("keytest_notifier", sizeof(Notifier), [](t_kivclass *k) {
        classbuild<Notifier> b(k);
        b.addmethod<notifier_key, A_CANT>("key");
        b.addmethod<notifier_keyup, A_CANT>("keyup");
    });
    auto *n = static_cast<Notifier *>(object_alloc(c));
    gensym("##eventnotifier##")->s_thing = &n->ob;
    t_object *k = make("key");
    listen(k);
    make("keyup");
    objtest::log().clear();
    g_notes.clear();
    EXPECT_EQ(kiv_unicodekeydown_flags(99, 5, 1, 99, 1), 1);
    EXPECT_EQ(kiv_unicodekeydown(99, 5, 512, 99), 1);
    EXPECT_EQ(kiv_unicodekeyup(99, 5, 0, 99), 1);
    EXPECT_EQ(heard_now(), Log{});
    EXPECT_EQ(g_notes, (std::vector<std::string>{"key 99 5 1 99", "key 99 5 512 99", "keyup 99"}));
    gensym("##eventnotifier##")->s_thing = nullptr;
    object_free(n);
    // Freed, the objects are gone; the press is still handled.
    free_all();
    EXPECT_EQ(kiv_unicodekeydown(99, 5, 0, 99), 1);
    EXPECT_EQ(heard_now(), Log{});
    t_object *mo = class_getmethod_object(class_findbyname(gensym("box"), gensym("key")), gensym("(keyboard)"));
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(object_attr_getlong(mo, gensym("documentable")), 1);
    EXPECT_EQ(reinterpret_cast<long>(object_method(make("key"), gensym("(keyboard)"))), 1);
}

}  // namespace
