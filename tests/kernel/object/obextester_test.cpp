// The developer test classes: every message's answer, the sticky attributes
// of attributes, creation from a dictionary, the subclass's chain of calls
// and the background-task messages.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/object/obextester_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/backgroundtask.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/paralleltask.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::aobj;
using kivtest::asym;

// A unique_ptr never calls its deleter on null, so a creation that failed leaves nothing to free.
struct ObjectFree {
    void operator()(void *x) const { object_free(x); }
};
using ObjectPtr = std::unique_ptr<t_object, ObjectFree>;

// The arguments come in by value, which gives the call a writable atom array that lives until it
// returns. An empty list is passed as count 0 with a null pointer. Attribute arguments go in as
// typed text would: {"@attrint", 42}.
ObjectPtr make(const char *classname, std::vector<t_atom> args = {})
{
    return ObjectPtr(static_cast<t_object *>(object_new_typed(
        gensym("nobox"), gensym(classname), static_cast<long>(args.size()), args.empty() ? nullptr : args.data())));
}

// Finds the class itself, so that marks on its methods and attributes can be read without making
// an instance.
t_kivclass *tester_class() { return class_getifloaded(gensym("nobox"), gensym("obex_tester")); }

TEST(ObexTester, TypedMessagesPostTheirAnswers)
{
    ObjectPtr x = make("obex_tester");
    ASSERT_NE(x, nullptr);
    // One message, its atoms, and the single console line it must produce.
    struct Case {
        const char *message;
        std::vector<t_atom> args;
        std::string posted;
    };
    // The last three rows end in the same catch-all answer, which prints the message name it was
    // called with. "myhiddenmess" prints that answer too, although the class holds a method object
    // under its name.
    const std::vector<Case> cases = {
        {"gimme", {along(1), asym("a"), afloat(2.0)}, "obex tester gimme: ac 3"},
        {"bang", {}, "obex tester bang"},
        {"int", {along(-12)}, "obex tester int -12"},
        {"float", {afloat(2.5)}, "obex tester float 2.500000"},
        {"symbol", {asym("hello")}, "obex tester symbol hello"},
        {"anything", {}, "obex tester anything: anything"},
        {"whatever", {along(3)}, "obex tester anything: whatever"},
        {"myhiddenmess", {along(3)}, "obex tester anything: myhiddenmess"},
    };
    for (const Case &c : cases) {
        // A new sink for each case, so the lines of an earlier message cannot satisfy a later one.
        kivtest::ConsoleSink sink;
        // The table is const and the call takes writable atoms, so it works on a copy.
        std::vector<t_atom> args = c.args;
        EXPECT_EQ(object_method_typed(x.get(), gensym(c.message), static_cast<long>(args.size()),
                                      args.empty() ? nullptr : args.data(), nullptr),
                  0)
            << c.message;
        // Compares the whole output, so a second line fails the case as surely as a wrong one.
        EXPECT_EQ(sink.texts(), std::vector<std::string>{c.posted}) << c.message;
    }
}

// The first atom is read as an integer before it is squared. So 4.9 becomes 4 and gives 16, not
// 24.01, and the symbol "12" is read as the number 12 and gives 144.
TEST(ObexTester, GimmebackSquaresTheFirstAtom)
{
    ObjectPtr x = make("obex_tester");
    ASSERT_NE(x, nullptr);
    struct Case {
        t_atom arg;
        t_atom_long squared;
        const char *posted;
    };
    const Case cases[] = {
        {along(7), 49, "obex tester gimmeback av = 7"},
        {along(-3), 9, "obex tester gimmeback av = -3"},
        {afloat(4.9), 16, "obex tester gimmeback av = 4"},
        {asym("12"), 144, "obex tester gimmeback av = 12"},
    };
    for (const Case &c : cases) {
        kivtest::ConsoleSink sink;
        t_atom arg = c.arg;
        t_atom rv;
        // This must stop the test on failure: rv has no value until the method has filled it, and
        // the next lines read it.
        ASSERT_EQ(object_method_typed(x.get(), gensym("gimmeback"), 1, &arg, &rv), 0);
        EXPECT_EQ(atom_gettype(&rv), A_LONG);
        EXPECT_EQ(atom_getlong(&rv), c.squared);
        EXPECT_TRUE(sink.contains(c.posted)) << c.posted;
    }
    kivtest::ConsoleSink sink;
    t_atom rv;
    // With no atom to square, the method's own error comes back as the result and nothing is
    // posted, so the argument count has to be checked before the post.
    EXPECT_EQ(object_method_typed(x.get(), gensym("gimmeback"), 0, nullptr, &rv), -1);
    EXPECT_TRUE(sink.texts().empty());
}

// object_method hands raw words straight to the method, without atoms. This is the way to reach
// messages that typed sending refuses.
TEST(ObexTester, DirectCallMessages)
{
    ObjectPtr x = make("obex_tester");
    ASSERT_NE(x, nullptr);
    kivtest::ConsoleSink sink;
    // "cant" writes the same text to the console and to the system log, so both are captured.
    kivtest::SyslogCapture log;
    object_method(x.get(), gensym("cant"));
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"obex tester CANT"});
    EXPECT_TRUE(log.contains("obex tester CANT"));

    // Drops the line from "cant", since the next comparison takes in everything the sink holds.
    sink.clear();
    t_object *sender = x.get();
    // The object is named as its own sender, so the class in the line is obex_tester. The data
    // word is printed in bare hexadecimal: 0xbeef comes out as "beef".
    object_method(x.get(), gensym("notify"), gensym("someone"), gensym("attr_modified"), sender,
                  reinterpret_cast<void *>(0xbeef));
    // Built at run time because the object's address, printed with %p, differs from run to run.
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "obex tester NOTIFY: sender=someone, msg=attr_modified, class=obex_tester, obj=%p, data=beef",
                  static_cast<void *>(sender));
    EXPECT_EQ(sink.texts(), std::vector<std::string>{expected});
    // Typed sending never reaches a direct-call message.
    EXPECT_EQ(object_method_typed(x.get(), gensym("cant"), 0, nullptr, nullptr), -1);
}

// A mark is an attribute on the method object. A message without the mark has no such attribute at
// all, rather than one holding 0, so the test asks for presence first and for the value 1 second.
TEST(ObexTester, MethodObjectsCarryTheirMarks)
{
    t_kivclass *c = tester_class();
    ASSERT_NE(c, nullptr);
    struct Case {
        const char *message;
        const char *mark;
        bool present;
    };
    const Case cases[] = {
        {"cant", "documentable", true},    {"cant", "undocumented", false},
        {"myhiddenmess", "undocumented", true}, {"myhiddenmess", "obsolete", true},
        {"myhiddenmess", "documentable", false}, {"gimme", "documentable", false},
        {"anything", "obsolete", false},
    };
    for (const Case &k : cases) {
        t_object *mo = class_getmethod_object(c, gensym(k.message));
        // Each listed message must have a method object, even when the expected answer is that a
        // mark is missing.
        ASSERT_NE(mo, nullptr) << k.message;
        EXPECT_EQ(object_attr_get(mo, gensym(k.mark)) != nullptr, k.present) << k.message << " " << k.mark;
        if (k.present) {
            EXPECT_EQ(object_attr_getlong(mo, gensym(k.mark)), 1);
        }
    }
}

// A sticky attribute is put on each class attribute declared while it is in force. "category"
// changes from group1 to group2 after attrint and ends after attrsym, while "anotherthing" runs on
// through attrintarray and ends before attratomarray. Moving a declaration in the class therefore
// changes its marks.
TEST(ObexTester, StickyAttributesFollowTheDeclarationOrder)
{
    t_kivclass *c = tester_class();
    ASSERT_NE(c, nullptr);
    struct Case {
        const char *attr;
        const char *type;
        const char *category;  // null: none
        bool anotherthing;
    };
    const Case cases[] = {
        {"attrchar", "char", "group1", true},   {"attrint", "long", "group1", true},
        {"attrfloat", "float32", "group2", true}, {"attrsym", "symbol", "group2", true},
        {"attrintarray", "long", nullptr, true}, {"attratomarray", "atom", nullptr, false},
    };
    for (const Case &k : cases) {
        t_object *attr = class_attr_get(c, gensym(k.attr));
        ASSERT_NE(attr, nullptr) << k.attr;
        EXPECT_EQ(attr_gettype(attr), gensym(k.type)) << k.attr;
        t_object *category = object_attr_get(attr, gensym("category"));
        // Compares presence in both directions: a null category in the table requires that the
        // attribute be absent, not merely empty.
        EXPECT_EQ(category != nullptr, k.category != nullptr) << k.attr;
        if (k.category) {
            EXPECT_EQ(object_attr_getsym(attr, gensym("category")), gensym(k.category)) << k.attr;
        }
        EXPECT_EQ(object_attr_get(attr, gensym("anotherthing")) != nullptr, k.anotherthing) << k.attr;
    }
    t_object *attrchar = class_attr_get(c, gensym("attrchar"));
    // These belong to single attributes and are not sticky groups, so they are checked one by one
    // outside the table.
    EXPECT_EQ(object_attr_getlong(attrchar, gensym("default")), 5);
    EXPECT_EQ(object_attr_getlong(attrchar, gensym("save")), 1);
    EXPECT_EQ(object_attr_getlong(class_attr_get(c, gensym("attrint")), gensym("save")), 1);
    EXPECT_FLOAT_EQ(object_attr_getfloat(class_attr_get(c, gensym("attrfloat")), gensym("default")), 27.0f);
}

// Turns atoms into one line in which the type stays visible: a float gets a dot after its %g text,
// so the float 2 reads "2." and the integer 2 reads "2". No atoms give an empty string, and a
// symbol longer than 63 characters is cut to fit the buffer.
std::string atoms_text(long ac, t_atom *av)
{
    std::string out;
    for (long i = 0; i < ac; i++) {
        char buf[64];
        switch (atom_gettype(av + i)) {
        case A_LONG:
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(atom_getlong(av + i)));
            break;
        case A_FLOAT:
            std::snprintf(buf, sizeof buf, "%g.", atom_getfloat(av + i));
            break;
        case A_SYM:
            std::snprintf(buf, sizeof buf, "%s", atom_getsym(av + i)->s_name);
            break;
        default:
            std::snprintf(buf, sizeof buf, "?");
        }
        // The space goes before each atom except the first, so the text has none at either end.
        out += (i ? " " : "") + std::string(buf);
    }
    return out;
}

// An attribute of an attribute can hold a list of mixed types. "wacky 2 39. stuff" stands for four
// atoms: a symbol, an integer, a float and a symbol.
TEST(ObexTester, AtomArrayAttributeOfAttributes)
{
    t_object *attr = class_attr_get(tester_class(), gensym("attratomarray"));
    ASSERT_NE(attr, nullptr);
    struct Case {
        const char *name;
        const char *text;
    };
    const Case cases[] = {
        {"default", "wacky 2 39. stuff"},
        {"squigglestuff", "0 1. 2. 3. 4. five 6 seven 8."},
    };
    for (const Case &k : cases) {
        // Starting from 0 and null asks the getter for an array of its own, which the caller then
        // has to free.
        long ac = 0;
        t_atom *av = nullptr;
        ASSERT_EQ(object_attr_getvalueof(attr, gensym(k.name), &ac, &av), 0) << k.name;
        EXPECT_EQ(atoms_text(ac, av), k.text) << k.name;
        sysmem_freeptr(av);
    }
}

// Called directly, the constructor gives null for no atoms and for an atom that is not a
// dictionary. Creation by name succeeds even without arguments, because a dictionary is made from
// them on the way.
TEST(ObexTester, ConstructorTakesOnlyADictionaryAndAppliesIt)
{
    t_atom one = along(1);
    EXPECT_EQ(obex_tester_new(gensym("obex_tester"), 0, nullptr), nullptr);
    EXPECT_EQ(obex_tester_new(gensym("obex_tester"), 1, &one), nullptr);

    ObjectPtr plain = make("obex_tester");
    ASSERT_NE(plain, nullptr);
    t_atom_long array[4] = {};
    // The result is the number of elements copied. The array's defaults are ten times the index:
    // 0, 10, 20, 30.
    EXPECT_EQ(object_attr_getlong_array(plain.get(), gensym("attrintarray"), 4, array), 4);
    EXPECT_EQ(std::vector<t_atom_long>(array, array + 4), (std::vector<t_atom_long>{0, 10, 20, 30}));
    EXPECT_EQ(object_attr_getsym(plain.get(), gensym("attrsym")), gensym(""));
    EXPECT_EQ(object_attr_getlong(plain.get(), gensym("attrint")), 0);

    // Each "@name" takes the atom after it as its value. attrchar is given the symbol "9" and must
    // read back as the number 9.
    ObjectPtr x = make("obex_tester", {asym("@attrint"), along(42), asym("@attrsym"), asym("hi"),
                                       asym("@attrchar"), asym("9")});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_attr_getlong(x.get(), gensym("attrint")), 42);
    EXPECT_EQ(object_attr_getsym(x.get(), gensym("attrsym")), gensym("hi"));
    EXPECT_EQ(object_attr_getlong(x.get(), gensym("attrchar")), 9);
    // Values set while the object is being created do not count as changes, so even the three
    // given as arguments are clean.
    for (const char *name : {"attrint", "attrsym", "attrchar", "attrintarray"})
        EXPECT_EQ(object_attr_getdirty(x.get(), gensym(name)), 0) << name;
}

// The cases share one object and their order matters. "nonsense" is not a number and leaves the
// value alone, so the last row reads the 12 stored by the row before it.
TEST(ObexTester, AttrcharHasItsOwnAccessors)
{
    ObjectPtr x = make("obex_tester");
    ASSERT_NE(x, nullptr);
    struct Case {
        t_atom value;
        t_atom_long read;
    };
    const Case cases[] = {{along(7), 7}, {afloat(3.9), 3}, {asym("12"), 12}, {asym("nonsense"), 12}};
    for (const Case &c : cases) {
        t_atom value = c.value;
        // The setter reports success for "nonsense" too; a value it cannot read is passed over
        // without an error.
        EXPECT_EQ(object_attr_setvalueof(x.get(), gensym("attrchar"), 1, &value), 0);
        long ac = 0;
        t_atom *av = nullptr;
        ASSERT_EQ(object_attr_getvalueof(x.get(), gensym("attrchar"), &ac, &av), 0);
        ASSERT_EQ(ac, 1);
        // Whatever type went in, the getter answers with an integer.
        EXPECT_EQ(atom_gettype(av), A_LONG);
        EXPECT_EQ(atom_getlong(av), c.read);
        sysmem_freeptr(av);
    }
}

// The subclass's "int" posts its own line, calls the tester's "int", and then sends "fakebang",
// which the tester answers with its bang line. The five lines must come in that order.
TEST(ObexTester, SubclassCallsUpTheChainInOrder)
{
    ObjectPtr x = make("obex_tester_subclass", {asym("@attrint"), along(5)});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x.get()), gensym("obex_tester_subclass"));
    // 93 is the subclass's own default. The next checks show that the inherited attributes still
    // take arguments and still have the tester's defaults.
    EXPECT_EQ(object_attr_getlong(x.get(), gensym("anotherattrint")), 93);
    EXPECT_EQ(object_attr_getlong(x.get(), gensym("attrint")), 5);
    t_atom_long array[4] = {};
    EXPECT_EQ(object_attr_getlong_array(x.get(), gensym("attrintarray"), 4, array), 4);
    EXPECT_EQ(array[3], 30);

    kivtest::ConsoleSink sink;
    // object_method passes words as they are, so the integer 7 travels as a pointer-sized value.
    object_method(x.get(), gensym("int"), reinterpret_cast<void *>(7));
    const std::vector<std::string> expected = {"SUBCLASS int 7", "SUBCLASS calling super int", "obex tester int 7",
                                               "SUBCLASS calling fakebang", "obex tester bang"};
    EXPECT_EQ(sink.texts(), expected);

    sink.clear();
    t_atom seven = along(7);
    // The typed way unpacks the atom into the same word and must run the same chain.
    EXPECT_EQ(object_method_typed(x.get(), gensym("int"), 1, &seven, nullptr), 0);
    EXPECT_EQ(sink.texts(), expected);

    // Inherited messages still answer as the tester's.
    sink.clear();
    object_method_typed(x.get(), gensym("fakebang"), 0, nullptr, nullptr);
    object_method_typed(x.get(), gensym("gimme"), 1, &seven, nullptr);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"obex tester bang", "obex tester gimme: ac 1"}));
}

// "task" runs on a background worker; its completion "complete" frees the
// object it is handed.
TEST(ObexTester, TaskAndCompleteRunAsABackgroundTask)
{
    ObjectPtr x = make("obex_tester");
    ASSERT_NE(x, nullptr);
    // Any object would do here. "complete" frees it, so the test must not.
    t_object *handed = reinterpret_cast<t_object *>(linklist_new());
    // The watcher has to exist before the task starts, because the object may be gone at any
    // moment after that.
    t_objectdeletionwatcher *watch = objectdeletionwatcher_new(handed);
    ASSERT_NE(watch, nullptr);
    kivtest::ConsoleSink sink;
    t_atom arg = aobj(handed);
    t_backgroundtask_request *req = nullptr;
    // "task" gets no arguments; "complete" gets one atom, the object to free. Both are sent to the
    // same tester.
    ASSERT_EQ(backgroundtask_execute_method(x.get(), gensym("task"), 0, nullptr, x.get(), gensym("complete"), 1,
                                            &arg, &req, 0),
              0);
    // Looks every ten milliseconds and gives up after a minute, so a task that never completes
    // fails the test instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!sink.contains("obex tester backgroundtask COMPLETE") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The task must be done with the tester before the texts are counted and the tester is freed.
    backgroundtask_join_object(x.get());
    std::vector<std::string> texts = sink.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "obex tester starting backgroundtask");
    // A search that may match only at position 0 is a test for the start of the line. The result
    // and the time vary, so the test looks just for their labels.
    EXPECT_EQ(texts[1].rfind("obex tester finished backgroundtask result=", 0), 0u) << texts[1];
    EXPECT_NE(texts[1].find(" time="), std::string::npos) << texts[1];
    EXPECT_EQ(texts[2], "obex tester backgroundtask COMPLETE");
    // Shows that "complete" did free what it was handed. The watcher outlives the object it
    // watches and is freed separately.
    EXPECT_EQ(objectdeletionwatcher_wasobjectdeleted(watch), 1);
    object_free(watch);
}

}  // namespace
