// Attribute values: a gadget class with offset, array, free-standing and
// thread-specific attributes driven by messages ("size 3", "getsize"), the
// general and extended getters and setters with their notifications, the
// typed single values and arrays, values from text and other objects, the
// object-box fallback, frozen values and text, "get" replies, and the
// modified and dirty tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "kernel/files/path_internal.h"
#include "kernel/object/attr_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/services/kivcore.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"
#include "tests/support/temp_tree.h"

namespace
{

using kivtest::afloat;
using kivtest::along;
using kivtest::aobj;
using kivtest::asym;
using kivtest::ConsoleSink;

struct Gadget {
    // Has to stay the first member: the tests cast between t_object and Gadget pointers, which
    // works only while both share an address.
    t_object ob;
    // Backs two class attributes, "size" and "secret", so a change through one is seen through the
    // other.
    t_atom_long size;
    double gain;
    unsigned char mode;
    t_atom_long steps[4];
    t_atom_long nsteps;
    // Null in a plain gadget, and the tests count on that after object_alloc. Once it is set,
    // BoxCore reports the gadget as a box and its notifications are signed "box".
    Gadget *inner;  // the object an object box holds
};

// Both lists are globals because the class's message functions get only the gadget and have no way
// to the fixture. SetUp empties them before each test.
std::vector<std::string> g_dumped;  // "name atoms..." of every dumpout
std::vector<std::string> g_heard;   // notifications: "who message attr"

// Puts a space before each atom, so the result can be appended to a name as in "size 3". On its
// own it starts with that space, and no atoms give an empty string.
std::string atoms_text(long ac, const t_atom *av)
{
    std::string out;
    for (long i = 0; i < ac; ++i) {
        out += " ";
        switch (av[i].a_type) {
        case A_LONG:
            out += std::to_string(av[i].a_w.w_long);
            break;
        case A_FLOAT: {
            char buf[32];
            // "%g" leaves out trailing zeros, giving "0.5" where std::to_string would give
            // "0.500000".
            std::snprintf(buf, sizeof buf, "%g", av[i].a_w.w_float);
            out += buf;
            break;
        }
        case A_SYM:
            out += av[i].a_w.w_sym ? av[i].a_w.w_sym->s_name : "(null)";
            break;
        default:
            out += "?";
        }
    }
    return out;
}

// The end point of a "get" message: it arrives with the attribute's own name and its value, and
// the entry "size 3" records both.
void *gadget_dumpout(Gadget *, t_symbol *name, long ac, t_atom *av)
{
    g_dumped.push_back(name->s_name + atoms_text(ac, av));
    return nullptr;
}

// The data argument is the attribute that changed, which is where the last word of an entry like
// "gadget attr_modified size" comes from.
void *gadget_notify(Gadget *x, t_symbol *, t_symbol *msg, void *, void *data)
{
    std::string who = x->inner ? "box" : "gadget";
    g_heard.push_back(who + " " + msg->s_name + " " + attr_getname(static_cast<t_object *>(data))->s_name);
    return nullptr;
}

// Gives the text of an attribute whose value is this gadget. The block is allocated here and freed
// by whoever asked; "custom" takes 7 of its 8 bytes with the closing zero.
t_kiv_err gadget_getattrtext(Gadget *, t_symbol *, t_atom *, long *size, char **text)
{
    *text = sysmem_newptr(8);
    std::snprintf(*text, 8, "custom");
    *size = 8;
    return 0;
}

// BoxCore compares an object's class with this result, so repeated calls have to give the same
// class.
t_kivclass *gadget_class()
{
    return kivtest::nobox_class("av_gadget", sizeof(Gadget), [](t_kivclass *k) {
        class_addmethod(k, dispatch_as_method(gadget_dumpout), "dumpout", A_CANT, 0);
        class_addmethod(k, dispatch_as_method(gadget_notify), "notify", A_CANT, 0);
        class_addmethod(k, dispatch_as_method(gadget_getattrtext), "getattrtext", A_CANT, 0);
        class_addattr(k,
                      attr_offset_new("size", gensym("long"), 0, nullptr, nullptr, offsetof(Gadget, size)));
        t_object *gain =
            attr_offset_new("gain", gensym("float64"), 0, nullptr, nullptr, offsetof(Gadget, gain));
        // Setting scales by 100 and then clips to the range from 0 to 100; getting scales back. So
        // 0.5 is stored as 50 and read as 0.5, and 2 becomes 200, is clipped to 100 and reads as
        // 1.
        attr_addfilter_clip_scale(gain, 100, 0, 100, 1, 1);
        class_addattr(k, gain);
        class_addattr(k,
                      attr_offset_new("mode", gensym("char"), 0, nullptr, nullptr, offsetof(Gadget, mode)));
        // The capacity of 4 must match the length of Gadget::steps. With nsteps as the count
        // field, a get reports just as many elements as were set.
        class_addattr(k, attr_offset_array_new("steps", gensym("long"), 4, 0, nullptr, nullptr,
                                               offsetof(Gadget, nsteps), offsetof(Gadget, steps)));
        // Has no field in Gadget, since its value is kept per thread by the attribute.
        class_addattr(k, attribute_threadspecific_new("voice", gensym("long"), 0, nullptr, nullptr));
        // Reads the same field as "size"; the flag keeps it from users who send "getsecret", but
        // not from code that asks for it directly.
        class_addattr(k, attr_offset_new("secret", gensym("long"), KIV_ATTR_FLAG_USER_NOGET, nullptr, nullptr,
                                         offsetof(Gadget, size)));
    });
}

// An object box: every object with an inner gadget counts as one.
class BoxCore final : public kivcore_interface
{
public:
    // Installs itself for as long as it lives, so a test turns on object boxes by declaring one as
    // a local variable.
    BoxCore() { kivcore_set_interface(this); }
    // Without this the kernel would go on calling an object that no longer exists.
    ~BoxCore() { kivcore_set_interface(nullptr); }
    void object_poststring(t_object *, long, long, const char *) override {}
    short isnewex(t_object *x) override
    {
        // The class test has to come before inner is read, because an object of another class is
        // no Gadget and may be smaller.
        return x && object_class(x) == gadget_class() && as(x)->inner ? 1 : 0;
    }
    // Goes through isnewex first, so a plain gadget gives null instead of the address of a member
    // of nothing.
    t_object *jbox_get_object(t_object *box) override { return isnewex(box) ? &as(box)->inner->ob : nullptr; }

private:
    static Gadget *as(t_object *x) { return reinterpret_cast<Gadget *>(x); }
};

class AttrValueTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_dumped.clear();
        g_heard.clear();
    }
    void TearDown() override
    {
        // Comes first because the seams installed by a test are a local variable of its body,
        // which is already gone here.
        attr_set_seams(nullptr);
        for (t_object *x : made_)
            object_free(x);
    }
    // Makes a gadget that the fixture owns and TearDown frees. A box and its inner gadget are both
    // made this way and freed one by one, so neither may free the other.
    Gadget *gadget()
    {
        auto *x = static_cast<Gadget *>(object_alloc(gadget_class()));
        made_.push_back(&x->ob);
        object_obex_autostimulate_set(x, 1);
        return x;
    }
    // The atoms are taken by value so that typedmess gets a pointer to ones it may change, valid
    // until the call returns.
    void send(Gadget *x, const char *msg, std::vector<t_atom> atoms = {})
    {
        typedmess(&x->ob, gensym(msg), static_cast<short>(atoms.size()), atoms.data());
    }

private:
    std::vector<t_object *> made_;
};

// ---- The gadget by message ----------------------------------------------------------------

TEST_F(AttrValueTest, MessagesSetAndGetEveryKindOfAttribute)
{
    Gadget *x = gadget();
    // The attribute's name as a message sets it, and the name with "get" in front sends the value
    // to dumpout. Setting adds nothing to g_dumped, so four gets make four entries.
    send(x, "size", {along(3)});
    EXPECT_EQ(x->size, 3);
    send(x, "getsize");
    send(x, "steps", {along(1), along(2), along(3)});
    send(x, "getsteps");
    send(x, "voice", {along(8)});
    send(x, "getvoice");
    t_atom label = asym("hi");
    // This attribute belongs to the one object and not to the class, yet it answers "label" and
    // "getlabel" like the others.
    object_addattr_atoms(x, "label", gensym("symbol"), 0, 1, &label);
    send(x, "label", {asym("there")});
    send(x, "getlabel");
    EXPECT_EQ(g_dumped, (std::vector<std::string>{"size 3", "steps 1 2 3", "voice 8", "label there"}));
    // Shows that setting "steps" by message also filled in the count field.
    EXPECT_EQ(x->nsteps, 3);
}

TEST_F(AttrValueTest, MessagesConvertByTheTypeTable)
{
    ConsoleSink sink;
    Gadget *x = gadget();
    // Text without a number is not refused: the field becomes 0 and a warning is posted.
    send(x, "size", {asym("abc")});
    EXPECT_EQ(x->size, 0);
    EXPECT_EQ(sink.texts(KIV_POST_WARNING), std::vector<std::string>{"abc: bad number"});
    send(x, "size", {afloat(4.9)});
    EXPECT_EQ(x->size, 4);
    // The value is cut to one byte, 300 - 256 = 44, so the get that follows reports 44 and not
    // what was sent.
    send(x, "mode", {along(300)});
    EXPECT_EQ(x->mode, 44);
    send(x, "getmode");
    EXPECT_EQ(g_dumped, std::vector<std::string>{"mode 44"});
}

TEST_F(AttrValueTest, FiltersScaleAndClipOnSetAndGet)
{
    Gadget *x = gadget();
    send(x, "gain", {afloat(0.5)});
    EXPECT_DOUBLE_EQ(x->gain, 50.0);
    send(x, "getgain");
    // Stored as 100 after clipping, the value reads back as 1 and not as the 2 that was set.
    send(x, "gain", {afloat(2)});
    EXPECT_DOUBLE_EQ(x->gain, 100.0);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(x, gensym("gain")), 1.0);
    // Scaled to -100 and clipped at the lower end to 0.
    send(x, "gain", {afloat(-1)});
    EXPECT_DOUBLE_EQ(x->gain, 0.0);
    EXPECT_EQ(g_dumped, std::vector<std::string>{"gain 0.5"});
}

TEST_F(AttrValueTest, AnInstanceAttributeAnswersInPlaceOfTheClassOne)
{
    Gadget *x = gadget();
    // The class attribute's field gets 2 and the object's own attribute 40, so the number that
    // comes back tells which of the two answered.
    x->size = 2;
    t_atom v = along(40);
    object_addattr_atoms(x, "size", gensym("long"), 0, 1, &v);
    EXPECT_EQ(object_attr_getlong(x, gensym("size")), 40);
    send(x, "getsize");
    EXPECT_EQ(g_dumped, std::vector<std::string>{"size 40"});
    // Writes to the object's own attribute; the field behind the hidden class attribute keeps its
    // 2.
    object_attr_setlong(x, gensym("size"), 41);
    EXPECT_EQ(x->size, 2);
    // Once the own attribute is gone, the name finds the class attribute again, with the value it
    // had all along.
    object_deleteattr(x, gensym("size"));
    EXPECT_EQ(object_attr_getlong(x, gensym("size")), 2);
}

TEST_F(AttrValueTest, UsersCannotGetHiddenAttributes)
{
    ConsoleSink sink;
    Gadget *x = gadget();
    // The message is dropped because of the user flag, while object_attr_dumpout below delivers
    // the same attribute.
    send(x, "getsecret");
    EXPECT_TRUE(g_dumped.empty());
    // Nothing is left after "get" to name an attribute, so this fails as an unknown name does.
    EXPECT_EQ(object_attr_dumpout(x, gensym("get"), 0, nullptr), -1);
    EXPECT_EQ(object_attr_dumpout(x, gensym("getnothing"), 0, nullptr), -1);
    EXPECT_EQ(object_attr_dumpout(x, gensym("getsecret"), 0, nullptr), 0);
    EXPECT_EQ(g_dumped, std::vector<std::string>{"secret 0"});
}

// ---- General access and notification ----------------------------------------------------------

// An attribute of a class of its own (made with attr_setup_class) whose
// value lives beside the test, and the messages its class was asked.
t_atom_long g_held = 0;
// Counts of how often the kernel went through a class's own messages. Nothing resets them between
// tests, so a test either zeroes them itself or compares with a count taken before.
long g_asked_getflags = 0;
long g_asked_setflags = 0;
long g_asked_getmethod = 0;

// Writes into the caller's atom when there is room for one and allocates otherwise; an allocated
// atom belongs to the caller. The value is global, so every attribute set up with this getter
// reads the same one.
t_kiv_err held_get(t_object *, t_object *, long *ac, t_atom **av)
{
    if (!*av || *ac < 1)
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
    *ac = 1;
    atom_setlong(*av, g_held);
    return 0;
}

// No atoms leave the value as it was and still count as success.
t_kiv_err held_set(t_object *, t_object *, long ac, t_atom *av)
{
    if (ac > 0)
        g_held = atom_getlong(av);
    return 0;
}

// Counts and then passes on to the kernel's function, so a class with its own messages behaves
// like one without. The tests call attr_getflags and attr_setflags directly, and those calls are
// not counted.
long own_getflags(t_object *attr)
{
    ++g_asked_getflags;
    return attr_getflags(attr);
}

t_kiv_err own_setflags(t_object *attr, long flags)
{
    ++g_asked_setflags;
    return attr_setflags(attr, flags);
}

method own_getmethod(t_object *attr, t_symbol *which)
{
    ++g_asked_getmethod;
    return attr_getmethod(attr, which);
}

// Makes an attribute class whose instances are plain t_attr records. With own_messages set, the
// three counting functions are added after attr_setup_class has put in the kernel's messages.
t_kivclass *held_attr_class(const char *name, bool own_messages)
{
    t_kivclass *c = class_new(name, nullptr, nullptr, sizeof(t_attr), nullptr, 0);
    attr_setup_class(c);
    if (own_messages) {
        class_addmethod(c, dispatch_as_method(own_getflags), "getflags", A_CANT, 0);
        class_addmethod(c, dispatch_as_method(own_setflags), "setflags", A_CANT, 0);
        class_addmethod(c, dispatch_as_method(own_getmethod), "getmethod", A_CANT, 0);
    }
    class_register(gensym("nobox"), c);
    return c;
}

// Setting an attribute of a class built on the kernel's attribute messages
// marks it modified as the kernel's own attributes are marked; a class that
// answers those messages itself is asked them at every setting, however
// often the same attribute is set.
TEST_F(AttrValueTest, AForeignAttributeIsMarkedThroughItsOwnMessagesWhenItHasThem)
{
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "own messages" : "the kernel's messages");
        // Static, so that the second round of the loop reuses the classes instead of registering
        // the same names again. Both are made in the first round.
        static t_kivclass *kept = held_attr_class("av_heldattr", false);
        static t_kivclass *answering = held_attr_class("av_heldattr_own", true);
        Gadget *x = gadget();
        auto *attr = static_cast<t_object *>(object_alloc(own ? answering : kept));
        ASSERT_NE(attr, nullptr);
        // object_alloc gives only a bare instance; this fills in name, type, flags, getter and
        // setter, and has to happen before the attribute is added.
        attr_object_setup(attr, "held", gensym("long"), 0, dispatch_as_method(held_get), dispatch_as_method(held_set));
        ASSERT_EQ(object_addattr(x, attr), 0);
        // Zeroed only now, so that questions asked while the attribute was being added do not
        // count.
        g_asked_getflags = g_asked_setflags = g_asked_getmethod = 0;
        // Three settings, because the first could be treated differently from those that follow
        // once something about the class has been noted.
        for (t_atom_long v = 1; v <= 3; ++v) {
            g_heard.clear();
            // Clears the modified mark by a direct call, which does not count, so the mark found
            // below comes from this round's setting.
            attr_setflags(attr, 0);
            long before = g_asked_setflags;
            EXPECT_EQ(object_attr_setlong(x, gensym("held"), v), 0);
            EXPECT_EQ(g_held, v);
            EXPECT_TRUE(attr_getflags(attr) & KIV_ATTR_FLAG_MODIFIED) << v;
            EXPECT_EQ(object_attr_getlong(x, gensym("held")), v);
            // Just one entry per round, although the value was also read in between: getting
            // notifies nobody.
            EXPECT_EQ(g_heard, std::vector<std::string>{"gadget attr_modified held"});
            if (own) {
                // Only "more than before" is required, as the number of questions per setting is
                // not fixed.
                EXPECT_GT(g_asked_setflags, before) << "setting " << v;
            }
        }
        EXPECT_EQ(object_attr_cleanall(x), 0);
        EXPECT_FALSE(attr_getflags(attr) & KIV_ATTR_FLAG_MODIFIED);
        if (own) {
            // At least one question for each of the three settings.
            EXPECT_GE(g_asked_getflags, 3);
            EXPECT_GE(g_asked_getmethod, 3);
        } else {
            // The counting functions belong to the other class, so any count here would mean that
            // the wrong class was asked.
            EXPECT_EQ(g_asked_getflags + g_asked_setflags + g_asked_getmethod, 0);
        }
    }
}

// What a class keeping the kernel's attribute messages was once found to
// keep is noted for it, and forgotten when the class changes: once it
// answers "getflags", "setflags" and "getmethod" itself, the next setting
// asks them, and its attribute is marked through them all the same.
TEST_F(AttrValueTest, AnAttributeClassThatTakesMessagesOfItsOwnLaterIsAskedThem)
{
    t_kivclass *c = held_attr_class("av_heldattr_later", false);
    Gadget *x = gadget();
    auto *attr = static_cast<t_object *>(object_alloc(c));
    ASSERT_NE(attr, nullptr);
    attr_object_setup(attr, "held", gensym("long"), 0, dispatch_as_method(held_get), dispatch_as_method(held_set));
    ASSERT_EQ(object_addattr(x, attr), 0);
    g_asked_getflags = g_asked_setflags = g_asked_getmethod = 0;
    // Settings made while the class still keeps the kernel's messages, so that something has been
    // noted before the class changes.
    for (t_atom_long v = 1; v <= 3; ++v) {
        attr_setflags(attr, 0);
        EXPECT_EQ(object_attr_setlong(x, gensym("held"), v), 0);
        EXPECT_TRUE(attr_getflags(attr) & KIV_ATTR_FLAG_MODIFIED) << v;
    }
    EXPECT_EQ(g_asked_getflags + g_asked_setflags + g_asked_getmethod, 0);
    // The result is a set of bits, one for the accessors and one for the flags, each present while
    // the class keeps the kernel's way.
    EXPECT_EQ(attr_kernel_ways(attr), METHODCACHE_NOTE_ATTR_GETMETHOD | METHODCACHE_NOTE_ATTR_FLAGS);

    // The changes are applied one after another to the same class, so kept describes the class
    // after this change and those before it.
    struct Change {
        const char *msg;
        method fn;
        uint32_t kept;  // what the class then still keeps
    };
    // The accessor bit goes first and the flags bit stays. Replacing "setflags" alone is enough to
    // lose the flags bit, although "getflags" is still the kernel's.
    const Change changes[] = {
        {"getmethod", dispatch_as_method(own_getmethod), METHODCACHE_NOTE_ATTR_FLAGS},
        {"setflags", dispatch_as_method(own_setflags), 0},
    };
    for (const Change &ch : changes) {
        SCOPED_TRACE(ch.msg);
        // Done after the class has been used, so whatever was noted about it has to be dropped
        // here, or the next setting would pass the new function by.
        class_addmethod(c, ch.fn, ch.msg, A_CANT, 0);
        long getmethod_before = g_asked_getmethod, setflags_before = g_asked_setflags;
        attr_setflags(attr, 0);
        EXPECT_EQ(object_attr_setlong(x, gensym("held"), 7), 0);
        EXPECT_EQ(g_held, 7);
        EXPECT_TRUE(attr_getflags(attr) & KIV_ATTR_FLAG_MODIFIED);
        EXPECT_EQ(g_asked_getmethod > getmethod_before, true);
        // Both sides are truth values: after the first change "setflags" must not have been asked,
        // after the second it must have been.
        EXPECT_EQ(g_asked_setflags > setflags_before, !(ch.kept & METHODCACHE_NOTE_ATTR_FLAGS));
        EXPECT_EQ(attr_kernel_ways(attr), ch.kept);
    }
}

TEST_F(AttrValueTest, SettingMarksModifiedAndNotifies)
{
    Gadget *x = gadget();
    t_object *attr = object_attr_get(x, gensym("size"));
    // The attribute belongs to the class and is shared by all gadgets, so another test may have
    // left it marked.
    attr_setflags(attr, 0);
    EXPECT_EQ(object_attr_setlong(x, gensym("size"), 5), 0);
    EXPECT_TRUE(attr_getflags(attr) & KIV_ATTR_FLAG_MODIFIED);
    EXPECT_EQ(g_heard, std::vector<std::string>{"gadget attr_modified size"});
    EXPECT_EQ(object_attr_cleanall(x), 0);
    EXPECT_FALSE(attr_getflags(attr) & KIV_ATTR_FLAG_MODIFIED);
    // Touching marks the attribute as modified without setting a value; an unknown name gives -1.
    EXPECT_EQ(object_attr_touch(x, gensym("size")), 0);
    EXPECT_TRUE(attr_getflags(attr) & KIV_ATTR_FLAG_MODIFIED);
    EXPECT_EQ(object_attr_touch(x, gensym("zz")), -1);
    object_attr_cleanall(x);
    // The unknown "zz" makes the result -1, but the names after it are still handled, as the mark
    // on "size" shows.
    EXPECT_EQ(object_attr_touch_parse(x, "zz size"), -1);
    EXPECT_TRUE(attr_getflags(attr) & KIV_ATTR_FLAG_MODIFIED);

    EXPECT_EQ(object_attr_setlong(nullptr, gensym("size"), 1), -1);
    EXPECT_EQ(object_attr_setvalueof(x, gensym("zz"), 0, nullptr), -1);
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(object_attr_getvalueof(nullptr, gensym("size"), &ac, &av), -1);
}

// Clearing clears what each of the object's names finds: its own
// attributes and the class attributes they leave in view, but not a class
// attribute an own one of the same name hides. An object with more own
// attributes than the quick pass holds is cleared all the same.
TEST_F(AttrValueTest, ClearingAllClearsWhatEachNameFinds)
{
    // The first own attribute is always "size", and the loop adds the others: 3 gives "size",
    // "own1" and "own2".
    for (int own : {0, 1, 3, 300}) {
        SCOPED_TRACE(own);
        Gadget *x = gadget();
        // Fetched before the object gets a "size" of its own; afterwards the name would find that
        // one instead.
        t_object *classsize = object_attr_get(x, gensym("size"));
        t_object *classgain = object_attr_get(x, gensym("gain"));
        t_atom v = along(40);
        object_addattr_atoms(x, "size", gensym("long"), 0, 1, &v);
        for (int i = 1; i < own; ++i)
            object_addattr_atoms(x, ("own" + std::to_string(i)).c_str(), gensym("long"), 0, 1, &v);
        t_object *ownsize = object_attr_get(x, gensym("size"));
        ASSERT_NE(ownsize, classsize);
        // The hidden class attribute has to be at index 0, since the check below expects
        // everything from index 1 on to be cleared.
        std::vector<t_object *> all{classsize, classgain, ownsize};
        for (int i = 1; i < own; ++i)
            all.push_back(object_attr_get(x, gensym(("own" + std::to_string(i)).c_str())));
        // Adds the mark to the flags already there, so the other flags of the class attributes
        // stay as they were.
        for (t_object *attr : all)
            attr_setflags(attr, attr_getflags(attr) | KIV_ATTR_FLAG_MODIFIED);

        EXPECT_EQ(object_attr_cleanall(x), 0);
        EXPECT_TRUE(attr_getflags(classsize) & KIV_ATTR_FLAG_MODIFIED);
        for (size_t i = 1; i < all.size(); ++i)
            EXPECT_FALSE(attr_getflags(all[i]) & KIV_ATTR_FLAG_MODIFIED) << i;
        // Cleared by hand because object_attr_cleanall left it marked, and the class attribute is
        // shared with the next round and with other tests.
        attr_setflags(classsize, attr_getflags(classsize) & ~KIV_ATTR_FLAG_MODIFIED);
    }
}

// Clearing reads the class's attributes from what it kept of the class:
// an attribute the class gains after one of its objects was cleared is
// cleared for the next object too.
TEST_F(AttrValueTest, ClearingAllFollowsAttributesTheClassGainsLater)
{
    // A class of its own, because the test adds an attribute to it later, which would otherwise
    // change the gadget class for the other tests. It uses the Gadget layout only for the offsets.
    t_kivclass *c = kivtest::nobox_class("av_growing", sizeof(Gadget), [](t_kivclass *k) {
        class_addattr(k, attr_offset_new("size", gensym("long"), 0, nullptr, nullptr, offsetof(Gadget, size)));
    });
    auto *first = static_cast<Gadget *>(object_alloc(c));
    ASSERT_NE(first, nullptr);
    t_object *size = object_attr_get(first, gensym("size"));
    attr_setflags(size, attr_getflags(size) | KIV_ATTR_FLAG_MODIFIED);
    // The first clearing, which is where the class's attributes are noted; the new attribute has
    // to arrive after it to put that to the test.
    EXPECT_EQ(object_attr_cleanall(first), 0);
    EXPECT_FALSE(attr_getflags(size) & KIV_ATTR_FLAG_MODIFIED);

    t_object *mode = attr_offset_new("mode", gensym("char"), 0, nullptr, nullptr, offsetof(Gadget, mode));
    ASSERT_EQ(class_addattr(c, mode), 0);
    auto *second = static_cast<Gadget *>(object_alloc(c));
    ASSERT_NE(second, nullptr);
    // Makes sure that the name finds the added attribute itself before its mark is examined.
    ASSERT_EQ(object_attr_get(second, gensym("mode")), mode);
    for (t_object *attr : {size, mode})
        attr_setflags(attr, attr_getflags(attr) | KIV_ATTR_FLAG_MODIFIED);
    EXPECT_EQ(object_attr_cleanall(second), 0);
    EXPECT_FALSE(attr_getflags(size) & KIV_ATTR_FLAG_MODIFIED);
    EXPECT_FALSE(attr_getflags(mode) & KIV_ATTR_FLAG_MODIFIED);
    // Both were allocated without the fixture's gadget(), so they have to be freed here.
    object_free(first);
    object_free(second);
}

// A class attribute of a class of its own, beside a kernel one, is
// cleared through its own messages every time, the first clearing of the
// class and those read from what was kept of it alike.
TEST_F(AttrValueTest, ClearingAllAsksAForeignClassAttributeEveryTime)
{
    static t_kivclass *answering = held_attr_class("av_heldattr_class", true);
    // Static, so that the lambda below can fill it in without a capture.
    static t_object *held = nullptr;
    t_kivclass *c = kivtest::nobox_class("av_foreignclass", sizeof(Gadget), [](t_kivclass *k) {
        class_addattr(k, attr_offset_new("size", gensym("long"), 0, nullptr, nullptr, offsetof(Gadget, size)));
        held = static_cast<t_object *>(object_alloc(answering));
        attr_object_setup(held, "held", gensym("long"), 0, dispatch_as_method(held_get),
                          dispatch_as_method(held_set));
        class_addattr(k, held);
    });
    ASSERT_NE(held, nullptr);
    // A new object each time, of the same class: the first round meets the class fresh, and the
    // later ones use what was kept of it.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto *x = static_cast<Gadget *>(object_alloc(c));
        ASSERT_NE(x, nullptr);
        t_object *size = object_attr_get(x, gensym("size"));
        attr_setflags(size, attr_getflags(size) | KIV_ATTR_FLAG_MODIFIED);
        attr_setflags(held, attr_getflags(held) | KIV_ATTR_FLAG_MODIFIED);
        // Taken after the direct call above. That call is not counted anyway, so a rise can only
        // come from the clearing.
        long before = g_asked_setflags;
        EXPECT_EQ(object_attr_cleanall(x), 0);
        EXPECT_GT(g_asked_setflags, before);
        EXPECT_FALSE(attr_getflags(size) & KIV_ATTR_FLAG_MODIFIED);
        EXPECT_FALSE(attr_getflags(held) & KIV_ATTR_FLAG_MODIFIED);
        object_free(x);
    }
}

TEST_F(AttrValueTest, AFailedSetStillCountsAsAChange)
{
    Gadget *x = gadget();
    g_heard.clear();
    // Zero atoms make the offset setter answer -2, which is passed through to the caller, and the
    // object is notified all the same.
    EXPECT_EQ(object_attr_setvalueof(x, gensym("size"), 0, nullptr), -2);
    EXPECT_EQ(g_heard, std::vector<std::string>{"gadget attr_modified size"});
}

// Writes straight into the caller's atom and never allocates, so it must be called with room for
// at least one.
t_kiv_err ext_get(void *, t_object *, long *ac, t_atom **av)
{
    atom_setlong(*av, 77);
    *ac = 1;
    return 0;
}

// Multiplies by 10 and writes to the gadget's field, so a value that came through here can be told
// from one stored by the attribute.
t_kiv_err ext_set(Gadget *x, t_object *, long ac, t_atom *av)
{
    x->size = ac ? atom_getlong(av) * 10 : 0;
    return 0;
}

TEST_F(AttrValueTest, ExtendedAccessorsWhenTheAttributeHasThem)
{
    Gadget *x = gadget();
    t_atom v = along(1);
    object_addattr_atoms(x, "size", gensym("long"), 0, 1, &v);  // a local copy to change
    t_object *attr = object_attr_get(x, gensym("size"));
    attr_setmethod(attr, gensym("get_ext"), dispatch_as_method(ext_get));
    attr_setmethod(attr, gensym("set_ext"), dispatch_as_method(ext_set));
    g_heard.clear();
    t_atom two = along(2);
    // The 2 goes through ext_set and arrives as 20. This way marks the attribute as modified but
    // sends no notification, unlike the plain setter.
    EXPECT_EQ(object_attr_setvalueof_ext(x, gensym("size"), 1, &two), 0);
    EXPECT_EQ(x->size, 20);
    EXPECT_TRUE(g_heard.empty());
    EXPECT_TRUE(attr_getflags(attr) & KIV_ATTR_FLAG_MODIFIED);
    t_atom out;
    long ac = 1;
    t_atom *av = &out;
    object_attr_getvalueof_ext(x, gensym("size"), &ac, &av);
    EXPECT_EQ(atom_getlong(&out), 77);
    // The plain getter still reads the value the attribute was made with, which neither extended
    // accessor touched.
    EXPECT_EQ(object_attr_getlong(x, gensym("size")), 1);
}

TEST_F(AttrValueTest, AnObjectBoxHandsNamesToItsObject)
{
    BoxCore core;
    Gadget *box = gadget();
    Gadget *inner = gadget();
    // From here on BoxCore counts the first gadget as a box, and a name it does not know is looked
    // up in its inner gadget.
    box->inner = inner;
    t_atom label = asym("x");
    object_addattr_atoms(inner, "only_inner", gensym("symbol"), 0, 1, &label);
    g_heard.clear();
    t_atom y = asym("y");
    // The value lands in the inner gadget, as the next line shows, but the notification at the end
    // is signed "box": the object that was addressed is told.
    EXPECT_EQ(object_attr_setvalueof(box, gensym("only_inner"), 1, &y), 0);
    EXPECT_EQ(object_attr_getsym(inner, gensym("only_inner")), gensym("y"));
    EXPECT_EQ(object_attr_getsym(box, gensym("only_inner")), gensym("y"));
    EXPECT_EQ(g_heard, std::vector<std::string>{"box attr_modified only_inner"});
}

// ---- Typed values and arrays -------------------------------------------------------------------

TEST_F(AttrValueTest, TypedSingleValues)
{
    ConsoleSink sink;
    Gadget *x = gadget();
    t_atom f = afloat(1.5);
    // An "atom" attribute keeps whatever type was last set, which lets one attribute go through
    // every conversion below.
    object_addattr_atoms(x, "any", gensym("atom"), 0, 1, &f);
    // A float has no symbol to give, so the answer is ps_. Only a missing object gives a null
    // pointer.
    EXPECT_EQ(object_attr_getsym(x, gensym("any")), ps_);
    EXPECT_EQ(object_attr_getsym(nullptr, gensym("any")), nullptr);
    EXPECT_EQ(object_attr_getlong(x, gensym("any")), 1);
    object_attr_setlong(x, gensym("any"), 200);
    // Cut to a signed byte: 200 - 256 = -56.
    EXPECT_EQ(object_attr_getchar(x, gensym("any")), static_cast<char>(-56));
    object_attr_setchar(x, gensym("any"), static_cast<char>(-3));
    EXPECT_EQ(object_attr_getlong(x, gensym("any")), -3);
    // Read as a number, a symbol counts by its leading digits, here 12, and without a warning.
    object_attr_setsym(x, gensym("any"), gensym("12abc"));
    EXPECT_EQ(object_attr_getlong(x, gensym("any")), 12);
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("any"))), 12.0f);
    object_attr_setobj(x, gensym("any"), x);
    EXPECT_EQ(object_attr_getobj(x, gensym("any")), &x->ob);
    object_attr_setfloat(x, gensym("any"), 2.25);
    // The float has replaced the object, and a value that is no object reads as null rather than
    // as a stale pointer.
    EXPECT_EQ(object_attr_getobj(x, gensym("any")), nullptr);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(x, gensym("any")), 2.25);
    EXPECT_EQ(object_attr_getlong(x, gensym("zz")), 0);
    EXPECT_TRUE(sink.texts().empty());
}

TEST_F(AttrValueTest, TypedArrays)
{
    Gadget *x = gadget();
    const t_atom_long five[5] = {1, 2, 3, 4, 5};
    object_addattr_atoms(x, "list", gensym("long"), 0, 0, nullptr);
    EXPECT_EQ(object_attr_setlong_array(x, gensym("list"), 5, five), 0);
    t_atom_long two[2] = {};
    // Only two elements fit, but the result is the full count of 5, so a caller can tell that
    // there is more.
    EXPECT_EQ(object_attr_getlong_array(x, gensym("list"), 2, two), 5);
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[1], 2);

    // More than the arrays take: 256 elements are stored and the other 44 dropped.
    std::vector<t_atom_long> many(300, 7);
    object_attr_setlong_array(x, gensym("list"), 300, many.data());
    EXPECT_EQ(attribute_getsize(object_attr_get(x, gensym("list"))), 256);

    const double dbl[3] = {0.5, 1.5, 2.5};
    // The attribute's type decides, so 0.5, 1.5 and 2.5 are cut to 0, 1 and 2 and stay so when
    // read back as floats.
    object_attr_setdouble_array(x, gensym("list"), 3, dbl);  // stored as longs
    float fl[3] = {};
    EXPECT_EQ(object_attr_getfloat_array(x, gensym("list"), 3, fl), 3);
    EXPECT_EQ(fl[2], 2.0f);
    // 255 has to come back as 255 and not as -1, since the bytes are unsigned in both directions.
    const unsigned char bytes[2] = {255, 1};
    object_attr_setchar_array(x, gensym("list"), 2, bytes);
    unsigned char back[2] = {};
    object_attr_getchar_array(x, gensym("list"), 2, back);
    EXPECT_EQ(back[0], 255);
    t_symbol *const syms[2] = {gensym("a"), gensym("b")};
    object_attr_setsym_array(x, gensym("list"), 2, syms);
    t_symbol *sb[2] = {};
    EXPECT_EQ(object_attr_getsym_array(x, gensym("list"), 2, sb), 2);
    EXPECT_EQ(sb[0], ps_);  // a long attribute turned them into 0

    const double rgba[4] = {0.1, 0.2, 0.3, 1.0};
    object_addattr_atoms(x, "color", gensym("float64"), 0, 0, nullptr);
    // The colour is passed as four doubles in a row, which is also how the getter below reads it
    // back.
    object_attr_setjrgba(x, gensym("color"), reinterpret_cast<const struct _jrgba *>(rgba));
    double got[4] = {};
    EXPECT_EQ(object_attr_getdouble_array(x, gensym("color"), 4, got), 4);
    EXPECT_EQ(got[3], 1.0);
    EXPECT_EQ(object_attr_getlong_array(x, gensym("zz"), 2, two), 0);
    // A missing source array is refused with -1, whereas reading an unknown name simply yields 0
    // elements.
    EXPECT_EQ(object_attr_setlong_array(x, gensym("list"), 2, nullptr), -1);
}

// ---- Values from other sources -------------------------------------------------------------------

TEST_F(AttrValueTest, ValuesFromTextAndOtherObjects)
{
    Gadget *x = gadget();
    Gadget *y = gadget();
    object_addattr_atoms(x, "list", gensym("atom"), 0, 0, nullptr);
    // The text is split into atoms of their own types, a long, a float and a symbol, which the
    // "atom" type of the list keeps apart.
    EXPECT_EQ(object_attr_setparse(x, gensym("list"), "1 2.5 three"), 0);
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(x, gensym("list"), &ac, &av);
    EXPECT_EQ(atoms_text(ac, av), " 1 2.5 three");
    sysmem_freeptr(av);
    y->size = 6;
    EXPECT_EQ(object_attr_setattrval(x, gensym("size"), gensym("size"), y), 0);
    EXPECT_EQ(x->size, 6);
    // Given an object as the value, the attribute takes a symbol that describes it, here with the
    // class name in brackets.
    EXPECT_EQ(object_attr_setobjval(x, gensym("list"), y), 0);
    EXPECT_EQ(object_attr_getsym(x, gensym("list")), gensym("object (av_gadget)"));
}

// ---- Frozen values and text -------------------------------------------------------------------------

TEST_F(AttrValueTest, FrozenValuesOnlyWhenFrozen)
{
    Gadget *x = gadget();
    x->size = 5;
    long ac = 0;
    t_atom *av = nullptr;
    // The third argument asks for the frozen value. Nothing is frozen yet, so this fails, while
    // the call after it with 0 reads the live value.
    EXPECT_EQ(object_attr_getvalueof_frozen(x, gensym("size"), 1, &ac, &av), -1);
    EXPECT_EQ(object_attr_getvalueof_frozen(x, gensym("size"), 0, &ac, &av), 0);
    EXPECT_EQ(atom_getlong(av), 5);
    sysmem_freeptr(av);
    object_attr_freeze(x, gensym("size"), 1);
    // Written straight to the field after freezing, so the live value is 9 and the frozen one
    // still 5.
    x->size = 9;
    ac = 0;
    av = nullptr;
    EXPECT_EQ(object_attr_getvalueof_frozen(x, gensym("size"), 1, &ac, &av), 0);
    EXPECT_EQ(atom_getlong(av), 5);
    sysmem_freeptr(av);
}

TEST_F(AttrValueTest, TextOfValues)
{
    Gadget *x = gadget();
    x->size = 12;
    long size = 0;
    char *text = nullptr;
    ASSERT_EQ(object_attr_gettext(x, gensym("size"), &size, &text), 0);
    EXPECT_STREQ(text, "12");
    sysmem_freeptr(text);

    // An attribute without elements gives an empty string and not a null pointer, with size 0.
    object_addattr_atoms(x, "empty", gensym("long"), 0, 0, nullptr);
    object_attr_gettext(x, gensym("empty"), &size, &text);
    EXPECT_EQ(size, 0);
    EXPECT_STREQ(text, "");

    // The attribute holds the gadget itself, so its text comes from the gadget's own "getattrtext"
    // function.
    t_atom self = aobj(x);
    object_addattr_atoms(x, "obj", gensym("object"), 0, 1, &self);
    object_attr_gettext(x, gensym("obj"), &size, &text);
    EXPECT_STREQ(text, "custom");
    sysmem_freeptr(text);

    object_attr_freeze(x, gensym("size"), 1);
    x->size = 13;
    object_attr_gettext_frozen(x, gensym("size"), 1, &size, &text);
    EXPECT_STREQ(text, "12");
    sysmem_freeptr(text);
}

// ---- Dirty tests --------------------------------------------------------------------------------------

// The transform defaults: the gadget's "gain" defaults to 0.5, "size" to
// 1.0 and "name" to a generated unique name.
t_kiv_err fake_default(t_symbol *classname, t_symbol *attrname, long *ac, t_atom **av)
{
    // A result of -1 means that there is no default, for another class as for an attribute not
    // listed below. A default that exists is returned in a newly allocated atom.
    if (classname != gensym("av_gadget"))
        return -1;
    t_atom d;
    if (attrname == gensym("gain"))
        atom_setfloat(&d, 0.5);
    else if (attrname == gensym("size"))
        atom_setfloat(&d, 1.0);
    else if (attrname == gensym("name"))
        atom_setsym(&d, gensym("##uniqueid##"));
    else
        return -1;
    *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
    **av = d;
    *ac = 1;
    return 0;
}

TEST_F(AttrValueTest, DirtyMeansSetAndDifferentFromTheDefault)
{
    Gadget *x = gadget();
    // The modified marks sit on class attributes shared by all gadgets, so those left by earlier
    // tests have to go first.
    object_attr_cleanall(x);
    x->gain = 70;  // written behind the API's back: not modified
    EXPECT_EQ(object_attr_getdirty(x, gensym("gain")), 0);
    // Without a default to compare with, having been set is enough to be dirty.
    object_attr_setfloat(x, gensym("gain"), 0.7);
    EXPECT_EQ(object_attr_getdirty(x, gensym("gain")), 1);  // no defaults known

    // Must outlive each call that uses it. It is a local variable, and TearDown removes the
    // kernel's pointer to it.
    attr_seams seams{};
    seams.transform_default = fake_default;
    attr_set_seams(&seams);
    object_attr_setfloat(x, gensym("gain"), 0.5);
    EXPECT_EQ(object_attr_getdirty(x, gensym("gain")), 0);
    // Off by 0.00000005, which still counts as equal, while the difference of 0.0001 below does
    // not.
    object_attr_setfloat(x, gensym("gain"), 0.50000005);
    EXPECT_EQ(object_attr_getdirty(x, gensym("gain")), 0);
    object_attr_setfloat(x, gensym("gain"), 0.5001);
    EXPECT_EQ(object_attr_getdirty(x, gensym("gain")), 1);
    EXPECT_EQ(object_attr_getdirty(x, gensym("zz")), 0);
}

// A long value against a float default compares by value, not by the bits
// of the long read as a double.
TEST_F(AttrValueTest, ALongValueMatchesAFloatDefaultByValue)
{
    attr_seams seams{};
    seams.transform_default = fake_default;
    attr_set_seams(&seams);
    Gadget *x = gadget();
    // The set is needed because an unmodified attribute is never dirty; only then do the long 1
    // and the default 1.0 get compared.
    object_attr_setlong(x, gensym("size"), 1);
    EXPECT_EQ(object_attr_getdirty(x, gensym("size")), 0);
    object_attr_setlong(x, gensym("size"), 2);
    EXPECT_EQ(object_attr_getdirty(x, gensym("size")), 1);
}

TEST_F(AttrValueTest, UniqueNameDefaultsAndFrozenValuesInTheDirtyTest)
{
    attr_seams seams{};
    seams.transform_default = fake_default;
    attr_set_seams(&seams);
    Gadget *x = gadget();
    t_atom none = asym(ps_);
    object_addattr_atoms(x, "name", gensym("symbol"), 0, 1, &none);
    // The default "##uniqueid##" stands for any generated name, so this one matches although the
    // two texts differ.
    object_attr_setsym(x, gensym("name"), symbol_unique());
    EXPECT_EQ(object_attr_getdirty(x, gensym("name")), 0);
    object_attr_setsym(x, gensym("name"), gensym("chosen"));
    EXPECT_EQ(object_attr_getdirty(x, gensym("name")), 1);

    // The value equals the default and would be clean; freezing alone makes it dirty.
    object_attr_setfloat(x, gensym("gain"), 0.5);
    object_attr_freeze(x, gensym("gain"), 1);
    EXPECT_EQ(object_attr_getdirty(x, gensym("gain")), 1);
}

// The real defaults: "transform-defaults.json" in a folder of the search
// path, looked for until it has been read once, then kept for the run.
class TransformDefaultsTest : public AttrValueTest
{
protected:
    void SetUp() override
    {
        // The base comes first here and last in TearDown, so the search path and the defaults are
        // set up and taken down while the rest of the fixture stands.
        AttrValueTest::SetUp();
        ASSERT_TRUE(tree.ok());
        tree.isolate();
        path_test_reset();
        // Defaults are read once and then kept, so what an earlier test made the kernel read has
        // to be forgotten before this one writes its file.
        transform_defaults_test_reset();
        tree.make("search");
        short folder = 0;
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree.path("search").c_str(), &folder, name), 0);
        // Success is 1 here but 0 in the line before. A failure in SetUp keeps the test body from
        // running.
        ASSERT_EQ(path_addsearchpath(folder, 0), 1);
    }
    void TearDown() override
    {
        // Done again so that later tests do not compare with the defaults of this file.
        transform_defaults_test_reset();
        path_test_reset();
        AttrValueTest::TearDown();
    }
    // Only writes the file. Whether the kernel takes notice depends on whether it has already read
    // one.
    void write_defaults(const std::string &text) { tree.write("search/transform-defaults.json", text); }

    kivtest::TempTree tree{"transformdefaults"};
};

TEST_F(TransformDefaultsTest, TheDirtyTestComparesWithTheDefaultsFile)
{
    Gadget *x = gadget();
    t_atom none = asym(ps_);
    object_addattr_atoms(x, "name", gensym("symbol"), 0, 1, &none);
    // Asked before the file exists. That the rows below find defaults shows that a search without
    // result is not remembered.
    object_attr_setfloat(x, gensym("gain"), 0.5);
    EXPECT_EQ(object_attr_getdirty(x, gensym("gain")), 1) << "no file yet: no default";

    // The two literals join into one text. "gain" is compared as the 0.5 a user sees and not as
    // the 50 in the field, and "mode" is a bare number where the others are arrays.
    write_defaults(R"({"av_gadget": {"gain": [0.5], "size": [3], "steps": [1, 2], "name": ["##uniqueid##"],)"
                   R"( "mode": 2}, "av_other": {"size": [7]}})");
    // The rows run in order on one gadget, each setting its value first so that the attribute
    // counts as modified. For "steps" both the elements and their number have to match [1, 2].
    const struct {
        const char *attr;
        std::vector<t_atom> value;
        long dirty;
    } cases[] = {
        {"gain", {afloat(0.5)}, 0},
        {"gain", {afloat(0.50000005)}, 0},
        {"gain", {afloat(0.6)}, 1},
        {"size", {along(3)}, 0},
        {"size", {along(7)}, 1},
        {"steps", {along(1), along(2)}, 0},
        {"steps", {along(1), along(3)}, 1},
        {"steps", {along(1), along(2), along(3)}, 1},  // another count
        {"name", {asym(symbol_unique())}, 0},
        {"name", {asym(gensym("chosen"))}, 1},
        {"mode", {along(2)}, 1},  // listed, but not as an array
    };
    for (const auto &c : cases) {
        // The setter takes a pointer to atoms it might change, hence the cast away from the const
        // table.
        object_attr_setvalueof(x, gensym(c.attr), static_cast<long>(c.value.size()),
                               const_cast<t_atom *>(c.value.data()));
        EXPECT_EQ(object_attr_getdirty(x, gensym(c.attr)), c.dirty)
            << c.attr << atoms_text(static_cast<long>(c.value.size()), c.value.data());
    }

    // A class the file does not list.
    t_kivclass *unlisted = kivtest::nobox_class("av_unlisted", sizeof(Gadget), [](t_kivclass *k) {
        class_addattr(k, attr_offset_new("size", gensym("long"), 0, nullptr, nullptr, offsetof(Gadget, size)));
    });
    auto *other = static_cast<Gadget *>(object_alloc(unlisted));
    // 3 is the default of "size" for av_gadget, but defaults go by class name, so for this class
    // the value is dirty.
    object_attr_setlong(other, gensym("size"), 3);
    EXPECT_EQ(object_attr_getdirty(other, gensym("size")), 1);
    object_free(other);

    // A frozen attribute is dirty whatever its value.
    object_attr_setfloat(x, gensym("gain"), 0.5);
    object_attr_freeze(x, gensym("gain"), 1);
    EXPECT_EQ(object_attr_getdirty(x, gensym("gain")), 1);

    // Once read, the file is kept: a changed file changes nothing.
    write_defaults(R"({"av_gadget": {"size": [9]}})");
    // Had the new file been read, the default would be 9 and this 3 dirty; it is clean, so the
    // first file still counts.
    object_attr_setlong(x, gensym("size"), 3);
    EXPECT_EQ(object_attr_getdirty(x, gensym("size")), 0);
}

}  // namespace
