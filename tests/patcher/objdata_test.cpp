// The object list: the shipped list loads, objects join their categories
// in name order ("Unlisted" ends indexing but not filtering), the flags,
// captions, package additions, run-time additions, badges, and the palette's
// category order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/json.h"
#include "kiv/sysmem.h"
#include "patcher/objdata.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// Each test reads its own list; the shipped one comes back after.
class ObjectList : public ::testing::Test {
protected:
    // The list is shared by the whole process, and this runs even when an assertion ended the test
    // early.
    void TearDown() override { objdata_init(); }

    // The parsed dictionary is handed over and not freed here. A failed assertion leaves only this
    // helper, not the test that called it.
    static void load(const std::string &json) { ASSERT_EQ(objdata_init_from(dictionary_fromjson(json.c_str())), 0); }
};

// The list's items are untyped, so the flag must tell which kind it holds: category structs, or
// the dictionaries of objects. A null list gives no names, and an object without a name gives "?".
std::vector<std::string> names_in(t_linklist *list, bool categories)
{
    std::vector<std::string> names;
    for (long i = 0, n = list ? static_cast<long>(linklist_getsize(list)) : 0; i < n; ++i) {
        void *item = linklist_getindex(list, i);
        if (categories) {
            names.push_back(static_cast<t_objdata_category *>(item)->name->s_name);
        } else {
            t_symbol *name = nullptr;
            dictionary_getsym(static_cast<t_dictionary *>(item), gensym("name"), &name);
            names.push_back(name ? name->s_name : "?");
        }
    }
    return names;
}

// Finds an object through the category index, so it also shows that the object was filed there.
// The dictionary returned still belongs to the list; null when the category or the object is not
// found.
t_dictionary *object_of(t_symbol *category, const char *name)
{
    t_linklist *cats = objdata_categories();
    for (long i = 0, n = static_cast<long>(linklist_getsize(cats)); i < n; ++i) {
        auto *c = static_cast<t_objdata_category *>(linklist_getindex(cats, i));
        // Symbols are compared by pointer, which tells "Tools" from "tools".
        if (c->name != category)
            continue;
        for (long j = 0, m = static_cast<long>(linklist_getsize(c->objects)); j < m; ++j) {
            auto *d = static_cast<t_dictionary *>(linklist_getindex(c->objects, j));
            t_symbol *s = nullptr;
            dictionary_getsym(d, gensym("name"), &s);
            if (s == gensym(name))
                return d;
        }
    }
    return nullptr;
}

// A nonzero answer keeps the entry.
long accept_all(void *, t_symbol *, t_symbol *, long, t_symbol *) { return 1; }
// Accepts the names of items' roles except "skip".
long accept_roles(void *, t_symbol *name, t_symbol *digest, long flags, t_symbol *kind)
{
    // Besides the list's own objects, a name is let through only if it comes with flags 2, no
    // digest and its role as the kind. If the filter passed anything else for an item's names,
    // they would be lacking from the result and the test would fail.
    return kind == gensym("object") || (flags == 2 && !digest && kind == gensym("role") && name != gensym("skip"));
}

// A search item of the browser: its label and three names of one role.
struct Item {
    t_object ob;
};
void *item_new(t_symbol *, long, t_atom *) { return object_alloc(class_getifloaded(gensym("nobox"), gensym("kivtest_item"))); }
// The item allocates both arrays and keeps no hold on them, so freeing them falls to whoever
// called "execute". Entry i of one array belongs to entry i of the other.
void item_execute(Item *, long *count, t_symbol ***names, t_symbol ***roles)
{
    *count = 3;
    *names = reinterpret_cast<t_symbol **>(sysmem_newptr(3 * sizeof(t_symbol *)));
    *roles = reinterpret_cast<t_symbol **>(sysmem_newptr(3 * sizeof(t_symbol *)));
    // Out of name order and with one name accept_roles refuses, so the expected "Amp", "zed" shows
    // both sorting and filtering.
    const char *text[] = {"zed", "skip", "Amp"};
    for (int i = 0; i < 3; ++i) {
        (*names)[i] = gensym(text[i]);
        (*roles)[i] = gensym("role");
    }
}
void item_getlabel(Item *, t_symbol **label) { *label = gensym("Snippets"); }

t_object *item_make()
{
    // The class is registered once for the process; later calls find it by name and go straight to
    // making the object.
    if (!class_getifloaded(gensym("nobox"), gensym("kivtest_item"))) {
        auto b = classbuild<Item>::make<item_new, nullptr>("kivtest_item");
        b.addmethod<item_execute, A_CANT>("execute");
        b.addmethod<item_getlabel, A_CANT>("getlabel");
        b.registerclass("nobox");
    }
    return static_cast<t_object *>(object_new(gensym("nobox"), gensym("kivtest_item")));
}

// Each entry serves a case: beta has two categories, Alpha differs from it in letter case, gamma
// has "Unlisted" ahead of a real category, delta has palette categories beside its own, and eps
// uses "tools" in lower case, which is a category apart from "Tools".
const char *kList = R"({
  "beta": {"category": ["Tools", "Orv Sounds"], "digest": "b"},
  "Alpha": {"category": ["Tools"], "digest": "a"},
  "gamma": {"category": ["Unlisted", "Tools"], "digest": "g"},
  "delta": {"category": ["zindles Zindle"], "digest": "d",
            "palette": {"category": ["basic tools"], "action": "delta", "pic": "delta.svg"}},
  "eps": {"category": ["", "tools"], "digest": "e"}
})";

}  // namespace

TEST_F(ObjectList, TheShippedListIndexesTheBuiltInObjectsAndPublishesItsQueries)
{
    ASSERT_EQ(objdata_init(), 0);
    EXPECT_EQ(objdata_ismemberofcategory(gensym("route"), gensym("Control")), 1);
    EXPECT_EQ(objdata_ismemberofcategory(gensym("route"), gensym("MIDI")), 0);
    // An object on the palette is indexed under the palette's categories.
    EXPECT_EQ(objdata_ismemberofcategory(gensym("print"), gensym("Basic")), 1);
    EXPECT_EQ(objdata_ismemberofcategory(gensym("print"), gensym("Messages")), 0);
    using Member = long (*)(t_symbol *, t_symbol *);
    // The query is reached through the symbol's s_thing, as code that knows only the name would do
    // it. The cast must match the function's real signature.
    auto member = reinterpret_cast<Member>(gensym("objdata_ismemberofcategory")->s_thing);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member(gensym("outlet"), gensym("Patching")), 1);
    EXPECT_NE(gensym("objdata_getcategorybadge")->s_thing, nullptr);
}

TEST_F(ObjectList, TheStartLeavesTheShippedListToItsFirstUseAndKeepsABadgeSetBefore)
{
    // The badge is set after the start step but before anything has asked for the list. The query
    // that follows brings the list in, and the badge must outlast that.
    objdata_reset();
    objdata_startup_step();
    objdata_setcategorybadge(gensym("Control"), gensym("new"));
    EXPECT_EQ(objdata_ismemberofcategory(gensym("route"), gensym("Control")), 1);
    EXPECT_EQ(objdata_getcategorybadge(gensym("Control")), gensym("new"));

    // Again from nothing, this time with the category list itself as the first use.
    objdata_reset();
    objdata_startup_step();
    EXPECT_FALSE(names_in(objdata_categories(), true).empty());
}

TEST_F(ObjectList, ObjectsJoinTheirCategoriesInNameOrderWithTheirKeys)
{
    load(kList);
    // Case is ignored in both orders; "Unlisted" stops gamma's indexing.
    EXPECT_EQ(names_in(objdata_categories(), true),
              (std::vector<std::string>{"basic tools", "Orv Sounds", "Tools", "tools"}));
    // gamma names "Tools" only after "Unlisted", so it is not indexed there; the filter test finds
    // it under "Tools" all the same.
    EXPECT_EQ(objdata_ismemberofcategory(gensym("gamma"), gensym("Tools")), 0);
    EXPECT_EQ(objdata_ismemberofcategory(gensym("beta"), gensym("Tools")), 1);
    EXPECT_EQ(objdata_ismemberofcategory(gensym("eps"), gensym("tools")), 1);
    EXPECT_EQ(objdata_ismemberofcategory(gensym("delta"), gensym("zindles Zindle")), 0) << "palette categories rule";

    // beta is read under "Tools" yet has the audio flag, while Alpha, in "Tools" alone, has none:
    // the flag goes with the object, not with the category it is looked up in. Only the palette
    // object has a caption, taken from its "action".
    const struct {
        const char *category, *name;
        long flags;
        const char *caption;
    } rows[] = {
        {"Tools", "beta", OBJDATA_FLAG_AUDIO, nullptr},
        {"Tools", "Alpha", 0, nullptr},
        {"basic tools", "delta", OBJDATA_FLAG_PALETTE, "delta"},
    };
    for (const auto &r : rows) {
        t_dictionary *d = object_of(gensym(r.category), r.name);
        ASSERT_NE(d, nullptr) << r.name;
        // Starts at -1 so that a missing "flags" entry fails even where 0 is expected.
        t_atom_long flags = -1;
        dictionary_getlong(d, gensym("flags"), &flags);
        EXPECT_EQ(flags, r.flags) << r.name;
        // Stays null when there is no caption, which is what the rows without one expect.
        t_symbol *caption = nullptr;
        dictionary_getsym(d, gensym("palette_caption"), &caption);
        EXPECT_EQ(caption, r.caption ? gensym(r.caption) : nullptr) << r.name;
    }
    t_symbol *pic = nullptr;
    // In the list "pic" stands inside "palette"; here it is read from the object's own dictionary,
    // so indexing must have brought it up a level.
    dictionary_getsym(object_of(gensym("basic tools"), "delta"), gensym("pic"), &pic);
    EXPECT_EQ(pic, gensym("delta.svg"));
}

TEST_F(ObjectList, AFilterShowsUnlistedObjectsUnderTheirOtherCategories)
{
    load(kList);
    // The result is a table from category name to category, separate from the index, and is given
    // back with objdata_freefilter().
    t_hashtab *result = objdata_performfilter(accept_all, nullptr, 0, 0, nullptr);
    ASSERT_NE(result, nullptr);
    void *tools = nullptr;
    ASSERT_EQ(hashtab_lookup(result, gensym("Tools"), &tools), 0);
    EXPECT_EQ(names_in(static_cast<t_objdata_category *>(tools)->objects, false),
              (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    void *unlisted = nullptr;
    // A nonzero lookup means not found: "Unlisted" is a marker and never becomes a category of the
    // result.
    EXPECT_NE(hashtab_lookup(result, gensym("Unlisted"), &unlisted), 0);
    objdata_freefilter(result);

    // With option 0x2 the items' accepted names come under their labels.
    t_object *item = item_make();
    ASSERT_NE(item, nullptr);
    // The last two arguments are a count and an array of items, here the one item.
    result = objdata_performfilter(accept_roles, nullptr, 0x2, 1, &item);
    void *snippets = nullptr;
    ASSERT_EQ(hashtab_lookup(result, gensym("Snippets"), &snippets), 0);
    t_linklist *names = static_cast<t_objdata_category *>(snippets)->objects;
    EXPECT_EQ(names_in(names, false), (std::vector<std::string>{"Amp", "zed"}));
    t_atom_long flags = 0;
    t_symbol *role = nullptr;
    // An item's name becomes a dictionary like an object's, with its role under "rolename" and the
    // flags the filter function was shown.
    dictionary_getlong(static_cast<t_dictionary *>(linklist_getindex(names, 0)), gensym("flags"), &flags);
    dictionary_getsym(static_cast<t_dictionary *>(linklist_getindex(names, 0)), gensym("rolename"), &role);
    EXPECT_EQ(flags, 2);
    EXPECT_EQ(role, gensym("role"));
    objdata_freefilter(result);
    // The filter does not take the item over, so the test frees it.
    object_free(item);

    // No start step follows this reset, so the filter has no list to read.
    objdata_reset();
    EXPECT_EQ(objdata_performfilter(accept_all, nullptr, 0, 0, nullptr), nullptr) << "no list, no result";
}

TEST_F(ObjectList, APackageAddsObjectsButRedefinesNone)
{
    t_dictionary *list = dictionary_fromjson(R"({"one": {"category": ["A"], "digest": "mine"}})");
    t_dictionary *more = dictionary_fromjson(
        R"({"one": {"category": ["B"], "digest": "theirs"}, "two": {"category": ["B"], "digest": "new"}})");
    // Merges into the first dictionary. The second is freed at once, so the merged list must not
    // lean on it.
    objdata_merge(list, more);
    object_free(more);
    ASSERT_EQ(objdata_init_from(list), 0);
    EXPECT_EQ(objdata_ismemberofcategory(gensym("one"), gensym("A")), 1);
    // The clashing entry is dropped whole: its category "B" is not joined to the "A" already
    // there.
    EXPECT_EQ(objdata_ismemberofcategory(gensym("one"), gensym("B")), 0);
    EXPECT_EQ(objdata_ismemberofcategory(gensym("two"), gensym("B")), 1);
}

TEST_F(ObjectList, RunTimeAdditionsAndBadges)
{
    load(kList);
    // Neither an unknown category nor an unknown object is created by an addition, so the count
    // below stays at the four categories of kList.
    objdata_addobjecttocategory(gensym("beta"), gensym("Nowhere"));
    objdata_addobjecttocategory(gensym("nobody"), gensym("Tools"));
    EXPECT_EQ(objdata_ismemberofcategory(gensym("beta"), gensym("Nowhere")), 0);
    EXPECT_EQ(names_in(objdata_categories(), true).size(), 4u);

    // delta is filed by its palette categories, so the addition must reach that array too: "basic
    // tools" alone becomes "basic tools", "Tools".
    objdata_addobjecttocategory(gensym("delta"), gensym("Tools"));
    EXPECT_EQ(objdata_ismemberofcategory(gensym("delta"), gensym("Tools")), 1);
    t_dictionary *palette = nullptr;
    dictionary_getdictionary(object_of(gensym("Tools"), "delta"), gensym("palette"),
                             reinterpret_cast<t_object **>(&palette));
    ASSERT_NE(palette, nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    dictionary_getatoms(palette, gensym("category"), &ac, &av);
    EXPECT_EQ(atoms_text(ac, av), "\"basic tools\" Tools");

    // A category has no badge until one is set.
    EXPECT_EQ(objdata_getcategorybadge(gensym("Tools")), nullptr);
    objdata_setcategorybadge(gensym("Tools"), gensym("new"));
    EXPECT_EQ(objdata_getcategorybadge(gensym("Tools")), gensym("new"));
}

TEST(ObjectListSort, BasicComesFirstThenByteOrder)
{
    const struct {
        const char *a, *b;
        long first;
    } rows[] = {
        {"Basic", "Audio", 1}, {"Audio", "Basic", 0}, {"Zeta", "alpha", 1},
        {"alpha", "Zeta", 0},  {"Math", "Math", 1},   {"MIDI", "Math", 1},
    };
    for (const auto &r : rows) {
        // Only the names are filled in, as the order depends on nothing else; the object lists
        // stay null.
        t_objdata_category a{gensym(r.a), nullptr}, b{gensym(r.b), nullptr};
        EXPECT_EQ(objdata_categoryname_sort(&a, &b), r.first) << r.a << " " << r.b;
    }
}
