// Object boxes: box text made into objects through the class factory in
// any letter case, placeholders for names that find nothing, refused text,
// subpatchers, and messages flowing through cords made by "connect".
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kernel/services/kivcore.h"
#include "kiv/binbuf.h"
#include "kiv/classfactory.h"
#include "kiv/jnewobj.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/loader.h"
#include "kiv/sysmem.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatcherquery.h"
#include "kiv/textfield.h"
#include "kiv/jpatchline.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// ---- Test classes ----------------------------------------------------------------------------

// "testheard": logs every number as "<its argument>:<number>".
struct TestHeard {
    t_object ob;
    t_symbol *name;
};

std::vector<std::string> &heard_log()
{
    static std::vector<std::string> log;
    return log;
}

void *testheard_new(t_symbol *, long ac, t_atom *av);
void testheard_int(TestHeard *x, t_atom_long n) { heard_log().push_back(std::string(x->name->s_name) + ":" + std::to_string(n)); }

t_kivclass *testheard_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<TestHeard>::make<testheard_new, nullptr>("testheard");
        b.addmethod<testheard_int>("int");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

void *testheard_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<TestHeard *>(object_alloc(testheard_class()));
    if (x)
        x->name = ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av) : gensym("?");
    return x;
}

// "testcount": keeps the number of arguments it was made with.
long &counted_arguments()
{
    static long n = -1;
    return n;
}

void *testcount_new(t_symbol *, long ac, t_atom *);

t_kivclass *testcount_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<t_object>::make<testcount_new, nullptr>("testcount");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

void *testcount_new(t_symbol *, long ac, t_atom *)
{
    counted_arguments() = ac;
    return object_alloc(testcount_class());
}

class ObjectBox : public testing::Test {
protected:
    void SetUp() override
    {
        adder_class("testadd");
        testheard_class();
        testcount_class();
        heard_log().clear();
    }

    t_kiv_err connect(std::vector<t_atom> av)
    {
        return static_cast<t_kiv_err>(reinterpret_cast<t_ptr_int>(
            typedmess(patcher_, gensym("connect"), static_cast<short>(av.size()), av.data())));
    }
    long index_of(t_object *box)
    {
        long i = 0;
        for (t_object *b = object_attr_getobj(patcher_, gensym("firstobject")); b;
             b = object_attr_getobj(b, gensym("nextobject")), ++i)
            if (b == box)
                return i;
        return -1;
    }
    Patcher patcher_;
};

}  // namespace

TEST_F(ObjectBox, TextMakesTheObjectItNamesInAnyLetterCase)
{
    for (const char *text : {"testadd 3", "TESTADD 3", "TestAdd 3"}) {
        t_object *box = objectbox(patcher_, text);
        ASSERT_NE(box, nullptr) << text;
        EXPECT_EQ(object_classname(box), gensym("newobj")) << text;
        t_object *o = jbox_get_object(box);
        ASSERT_NE(o, nullptr) << text;
        EXPECT_EQ(object_classname(o), gensym("testadd")) << text;
        EXPECT_EQ(reinterpret_cast<Adder *>(o)->addend, 3) << text;
        EXPECT_EQ(object_attr_getlong(box, gensym("numinlets")), 2) << text;
        EXPECT_EQ(object_attr_getlong(box, gensym("numoutlets")), 1) << text;
        EXPECT_EQ(reinterpret_cast<t_jbox *>(box)->bogus, 0) << text;
        // The object knows its box and patcher.
        t_object *b = nullptr, *p = nullptr;
        object_obex_lookup(o, gensym("#B"), &b);
        object_obex_lookup(o, gensym("#P"), &p);
        EXPECT_EQ(b, box);
        EXPECT_EQ(p, patcher_.get());
    }
    // The record the test helper sends, written out by hand.
    t_dictionary *d = dict_from_json(R"({"box": {"kivclass": "newobj", "text": "testadd 3"}})");
    t_atom a = aobj(reinterpret_cast<t_object *>(d)), rv;
    EXPECT_EQ(object_method_typed(patcher_, gensym("newobject"), 1, &a, &rv), 0);
    EXPECT_EQ(object_classname(jbox_get_object(static_cast<t_object *>(atom_getobj(&rv)))), gensym("testadd"));
    object_free(d);
}

// The message that makes the object carries at most 32,767 arguments: a
// longer text gives the object its first 32,767 (the count once wrapped,
// so the object was told a negative number or none) and the box keeps
// its whole text.
TEST_F(ObjectBox, ALongTextGivesTheObjectAsManyArgumentsAsAMessageCarries)
{
    for (long words : {3L, 32767L, 32768L, 40000L, 65537L}) {
        std::string text = "testcount";
        for (long i = 0; i < words; ++i)
            text += " w";
        counted_arguments() = -1;
        // Through a document's record: a symbol would cut the text short.
        t_object *box = box_from_json(patcher_, R"({"kivclass": "newobj", "text": ")" + text + R"("})");
        ASSERT_NE(box, nullptr) << words;
        ASSERT_NE(jbox_get_object(box), nullptr) << words;
        EXPECT_EQ(counted_arguments(), std::min(words, 32767L)) << words;
        EXPECT_EQ(reinterpret_cast<t_jbox *>(box)->boxatoms->a_argc, words + 1) << words;
    }
}

TEST_F(ObjectBox, ConnectedBoxesPassMessagesRightToLeft)
{
    t_object *add = objectbox(patcher_, "testadd 3", 100, 10);
    t_object *left = objectbox(patcher_, "testheard left", 20, 100);
    t_object *right = objectbox(patcher_, "testheard right", 200, 100);
    t_object *amount = objectbox(patcher_, "testadd 0", 300, 10);
    ASSERT_TRUE(add && left && right && amount);
    // Boxes by object and by their place in the box list.
    EXPECT_EQ(connect({aobj(add), along(0), aobj(left), along(0)}), 0);
    EXPECT_EQ(connect({along(index_of(add)), along(0), along(index_of(right)), along(0)}), 0);
    EXPECT_EQ(connect({aobj(amount), along(0), aobj(add), along(1)}), 0);
    object_method(jbox_get_object(amount), gensym("int"), reinterpret_cast<void *>(4));
    object_method(jbox_get_object(add), gensym("int"), reinterpret_cast<void *>(1));
    EXPECT_EQ(heard_log(), (std::vector<std::string>{"right:5", "left:5"}));
}

// One outlet feeding both inlets of a box serves the right one first,
// whichever cord came first: the box's extra inlet has its place once the
// box is made, as laying the box out again leaves it.
TEST_F(ObjectBox, AnOutletFeedingBothInletsOfABoxServesTheRightOneFirst)
{
    for (long first : {0L, 1L}) {
        heard_log().clear();
        t_object *source = objectbox(patcher_, "testadd 0", 10, 10);
        t_object *add = objectbox(patcher_, "testadd 3", 10, 100);
        t_object *heard = objectbox(patcher_, "testheard out", 10, 200);
        ASSERT_TRUE(source && add && heard);
        t_jbox *box = reinterpret_cast<t_jbox *>(add);
        auto *extra = static_cast<t_inlet *>(jbox_getinlet(box, 1));
        ASSERT_NE(extra, nullptr);
        const short placed = extra->i_offset;
        EXPECT_GT(placed, 0);
        jbox_io(box);
        EXPECT_EQ(extra->i_offset, placed);
        EXPECT_EQ(connect({aobj(source), along(0), aobj(add), along(first)}), 0);
        EXPECT_EQ(connect({aobj(source), along(0), aobj(add), along(1 - first)}), 0);
        EXPECT_EQ(connect({aobj(add), along(0), aobj(heard), along(0)}), 0);
        object_method(jbox_get_object(source), gensym("int"), reinterpret_cast<void *>(4));
        EXPECT_EQ(heard_log(), (std::vector<std::string>{"out:8"})) << "inlet " << first << " connected first";
    }
}

TEST_F(ObjectBox, UnknownNamesLeaveAPlaceholderThatKeepsTheText)
{
    ConsoleSink sink;
    t_object *box = objectbox(patcher_, "foozle 1 2");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(reinterpret_cast<t_jbox *>(box)->bogus, 1);
    bool posted = false;
    for (const PostRow &row : sink.rows())
        posted = posted || (row.text == "foozle: No such object" && row.object == box);
    EXPECT_TRUE(posted);
    t_dictionary *d = dictionary_new();
    jbox_appendtodictionary(reinterpret_cast<t_jbox *>(box), d);
    t_symbol *text = nullptr;
    EXPECT_EQ(dictionary_getsym(d, gensym("text"), &text), 0);
    EXPECT_EQ(text, gensym("foozle 1 2"));
    object_free(d);
    // A cord into the placeholder holds.
    t_object *add = objectbox(patcher_, "testadd 1");
    EXPECT_EQ(connect({aobj(add), along(0), aobj(box), along(0)}), 0);
}

TEST_F(ObjectBox, SeparatorsAreRefused)
{
    for (const char *text : {"testadd 3; testadd 4", "testadd 3, 4"}) {
        ConsoleSink sink;
        t_object *box = objectbox(patcher_, text);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(reinterpret_cast<t_jbox *>(box)->bogus, 1) << text;
        EXPECT_TRUE(sink.contains("object box has comma or semicolon")) << text;
        EXPECT_NE(object_classname(jbox_get_object(box)), gensym("testadd")) << text;
    }
}

// Two boxes read with one id: the second is given another, and a
// placeholder (whose record is written back as it was read) saves the id
// it has now, so the cords written by that id reach the same box when the
// document is read again.
TEST_F(ObjectBox, APlaceholderReadWithATakenIdSavesTheIdItHas)
{
    const std::string doc = R"({ "patcher" : { "fileversion" : 1, "boxes" : [
        { "box" : { "kivclass" : "newobj", "text" : "testadd 1", "id" : "obj-1", "numinlets" : 2, "numoutlets" : 1, "patching_rect" : [ 20, 20, 60, 22 ] } },
        { "box" : { "kivclass" : "newobj", "text" : "foozle a", "id" : "obj-1", "numinlets" : 1, "numoutlets" : 0, "patching_rect" : [ 20, 60, 60, 22 ] } },
        { "box" : { "kivclass" : "newobj", "text" : "foozle b", "id" : "obj-2", "numinlets" : 1, "numoutlets" : 0, "patching_rect" : [ 20, 100, 60, 22 ] } },
        { "box" : { "kivclass" : "newobj", "text" : "testadd 2", "id" : "obj-3", "numinlets" : 2, "numoutlets" : 1, "patching_rect" : [ 20, 140, 60, 22 ] } } ],
      "lines" : [ { "patchline" : { "source" : [ "obj-3", 0 ], "destination" : [ "obj-1", 0 ] } } ] } })";
    ConsoleSink sink;
    auto save = [](t_object *p) {
        t_handle h = nullptr;
        std::string text;
        if (jpatcher_savetohandle(p, &h) == 0 && h)
            text = *h;
        sysmem_freehandle(h);
        return text;
    };
    // The box each id names in a saved text, and the box the cord reaches.
    auto read = [](const std::string &text, std::string *target) {
        std::map<std::string, std::string> boxes;
        const std::regex box(R"re("text" : "([^"]*)"[^{}]*"id" : "([^"]*)")re");
        for (std::sregex_iterator i(text.begin(), text.end(), box), end; i != end; ++i)
            EXPECT_TRUE(boxes.emplace((*i)[2], (*i)[1]).second) << "two boxes saved as " << (*i)[2];
        std::smatch m;
        const std::regex cord(R"re("destination" : \[ "([^"]*)")re");
        if (std::regex_search(text, m, cord) && boxes.count(m[1]))
            *target = boxes[m[1]];
        return boxes.size();
    };
    t_object *p = lowload_jpatcher_frombuffer(doc.c_str(), static_cast<long>(doc.size()));
    ASSERT_NE(p, nullptr);
    const std::string first = save(p);
    object_free(p);
    std::string target;
    EXPECT_EQ(read(first, &target), 4u) << first;
    EXPECT_EQ(target, "foozle a") << first;
    t_object *again = lowload_jpatcher_frombuffer(first.c_str(), static_cast<long>(first.size()));
    ASSERT_NE(again, nullptr);
    const std::string second = save(again);
    object_free(again);
    EXPECT_EQ(second, first);
}

// A placeholder writes the record it was read from in its order, keys no
// class knows included, but with what the program changed since: a moved
// box its new place, a name taken away goes, and a key set since comes
// last. Saving twice writes the same record.
TEST_F(ObjectBox, APlaceholderWritesItsRecordWithTheProgramsChanges)
{
    const std::string doc = R"({ "patcher" : { "fileversion" : 1, "boxes" : [
        { "box" : { "zz_unknown" : [ 1, "two", 3.5 ], "id" : "obj-7", "kivclass" : "newobj", "varname" : "old",
                    "text" : "foozle 1 2", "numinlets" : 3, "numoutlets" : 2, "outlettype" : [ "", "bang" ],
                    "nested" : { "b" : 2, "a" : [ 1, 2 ] }, "patching_rect" : [ 20.0, 20.0, 60.0, 22.0 ] } } ] } })";
    ConsoleSink sink;
    t_object *p = lowload_jpatcher_frombuffer(doc.c_str(), static_cast<long>(doc.size()));
    ASSERT_NE(p, nullptr);
    t_object *box = jpatcher_get_firstobject(p);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(reinterpret_cast<t_jbox *>(box)->bogus, 1);
    auto record = [box] {
        t_dictionary *d = dictionary_new();
        jbox_appendtodictionary(reinterpret_cast<t_jbox *>(box), d);
        std::string json = json_of(d);
        object_free(d);
        return json;
    };
    t_atom rect[4];
    atom_setfloat(rect, 40.0);
    atom_setfloat(rect + 1, 50.0);
    atom_setfloat(rect + 2, 60.0);
    atom_setfloat(rect + 3, 22.0);
    object_attr_setvalueof(box, gensym("patching_rect"), 4, rect);
    object_attr_setsym(box, gensym("varname"), gensym(""));
    object_attr_setlong(box, gensym("hidden"), 1);
    const std::string first = record();
    EXPECT_EQ(first, "{\n"
                     "\t\"zz_unknown\" : [ 1, \"two\", 3.5 ],\n"
                     "\t\"id\" : \"obj-7\",\n"
                     "\t\"kivclass\" : \"newobj\",\n"
                     "\t\"text\" : \"foozle 1 2\",\n"
                     "\t\"numinlets\" : 3,\n"
                     "\t\"numoutlets\" : 2,\n"
                     "\t\"outlettype\" : [ \"\", \"bang\" ],\n"
                     "\t\"nested\" : \t{\n"
                     "\t\t\"b\" : 2,\n"
                     "\t\t\"a\" : [ 1, 2 ]\n"
                     "\t}\n"
                     ",\n"
                     "\t\"patching_rect\" : [ 40.0, 50.0, 60.0, 22.0 ],\n"
                     "\t\"hidden\" : 1\n"
                     "}\n");
    EXPECT_EQ(record(), first);
    object_free(p);
}

TEST_F(ObjectBox, SubpatcherBoxesSaveTheirPatcher)
{
    t_object *box = objectbox(patcher_, "p sub");
    ASSERT_NE(box, nullptr);
    t_object *sub = jbox_get_object(box);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(object_classname(sub), gensym("jpatcher"));
    EXPECT_EQ(object_attr_getobj(sub, gensym("parentpatcher")), patcher_.get());
    // A box made inside the subpatcher is saved with it.
    ASSERT_NE(objectbox(sub, "testadd 7"), nullptr);
    t_dictionary *d = dictionary_new();
    jbox_appendtodictionary(reinterpret_cast<t_jbox *>(box), d);
    std::string json = json_of(d);
    object_free(d);
    EXPECT_NE(json.find("\"patcher\""), std::string::npos) << json;
    EXPECT_NE(json.find("testadd 7"), std::string::npos) << json;
    EXPECT_NE(json.find("\"text\" : \"p sub\""), std::string::npos) << json;
}

namespace {

// "objbox_mkui": not a user-interface class, but what it makes is a box of
// one (the user-interface class "objbox_ui"), as a wrongly written class
// might.
void *mkui_new(t_symbol *, long, t_atom *)
{
    return testbox_new("objbox_ui", gensym("#P")->s_thing);
}

t_kivclass *mkui_class()
{
    static t_kivclass *c = [] {
        testbox_class("objbox_ui", 0);
        auto b = classbuild<t_object>::make<mkui_new, nullptr>("objbox_mkui");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

// The text the box writes into its record.
std::string box_text(t_object *box)
{
    t_dictionary *d = dictionary_new();
    jbox_appendtodictionary(reinterpret_cast<t_jbox *>(box), d);
    t_symbol *text = nullptr;
    dictionary_getsym(d, gensym("text"), &text);
    object_free(d);
    return text ? text->s_name : "<none>";
}

// Ends editing of the box's text with the text typed; the box now in its
// place (the same one when it kept its object), found by its id.
t_object *retype(t_object *patcher, t_object *box, const char *text)
{
    t_symbol *id = reinterpret_cast<t_jbox *>(box)->id;
    textfield_settext(reinterpret_cast<t_textfield *>(jbox_get_textfield(box)), text);
    object_method(box, gensym("enter"));
    return jpatcher_getboxfromid(patcher, id);
}

}  // namespace

TEST_F(ObjectBox, AUserInterfaceClassNamedInAnyCaseMakesItsOwnBox)
{
    testbox_class("objbox_ui", 0);
    t_object *box = objectbox(patcher_, "OBJBOX_UI @value 4", 70, 80);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(object_classname(box), gensym("objbox_ui"));
    EXPECT_EQ(reinterpret_cast<TestBox *>(box)->value, 4);
    EXPECT_EQ(attr_text(box, "patching_rect").substr(0, 8), "70. 80. ");
    EXPECT_EQ(jpatcher_get_count(patcher_), 1) << "the object box went";
}

TEST_F(ObjectBox, AUserInterfaceObjectNoClassMatchesLeavesAPlaceholder)
{
    mkui_class();
    freed_log().clear();
    t_object *box = objectbox(patcher_, "objbox_mkui");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(object_classname(box), gensym("newobj"));
    EXPECT_EQ(reinterpret_cast<t_jbox *>(box)->bogus, 1);
    EXPECT_EQ(freed_log().size(), 1u) << "the user-interface object made was freed";
    EXPECT_EQ(jpatcher_get_count(patcher_), 1);
}

TEST_F(ObjectBox, NoevalAndEmptyTextGiveAPlaceholderWithOneInletAndOutlet)
{
    t_dictionary *d = dict_from_json(R"({"box": {"kivclass": "newobj", "text": "testadd 3", "noeval": 1}})");
    t_atom a = aobj(reinterpret_cast<t_object *>(d)), rv;
    ASSERT_EQ(object_method_typed(patcher_, gensym("newobject"), 1, &a, &rv), 0);
    object_free(d);
    for (t_object *box : {static_cast<t_object *>(atom_getobj(&rv)), objectbox(patcher_, "")}) {
        ASSERT_NE(box, nullptr);
        EXPECT_NE(object_classname(jbox_get_object(box)), gensym("testadd"));
        EXPECT_EQ(object_attr_getlong(box, gensym("numinlets")), 1);
        EXPECT_EQ(object_attr_getlong(box, gensym("numoutlets")), 1);
    }
}

// For a test's time, creation copies the defaults a record lacks into it,
// as the application has it do, and the object box's class prototype holds
// values a new box has not; both are put back after.
class ChangedDefaults {
public:
    ChangedDefaults() : core_(kivcore_get_interface())
    {
        kivcore_set_interface(&core_);
        for (const char *key : {"hidden", "ignoreclick", "background", "presentation", "presentation_rect"}) {
            long ac = 0;
            t_atom *av = nullptr;
            if (!proto_ || dictionary_getatoms(proto_, gensym(key), &ac, &av) != 0)
                ac = 0;
            kept_.push_back({key, std::vector<t_atom>(av, av + ac)});
        }
        for (const char *key : {"hidden", "ignoreclick", "background", "presentation"})
            dictionary_appendlong(proto_, gensym(key), 1);
        t_atom area[] = {afloat(1), afloat(2), afloat(30), afloat(40)};
        dictionary_appendatoms(proto_, gensym("presentation_rect"), 4, area);
    }
    ~ChangedDefaults()
    {
        kivcore_set_interface(core_.inner);
        for (Kept &k : kept_) {
            if (k.value.empty())
                dictionary_deleteentry(proto_, gensym(k.key));
            else if (k.value.size() == 1)
                dictionary_appendatom(proto_, gensym(k.key), k.value.data());
            else
                dictionary_appendatoms(proto_, gensym(k.key), static_cast<long>(k.value.size()), k.value.data());
        }
    }
    ChangedDefaults(const ChangedDefaults &) = delete;
    ChangedDefaults &operator=(const ChangedDefaults &) = delete;

private:
    // Posts go on to the core it stands in for.
    struct CopyingCore : kivcore_interface {
        explicit CopyingCore(kivcore_interface *inner) : inner(inner) {}
        void object_poststring(t_object *x, long kind, long flags, const char *text) override
        {
            inner->object_poststring(x, kind, flags, text);
        }
        void dictionary_copyunique_defaults(_dictionary *d, t_kivclass *c) override
        {
            ::dictionary_copyunique_defaults(d, c);
        }
        kivcore_interface *inner;
    };
    struct Kept {
        const char *key;
        std::vector<t_atom> value;
    };
    CopyingCore core_;
    t_dictionary *proto_ = dictionary_prototypefromclass(class_findbyname(gensym("box"), gensym("newobj")));
    std::vector<Kept> kept_;
};

// The defaults of its class that an object box's record lacks come from
// the class prototype, and what the record holds wins; a box that gives way
// to a user-interface box hands them on. So it is while a document of the
// old look is read, but for an attribute given an old default of its own,
// which counts from the next box on, and stops counting once taken away.
TEST_F(ObjectBox, DefaultsTheRecordLacksComeFromTheClassPrototype)
{
    testbox_class("objbox_ui", 0);
    ChangedDefaults changed;
    auto made = [this](const std::string &keys) {
        t_dictionary *d = dict_from_json(R"({"box": {"kivclass": "newobj", "patching_rect" : [ 10, 20, 60, 22 ], )" +
                                         keys + "}}");
        t_atom a = aobj(reinterpret_cast<t_object *>(d)), rv;
        void *box = object_method_typed(patcher_, gensym("newobject"), 1, &a, &rv) == 0 ? atom_getobj(&rv) : nullptr;
        object_free(d);
        return static_cast<t_object *>(box);
    };
    struct Case {
        const char *keys;
        const char *classname;
        const char *flags;  // hidden, ignoreclick, background, presentation
        const char *place;  // the presentation rectangle's place
    };
    const Case cases[] = {
        {R"("text" : "testadd 3")", "newobj", "1 1 1 1", "1. 2."},
        {R"("text" : "testadd 3", "hidden" : 0, "background" : 0)", "newobj", "0 1 0 1", "1. 2."},
        {R"("text" : "testadd 3", "presentation_rect" : [ 5, 6, 70, 80 ])", "newobj", "1 1 1 1", "5. 6."},
        // The user-interface box's own "ignoreclick" and "background": only
        // the others are handed on.
        {R"("text" : "objbox_ui")", "objbox_ui", "1 0 0 1", "1. 2."},
    };
    t_object *hidden = class_attr_get(class_findbyname(gensym("box"), gensym("newobj")), gensym("hidden"));
    ASSERT_NE(hidden, nullptr);
    // Each old-look case first changes the old defaults, then makes its box.
    struct OldCase {
        const char *flags;
        std::function<void()> before;
    };
    const OldCase old[] = {
        {"1 1 1 1", [] {}},
        {"0 1 1 1",
         [] {
             class_attr_addattr_parse(class_findbyname(gensym("box"), gensym("newobj")), "hidden", "legacydefault",
                                      gensym("long"), 0, "0");
         }},
        {"1 1 1 1", [hidden] { object_deleteattr(hidden, gensym("legacydefault")); }},
    };
    auto check = [&made](t_object *box, const char *keys, const char *classname, const char *flags,
                         const char *place) {
        ASSERT_NE(box, nullptr) << keys;
        EXPECT_EQ(object_classname(box), gensym(classname)) << keys;
        std::string got;
        for (const char *key : {"hidden", "ignoreclick", "background", "presentation"})
            got += (got.empty() ? "" : " ") + attr_text(box, key);
        EXPECT_EQ(got, flags) << keys;
        EXPECT_EQ(attr_text(box, "presentation_position"), place) << keys;
    };
    for (const Case &k : cases)
        check(made(k.keys), k.keys, k.classname, k.flags, k.place);
    t_dictionary *reading = dict_from_json(R"({"patcher": {"appversion": {"major": 8}}})");
    gensym("#PD")->s_thing = reinterpret_cast<t_object *>(reading);
    for (const OldCase &k : old) {
        k.before();
        check(made(cases[0].keys), cases[0].keys, "newobj", k.flags, "1. 2.");
    }
    gensym("#PD")->s_thing = nullptr;
    object_free(reading);
}

// While a document from before the modern look is read, a box whose record
// names an attribute with an old default gets the old defaults of the
// others its record lacks; a record naming none keeps today's. Old
// defaults given to an attribute, or taken away, after boxes were made
// count for the boxes made next, and so does an exception.
TEST_F(ObjectBox, OldDocumentsGiveOldDefaultsToRecordsNamingAnAttributeThatHasOne)
{
    t_kivclass *c = class_findbyname(gensym("box"), gensym("newobj"));
    ASSERT_NE(c, nullptr);
    auto made = [this](const std::string &keys) {
        t_dictionary *d = dict_from_json(R"({"box": {"kivclass": "newobj", "text": "testadd 3", "patching_rect": )"
                                         R"([ 10, 20, 60, 22 ])" +
                                         keys + "}}");
        t_atom a = aobj(reinterpret_cast<t_object *>(d)), rv;
        void *box = object_method_typed(patcher_, gensym("newobject"), 1, &a, &rv) == 0 ? atom_getobj(&rv) : nullptr;
        object_free(d);
        return static_cast<t_object *>(box);
    };
    t_object *today = made("");
    ASSERT_NE(today, nullptr);
    const std::string bgcolor = attr_text(today, "bgcolor");
    ASSERT_NE(bgcolor, "1. 1. 1. 1.") << "today's default is not the old one";
    t_dictionary *reading = dict_from_json(R"({"patcher": {"appversion": {"major": 8}}})");
    gensym("#PD")->s_thing = reinterpret_cast<t_object *>(reading);
    t_object *fontname = class_attr_get(c, gensym("fontname"));
    t_object *textcolor = class_attr_get(c, gensym("textcolor"));
    ASSERT_NE(fontname, nullptr);
    ASSERT_NE(textcolor, nullptr);
    struct Case {
        const char *keys;
        const char *bgcolor;  // null: today's
        std::function<void()> before;
    };
    const Case cases[] = {
        {"", nullptr, [] {}},
        {R"(, "textcolor": [ 0.2, 0.2, 0.2, 1.0 ])", "1. 1. 1. 1.", [] {}},
        {R"(, "textcolor": [ 0.2, 0.2, 0.2, 1.0 ], "bgcolor": [ 0.5, 0.5, 0.5, 1.0 ])", "0.5 0.5 0.5 1.", [] {}},
        {R"(, "fontname": "Arial")", nullptr, [] {}},
        // An old default given to an attribute the record names.
        {R"(, "fontname": "Arial")", "1. 1. 1. 1.",
         [c] { class_attr_addattr_parse(c, "fontname", "legacydefault", gensym("symbol"), 0, "Arial"); }},
        {R"(, "fontname": "Arial")", nullptr, [fontname] { object_deleteattr(fontname, gensym("legacydefault")); }},
        // An attribute excepted: its old default does not count.
        {R"(, "textcolor": [ 0.2, 0.2, 0.2, 1.0 ])", nullptr,
         [c] { class_attr_addattr_parse(c, "textcolor", "legacyexception", gensym("long"), 0, "1"); }},
        {R"(, "textcolor": [ 0.2, 0.2, 0.2, 1.0 ])", "1. 1. 1. 1.",
         [textcolor] { object_deleteattr(textcolor, gensym("legacyexception")); }},
    };
    for (const Case &k : cases) {
        k.before();
        t_object *box = made(k.keys);
        ASSERT_NE(box, nullptr) << k.keys;
        EXPECT_EQ(attr_text(box, "bgcolor"), k.bgcolor ? k.bgcolor : bgcolor) << k.keys;
    }
    gensym("#PD")->s_thing = nullptr;
    object_free(reading);
}

TEST_F(ObjectBox, RetypedTextRemakesTheBoxInItsPlaceWithItsCords)
{
    t_object *add = objectbox(patcher_, "testadd 3", 10, 10);
    t_object *heard = objectbox(patcher_, "testheard out", 10, 100);
    ASSERT_EQ(connect({aobj(add), along(0), aobj(heard), along(0)}), 0);
    t_object *now = retype(patcher_, add, "testadd 10");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(reinterpret_cast<Adder *>(jbox_get_object(now))->addend, 10);
    EXPECT_EQ(attr_text(now, "patching_rect").substr(0, 8), "10. 10. ");
    object_method(jbox_get_object(now), gensym("int"), reinterpret_cast<void *>(1));
    EXPECT_EQ(heard_log(), (std::vector<std::string>{"out:11"})) << "the cord came back";
    // A substitution replaces the whole typed text.
    t_atom sub[2] = {asym("testadd"), along(100)};
    substitute_set(gensym("objbox_hundred"), 2, sub);
    now = retype(patcher_, now, "objbox_hundred 1 2");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(reinterpret_cast<Adder *>(jbox_get_object(now))->addend, 100);
    EXPECT_EQ(box_text(now), "testadd 100");
    // A subpatcher retyped as one keeps its patcher and contents.
    t_object *p = objectbox(patcher_, "p first");
    t_object *inner = jbox_get_object(p);
    ASSERT_NE(objectbox(inner, "testadd 1"), nullptr);
    EXPECT_EQ(attr_text(inner, "name"), "first");
    ConsoleSink sink;
    EXPECT_EQ(retype(patcher_, p, "p second"), p);
    EXPECT_EQ(jbox_get_object(p), inner);
    EXPECT_EQ(jpatcher_get_count(inner), 1);
    EXPECT_EQ(attr_text(inner, "name"), "second");
    EXPECT_EQ(box_text(p), "p second");
    EXPECT_TRUE(sink.texts().empty());
}

namespace {

// "testsaver": saves itself as a creation message of "#N" carrying its
// value plus 100, and has a saved attribute "level".
struct TestSaver {
    t_object ob;
    t_atom_long value;
    t_atom_long level;
};

void *testsaver_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<TestSaver *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (x)
        x->value = ac > 0 ? atom_getlong(av) : 0;
    return x;
}

void testsaver_save(TestSaver *x, void *buffer)
{
    binbuf_vinsert(buffer, "ssl", gensym("#N"), gensym("testsaver"), x->value + 100);
}

t_kivclass *testsaver_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<TestSaver>::make<testsaver_new, nullptr>("testsaver");
        b.addmethod<testsaver_save, A_CANT>("save");
        class_addattr(b.klass(),
                      attr_offset_new("level", gensym("long"), 0, nullptr, nullptr, offsetof(TestSaver, level)));
        class_attr_addattr_parse(b.klass(), "level", "save", gensym("long"), 0, "1");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

}  // namespace

TEST_F(ObjectBox, SavedStateRemakesTheObject)
{
    testsaver_class();
    t_object *box = objectbox(patcher_, "testsaver 5");
    ASSERT_NE(box, nullptr);
    auto *saver = reinterpret_cast<TestSaver *>(jbox_get_object(box));
    ASSERT_EQ(object_classname(&saver->ob), gensym("testsaver"));
    saver->level = 9;
    t_dictionary *record = dictionary_new();
    jbox_appendtodictionary(reinterpret_cast<t_jbox *>(box), record);
    EXPECT_TRUE(dictionary_hasentry(record, gensym("save")));
    EXPECT_TRUE(dictionary_hasentry(record, gensym("saved_object_attributes")));
    // The record makes the object from its saved messages, not its text,
    // and sets the saved attributes.
    dictionary_deleteentry(record, gensym("id"));
    t_dictionary *wrapper = dictionary_new();
    dictionary_appenddictionary(wrapper, gensym("box"), reinterpret_cast<t_object *>(record));
    t_atom a = aobj(wrapper), rv;
    ASSERT_EQ(object_method_typed(patcher_, gensym("newobject"), 1, &a, &rv), 0);
    object_free(wrapper);
    auto *again = static_cast<t_object *>(atom_getobj(&rv));
    ASSERT_NE(again, nullptr);
    auto *remade = reinterpret_cast<TestSaver *>(jbox_get_object(again));
    ASSERT_EQ(object_classname(&remade->ob), gensym("testsaver"));
    EXPECT_EQ(remade->value, 105);
    EXPECT_EQ(remade->level, 9);
    // "$" arguments of saved messages are the patcher's arguments.
    t_dictionary *args = dict_from_json(R"({"arguments": [42]})");
    Patcher withargs(args);
    object_free(args);
    t_dictionary *d = dict_from_json(
        R"({"box": {"kivclass": "newobj", "text": "testsaver 1", "save": ["#N", "testsaver", "$1"]}})");
    a = aobj(d);
    ASSERT_EQ(object_method_typed(withargs, gensym("newobject"), 1, &a, &rv), 0);
    object_free(d);
    ASSERT_NE(atom_getobj(&rv), nullptr);
    auto *dollar = reinterpret_cast<TestSaver *>(jbox_get_object(static_cast<t_object *>(atom_getobj(&rv))));
    ASSERT_EQ(object_classname(&dollar->ob), gensym("testsaver"));
    EXPECT_EQ(dollar->value, 42);
}
