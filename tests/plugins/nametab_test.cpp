// The class-name table (files and help names of object names, the file
// lists, matches for typed names, a help name's files past the first 16),
// object boxes, the general help of a box built from the help categories,
// and the class finder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/services/kivcore.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/nametab.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "plugins/classfinder.h"
#include "plugins/helpcategory.h"
#include "plugins/nametab.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/own_process.h"
#include "tests/support/console_sink.h"

namespace {

// Fills the process-wide name, help-category and class tables through their own calls and compares
// what comes back as strings or symbols. The tests never take an entry out again, so names entered
// by one are still there for the next in the same process. names_of() turns a returned symbol
// array into strings and leaves freeing it to the caller. The box tests build on nobox(), which
// finds or registers a class, and make(), which allocates an object of it. A BoxCore must be alive
// while general help is asked for, because it answers which object a box holds.
std::vector<std::string> names_of(t_symbol **names, long count)
{
    std::vector<std::string> out;
    // A count of 0 or less never reads names, so the null array of a search without matches
    // becomes an empty vector.
    for (long i = 0; i < count; ++i)
        out.emplace_back(names[i]->s_name);
    return out;
}

// A known name answers 1. An unknown one answers 0 but still fills the buffer, with the object
// name itself, so "fnbaz" comes back as "fnbaz". A null buffer or a null name also answers 0.
TEST(Nametab, FileNamesOfObjectNames)
{
    nametab_add(gensym("fnfoo"), gensym("fnbar"), nullptr, nullptr);
    char name[512];
    EXPECT_EQ(nametab_filename(name, gensym("fnfoo")), 1);
    EXPECT_STREQ(name, "fnbar");
    EXPECT_EQ(nametab_filename(name, gensym("fnbaz")), 0);
    EXPECT_STREQ(name, "fnbaz");
    EXPECT_EQ(nametab_filename(nullptr, gensym("fnfoo")), 0);
    EXPECT_EQ(nametab_filename(name, nullptr), 0);
    // A file name is cut to 511 characters.
    std::string longname(700, 'x');
    // 511 characters and the terminator fill the 512-byte buffer exactly; the other 189 of the 700
    // are dropped.
    nametab_add(gensym("longfile"), gensym(longname.c_str()), nullptr, nullptr);
    EXPECT_EQ(nametab_filename(name, gensym("longfile")), 1);
    EXPECT_EQ(std::string(name), longname.substr(0, 511));
}

TEST(Nametab, HelpNamesAndTabs)
{
    char help[256];
    // An empty help symbol makes the file name serve as the help name, but no file list is kept
    // under it. That is why the lookup by "nohelpfile" below gives null.
    nametab_add(gensym("nohelp"), gensym("nohelpfile"), gensym(""), nullptr);
    EXPECT_EQ(nametab_helpname(help, gensym("nohelp")), 1);
    EXPECT_STREQ(help, "nohelpfile");
    EXPECT_EQ(nametab_filenames_for_helpname(gensym("nohelpfile")), nullptr) << "no help name of its own";
    EXPECT_EQ(nametab_helptab(gensym("nohelp")), nullptr);

    nametab_add(gensym("helped"), gensym("helpedfile"), gensym("helpdoc"), gensym("basics"));
    EXPECT_EQ(nametab_helpname(help, gensym("helped")), 1);
    EXPECT_STREQ(help, "helpdoc");
    EXPECT_EQ(nametab_helptab(gensym("helped")), gensym("basics"));
    nametab_fileblock *block = nametab_filenames_for_helpname(gensym("helpdoc"));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(names_of(block->names, block->count), std::vector<std::string>{"helpedfile"});

    // Unlike nametab_filename(), which hands an unknown name back, this call empties the buffer.
    EXPECT_EQ(nametab_helpname(help, gensym("unknown")), 0);
    EXPECT_STREQ(help, "");
}

TEST(Nametab, AHelpNameKeepsEveryFileEnteredUnderIt)
{
    // files records the order of entry and is compared unsorted, so the block has to keep that
    // order as well as all 40 names.
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) {
        files.push_back("manyfile" + std::to_string(i));
        std::string obj = "manyobj" + std::to_string(i);
        nametab_add(gensym(obj.c_str()), gensym(files.back().c_str()), gensym("manyhelp"), nullptr);
    }
    nametab_fileblock *block = nametab_filenames_for_helpname(gensym("manyhelp"));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(names_of(block->names, block->count), files);
}

// The count is one more than the number of objects: "bar" holds foo and qux and answers 3, while a
// file that is not in the table answers 1. The object named is the first one entered. The endings
// .kvo, .kve64 and .txt are cut off before the lookup; .json is not, so "bar.json" stays whole and
// is not found.
TEST(Nametab, FileListsCountAndNameTheObjectsOfAFile)
{
    nametab_add(gensym("foo"), gensym("bar"), nullptr, nullptr);
    nametab_add(gensym("qux"), gensym("bar"), nullptr, nullptr);
    const struct {
        const char *file;
        short found;
        const char *objname;
        long count;
    } cases[] = {
        {"bar.kvo", 1, "foo", 3}, {"bar", 1, "foo", 3},      {"bar.kve64", 1, "foo", 3},
        {"bar.txt", 1, "foo", 3}, {"other.kvo", 0, "other", 1}, {"bar.json", 0, "bar.json", 1},
    };
    for (const auto &c : cases) {
        t_symbol *objname = nullptr;
        EXPECT_EQ(nametab_objectname(c.file, &objname), c.found) << c.file;
        EXPECT_EQ(objname, gensym(c.objname)) << c.file;
        EXPECT_EQ(nametab_objectcount(c.file), c.count) << c.file;
    }
    // The list itself holds just the two objects, without the extra one that nametab_objectcount()
    // adds, and the file name without its ending comes back through the second argument.
    t_symbol *stripped = nullptr;
    t_linklist *list = nametab_oblist("bar.kvo", &stripped);
    EXPECT_EQ(stripped, gensym("bar"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(linklist_getsize(list), 2);
}

TEST(Nametab, ASecondAdditionReplacesTheEntryButStaysInTheOldFilesList)
{
    nametab_add(gensym("moved"), gensym("oldhome"), nullptr, nullptr);
    nametab_add(gensym("moved"), gensym("newhome"), nullptr, nullptr);
    char name[512];
    nametab_filename(name, gensym("moved"));
    EXPECT_STREQ(name, "newhome");
    t_symbol *objname = nullptr;
    EXPECT_EQ(nametab_objectname("oldhome", &objname), 1);
    EXPECT_EQ(objname, gensym("moved"));
    // One object plus the extra one of the count. The old file still names "moved" although the
    // entry now points to "newhome".
    EXPECT_EQ(nametab_objectcount("newhome"), 2);
}

// Mode 1 takes names that begin with the text, mode 0 names that hold it anywhere, and modes 2 and
// -1 names that hold it but do not begin with it. Letter case counts: "ab" does not find "ABC".
// "xabyab" holds the text twice but is listed once.
TEST(Nametab, MatchesForTypedNames)
{
    // The search covers the whole table, so an object name with "ab" in it entered by another test
    // of this process would turn up in the results and break the comparison.
    for (const char *name : {"abc", "cab", "xabyab", "ABC", "zz"})
        nametab_add(gensym(name), gensym("matchfile"), nullptr, nullptr);
    const struct {
        const char *text;
        long mode;
        std::vector<std::string> expected;
    } cases[] = {
        {"ab", 1, {"abc"}},
        {"ab", 0, {"abc", "cab", "xabyab"}},
        {"ab", 2, {"cab", "xabyab"}},
        {"ab", -1, {"cab", "xabyab"}},
        {"AB", 1, {"ABC"}},
        {"qq", 0, {}},
    };
    for (const auto &c : cases) {
        long count = -1;
        t_symbol **names = nullptr;
        nametab_getmatches(c.text, &count, &names, c.mode);
        std::vector<std::string> got = names_of(names, count);
        // Sorted here so that the test does not depend on the order in which matches are returned;
        // the expected lists are written in sorted order.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected) << c.text << " " << c.mode;
        EXPECT_EQ(names == nullptr, c.expected.empty());
        sysmem_freeptr(names);
    }
    // A text of one character, an empty one and a null one must leave both outputs as they were.
    // The address of count only serves as a recognisable non-null pointer and is never followed.
    long count = -7;
    auto **untouched = reinterpret_cast<t_symbol **>(&count);
    t_symbol **names = untouched;
    nametab_getmatches("a", &count, &names, 0);
    nametab_getmatches("", &count, &names, 0);
    nametab_getmatches(nullptr, &count, &names, 0);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(names, untouched);
}

// ---- Boxes ------------------------------------------------------------------------

struct TextField {
    // The object header has to come first in this and the structs below, because the same address
    // is used both as a t_object and as the whole struct.
    t_object ob;
    const char *text;
};

// Hands out the stored pointer, not a copy, so the text must outlive its use by the caller. The
// size leaves out the terminator.
void textfield_gettextptr(TextField *x, char **text, long *size)
{
    *text = const_cast<char *>(x->text);
    *size = static_cast<long>(std::strlen(x->text));
}

// The two pointers are found in different ways: textfield through the attribute that
// newobj_class() declares at its offset, inner only through BoxCore::jbox_get_object(). Neither is
// owned, as the class has no free function, so a test frees both objects itself.
struct Box {
    t_object ob;
    t_object *textfield;
    t_object *inner;
};

struct Inner {
    t_object ob;
    t_symbol *tags;
};

t_symbol *inner_generalhelpname(Inner *) { return gensym("innergeneral"); }

// The first call for a name settles the class. Later calls return that class and ignore size and
// add, so every use of a name must agree on the struct behind it.
t_kivclass *nobox(const char *name, long size, void (*add)(t_kivclass *))
{
    t_kivclass *c = class_getifloaded(gensym("nobox"), gensym(name));
    if (c)
        return c;
    c = class_new(name, nullptr, nullptr, size, nullptr, 0);
    if (add)
        add(c);
    // Methods and attributes are added above, before the class is registered and can be found by
    // others.
    class_register(gensym("nobox"), c);
    return c;
}

t_kivclass *newobj_class()
{
    return nobox("newobj", sizeof(Box), [](t_kivclass *c) {
        class_addattr(c, attr_offset_new("textfield", gensym("object"), 0, nullptr, nullptr, offsetof(Box, textfield)));
    });
}

// T must begin with a t_object, and the class must have been made with a size of at least
// sizeof(T); otherwise writing the fields would run past the allocation.
template <typename T>
T *make(t_kivclass *c)
{
    return static_cast<T *>(object_alloc(c));
}

TEST(Nametab, ObjectBoxesAreObjectsOfNewobj)
{
    auto *box = make<t_object>(newobj_class());
    auto *other = make<t_object>(nobox("notnewobj", sizeof(t_object), nullptr));
    EXPECT_EQ(isnewex(box), 1);
    EXPECT_EQ(isnewex(other), 0);
    EXPECT_EQ(isnewex(nullptr), 0);
    freeobject(box);
    freeobject(other);
}

// The object a box holds, as the patcher layer answers.
class BoxCore final : public kivcore_interface {
public:
    // The instance installs itself for its lifetime and its destructor sets the interface back to
    // null, so two must not overlap.
    BoxCore() { kivcore_set_interface(this); }
    ~BoxCore() { kivcore_set_interface(nullptr); }
    t_object *jbox_get_object(t_object *box) override
    {
        // The class name is checked before the cast because only objects of newobj are laid out as
        // a Box; for any other box the answer is null.
        return object_classname(box) == gensym("newobj") ? reinterpret_cast<Box *>(box)->inner : nullptr;
    }
    void object_poststring(t_object *, long, long, const char *) override {}
};

void add_help(helpcategory_table table, const char *key, const char *category)
{
    t_atom a;
    atom_setsym(&a, gensym(category));
    helpcategory_add(table, gensym(key), &a);
}

void add_categoryhelp(const char *category, const char *file, const char *item)
{
    t_atom f, i;
    atom_setsym(&f, gensym(file));
    atom_setsym(&i, gensym(item));
    helpcategory_addhelp(gensym(category), &f, &i);
}

struct GeneralHelp {
    long count;
    std::vector<std::string> files;
    std::vector<std::string> items;
};

GeneralHelp general_help(t_object *box)
{
    GeneralHelp h{};
    t_symbol **files = nullptr;
    t_symbol **items = nullptr;
    // Starts at a value no valid result has, so the comparison with the returned count also shows
    // that the call wrote it.
    long count = -1;
    h.count = nametab_generalhelpforbox(box, &count, &files, &items);
    EXPECT_EQ(count, h.count);
    h.files = names_of(files, h.count);
    h.items = names_of(items, h.count);
    sysmem_freeptr(files);
    sysmem_freeptr(items);
    return h;
}

// The test registers classes of names that other tests register too (a
// stand-in "jpatcher"): a class stays for the life of the process, so the
// test runs in one of its own.
TEST(Nametab, GeneralHelpOfABoxGathersItsCategoriesInOrder)
{
    kivtest::in_own_process([&] {
        BoxCore core;
        t_kivclass *innerclass = nobox("HelpInner", sizeof(Inner), [](t_kivclass *c) {
            class_addmethod(c, kivtest::as_method(inner_generalhelpname), "generalhelpname", 0);
        });
        t_kivclass *patcherclass = nobox("jpatcher", sizeof(Inner), [](t_kivclass *c) {
            class_addattr(c, attr_offset_new("tags", gensym("symbol"), 0, nullptr, nullptr, offsetof(Inner, tags)));
        });
        t_kivclass *tfclass = nobox("HelpTextField", sizeof(TextField), [](t_kivclass *c) {
            class_addmethod(c, kivtest::as_method(textfield_gettextptr), "gettextptr", A_CANT, 0);
        });
        // The four tables are reached by different keys: the class name of the held object, its
        // general help name, the first word of the box's text, and a tag.
        add_help(HELPCATEGORY_CLASSNAME, "HelpInner", "bycls");
        add_help(HELPCATEGORY_GENERAL, "innergeneral", "bygeneral");
        add_help(HELPCATEGORY_TEXT, "firstword", "bytext");
        add_help(HELPCATEGORY_TAG, "sometag", "bytag");
        add_help(HELPCATEGORY_CLASSNAME, "jpatcher", "bycls");
        add_categoryhelp("bycls", "cls.help", "cls item");
        add_categoryhelp("bygeneral", "general.help", "general item");
        add_categoryhelp("bytext", "text.help", "text item");
        add_categoryhelp("bytag", "tag.help", "tag item");

        auto *tf = make<TextField>(tfclass);
        // The tab ends the first word, so the text table is asked for "firstword" and the rest
        // does not matter.
        tf->text = "firstword\targ 2";
        auto *box = make<Box>(newobj_class());
        box->textfield = &tf->ob;
        box->inner = make<t_object>(innerclass);
        GeneralHelp h = general_help(&box->ob);
        // The order is class, general, text. The tag category is absent because HelpInner has no
        // tags attribute.
        EXPECT_EQ(h.files, (std::vector<std::string>{"cls.help", "general.help", "text.help"}));
        EXPECT_EQ(h.items, (std::vector<std::string>{"cls item", "general item", "text item"}));

        auto *patcher = make<Inner>(patcherclass);
        patcher->tags = gensym("sometag");
        // Freed by hand before the pointer is replaced, since the box would not do it and nothing
        // else refers to the object.
        freeobject(box->inner);
        box->inner = &patcher->ob;
        // Without a text field the text category drops out, leaving the class and tag entries.
        box->textfield = nullptr;
        h = general_help(&box->ob);
        EXPECT_EQ(h.files, (std::vector<std::string>{"cls.help", "tag.help"}));

        // A box without an object answers for its own class; nothing listed: 0.
        auto *bare = make<t_object>(nobox("HelpBare", sizeof(t_object), nullptr));
        EXPECT_EQ(general_help(bare).count, 0);
        freeobject(bare);
        freeobject(&patcher->ob);
        freeobject(&box->ob);
        freeobject(&tf->ob);
    });
}

TEST(HelpCategory, CategoriesAreSymbolsOrTheTextOfStringObjects)
{
    t_string *text = string_new("fromstring");
    t_atom atoms[3];
    atom_setobj(&atoms[0], text);
    // An atom that is neither a symbol nor a string object still takes its place, as the empty
    // symbol, so the array keeps three entries.
    atom_setlong(&atoms[1], 5);
    atom_setsym(&atoms[2], gensym("plain"));
    for (t_atom &a : atoms)
        helpcategory_add(HELPCATEGORY_CLASSNAME, gensym("categorised"), &a);
    freeobject(&text->ob);  // the table holds nothing of it
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(atomarray_getatoms(helpcategory_get(HELPCATEGORY_CLASSNAME, gensym("categorised")), &ac, &av), 0);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(atom_getsym(&av[0]), gensym("fromstring"));
    EXPECT_EQ(atom_getsym(&av[1]), gensym(""));
    EXPECT_EQ(atom_getsym(&av[2]), gensym("plain"));
    EXPECT_EQ(helpcategory_get(HELPCATEGORY_TAG, gensym("categorised")), nullptr) << "tables are separate";
}

// ---- Class finder ---------------------------------------------------------------------

std::vector<std::string> classes_of(const char *category)
{
    long count = -1;
    t_symbol **classes = nullptr;
    finder_getclasses(gensym(category), &count, &classes);
    std::vector<std::string> out = names_of(classes, count);
    sysmem_freeptr(classes);
    return out;
}

// Category names are told apart by case, so "Math" and "math" are two lists. Within a list, case
// is ignored for sorting: bar comes before Foo, where byte order would put Foo first. The class
// added twice is listed twice.
TEST(ClassFinder, CategoriesAndClassesSortWithoutRegardToCase)
{
    finder_symaddclass(nullptr, gensym("Math"), gensym("Foo"));
    finder_symaddclass(nullptr, gensym("Math"), gensym("bar"));
    finder_symaddclass(nullptr, gensym("math"), gensym("baz"));
    finder_symaddclass(nullptr, gensym("Math"), gensym("bar"));
    finder_symaddclass(nullptr, gensym("Audio"), gensym("Zed"));
    EXPECT_EQ(classes_of("Math"), (std::vector<std::string>{"bar", "bar", "Foo"}));
    EXPECT_EQ(classes_of("math"), std::vector<std::string>{"baz"});
    EXPECT_EQ(classes_of("unknown"), std::vector<std::string>{});
    kivtest::ConsoleSink sink;
    finder_test();
    // The posts are each category followed by its classes, indented by a space. The exact list
    // holds only while no other test in this process has added classes to the finder.
    EXPECT_EQ(sink.texts(0), (std::vector<std::string>{"cat: Audio", " Zed", "cat: Math", " bar", " bar", " Foo",
                                                       "cat: math", " baz"}));
}

}  // namespace
