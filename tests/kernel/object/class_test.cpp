// Classes: the record and message list class_new builds, adding and
// replacing messages (message list and method table, the 20-entry line),
// method objects, registration in the two name spaces with its edge cases,
// lookup by name, the per-class tables, aliases and copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/services/appflags.h"
#include "kernel/services/kivcore.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/console_sink.h"

namespace {

using kivtest::ConsoleSink;

// The t_object comes first, so a pointer to a Thing can also be used as a t_object pointer. The
// size of this struct is the default instance size in make_class.
struct Thing {
    t_object ob;
    t_atom_long value;
};

// The tests use only the address of this function. They get their instances from object_alloc, so
// the null result is never used as an object.
void *thing_new() { return nullptr; }
// m_one and m_two return different values, so their bodies differ and even a linker that folds
// identical functions leaves them at two addresses. The tests depend on that, because they compare
// method pointers rather than call the methods.
void *m_one(t_object *) { return reinterpret_cast<void *>(1); }
void *m_two(t_object *) { return reinterpret_cast<void *>(2); }

method as_method(void *(*fn)(t_object *)) { return dispatch_as_method(fn); }

// A class with a unique name for one test. Like every class it is kept
// for the run, also when a test leaves it unregistered.
t_kivclass *make_class(const char *name, long size = sizeof(Thing))
{
    // Allocated with new and left in place, so the list and the classes it points to stay
    // reachable until the process ends. Some tests free their class themselves. That is harmless
    // only as long as nothing here follows the older pointers; back() reads just the one pushed a
    // moment ago.
    static auto *kept = new std::vector<t_kivclass *>;
    kept->push_back(class_new(name, dispatch_as_method(thing_new), nullptr, size, nullptr, 0));
    return kept->back();
}

// The length is given explicitly because the type bytes contain zeros. Built from the pointer
// alone, the string would end at the first zero and the bytes behind it would go unchecked.
std::string type_bytes(const char *types) { return std::string(types, 8); }

// Records what the class registration asks of the application.
class CoreCalls final : public kivcore_interface {
public:
    // The object installs itself on construction and puts null back on destruction, so it has to
    // be declared before the registrations it should record. Two of them alive at once would not
    // nest: the end of the inner one leaves no interface at all, not the outer one.
    CoreCalls() { kivcore_set_interface(this); }
    ~CoreCalls() { kivcore_set_interface(nullptr); }
    void object_poststring(t_object *, long, long, const char *text) override { posts.push_back(text); }
    void class_parameter_init(t_kivclass *c) override { parameter_classes.push_back(c); }
    void class_buildprototype(t_kivclass *c) override { prototypes.push_back(c); }
    // The answer is yes for every attribute, so when a test finds an attribute left out of a style
    // table or a dynamic color call, this answer was not the reason.
    long attribute_isstyleattr(t_object *) override { return 1; }
    void class_attr_dynamiccolor_init(t_kivclass *, t_symbol *name, long) override
    {
        dynamic.push_back(name->s_name);
    }
    // The vectors keep the calls in the order they arrive, and the tests compare whole vectors, so
    // an extra or repeated call fails as surely as a missing one.
    std::vector<std::string> posts;
    std::vector<std::string> dynamic;
    std::vector<t_kivclass *> parameter_classes;
    std::vector<t_kivclass *> prototypes;
};

// Checks each field straight after class_new, before anything is added or registered. The argument
// order is name, new method, free method, size, menu function, then type codes ended by 0.
TEST(Class, NewBuildsTheRecordAndThreeEntryList)
{
    t_kivclass *c = class_new("class_test_new", dispatch_as_method(thing_new), as_method(m_one), 48,
                              as_method(m_two), A_LONG, A_FLOAT, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->c_sym, gensym("class_test_new"));
    EXPECT_EQ(c->c_reserved, 0);
    EXPECT_EQ(c->c_freefun, as_method(m_one));
    EXPECT_EQ(c->c_size, 48);
    EXPECT_EQ(c->c_tiny, 0);
    EXPECT_EQ(c->c_noinlet, 0);
    EXPECT_EQ(c->c_filename, c->c_sym);
    EXPECT_EQ(c->c_newmess->m_sym, c->c_sym);
    EXPECT_EQ(c->c_newmess->m_fun, dispatch_as_method(thing_new));
    // The expected bytes are octal escapes with an explicit length of 8: A_LONG gives 1, A_FLOAT
    // gives 2, and the six places left over must be zero.
    EXPECT_EQ(type_bytes(c->c_newmess->m_type), std::string("\1\2\0\0\0\0\0\0", 8));
    EXPECT_EQ(c->c_menufun, as_method(m_two));
    EXPECT_EQ(c->c_flags, 0);
    // The count includes the closing entry: the class entry, "classname" and the entry with a null
    // symbol make 3. A message added later therefore makes it 4.
    EXPECT_EQ(c->c_messcount, 3);
    EXPECT_EQ(c->c_attributes, nullptr);
    EXPECT_EQ(c->c_extra, nullptr);
    EXPECT_EQ(c->c_obexoffset, 0);
    EXPECT_EQ(c->c_methods, nullptr);
    EXPECT_EQ(c->c_superclass, nullptr);
    t_messlist *list = c->c_messlist;
    // Entry 0 is no message. Its symbol field holds the class pointer, its method is null, and its
    // type bytes together hold a mark, which is why a cast and a memcpy are needed to read it.
    EXPECT_EQ(reinterpret_cast<t_kivclass *>(list[0].m_sym), c);
    EXPECT_EQ(list[0].m_fun, nullptr);
    long long mark = 0;
    std::memcpy(&mark, list[0].m_type, sizeof mark);
    EXPECT_EQ(mark, KIV_MESSLIST_OBEX_MARK);
    EXPECT_EQ(list[1].m_sym, gensym("classname"));
    EXPECT_EQ(list[1].m_fun, dispatch_as_method(object_classname));
    EXPECT_EQ(list[1].m_type[0], A_CANT);
    EXPECT_EQ(list[2].m_sym, nullptr);
    EXPECT_EQ(class_free(c), 0);
}

TEST(Class, NewReadsAtMostSixCodesAndStopsAfterAnyArgumentCodes)
{
    // All the classes are made while this array is initialised, and the loop below checks and
    // frees them. The expected strings are octal, so \10 is 8, \11 is 9 and \16 is 14. In "direct
    // after a long" the codes A_LONG, A_CANT, A_LONG give 1 and 9, and reading stops there, so the
    // last A_LONG leaves no byte. In "wide", 0x10001 keeps its low 16 bits, which are 1.
    struct Case {
        const char *name;
        t_kivclass *c;
        std::string expected;
    } cases[] = {
        {"six codes", class_new("ct_codes6", nullptr, nullptr, 32, nullptr, 1, 2, 3, 4, 5, 6, 0),
         std::string("\1\2\3\4\5\6\0\0", 8)},
        {"seven codes", class_new("ct_codes7", nullptr, nullptr, 32, nullptr, 1, 2, 3, 4, 5, 6, 7, 0),
         std::string("\1\2\3\4\5\6\0\0", 8)},
        {"any first", class_new("ct_codes8", nullptr, nullptr, 32, nullptr, A_GIMME, A_LONG, 0),
         std::string("\10\0\0\0\0\0\0\0", 8)},
        {"direct after a long", class_new("ct_codes9", nullptr, nullptr, 32, nullptr, A_LONG, A_CANT, A_LONG, 0),
         std::string("\1\11\0\0\0\0\0\0", 8)},
        {"gimmeback", class_new("ct_codes14", nullptr, nullptr, 32, nullptr, A_GIMMEBACK, A_SYM, 0),
         std::string("\16\0\0\0\0\0\0\0", 8)},
        {"none", class_new("ct_codes0", nullptr, nullptr, 32, nullptr, 0), std::string(8, '\0')},
        // Codes are read as 16-bit values.
        {"wide", class_new("ct_codeswide", nullptr, nullptr, 32, nullptr, 0x10001, 0), std::string("\1\0\0\0\0\0\0\0", 8)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NE(k.c, nullptr);
        EXPECT_EQ(type_bytes(k.c->c_newmess->m_type), k.expected);
        class_free(k.c);
    }
}

TEST(Class, NewWithoutRoomForTheMessageListPostsAndGivesNull)
{
    ConsoleSink sink;
    // The name is interned before the failure is armed, so that making the symbol does not use up
    // one of the counted allocations and shift the failure to another step.
    gensym("ct_nomemory");
    // The record, the new-method entry, then the message list.
    sysmem_test_failnth(3);
    EXPECT_EQ(class_new("ct_nomemory", nullptr, nullptr, 32, nullptr, 0), nullptr);
    // Zero disarms the failure. Without this, a count still pending could hit an allocation in the
    // checks below or in a later test.
    sysmem_test_failnth(0);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"class_new: could not allocate messlist handle"}));
    EXPECT_EQ(class_new(nullptr, nullptr, nullptr, 32, nullptr, 0), nullptr);
}

TEST(Class, AddMethodWithoutRoomKeepsTheListAndTheClass)
{
    t_kivclass *c = make_class("ct_addnomemory");
    const long before = c->c_messcount;
    t_messlist *list = c->c_messlist;
    // The very first allocation of the add is made to fail, so the call has to return its error
    // with the list pointer, the count and entry 0 untouched.
    sysmem_test_failnth(1);
    EXPECT_EQ(class_addmethod(c, as_method(m_one), "one", A_LONG, 0), KIV_ERR_OUT_OF_MEM);
    sysmem_test_failnth(0);
    // Entry 0 still holds the class, so its objects keep their free method.
    ASSERT_EQ(c->c_messlist, list);
    EXPECT_EQ(c->c_messcount, before);
    EXPECT_EQ(reinterpret_cast<t_kivclass *>(c->c_messlist[0].m_sym), c);
    // The same call again, now with memory. The count rises by exactly one, which shows that the
    // failed attempt left no half-made entry behind.
    EXPECT_EQ(class_addmethod(c, as_method(m_one), "one", A_LONG, 0), 0);
    EXPECT_EQ(c->c_messcount, before + 1);
}

TEST(Class, AddMethodAppendsAndAMethodObjectMirrorsIt)
{
    t_kivclass *c = make_class("ct_add");
    EXPECT_EQ(class_addmethod(c, as_method(m_one), "one", A_LONG, A_SYM, 0), 0);
    // The new entry takes index 2, where the closing entry was, and the closing entry moves to
    // index 3. The count goes from 3 to 4.
    ASSERT_EQ(c->c_messcount, 4);
    EXPECT_EQ(c->c_messlist[2].m_sym, gensym("one"));
    EXPECT_EQ(c->c_messlist[2].m_fun, as_method(m_one));
    EXPECT_EQ(type_bytes(c->c_messlist[2].m_type), std::string("\1\3\0\0\0\0\0\0", 8));
    EXPECT_EQ(c->c_messlist[3].m_sym, nullptr);
    // The method table exists from the first add and lives in the class's extra table under
    // "methods". The test has to fetch it there because class_getmethod_object goes through
    // c_methods, which is set by registration.
    auto *methods = static_cast<t_hashtab *>(class_extra_lookup(c, gensym("methods")));
    ASSERT_NE(methods, nullptr);
    EXPECT_EQ(methods->slotcount, 101);
    // Not registered yet: the method table is not published.
    EXPECT_EQ(class_getmethod_object(c, gensym("one")), nullptr);
    void *mo = nullptr;
    ASSERT_EQ(hashtab_lookup(methods, gensym("one"), &mo), 0);
    EXPECT_EQ(method_object_getmethod(static_cast<t_object *>(mo)), as_method(m_one));
    EXPECT_EQ(class_addmethod(nullptr, as_method(m_one), "one", 0), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(class_replacemethod(nullptr, as_method(m_one), "one", 0), KIV_ERR_INVALID_PTR);
}

TEST(Class, AddingAMessageTwiceKeepsOneEntryWithTheSecondMethod)
{
    t_kivclass *c = make_class("ct_twice");
    class_addmethod(c, as_method(m_one), "twice", 0);
    class_addmethod(c, as_method(m_two), "twice", A_LONG, 0);
    ASSERT_EQ(class_register(gensym("nobox"), c), 0);
    // Three entries from class_new and one for "twice": the second add overwrites the method and
    // the types in place instead of appending. The method table must agree with the list, so both
    // are checked after registration.
    EXPECT_EQ(c->c_messcount, 4);
    EXPECT_EQ(c->c_messlist[2].m_fun, as_method(m_two));
    EXPECT_EQ(c->c_messlist[2].m_type[0], A_LONG);
    t_object *mo = class_getmethod_object(c, gensym("twice"));
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(method_object_getmethod(mo), as_method(m_two));
    EXPECT_EQ(class_method(c, gensym("twice")), as_method(m_two));
}

TEST(Class, TwentyEntriesAreSearchedInTheListAndMoreInTheMethodTable)
{
    // These two sizes lie on either side of the limit. With the 3 entries from class_new, 17
    // messages make 20 entries and the list is searched; 18 make 21 and the method table answers.
    for (int added : {17, 18}) {
        SCOPED_TRACE(added);
        std::string name = "ct_search" + std::to_string(added);
        t_kivclass *c = make_class(name.c_str());
        std::vector<t_symbol *> names;
        for (int i = 0; i < added; ++i) {
            std::string m = "m" + std::to_string(i);
            names.push_back(gensym(m.c_str()));
            class_addmethod(c, i % 2 ? as_method(m_one) : as_method(m_two), m.c_str(), A_LONG, 0);
        }
        // Registration has to come before the lookups, since it publishes the method table that
        // the 21-entry case relies on.
        ASSERT_EQ(class_register(gensym("nobox"), c), 0);
        EXPECT_EQ(c->c_messcount, added + 3);
        // The bounds are taken after the last class_addmethod, because adding entries may move the
        // list.
        t_messlist *begin = c->c_messlist;
        t_messlist *end = c->c_messlist + c->c_messcount;
        for (int i = 0; i < added; ++i) {
            t_messlist *m = class_mess(c, names[i]);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->m_fun, i % 2 ? as_method(m_one) : as_method(m_two));
            // The address tells which path answered. A result inside the list came from the linear
            // search; one outside it must be the entry held by the message's own method object,
            // which is checked next.
            bool in_list = m >= begin && m < end;
            EXPECT_EQ(in_list, added == 17) << "entry " << i;
            if (!in_list) {
                EXPECT_EQ(m, method_object_getmesslist(class_getmethod_object(c, names[i])));
            }
        }
        EXPECT_EQ(class_mess(c, gensym("absent")), nullptr);
    }
}

TEST(Class, SeventhCodeIsStoredWithABugMessage)
{
    ConsoleSink sink;
    t_kivclass *c = make_class("ct_sevencodes");
    // Eight codes are passed. The seventh is stored at index 6 and brings the bug message; the
    // eighth, a 1, is dropped, so the last byte stays 0. This is one code more than class_new
    // takes for the new method, which stops at six.
    class_addmethod(c, as_method(m_one), "seven", 1, 2, 3, 4, 5, 6, 7, 1, 0);
    EXPECT_EQ(type_bytes(c->c_messlist[2].m_type), std::string("\1\2\3\4\5\6\7\0", 8));
    ASSERT_EQ(sink.rows().size(), 1u);
    EXPECT_EQ(sink.rows()[0].kind, KIV_POST_BUG);
    EXPECT_EQ(sink.rows()[0].text, "class_addmethod: too many args!");
    sink.clear();
    // Six codes are the most that go through without a message, so the sink has to stay empty
    // after being cleared.
    class_addmethod(c, as_method(m_one), "six", 1, 2, 3, 4, 5, 6, 0);
    EXPECT_TRUE(sink.texts().empty());
}

TEST(Class, MethodObjectFlagKeepsTheListAndReplaceMethodStillReachesIt)
{
    t_kivclass *c = make_class("ct_flag8");
    class_addmethod(c, as_method(m_one), "listed", 0);
    // From here on class_addmethod leaves the message list alone and works on the method table
    // only. "hidden" gets no list entry, and the second add of "listed" does not change the one it
    // has, so the count stays 3 + 1 = 4 and m_one stays in the list.
    c->c_flags |= KIV_CLASS_FLAG_METHODOBJECTS;
    class_addmethod(c, as_method(m_one), "hidden", 0);
    class_addmethod(c, as_method(m_two), "listed", 0);
    EXPECT_EQ(c->c_messcount, 4);
    EXPECT_EQ(c->c_messlist[2].m_fun, as_method(m_one));
    // Replacing writes to the list entry even while the flag is set, and the flag must still be
    // set afterwards, or later adds would go to the list again.
    EXPECT_EQ(class_replacemethod(c, as_method(m_two), "listed", 0), 0);
    EXPECT_EQ(c->c_messlist[2].m_fun, as_method(m_two));
    EXPECT_TRUE(c->c_flags & KIV_CLASS_FLAG_METHODOBJECTS);
    ASSERT_EQ(class_register(gensym("nobox"), c), 0);
    EXPECT_NE(class_getmethod_object(c, gensym("hidden")), nullptr);
    EXPECT_EQ(class_mess(c, gensym("hidden")), nullptr);  // 4 entries: the list is searched
}

// Follows one method object through its setters, then checks copies made from an entry and by
// cloning. Each of the four objects is separate and has to be freed by the test.
TEST(Class, MethodObjectsHoldOneEntry)
{
    t_object *mo = method_object_new(as_method(m_one), "mo_name", A_LONG, A_FLOAT, 0);
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(object_classname(mo), gensym("method_object"));
    EXPECT_EQ(method_object_getname(mo), gensym("mo_name"));
    EXPECT_EQ(method_object_getmethod(mo), as_method(m_one));
    EXPECT_EQ(type_bytes(method_object_getmesslist(mo)->m_type), std::string("\1\2\0\0\0\0\0\0", 8));
    method_object_setname(mo, gensym("renamed"));
    method_object_setmethod(mo, as_method(m_two));
    EXPECT_EQ(method_object_getname(mo), gensym("renamed"));
    EXPECT_EQ(method_object_getmethod(mo), as_method(m_two));
    // The types after A_SYM are zero-initialised, which ends the type list.
    t_messlist entry = {gensym("copied"), as_method(m_one), {A_SYM}};
    method_object_setmesslist(mo, &entry);
    EXPECT_EQ(method_object_getname(mo), gensym("copied"));
    t_object *copy = method_object_new_messlist(&entry);
    EXPECT_EQ(method_object_getmesslist(copy)->m_type[0], A_SYM);
    // The new object holds its own entry rather than a pointer to the local one, so it stays valid
    // when the entry goes out of scope.
    EXPECT_NE(method_object_getmesslist(copy), &entry);
    // With a null method the name is dropped too: "x" is passed, yet the object answers null for
    // both.
    t_object *blank = method_object_new(nullptr, "x", 0);
    EXPECT_EQ(method_object_getname(blank), nullptr);
    EXPECT_EQ(method_object_getmethod(blank), nullptr);
    EXPECT_EQ(method_object_getname(nullptr), nullptr);
    // A method object can be cloned (its class answers "object_clone").
    t_object *clone = object_clone(mo);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(method_object_getname(clone), gensym("copied"));
    for (t_object *o : {mo, copy, blank, clone})
        freeobject(o);
}

TEST(Class, RegistrationPublishesTheMethodTableAndFreezesTheTables)
{
    t_kivclass *c = make_class("ct_publish");
    class_addmethod(c, as_method(m_one), "one", 0);
    EXPECT_EQ(class_register(nullptr, c), 0);  // null means "nobox"
    EXPECT_EQ(class_findbyname(gensym("nobox"), gensym("ct_publish")), c);
    EXPECT_EQ(class_getifloaded(nullptr, gensym("ct_publish")), c);
    EXPECT_EQ(class_namespace(c), gensym("nobox"));
    EXPECT_EQ(c->c_methods, class_extra_lookup(c, gensym("methods")));
    // Read-only tables do not close the class to new messages: other tests here call
    // class_addmethod after registration and find the added methods.
    EXPECT_EQ(c->c_extra->readonly, 1);
    EXPECT_EQ(c->c_methods->readonly, 1);
    EXPECT_FALSE(c->c_flags & KIV_CLASS_FLAG_BOX);
    EXPECT_EQ(class_register(gensym("nobox"), nullptr), KIV_ERR_INVALID_PTR);
    long kc = 0;
    t_symbol **kv = nullptr;
    // The call allocates the array of names and sets the count, and the caller frees the array
    // with sysmem_freeptr. "linklist" is looked for as well, a class that this test does not
    // register itself.
    EXPECT_EQ(class_namespace_getclassnames(nullptr, &kc, &kv), 0);
    EXPECT_NE(std::find(kv, kv + kc, gensym("ct_publish")), kv + kc);
    EXPECT_NE(std::find(kv, kv + kc, gensym("linklist")), kv + kc);
    sysmem_freeptr(kv);
}

TEST(Class, BoxRegistrationAddsSendboxAndRefusesATakenName)
{
    CoreCalls core;
    // Two separate records with the same name, so that the second registration meets a name
    // already taken by another class.
    t_kivclass *first = make_class("ct_boxdup");
    t_kivclass *second = make_class("ct_boxdup");
    EXPECT_EQ(class_register(gensym("box"), first), 0);
    EXPECT_TRUE(first->c_flags & KIV_CLASS_FLAG_BOX);
    EXPECT_EQ(class_is_box(first), 1);
    // make_class adds no "sendbox" message, so the entry found here was put in by the registration
    // in "box".
    t_messlist *sendbox = class_mess(first, gensym("sendbox"));
    ASSERT_NE(sendbox, nullptr);
    EXPECT_EQ(sendbox->m_fun, dispatch_as_method(object_sendbox));
    EXPECT_EQ(sendbox->m_type[0], A_GIMME);
    EXPECT_EQ(class_register(gensym("box"), second), -3);
    EXPECT_EQ(class_findbyname(gensym("box"), gensym("ct_boxdup")), first);
    EXPECT_EQ(class_namespace(first), gensym("box"));
    // The prototype is asked for in both registrations, also in the second one that ends with -3.
    // A prototype request is therefore no sign that the class was registered.
    EXPECT_EQ(core.prototypes, (std::vector<t_kivclass *>{first, second}));
}

TEST(Class, BoxClassWithGetAndSetValueIsAParameterClass)
{
    CoreCalls core;
    t_kivclass *param = make_class("ct_param");
    class_addmethod(param, as_method(m_one), "getvalueof", A_CANT, 0);
    class_addmethod(param, as_method(m_one), "setvalueof", A_CANT, 0);
    // Here "getvalueof" is present but is method_false, which counts as not having the message.
    // Testing for an entry alone would wrongly make this a parameter class.
    t_kivclass *fake = make_class("ct_param_false");
    class_addmethod(fake, dispatch_as_method(method_false), "getvalueof", A_CANT, 0);
    class_addmethod(fake, as_method(m_one), "setvalueof", A_CANT, 0);
    // This class has both real methods, so the name space is the only thing that keeps it from
    // becoming a parameter class.
    t_kivclass *nobox = make_class("ct_param_nobox");
    class_addmethod(nobox, as_method(m_one), "getvalueof", A_CANT, 0);
    class_addmethod(nobox, as_method(m_one), "setvalueof", A_CANT, 0);
    ASSERT_EQ(class_register(gensym("box"), param), 0);
    ASSERT_EQ(class_register(gensym("box"), fake), 0);
    ASSERT_EQ(class_register(gensym("nobox"), nobox), 0);
    EXPECT_TRUE(param->c_flags & KIV_CLASS_FLAG_PARAMETER);
    EXPECT_FALSE(fake->c_flags & KIV_CLASS_FLAG_PARAMETER);
    EXPECT_FALSE(nobox->c_flags & KIV_CLASS_FLAG_PARAMETER);
    EXPECT_EQ(core.parameter_classes, (std::vector<t_kivclass *>{param}));
}

// Attributes of attributes as the attribute family will keep them.
std::map<std::pair<t_object *, t_symbol *>, t_symbol *> g_attrattrs;
std::vector<std::string> g_attrattr_changes;

t_symbol *attrattr_get(t_object *attr, t_symbol *name)
{
    // Uses find rather than the index operator, which would insert a null entry for each name
    // asked and so change the map by reading it.
    auto it = g_attrattrs.find({attr, name});
    return it == g_attrattrs.end() ? nullptr : it->second;
}
void attrattr_add(t_object *attr, t_symbol *name, t_symbol *)
{
    // The log names the attribute by its class name, which works because stand_in_attr gives each
    // attribute a class named after it. The value argument is ignored and ps_ is stored in its
    // place.
    g_attrattr_changes.push_back(std::string("add ") + name->s_name + " to " + object_classname(attr)->s_name);
    g_attrattrs[{attr, name}] = ps_;
}
void attrattr_delete(t_object *attr, t_symbol *name)
{
    g_attrattr_changes.push_back(std::string("delete ") + name->s_name);
    g_attrattrs.erase({attr, name});
}

// A stand-in attribute whose class name is its attribute name.
t_object *stand_in_attr(t_kivclass *c, const char *name, const char *style)
{
    t_kivclass *ac = make_class(name);
    t_object *attr = static_cast<t_object *>(object_alloc(ac));
    // The class starts without an attribute table, so the first attribute makes it and later ones
    // share it.
    if (!c->c_attributes)
        c->c_attributes = hashtab_new(0);
    hashtab_store(c->c_attributes, gensym(name), attr);
    // Without a style nothing is recorded, and attrattr_get then answers null for "style".
    if (style)
        g_attrattrs[{attr, gensym("style")}] = gensym(style);
    return attr;
}

TEST(Class, BoxRegistrationReadsTheStylesOfItsAttributes)
{
    CoreCalls core;
    // The struct is local and its address is handed over, so the seams are set back to null at the
    // end of the test, before it goes out of scope. The braces leave the seams not assigned here
    // null.
    object_seams seams{};
    seams.attrattr_getsym = attrattr_get;
    seams.attrattr_addsym = attrattr_add;
    seams.attrattr_delete = attrattr_delete;
    object_set_seams(&seams);
    t_kivclass *c = make_class("ct_styled");
    stand_in_attr(c, "color", "rgba");
    t_object *bg = stand_in_attr(c, "bgcolor", "rgba");
    // "bgcolor" has the same style as "color" but carries an alias and a dynamiccolor_default
    // already. Registration deletes that default and makes no dynamic color call for it, while
    // "color" gets a default and one call.
    g_attrattrs[{bg, gensym("alias")}] = gensym("bg");
    g_attrattrs[{bg, gensym("dynamiccolor_default")}] = gensym("x");
    stand_in_attr(c, "style", "text");
    stand_in_attr(c, "plain", nullptr);
    ASSERT_EQ(class_register(gensym("box"), c), 0);
    EXPECT_EQ(core.dynamic, (std::vector<std::string>{"color"}));
    // Sorted so that the check does not depend on the order in which registration walks the
    // attribute table.
    std::sort(g_attrattr_changes.begin(), g_attrattr_changes.end());
    EXPECT_EQ(g_attrattr_changes,
              (std::vector<std::string>{"add dynamiccolor_default to color", "delete dynamiccolor_default"}));
    auto *names = static_cast<t_hashtab *>(class_extra_lookup(c, gensym("stylenames")));
    ASSERT_NE(names, nullptr);
    // Of the four attributes two have the style "rgba", and two names are kept; "text" and no
    // style at all add nothing.
    EXPECT_EQ(hashtab_getsize(names), 2);
    EXPECT_EQ(hashtab_getkeyflags(names, gensym("color")), static_cast<t_ptr_uint>(HASHTAB_FLAG_DATA));
    EXPECT_EQ(class_extra_lookup(c, gensym("file")), nullptr);

    t_kivclass *f = make_class("ct_filestyled");
    stand_in_attr(f, "path", "readfile");
    ASSERT_EQ(class_register(gensym("box"), f), 0);
    // A "readfile" style leaves the attribute's name under "file" in the extra table. The class
    // before it has no such attribute, so its lookup gave null.
    EXPECT_EQ(class_extra_lookup(f, gensym("file")), gensym("path"));
    object_set_seams(nullptr);
}

TEST(Class, RegistrationPostsWhatTheDebugSwitchAsksFor)
{
    CoreCalls core;
    t_kivclass *c = make_class("ct_debug");
    // The switch is global, so it is saved and restored around the one registration that should
    // post.
    short was = g_kiv_debug;
    g_kiv_debug = 1;
    class_register(gensym("nobox"), c);
    g_kiv_debug = was;
    EXPECT_EQ(core.posts, (std::vector<std::string>{"registering class ct_debug in nobox"}));
    // The same record entered in a second name space: the old one is named.
    core.posts.clear();
    // class_doregister enters the record again without refusing it: the result is 0 and the old
    // name space appears only in the warning. The class then reports the newer one.
    EXPECT_EQ(class_doregister(gensym("ct_elsewhere"), c), 0);
    EXPECT_EQ(core.posts,
              (std::vector<std::string>{"warning duplicate class registration for ct_debug (was nobox, "
                                        "registering ct_elsewhere)"}));
    EXPECT_EQ(class_namespace(c), gensym("ct_elsewhere"));
}

TEST(Class, FindByNameNeverLoadsPatchersOrUnknownNames)
{
    EXPECT_EQ(class_findbyname(nullptr, gensym("p")), nullptr);
    EXPECT_EQ(class_findbyname(gensym("box"), gensym("patcher")), nullptr);
    EXPECT_EQ(class_findbyname(gensym("box"), gensym("ct_nowhere")), nullptr);
    EXPECT_EQ(class_findbyname(gensym("box"), nullptr), nullptr);
    // A missing name space is made on the way.
    EXPECT_EQ(class_getifloaded(gensym("ct_space"), gensym("x")), nullptr);
    EXPECT_NE(class_namespace_fromsym(gensym("ct_space")), nullptr);
    EXPECT_EQ(class_namespace_fromsym(gensym("ct_space")), class_namespace_fromsym(gensym("ct_space")));
}

// Names found are kept per thread: each name space still answers with its
// own class of a name, a miss is asked again once the name is registered,
// and many names asked by turns (sharing the kept places) each find theirs.
TEST(Class, LookUpsByNameAnswerEachNameSpaceWithItsOwnClass)
{
    t_symbol *one = gensym("ct_found_one"), *two = gensym("ct_found_two");
    t_symbol *name = gensym("ct_found");
    // The miss comes first on purpose. If it were kept as the answer, the lookup after
    // class_doregister would still give null instead of a.
    EXPECT_EQ(class_getifloaded(one, name), nullptr);
    t_kivclass *a = make_class("ct_found");
    t_kivclass *b = make_class("ct_found");
    ASSERT_EQ(class_doregister(one, a), 0);
    EXPECT_EQ(class_getifloaded(one, name), a);
    // Asked after the name was found in the first name space and before b is registered in the
    // second. A result kept by name alone would wrongly give a here, and a miss that was kept
    // would hide b later.
    EXPECT_EQ(class_getifloaded(two, name), nullptr);
    ASSERT_EQ(class_doregister(two, b), 0);
    std::vector<std::pair<t_symbol *, t_kivclass *>> many;
    for (int i = 0; i < 200; ++i) {
        std::string n = "ct_found_" + std::to_string(i);
        t_kivclass *c = make_class(n.c_str());
        ASSERT_EQ(class_doregister(one, c), 0);
        many.emplace_back(gensym(n.c_str()), c);
    }
    // The second round asks again after 200 other names have been looked up, so results kept from
    // the first round may have been displaced. Asking both name spaces by turns also catches an
    // answer given for the wrong one.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(class_getifloaded(one, name), a);
        EXPECT_EQ(class_getifloaded(two, name), b);
        for (const auto &[n, c] : many) {
            EXPECT_EQ(class_getifloaded(one, n), c) << n->s_name;
            EXPECT_EQ(class_getifloaded(two, n), nullptr) << n->s_name;
        }
    }
}

TEST(Class, MethodAndMessQueriesAnswerFreeAndAbsence)
{
    t_kivclass *c = make_class("ct_queries");
    class_addmethod(c, as_method(m_one), "one", 0);
    // The class has neither a free function nor a "free" message, yet the lookup gives
    // object_free.
    EXPECT_EQ(class_method(c, gensym("free")), dispatch_as_method(object_free));
    EXPECT_EQ(class_method(c, gensym("one")), as_method(m_one));
    // class_method gives method_false for a missing message or a null class, so the result can be
    // called without a null check. class_mess differs: a missing message gives null, as tested
    // above, and only a null class gives the nonmethod entry.
    EXPECT_EQ(class_method(c, gensym("absent")), dispatch_as_method(method_false));
    EXPECT_EQ(class_method(nullptr, gensym("one")), dispatch_as_method(method_false));
    EXPECT_EQ(class_mess(c, gensym("free")), dispatch_free_entry());
    EXPECT_EQ(class_mess(nullptr, gensym("one")), dispatch_nonmethod_entry());
    EXPECT_EQ(class_nameget(c), gensym("ct_queries"));
    EXPECT_EQ(class_nameget(nullptr), nullptr);
    // A class that is not registered yet answers ps_, not null.
    EXPECT_EQ(class_namespace(c), ps_);
    EXPECT_EQ(method_true(nullptr), reinterpret_cast<void *>(1));
    EXPECT_EQ(method_false(nullptr), nullptr);
    EXPECT_EQ(nullfn(nullptr), nullptr);
}

TEST(Class, StickyTablesAndTheirClearing)
{
    t_kivclass *c = make_class("ct_sticky");
    class_addmethod(c, as_method(m_one), "one", 0);
    class_addmethod(c, as_method(m_two), "two", 0);
    ASSERT_EQ(class_register(gensym("nobox"), c), 0);
    t_object *item = symobject_new(gensym("item"));
    // The first store makes the table, already read-only and with the default slot count.
    EXPECT_EQ(class_sticky(c, gensym("ct_table"), gensym("a"), item), 0);
    auto *table = static_cast<t_hashtab *>(class_extra_lookup(c, gensym("ct_table")));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->readonly, 1);
    EXPECT_EQ(table->slotcount, HASHTAB_DEFAULT_SLOTS);
    EXPECT_EQ(class_sticky(c, nullptr, gensym("a"), item), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(class_sticky_clear(c, gensym("ct_table"), gensym("a")), 0);
    // The key is gone after the first clear, so the second one reports -1, the same result as for
    // a table that does not exist.
    EXPECT_EQ(class_sticky_clear(c, gensym("ct_table"), gensym("a")), -1);
    EXPECT_EQ(class_sticky_clear(c, gensym("ct_none"), gensym("a")), -1);
    // The whole "methods" table goes; lookups fall back to the list.
    EXPECT_EQ(class_sticky_clear(c, gensym("methods"), nullptr), 0);
    EXPECT_EQ(class_extra_lookup(c, gensym("methods")), nullptr);
    // c_methods points to the same table as the "methods" entry, so it has to be reset when that
    // table goes, or lookups would follow a freed table.
    EXPECT_EQ(c->c_methods, nullptr);
    EXPECT_EQ(class_getmethod_object(c, gensym("one")), nullptr);
    EXPECT_EQ(class_method(c, gensym("two")), as_method(m_two));
    // The key "all" removes the whole table, as a null key does. The table was still there, though
    // its only item had been cleared.
    EXPECT_EQ(class_sticky_clear(c, gensym("ct_table"), gensym("all")), 0);
    EXPECT_EQ(class_extra_lookup(c, gensym("ct_table")), nullptr);
}

// The method objects' attribute table, null without one.
t_hashtab *method_attributes(t_kivclass *c, const char *name)
{
    t_object *mo = class_getmethod_object(c, gensym(name));
    t_object *table = nullptr;
    if (!mo || object_obex_lookup(mo, gensym("attributes"), &table) != 0)
        return nullptr;
    return reinterpret_cast<t_hashtab *>(table);
}

// Each method added while sticky attributes are set gets a clone of every
// one of them, its own, whether the class has few or many; while the class
// is being built the method's tables are read-only from the start, once it
// is registered they are ordinary ones. A method added after the sticky
// table is cleared gets none.
TEST(Class, StickyMethodAttributesAreClonedOntoEachMethod)
{
    // A count of 1 is the smallest case, and 8 and 9 are neighbours, so a change of behaviour
    // between them would show.
    for (int count : {1, 8, 9, 20}) {
        SCOPED_TRACE(count);
        std::string name = "ct_stickymethods" + std::to_string(count);
        t_kivclass *c = make_class(name.c_str());
        std::vector<std::pair<t_symbol *, t_object *>> sticky;
        for (int i = 0; i < count; ++i) {
            t_symbol *key = gensym(("mark" + std::to_string(i)).c_str());
            // Each attribute's value is its index, the same number that ends its key: "mark19"
            // holds 19. The check further down reads the number back from the key.
            t_object *attr = attribute_new_parse(key->s_name, gensym("long"), 0, std::to_string(i).c_str());
            ASSERT_NE(attr, nullptr);
            ASSERT_EQ(class_sticky(c, gensym("sticky_method"), key, attr), 0);
            sticky.emplace_back(key, attr);
        }
        class_addmethod(c, as_method(m_one), "one", 0);
        class_addmethod(c, as_method(m_two), "two", 0);
        class_addmethod(c, as_method(m_two), "one", 0);  // replaced: a new method object
        ASSERT_EQ(class_register(gensym("nobox"), c), 0);
        // Added after registration but before the sticky table is cleared, so it still gets the
        // clones, though its tables are ordinary ones.
        class_addmethod(c, as_method(m_one), "late", 0);
        // Each method's clones are its own, not the table's items: compared
        // while the items live, since clearing the table frees them.
        for (const char *method : {"one", "two", "late"})
            for (const auto &[key, original] : sticky)
                EXPECT_NE(object_attr_get(class_getmethod_object(c, gensym(method)), key), original) << method;
        class_sticky_clear(c, gensym("sticky_method"), nullptr);
        class_addmethod(c, as_method(m_one), "plain", 0);

        for (const char *method : {"one", "two", "late"}) {
            SCOPED_TRACE(method);
            t_object *mo = class_getmethod_object(c, gensym(method));
            t_hashtab *attrs = method_attributes(c, method);
            ASSERT_NE(attrs, nullptr);
            long expect_readonly = std::strcmp(method, "late") == 0 ? 0 : 1;
            EXPECT_EQ(attrs->readonly, expect_readonly);
            EXPECT_EQ(object_obex_get(mo)->readonly, expect_readonly);
            EXPECT_EQ(hashtab_getsize(attrs), static_cast<t_atom_long>(count));
            // The original pointers are stale by now, since clearing the table freed the items.
            // Only the key may be used in this loop.
            for (const auto &[key, original] : sticky) {
                t_object *clone = object_attr_get(mo, key);
                ASSERT_NE(clone, nullptr) << key->s_name;
                // Skips the four letters of "mark" to get the expected value, which shows that the
                // clone carries the value and not just the name.
                EXPECT_EQ(object_attr_getlong(mo, key), std::atol(key->s_name + 4));
            }
        }
        EXPECT_NE(object_attr_get(class_getmethod_object(c, gensym("one")), sticky[0].first),
                  object_attr_get(class_getmethod_object(c, gensym("two")), sticky[0].first));
        EXPECT_EQ(method_attributes(c, "plain"), nullptr);
        EXPECT_EQ(class_method(c, gensym("one")), as_method(m_two));
        EXPECT_EQ(class_method(c, gensym("plain")), as_method(m_one));
    }
}

TEST(Class, ExtraDataPathsAndAdornments)
{
    t_kivclass *c = make_class("ct_extra");
    EXPECT_EQ(class_extra_lookup(c, gensym("k")), nullptr);
    // The class takes over the stored value: the test does not free it, class_free does at the
    // end.
    t_object *value = symobject_new(gensym("v"));
    EXPECT_EQ(class_extra_store(c, gensym("k"), value), 0);
    EXPECT_EQ(class_extra_lookup(c, gensym("k")), value);
    EXPECT_EQ(class_extra_store(nullptr, gensym("k"), value), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(class_extra_storeflags(c, nullptr, value, 0), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(class_getpath(c), 0);
    // Zero is what class_getpath gives when no path is set, so it is refused as a path. Negative
    // values such as -7 are accepted. Note that a null class gives a different error here than a
    // zero path.
    EXPECT_EQ(class_setpath(c, 0), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(class_setpath(nullptr, 3), KIV_ERR_GENERIC);
    EXPECT_EQ(class_setpath(c, -7), 0);
    EXPECT_EQ(class_getpath(c), -7);
    t_object *adornment = symobject_new(gensym("a"));
    EXPECT_EQ(class_addadornment(c, adornment), 0);
    // An adornment is found by the class name of the object, "symobject", and not by the symbol
    // "a" it was made with.
    EXPECT_EQ(class_adornment_get(c, gensym("symobject")), adornment);
    EXPECT_EQ(class_adornment_get(c, gensym("other")), nullptr);
    EXPECT_EQ(class_addadornment(c, nullptr), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(class_free(c), 0);  // the extra table frees the values
    EXPECT_EQ(class_free(nullptr), KIV_ERR_INVALID_PTR);
}

TEST(Class, FlagQueriesAndObexOffset)
{
    t_kivclass *c = make_class("ct_flags");
    EXPECT_EQ(class_is_ui(c), 0);
    EXPECT_EQ(class_is_multitouch(c), 0);
    class_set_ui(c);
    class_set_multitouch(c);
    EXPECT_EQ(class_is_ui(c), 1);
    EXPECT_EQ(class_is_multitouch(c), 1);
    EXPECT_EQ(class_is_box(c), 0);
    EXPECT_EQ(class_is_box(nullptr), 0);
    // A null class is accepted and nothing happens, just as the queries answer 0 for null.
    class_set_ui(nullptr);
    EXPECT_EQ(class_obexoffset_get(c), 0);
    class_obexoffset_set(c, 40);
    EXPECT_EQ(class_obexoffset_get(c), 40);
    EXPECT_EQ(class_obexoffset_get(nullptr), 0);
    EXPECT_EQ(class_dumpout_wrap(c), -1);  // no attribute table
    class_free(c);
}

TEST(Class, AliasAndCopyShareTheClassUnderNewNames)
{
    t_kivclass *c = make_class("ct_orig");
    class_addmethod(c, as_method(m_one), "one", 0);
    ASSERT_EQ(class_register(gensym("box"), c), 0);
    EXPECT_EQ(class_alias(c, gensym("ct_alias")), 0);
    t_kivclass *alias = class_getifloaded(gensym("box"), gensym("ct_alias"));
    ASSERT_NE(alias, nullptr);
    EXPECT_NE(alias, c);
    EXPECT_TRUE(alias->c_flags & KIV_CLASS_FLAG_ALIAS);
    // The alias is a record of its own but points to the same message list and extra table as the
    // original, so only the record differs between the two.
    EXPECT_EQ(alias->c_messlist, c->c_messlist);
    EXPECT_EQ(alias->c_extra, c->c_extra);
    EXPECT_EQ(class_alias(c, gensym("ct_alias")), -3);

    EXPECT_EQ(class_copy(gensym("box"), gensym("ct_orig"), gensym("nobox"), gensym("ct_copy")), 0);
    t_kivclass *copy = class_getifloaded(gensym("nobox"), gensym("ct_copy"));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->c_flags & KIV_CLASS_FLAG_ALIAS);
    EXPECT_TRUE(copy->c_flags & KIV_CLASS_FLAG_BOX);  // set again after registration
    EXPECT_EQ(class_method(copy, gensym("one")), as_method(m_one));
    EXPECT_EQ(class_copy(gensym("box"), gensym("ct_missing"), nullptr, nullptr), -1);
    // The first copy took the name in "nobox", so the same copy again is refused with -3. A source
    // that is not found gives -1 instead.
    EXPECT_EQ(class_copy(gensym("box"), gensym("ct_orig"), gensym("nobox"), gensym("ct_copy")), -3);
}

TEST(Class, MethodsAddedAfterInstancesExistLeaveThemValid)
{
    t_kivclass *c = make_class("ct_later");
    ASSERT_EQ(class_register(gensym("nobox"), c), 0);
    // The instance is made while the class still has only its first 3 entries. Five adds then
    // bring the list to 8, and the object must still find its class and even the last message
    // added.
    auto *x = static_cast<t_object *>(object_alloc(c));
    for (int i = 0; i < 5; ++i) {
        std::string m = "later" + std::to_string(i);
        class_addmethod(c, as_method(m_one), m.c_str(), 0);
    }
    EXPECT_EQ(object_classname(x), gensym("ct_later"));
    EXPECT_EQ(object_getmethod(x, gensym("later4")), as_method(m_one));
    freeobject(x);
}

TEST(Class, CaseFreeComparisonOfEntryKeys)
{
    t_hashtab_entry *e = hashtab_entry_new(gensym("Metro"), nullptr);
    EXPECT_EQ(class_symcompare_casefree(e, gensym("metro")), 1);
    // "metrol" begins with the key's letters and is one longer, so a comparison that stopped at
    // the end of the shorter name would wrongly match.
    EXPECT_EQ(class_symcompare_casefree(e, gensym("metrol")), 0);
    EXPECT_EQ(class_symcompare_casefree(e, nullptr), 0);
    EXPECT_EQ(class_symcompare_casefree(nullptr, gensym("metro")), 0);
    freeobject(&e->ob);
}

}  // namespace
