// Class lookup by name: the exact, suffix and case-free steps, names never
// loaded, loading through the search path and the class-name table with a
// recording core interface, objects of box classes found case-free, file
// type lists, and the property cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/files/doctype.h"
#include "kernel/object/class_seams.h"
#include "kernel/services/kivcore.h"
#include "kiv/class.h"
#include "kiv/classlookup.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/oldclass.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "plugins/classlookup.h"
#include "plugins/nametab.h"
#include "plugins/plugins.h"
#include "plugins/plugins_internal.h"
#include "tests/kernel/files/files_testutil.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/temp_tree.h"

namespace {

// Exercises class lookup against the live registry, with a recording object in the place of the
// plug-in loader. A find by name goes to the registry first; on a miss the name is sought on the
// search path, which ClassLoad points at a temporary folder, and RecordingCore notes in a LoadCall
// what reached the loader and may register a class in reply. ClassLookup sets the plug-in part up
// before a test and clears its lookup seams afterwards. Registered classes, document types and the
// legacy word list are shared by the whole process, so the tests use class names of their own and
// put back the document types and the word list they change.
struct LoadCall {
    std::string file;
    short path;
    t_symbol *classname;
};

// A core interface that records the loader's calls and answers as told;
// a load may also register a class, as a plug-in's entry point would.
class RecordingCore final : public kivcore_interface {
public:
    // Being alive is what installs the recorder, and its destructor leaves no interface at all
    // rather than an earlier one. Keep one at a time, as a local of the test: if two overlapped,
    // the first to go would unhook the other.
    RecordingCore() { kivcore_set_interface(this); }
    ~RecordingCore() { kivcore_set_interface(nullptr); }

    short external_load(const char *name, short path, t_symbol *classname) override
    {
        // Noted before anything else happens, so a load that answers with an error is counted too.
        loads.push_back({name, path, classname});
        // The class goes into "box" whatever name was asked for, and the pointer is not cleared: a
        // second load would register the same class again.
        if (registers)
            class_register(gensym("box"), registers);
        return answer;
    }
    void object_poststring(t_object *, long, long, const char *text) override { posts.emplace_back(text); }

    std::vector<LoadCall> loads;
    std::vector<std::string> posts;
    short answer = 0;
    // A class that is made but not yet registered, or null for a load that registers nothing.
    t_kivclass *registers = nullptr;
};

// Makes no object. That suits classes that are only looked up, and it gives the auxtable test a
// class that is found but yields nothing.
void *lookup_new(t_symbol *, long, t_atom *av)
{
    (void)av;
    return nullptr;
}

// Makes the class without registering it, so that a test can choose another registry or leave the
// registering to RecordingCore's load.
t_kivclass *box_class(const char *name)
{
    t_kivclass *c = class_new(name, kivtest::as_method(lookup_new), nullptr, sizeof(t_object), nullptr, A_GIMME, 0);
    return c;
}

// Nothing here takes a class out again, so a name used in one test stays registered for the tests
// after it. Give a new test names that no other uses, also when case and suffix are ignored.
t_kivclass *registered_box_class(const char *name)
{
    t_kivclass *c = box_class(name);
    EXPECT_EQ(class_register(gensym("box"), c), 0) << name;
    return c;
}

class ClassLookup : public testing::Test {
protected:
    // Run for each test, since the TearDown of the one before has cleared the seams that the
    // suffix and case-free steps depend on.
    void SetUp() override { kiv_plugins_init(); }
    void TearDown() override { class_set_lookup_seams(nullptr); }
};

// A search path holding the files of one test.
class ClassLoad : public ClassLookup {
protected:
    void SetUp() override
    {
        ClassLookup::SetUp();
        ASSERT_TRUE(tree.ok());
        tree.isolate();
        kivtest::path_reset();
        // Set after the reset, so that the test's own "search" folder is the default path when the
        // test body starts.
        path_setdefault(kivtest::folder_id(tree, "search"), 1);
    }
    void TearDown() override
    {
        kivtest::path_reset();
        ClassLookup::TearDown();
    }
    short folder() { return kivtest::folder_id(tree, "search"); }
    // A plug-in is a folder here: bundle("Bar.kvo") makes search/Bar.kvo/Contents with nothing in
    // it. That is enough, because RecordingCore never opens what it is handed.
    void bundle(const std::string &name) { tree.make("search/" + name + "/Contents"); }

    kivtest::TempTree tree{"kivclassload"};
};

TEST_F(ClassLookup, ExactSuffixAndCaseFreeSteps)
{
    t_kivclass *foo = registered_box_class("Foo");
    // The suffix is compared without case even in the exact lookup, so "Foo.KVO" finds Foo, but
    // the rest of the name must match: "foo.kvo" needs the case-free one. Just one suffix comes
    // off: "Foo.kvo.kvo" leaves "Foo.kvo", which is not registered.
    const struct {
        const char *name;
        bool exact;     // class_getifloaded
        bool casefree;  // class_getifloaded_casefree
    } cases[] = {
        {"Foo", true, true},          {"Foo.kvo", true, true}, {"Foo.KVO", true, true},
        {"foo", false, true},         {"FOO", false, true},    {"foo.kvo", false, true},
        {"Foo.kvo.kvo", false, false}, {"Fo", false, false},   {"Foo.txt", false, false},
    };
    for (const auto &c : cases) {
        t_symbol *name = gensym(c.name);
        EXPECT_EQ(class_getifloaded(gensym("box"), name), c.exact ? foo : nullptr) << c.name;
        EXPECT_EQ(class_getifloaded_casefree(gensym("box"), name), c.casefree ? foo : nullptr) << c.name;
    }
    // Another registry and a null name find nothing.
    EXPECT_EQ(class_getifloaded_casefree(gensym("nobox"), gensym("foo")), nullptr);
    EXPECT_EQ(class_getifloaded_casefree(gensym("box"), nullptr), nullptr);
    // Without the plug-in part the kernel finds the exact name only.
    class_set_lookup_seams(nullptr);
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("Foo.kvo")), nullptr);
    // The class itself is still registered; clearing the seams took away only the steps beyond the
    // exact name.
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("Foo")), foo);
}

TEST_F(ClassLookup, CaseFreeLookupsFollowTheRegistryAsItGrowsAndTakeTheFirstInWalkOrder)
{
    // Asked for before the class exists, so that a miss remembered from this call would make the
    // lookup after the registration fail.
    EXPECT_EQ(class_getifloaded_casefree(gensym("box"), gensym("latecomer")), nullptr);
    t_kivclass *late = registered_box_class("LateComer");
    EXPECT_EQ(class_getifloaded_casefree(gensym("box"), gensym("latecomer")), late);

    registered_box_class("Twin");
    registered_box_class("TWIN");
    registered_box_class("twin.kvo");
    // The first of the three in a walk of the registry's slots and entries.
    long count = 0;
    t_symbol **keys = nullptr;
    t_hashtab *registry = class_namespace_fromsym(gensym("box"));
    // The order of the keys depends on how the table places them, so the expected winner is worked
    // out from the same walk instead of being written down. The array of keys is the caller's to
    // free.
    hashtab_getkeys(registry, &count, &keys);
    t_symbol *first = nullptr;
    for (long i = 0; i < count && !first; ++i)
        if (keys[i] == gensym("Twin") || keys[i] == gensym("TWIN"))
            first = keys[i];
    sysmem_freeptr(keys);
    EXPECT_EQ(class_getifloaded_casefree(gensym("box"), gensym("tWiN"))->c_sym, first);
    // The exact steps (the suffix step included) come before any case-free
    // match; a case-free match of the whole name before one of the name
    // less its suffix.
    EXPECT_EQ(class_getifloaded_casefree(gensym("box"), gensym("TWIN.KVO"))->c_sym, gensym("TWIN"));
    EXPECT_EQ(class_getifloaded_casefree(gensym("box"), gensym("Twin.KVO"))->c_sym, gensym("Twin"));
    // Neither "tWIN.kvo" nor "tWIN" is registered as spelled, so both exact steps miss. Ignoring
    // case, the whole name matches "twin.kvo", and that wins over Twin and TWIN, which match only
    // once the suffix is off.
    EXPECT_EQ(class_getifloaded_casefree(gensym("box"), gensym("tWIN.kvo"))->c_sym, gensym("twin.kvo"));
}

// Classes registered on first use are found by every step as if they had
// been registered at start-up: ignoring case, less a suffix, or both; a
// name no pending set-up lists runs none.
constexpr class_deferred_name kLateNames[] = {{"box", "LateCase"}, {"box", "LateSuffix"}, {"box", "LateBoth"}};
int s_late_runs = 0;
// One run registers all three names, so whichever is looked up first brings in the other two as
// well.
void late_build()
{
    s_late_runs++;
    for (const class_deferred_name &n : kLateNames)
        registered_box_class(n.name);
}

TEST_F(ClassLookup, CaseFreeAndSuffixStepsRunTheSetUpsOfWhatTheyLookFor)
{
    class_defer_build("classlookup_test", kLateNames, 3, late_build);
    EXPECT_EQ(class_getifloaded_casefree(gensym("box"), gensym("latenone")), nullptr);
    // "LateCase" is listed under "box" only, so asking another registry for it must leave the
    // set-up pending.
    EXPECT_EQ(class_getifloaded_casefree(gensym("nobox"), gensym("latecase")), nullptr);
    EXPECT_EQ(s_late_runs, 0);
    t_kivclass *c = class_getifloaded_casefree(gensym("box"), gensym("LATECASE"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->c_sym, gensym("LateCase"));
    EXPECT_EQ(s_late_runs, 1);
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("LateSuffix.kvo"))->c_sym, gensym("LateSuffix"));
    EXPECT_EQ(class_getifloaded_casefree(gensym("box"), gensym("lateboth.KVO"))->c_sym, gensym("LateBoth"));
    // Still one run: the last two lookups found classes that the first had already brought in.
    // They say nothing about the suffix step setting off a set-up by itself, hence the separate
    // one below.
    EXPECT_EQ(s_late_runs, 1);

    // Each step alone runs the set-up.
    static constexpr class_deferred_name kSuffix[] = {{"box", "LateSuffixOnly"}};
    // Static because the build function is a plain function pointer: the lambda can capture
    // nothing, so it can reach only a variable that is not an automatic local.
    static int suffix_runs = 0;
    class_defer_build("classlookup_test", kSuffix, 1, [] {
        suffix_runs++;
        registered_box_class("LateSuffixOnly");
    });
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("LateSuffixOnly.kvo"))->c_sym, gensym("LateSuffixOnly"));
    EXPECT_EQ(suffix_runs, 1);
}

TEST_F(ClassLookup, NullRegistryMeansNobox)
{
    t_kivclass *c = box_class("LookupNobox");
    ASSERT_EQ(class_register(gensym("nobox"), c), 0);
    // Null registry, other case and suffix at once: "lookupnobox.kvo" must still lead to
    // LookupNobox.
    EXPECT_EQ(class_getifloaded_casefree(nullptr, gensym("lookupnobox.kvo")), c);
    EXPECT_EQ(class_findbyname_casefree(nullptr, gensym("LOOKUPNOBOX")), c);
}

// The lists are read from the document types: the plug-in part's own row,
// and rows of other parts (here the test's), each bit's types in place
// order, the bits in their fixed order, never more than the room promised.
const doctype kListed[] = {
    {fileformat_fourcc("tB02"), 2002, nullptr, TYPELIST_DOCUMENTS, nullptr, 0, nullptr, nullptr},
    {fileformat_fourcc("tA01"), 2001, nullptr, TYPELIST_DOCUMENTS, nullptr, 0, nullptr, nullptr},
    {fileformat_fourcc("tC03"), 2003, nullptr, TYPELIST_SNIPPETS, nullptr, 0, nullptr, nullptr},
};

std::vector<std::string> typelist(long flags)
{
    // One entry more than the limit and all zero, so that even a full list has an entry after it
    // where a stray write would show.
    t_fourcc types[TYPELIST_MAXTYPES + 1] = {};
    short count = -1;
    typelist_make(types, flags, &count);
    std::vector<std::string> got;
    for (short i = 0; i < count; ++i) {
        // The first character sits in the highest byte, so the shifts by 24, 16, 8 and 0 give the
        // text in reading order.
        char text[5] = {static_cast<char>(types[i] >> 24), static_cast<char>(types[i] >> 16),
                        static_cast<char>(types[i] >> 8), static_cast<char>(types[i]), 0};
        got.emplace_back(text);
    }
    EXPECT_EQ(types[count], 0u) << "nothing written past the list";
    return got;
}

TEST_F(ClassLookup, FileTypeListsReadTheDocumentTypes)
{
    EXPECT_EQ(typelist(0), std::vector<std::string>{});
    EXPECT_EQ(typelist(TYPELIST_EXTERNS), std::vector<std::string>{"iLaX"});
    for (const doctype &row : kListed)
        ASSERT_EQ(doctype_add(&row), nullptr);
    // tB02 was added before tA01 but holds place 2002 against 2001, so it comes second. The order
    // of the flags in the call does not matter either.
    EXPECT_EQ(typelist(TYPELIST_SNIPPETS | TYPELIST_DOCUMENTS | TYPELIST_EXTERNS),
              (std::vector<std::string>{"iLaX", "tA01", "tB02", "tC03"}));

    // More rows than the room: the list stops at it.
    std::vector<doctype> many(TYPELIST_MAXTYPES + 3);
    // Types and places both count upwards, from "tM00" and from 3000, so no row clashes with
    // another or with the places 2001 to 2003 used above.
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = {fileformat_fourcc("tM00") + static_cast<t_fourcc>(i), 3000 + static_cast<long>(i), nullptr,
                   TYPELIST_GENPATCHERS, nullptr, 0, nullptr, nullptr};
    for (const doctype &row : many)
        ASSERT_EQ(doctype_add(&row), nullptr);
    EXPECT_EQ(typelist(0x7f).size(), static_cast<size_t>(TYPELIST_MAXTYPES));

    // A row at a place another type holds is refused.
    const doctype clash = {fileformat_fourcc("tZ99"), 2001, nullptr, TYPELIST_DOCUMENTS, nullptr, 0, nullptr, nullptr};
    // Null is also the answer for a row that was taken, as the loops above show, so it is the
    // doctype_find below that proves the refusal.
    EXPECT_EQ(doctype_add(&clash), nullptr);
    EXPECT_EQ(doctype_find(fileformat_fourcc("tZ99")), nullptr);

    // The rows were handed over by address and "many" is a local, so they must be out of the table
    // before the test returns. The list read afterwards checks that the plug-in part's own row is
    // all that remains in these lists.
    for (const doctype &row : many)
        doctype_restore(row.type, nullptr);
    for (const doctype &row : kListed)
        doctype_restore(row.type, nullptr);
    EXPECT_EQ(typelist(TYPELIST_SNIPPETS | TYPELIST_DOCUMENTS | TYPELIST_EXTERNS), std::vector<std::string>{"iLaX"});

    const t_fourcc list[] = {fileformat_fourcc("TEXT"), fileformat_fourcc("JSON")};
    // A count of zero or less means no filter: every type is included, whatever the list holds.
    EXPECT_EQ(typelist_included(fileformat_fourcc("iLaX"), list, 0), 1);
    EXPECT_EQ(typelist_included(fileformat_fourcc("iLaX"), list, -1), 1);
    EXPECT_EQ(typelist_included(fileformat_fourcc("JSON"), list, 2), 1);
    EXPECT_EQ(typelist_included(fileformat_fourcc("iLaX"), list, 2), 0);
}

TEST_F(ClassLoad, APluginIsHandedToTheLoaderAndItsAnswerComesBackUnchanged)
{
    bundle("Bar.kvo");
    for (short answer : {0, -1, -43}) {
        // A new recorder for each answer, so that the count of loads starts from zero every time.
        RecordingCore core;
        core.answer = answer;
        EXPECT_EQ(class_load(gensym("Bar")), answer);
        ASSERT_EQ(core.loads.size(), 1u);
        EXPECT_EQ(core.loads[0].file, "Bar.kvo");
        EXPECT_EQ(core.loads[0].path, folder());
        EXPECT_EQ(core.loads[0].classname, gensym("Bar"));
    }
}

TEST_F(ClassLoad, TheClassNameTableNamesTheFileAndTheObject)
{
    bundle("multi.kvo");
    // No file is called after either object; only the table leads from "second_of_multi" to
    // multi.kvo.
    nametab_add(gensym("first_of_multi"), gensym("multi"), nullptr, nullptr);
    nametab_add(gensym("second_of_multi"), gensym("multi"), nullptr, nullptr);
    RecordingCore core;
    EXPECT_EQ(class_load(gensym("second_of_multi")), 0);
    ASSERT_EQ(core.loads.size(), 1u);
    EXPECT_EQ(core.loads[0].file, "multi.kvo");
    // The object name is the first one listed for the file.
    EXPECT_EQ(core.loads[0].classname, gensym("first_of_multi"));
}

TEST_F(ClassLoad, PatchersNamedLikeAClassAndMissingFilesAreNotLoaded)
{
    tree.write("search/Baz.kivpat", "{ \"patcher\" : {} }");
    RecordingCore core;
    EXPECT_EQ(class_load(gensym("Baz")), -1);
    EXPECT_EQ(class_load(gensym("nowhere_to_be_found")), -1);
    EXPECT_EQ(class_load(nullptr), -1);
    EXPECT_TRUE(core.loads.empty());
}

TEST_F(ClassLoad, FindByNameLoadsOnceAndFindsWhatTheLoadRegistered)
{
    bundle("Loaded.kvo");
    RecordingCore core;
    // Made but not registered, so the first lookup has to miss, load, and then look in the
    // registry again to find it.
    core.registers = box_class("Loaded");
    EXPECT_EQ(class_findbyname_casefree(gensym("box"), gensym("Loaded")), core.registers);
    EXPECT_EQ(core.loads.size(), 1u);
    EXPECT_EQ(class_findbyname_casefree(gensym("box"), gensym("LOADED")), core.registers);
    EXPECT_EQ(core.loads.size(), 1u) << "found without loading again";
    // The kernel's own lookup loads through the same seam.
    core.registers = box_class("KernelLoaded");
    bundle("KernelLoaded.kvo");
    EXPECT_EQ(class_findbyname(gensym("box"), gensym("KernelLoaded")), core.registers);
}

TEST_F(ClassLoad, PatcherWordsAreNeverLookedForOnDisk)
{
    // The bundles do exist on the search path, so an empty list of loads means that the words were
    // held back, not that no file was found.
    for (const char *word : {"p", "patcher", "oldword"})
        bundle(std::string(word) + ".kvo");
    // A legacy word the creation object "#N" answers.
    t_messlist words[] = {{gensym("anything"), nullptr, {}}, {gensym("oldword"), nullptr, {}}, {nullptr, nullptr, {}}};
    // The list put in its place is a local array ended by an entry without a name. The old one
    // must be back before the test returns, or the global would point at a dead array.
    t_messlist *kept = g_kiv_qnewobj.o_messlist;
    g_kiv_qnewobj.o_messlist = words;
    RecordingCore core;
    for (const char *word : {"p", "patcher", "oldword"}) {
        EXPECT_EQ(class_findbyname_casefree(gensym("box"), gensym(word)), nullptr) << word;
        // A null registry is searched as "nobox", yet the words are held back for it too. Only
        // "nobox" given by name goes to the disk, as the load counted below shows.
        EXPECT_EQ(class_findbyname_casefree(nullptr, gensym(word)), nullptr) << word;
    }
    EXPECT_TRUE(core.loads.empty());
    // Other registries may load them.
    EXPECT_EQ(class_findbyname_casefree(gensym("nobox"), gensym("p")), nullptr);
    EXPECT_EQ(core.loads.size(), 1u);
    g_kiv_qnewobj.o_messlist = kept;
}

// The object header has to come first, since the same pointer is used both as a t_object and as a
// Made.
struct Made {
    t_object ob;
    t_atom_long arg;
};

void *made_new(t_symbol *, long ac, t_atom *av);

t_kivclass *made_class()
{
    // The static runs its initialiser once, so the class is registered on the first call and later
    // calls, made_new's among them, get the same class.
    static t_kivclass *c = [] {
        t_kivclass *made =
            class_new("AuxMade", kivtest::as_method(made_new), nullptr, sizeof(Made), nullptr, A_GIMME, 0);
        class_register(gensym("box"), made);
        return made;
    }();
    return c;
}

void *made_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<Made *>(object_alloc(made_class()));
    if (x && ac > 0)
        x->arg = atom_getlong(av);
    return x;
}

TEST_F(ClassLookup, BoxObjectsOfClassesFoundCaseFree)
{
    made_class();
    registered_box_class("AuxRefuses");  // its new method makes nothing
    t_atom arg;
    atom_setlong(&arg, 7);
    // Neither 0 nor 1, so that the checks show the search wrote its answer.
    short found = -1;
    auto *x = reinterpret_cast<Made *>(auxtable_search(&found, gensym("auxmade"), 1, &arg));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(x->arg, 7);
    freeobject(&x->ob);

    found = -1;
    EXPECT_EQ(auxtable_search(&found, gensym("auxrefuses"), 0, nullptr), nullptr);
    EXPECT_EQ(found, 1) << "a class was found even though it made nothing";
    EXPECT_EQ(auxtable_search(&found, gensym("auxnothing"), 0, nullptr), nullptr);
    EXPECT_EQ(found, 0);

    auto *y = reinterpret_cast<Made *>(auxtable_checkname("AUXMADE", 1, &arg));
    ASSERT_NE(y, nullptr);
    freeobject(&y->ob);
    // Gives the name as registered, not as asked for, after dropping the suffix and ignoring case.
    EXPECT_EQ(auxtable_checksym(gensym("auxmade.kvo")), gensym("AuxMade"));
    EXPECT_EQ(auxtable_checksym(gensym("auxnothing")), nullptr);

    // Low memory: a lookup says it found something and makes nothing.
    plugins_memory_marklow();
    found = 0;
    EXPECT_EQ(auxtable_search(&found, gensym("auxmade"), 0, nullptr), nullptr);
    EXPECT_EQ(found, 1);
    // The low-memory mark outlasts the call, and while it stands lookups make no objects, so it
    // must be cleared for the tests that follow.
    plugins_memory_test_clear();
}

TEST_F(ClassLookup, ClassesFromFilesAreExternal)
{
    t_kivclass *fromfile = registered_box_class("FromFile");
    // The path is the only difference between the two classes: both are registered in the same
    // way, and no file is loaded for either.
    class_setpath(fromfile, 4);
    registered_box_class("Builtin");
    EXPECT_TRUE(classname_isexternal(gensym("FromFile")));
    EXPECT_FALSE(classname_isexternal(gensym("Builtin")));
    EXPECT_FALSE(classname_isexternal(gensym("NotLoaded")));
}

TEST_F(ClassLoad, PropertiesAreReadOnceAndAMissingBundleStaysEmpty)
{
    RecordingCore core;
    EXPECT_EQ(classfilename_getproperty(gensym("LateBundle"), gensym("vtlfactoryexternal")), nullptr);
    bundle("LateBundle.kvo");
    EXPECT_EQ(classfilename_getproperty(gensym("LateBundle"), gensym("vtlfactoryexternal")), nullptr);
    EXPECT_EQ(classfilename_getproperty_forfile(gensym("LateBundle"), folder(), gensym("vtlfactoryexternal")),
              nullptr);
    EXPECT_EQ(class_getproperty(nullptr, gensym("vtlfactoryexternal")), nullptr);

    registered_box_class("Printed");
    // The class is found ignoring case and posted under its registered name, with nothing after
    // "is" for a property without a value. The unknown class on the next line posts nothing, so
    // one post is expected in all.
    classname_printproperty(gensym("printed"), gensym("vtlfactoryexternal"));
    classname_printproperty(gensym("NotAClass"), gensym("vtlfactoryexternal"));
    EXPECT_EQ(core.posts, std::vector<std::string>{"property vtlfactoryexternal of Printed is "});
}

}  // namespace
