// Object prototypes: the application's "object-prototypes" folder of the
// search path gathered by class (class folders inside "kiv" too), the
// first file of a name winning, ".kivproto" files read as dictionaries and
// others as message text, and unknown prototypes answering -1.
#include <gtest/gtest.h>

#include <string>

#include "kiv/binbuf.h"
#include "kiv/dictionary.h"
#include "kiv/path.h"
#include "patcher/boxes/objectprototype.h"
#include "tests/support/temp_tree.h"

using namespace kivtest;

namespace {

// Looks the folder up in the list that the s_thing of "__pathlist_search__" points to. An unbound
// symbol or an empty list gives false. path goes back into path_getnext on each round, so it must
// not be reset inside the loop.
bool in_search_path(short folder)
{
    auto **head = reinterpret_cast<t_pathlink **>(gensym("__pathlist_search__")->s_thing);
    short path = 0;
    while (head && *head && path_getnext(*head, &path) == 0)
        if (path == folder)
            return true;
    return false;
}

class ObjectPrototypes : public testing::Test {
protected:
    // Gathered prototypes belong to the process and not to the fixture, as prototype_gather takes
    // nothing but a folder, so they are reset before and after each test.
    void SetUp() override
    {
        prototype_test_reset();
        for (const char *folder : {"app/object-prototypes/metro/deeper", "app/object-prototypes/kiv/counter",
                                   "pkg/object-prototypes/metro"})
            tree_.make(folder);
        // metro/fast exists in both trees with different texts, "metro 10" here and "metro 99"
        // under pkg, so the text read back tells which file won.
        tree_.write("app/object-prototypes/metro/fast.kivproto", R"({ "box" : { "kivclass" : "newobj", "text" : "metro 10" } })");
        // This file holds message text and no JSON, which makes it a prototype that can be read as
        // a binbuf but not as a dictionary.
        tree_.write("app/object-prototypes/metro/deeper/slow.txt", "#XXX anything 1;\n");
        tree_.write("app/object-prototypes/kiv/counter/up.kivproto", R"({ "box" : { "text" : "counter 0 9" } })");
        tree_.write("app/object-prototypes/metro/notes.xyz", "not a prototype");
        tree_.write("pkg/object-prototypes/metro/fast.kivproto", R"({ "box" : { "text" : "metro 99" } })");
        tree_.write("pkg/object-prototypes/metro/extra.kivproto", R"({ "box" : { "text" : "metro 5" } })");
        // This turns the folders into path ids without adding them to the search path. A test
        // either adds app_ and runs prototype_init5, or hands an id to prototype_gather.
        ASSERT_EQ(path_frompathname(tree_.path("app/object-prototypes").c_str(), &app_, nullptr), 0);
        ASSERT_EQ(path_frompathname(tree_.path("pkg/object-prototypes").c_str(), &pkg_, nullptr), 0);
    }
    void TearDown() override
    {
        prototype_test_reset();
        // Takes the folder out even when a test stopped between path_addpath and prototype_init5,
        // so it cannot leak into the next test.
        path_removepath(app_);
    }

    // Reads box.text and leaves d with the caller. The result is a std::string copy, so it stays
    // valid after d is freed.
    static std::string text_of(t_dictionary *d)
    {
        t_object *box = nullptr;
        t_symbol *text = nullptr;
        if (!d || dictionary_getdictionary(d, gensym("box"), &box) != 0 ||
            dictionary_getsym(reinterpret_cast<t_dictionary *>(box), gensym("text"), &text) != 0)
            return "<none>";
        return text->s_name;
    }

    // The dictionary handed back belongs to the caller, so it is freed here once its text has been
    // copied. A null cls asks across the classes.
    static std::string dictionary_text(t_symbol *cls, const char *name)
    {
        t_dictionary *d = nullptr;
        if (prototype_getdictionary(cls, gensym(name), &d) != 0)
            return "<none>";
        std::string t = text_of(d);
        object_free(d);
        return t;
    }

    TempTree tree_{"kivproto"};
    short app_ = 0;
    short pkg_ = 0;
};

TEST_F(ObjectPrototypes, TheApplicationsFolderIsGatheredByClassAndLeavesTheSearchPath)
{
    // The folder has to be in the search path before prototype_init5 runs, because that is where
    // it looks for it.
    path_addpath(app_, 0, 0);
    ASSERT_TRUE(in_search_path(app_));
    prototype_init5();
    EXPECT_FALSE(in_search_path(app_));
    const t_prototype *fast = prototype_getnamed(gensym("metro"), gensym("fast"));
    ASSERT_NE(fast, nullptr);
    EXPECT_STREQ(fast->filename->s_name, "fast.kivproto");
    // A prototype remembers the folder its file lies in, here the metro folder, and not the app_
    // folder that was gathered.
    short metro = 0;
    ASSERT_EQ(path_frompathname(tree_.path("app/object-prototypes/metro").c_str(), &metro, nullptr), 0);
    EXPECT_EQ(fast->folder, metro);
    EXPECT_NE(prototype_getnamed(gensym("metro"), gensym("slow")), nullptr) << "found at any depth";
    EXPECT_NE(prototype_getnamed(gensym("counter"), gensym("up")), nullptr) << "a class folder inside \"kiv\"";
    EXPECT_EQ(prototype_getnamed(gensym("kiv"), gensym("up")), nullptr);
    EXPECT_EQ(prototype_getnamed(gensym("metro"), gensym("notes")), nullptr) << "not a patcher file type";
    EXPECT_EQ(dictionary_text(gensym("metro"), "fast"), "metro 10");
    EXPECT_EQ(dictionary_text(nullptr, "up"), "counter 0 9") << "without a class: the first class that has it";

    // A later folder adds its new names; the first file of a name stays.
    prototype_gather(pkg_);
    EXPECT_EQ(dictionary_text(gensym("metro"), "fast"), "metro 10");
    EXPECT_EQ(dictionary_text(gensym("metro"), "extra"), "metro 5");
}

TEST_F(ObjectPrototypes, MessageTextIsNoDictionaryAndUnknownPrototypesGiveMinusOne)
{
    prototype_gather(app_);
    // The value 1 is a marker. It tells an output that was set to null from one that was not
    // written at all.
    t_dictionary *d = reinterpret_cast<t_dictionary *>(1);
    EXPECT_EQ(prototype_getdictionary(gensym("metro"), gensym("slow"), &d), -1);
    EXPECT_EQ(d, nullptr);
    void *b = nullptr;
    EXPECT_EQ(prototype_getbinbuf(gensym("metro"), gensym("slow"), &b), 0);
    ASSERT_NE(b, nullptr);
    object_free(b);

    d = reinterpret_cast<t_dictionary *>(1);
    EXPECT_EQ(prototype_getdictionary(gensym("metro"), gensym("missing"), &d), -1);
    EXPECT_EQ(d, reinterpret_cast<t_dictionary *>(1)) << "left untouched";
    // b still holds the pointer freed above, so the null that follows shows that
    // prototype_getbinbuf clears its output even for an unknown name, where
    // prototype_getdictionary leaves it alone.
    EXPECT_EQ(prototype_getbinbuf(gensym("metro"), gensym("missing"), &b), -1);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(prototype_getbinbuf(gensym("nosuchclass"), gensym("fast"), &b), -1);
}

TEST_F(ObjectPrototypes, WithoutAPrototypeFolderNothingIsFound)
{
    // app_ and pkg_ were resolved in SetUp but never added to the search path, so there is nothing
    // for this call to gather.
    prototype_init5();
    EXPECT_EQ(prototype_getnamed(gensym("metro"), gensym("fast")), nullptr);
    t_dictionary *d = nullptr;
    EXPECT_EQ(prototype_getdictionary(nullptr, gensym("fast"), &d), -1);
}

}  // namespace
