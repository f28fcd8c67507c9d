// Patcher templates applied to patchers, found in their folders, and the
// patcher defaults looked up along the parent patchers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/patcherdefaults.h"
#include "kiv/path.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/documents/templates.h"
#include "tests/support/console_sink.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/temp_tree.h"

using namespace kivtest;

namespace {

// Applies {"patcher": <body>} to the patcher.
void apply_template(t_object *p, const std::string &body)
{
    t_dictionary *d = dict_from_json("{\"patcher\":" + body + "}");
    ASSERT_NE(d, nullptr) << body;
    templates_applyattributesfrompatcherdictionary(p, d);
    object_free(d);
}

// The path id of the folder holding the file.
short folder_of(const std::string &file)
{
    short path = 0;
    char name[KIV_PATH_CHARS];
    EXPECT_EQ(path_frompathname(file.c_str(), &path, name), 0) << file;
    return path;
}

class Templates : public ::testing::Test {
protected:
    void TearDown() override { templates_test_reset(); }
};

}  // namespace

// The grid flags of a template mean "on" only with 2; whatever the patcher
// had before, any other value turns them off.
TEST_F(Templates, GridFlagsAreOnOnlyForTwo)
{
    struct Case {
        const char *value;
        const char *before;
        const char *after;
    } cases[] = {{"2", "0", "1"}, {"1", "1", "0"}, {"0", "1", "0"}, {"3", "1", "0"}, {"-2", "1", "0"}};
    for (const char *flag : {"gridonopen", "gridsnaponopen"}) {
        for (const Case &c : cases) {
            Patcher p;
            set_text(p, flag, c.before);
            apply_template(p, std::string("{\"") + flag + "\":" + c.value + "}");
            EXPECT_EQ(attr_text(p, flag), c.after) << flag << " " << c.value;
        }
    }
}

// Template keys that name the defaults of new boxes go to the patcher's
// font attributes.
TEST_F(Templates, RenamedKeysReachTheirAttributes)
{
    Patcher p;
    apply_template(p, R"({"default_fontname": "Courier", "default_fontsize": 17.0, "default_fontface": 2,
                 "locked_bgcolor": [0.1, 0.2, 0.3, 1.0], "gridsize": [7.0, 9.0], "boxanimatetime": 321,
                 "editing_bgcolor": [0.5, 0.5, 0.5, 1.0]})");
    EXPECT_EQ(attr_text(p, "fontname"), "Courier");
    EXPECT_EQ(attr_text(p, "fontsize"), "17.");
    EXPECT_EQ(attr_text(p, "fontface"), "2");
    EXPECT_EQ(attr_text(p, "locked_bgcolor"), "0.1 0.2 0.3 1.");
    EXPECT_EQ(attr_text(p, "editing_bgcolor"), "0.5 0.5 0.5 1.");
    EXPECT_EQ(attr_text(p, "gridsize"), "7. 9.");
    EXPECT_EQ(attr_text(p, "boxanimatetime"), "321");
}

// Other keys travel only when the patcher saves them; the rest of a
// patcher file (boxes, cords, its name, its description) stays behind.
TEST_F(Templates, OnlySavedAttributesTravelBesideTheTemplateNames)
{
    Patcher p;
    ConsoleSink console;
    std::string locked = attr_text(p, "locked");
    apply_template(p, R"({"globalpatchername": "shared", "locked": 0, "boxes": [], "lines": [], "noedit": 1,
                 "bgcolor": [0.1, 0.2, 0.3, 1.0], "zoomfactor": 3.0})");
    EXPECT_EQ(attr_text(p, "globalpatchername"), "shared");
    EXPECT_EQ(attr_text(p, "locked"), locked);
    EXPECT_EQ(attr_text(p, "noedit"), "0");
    EXPECT_EQ(attr_text(p, "zoomfactor"), "1.");
    // "bgcolor" is the locked background only where the patcher saves it.
    EXPECT_EQ(attr_text(p, "locked_bgcolor"), "0. 0. 0. 0.");
    EXPECT_EQ(console.texts(), std::vector<std::string>{}) << "keys a patcher lacks are passed over quietly";
}

TEST_F(Templates, WithoutAPatcherDictionaryNothingChanges)
{
    Patcher p;
    for (const char *text : {R"({"gridonopen": 2})", R"({"patcher": 5})", R"({"patcher": "x"})", "{}"}) {
        t_dictionary *d = dict_from_json(text);
        ASSERT_NE(d, nullptr);
        templates_applyattributesfrompatcherdictionary(p, d);
        object_free(d);
        EXPECT_EQ(attr_text(p, "gridonopen"), "0") << text;
    }
    templates_applyattributesfrompatcherdictionary(p, nullptr);
    templates_applyattributesfrompatcherdictionary(nullptr, nullptr);
}

// Before the template menu has listed any folder nothing is found; then
// the first folder holding the file wins, and ".kivpat" is added to a name
// without it.
TEST_F(Templates, FindingAFileInTheTemplateFolders)
{
    TempTree tree{"kivtemplates"};
    tree.make("a");
    tree.make("b");
    tree.write("a/Only.kivpat", "{}");
    tree.write("a/Both.kivpat", "{}");
    tree.write("b/Both.kivpat", "{}");
    tree.write("b/Second.kivpat", "{}");
    char file[512];
    short path = 7;
    EXPECT_EQ(templates_find("Only", file, &path), -1);
    EXPECT_EQ(path, 7);
    short folders[] = {folder_of(tree.path("a/Only.kivpat")), folder_of(tree.path("b/Second.kivpat"))};
    templates_setfolders(folders, 2);
    struct Case {
        const char *name;
        long result;
        short path;
        const char *file;
    } cases[] = {{"Only", 0, folders[0], "Only.kivpat"},      {"Both", 0, folders[0], "Both.kivpat"},
                 {"Second", 0, folders[1], "Second.kivpat"},  {"Second.kivpat", 0, folders[1], "Second.kivpat"},
                 {"Missing", -1, 0, "Missing.kivpat"},        {"", -1, 0, ".kivpat"}};
    for (const Case &c : cases) {
        path = 0;
        EXPECT_EQ(templates_find(c.name, file, &path), c.result) << c.name;
        EXPECT_EQ(path, c.path) << c.name;
        EXPECT_STREQ(file, c.file);
    }
    short got[4] = {};
    EXPECT_EQ(templates_getfolders(got, 4), 2);
    EXPECT_EQ(got[1], folders[1]);
    EXPECT_EQ(templates_getfolders(got, 1), 1);
}

TEST_F(Templates, ApplyingANamedTemplateReadsItsFile)
{
    TempTree tree{"kivtemplates"};
    tree.make("t");
    tree.write("t/Grid.kivpat", R"({"patcher": {"gridonopen": 2, "default_fontsize": 20.0, "boxes": []}})");
    short folder = folder_of(tree.path("t/Grid.kivpat"));
    templates_setfolders(&folder, 1);
    Patcher p;
    templates_applyattributes(p, gensym("Missing"));
    EXPECT_EQ(attr_text(p, "gridonopen"), "0");
    templates_applyattributes(p, gensym("Grid"));
    EXPECT_EQ(attr_text(p, "gridonopen"), "1");
    EXPECT_EQ(attr_text(p, "fontsize"), "20.");
}

// A subpatcher made from a dictionary naming a template takes the
// template's settings and remembers the name.
TEST_F(Templates, ASubpatcherTemplateIsAppliedWhenThePatcherIsMade)
{
    TempTree tree{"kivtemplates"};
    tree.make("t");
    tree.write("t/Sub.kivpat", R"({"patcher": {"gridsnaponopen": 2, "tallnewobj": 1}})");
    short folder = folder_of(tree.path("t/Sub.kivpat"));
    templates_setfolders(&folder, 1);
    t_dictionary *d = dict_from_json(R"({"patcher": {"newobj_subpatcher_template": "Sub", "boxes": []}})");
    ASSERT_NE(d, nullptr);
    Patcher p(d);
    object_free(d);
    EXPECT_EQ(attr_text(p, "gridsnaponopen"), "1");
    EXPECT_EQ(attr_text(p, "tallnewobj"), "1");
    EXPECT_EQ(attr_text(p, "subpatcher_template"), "Sub");
}

TEST_F(Templates, DefaultTemplateNamesPerNamespace)
{
    EXPECT_EQ(templates_getdefaultname(gensym("box")), gensym(""));
    templates_setdefaultname(gensym("box"), gensym("Mine"));
    templates_setdefaultname(gensym("other"), gensym("Theirs"));
    EXPECT_EQ(templates_getdefaultname(gensym("box")), gensym("Mine"));
    EXPECT_EQ(templates_getdefaultname(gensym("other")), gensym("Theirs"));
    // No patcher is made from a template yet: callers make a blank one.
    EXPECT_EQ(templates_loaddefault(gensym("box")), nullptr);
    EXPECT_EQ(templates_load("anything"), nullptr);
}

// ---- Patcher defaults ------------------------------------------------------------------------------

namespace {

// Three patchers, each inside a box of the one above.
struct Nest {
    Patcher bottom, mid, top;
    Nest()
    {
        testbox_class("defaultsnestbox", 0);
        TestBox *holdmid = testbox_new("defaultsnestbox", top);
        TestBox *holdbottom = testbox_new("defaultsnestbox", mid);
        holdmid->sub = mid;
        holdbottom->sub = bottom;
        jpatcher_of(mid)->box = reinterpret_cast<t_object *>(holdmid);
        jpatcher_of(bottom)->box = reinterpret_cast<t_object *>(holdbottom);
    }
    ~Nest()
    {
        jpatcher_of(mid)->box = nullptr;
        jpatcher_of(bottom)->box = nullptr;
    }
};

// The default's atoms as text, got into a fresh block ("<none>" for -1).
std::string default_text(t_object *p, const char *key)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (patcher_getdefault(p, gensym(key), &ac, &av) != 0)
        return "<none>";
    std::string out = atoms_text(ac, av);
    if (av)
        sysmem_freeptr(av);
    return out;
}

t_kiv_err set_default(t_object *p, const char *key, const char *text)
{
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, text);
    t_kiv_err err = patcher_setdefault(p, gensym(key), ac, av);
    sysmem_freeptr(av);
    return err;
}

class PatcherDefaultTable : public ::testing::Test {
protected:
    void TearDown() override { patcherdefaults_test_reset(); }
};

}  // namespace

TEST_F(PatcherDefaultTable, UnknownKeysAndMissingDefaultsAnswerMinusOne)
{
    Patcher p;
    EXPECT_EQ(default_text(p, "pd_color"), "<none>");
    EXPECT_EQ(patcher_removedefault(p, gensym("pd_color")), -1);
    ASSERT_EQ(set_default(p, "pd_color", "1 2 3"), 0);
    Patcher other;
    EXPECT_EQ(default_text(other, "pd_color"), "<none>") << "no fallback stored";
    EXPECT_EQ(default_text(nullptr, "pd_color"), "<none>");
    EXPECT_EQ(patcher_removedefault(other, gensym("pd_color")), -1);
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(patcher_getdefault(p, gensym("pd_color"), nullptr, &av), -2);
    EXPECT_EQ(patcher_getdefault(p, gensym("pd_color"), &ac, nullptr), -2);
    EXPECT_EQ(patcher_setdefault(p, nullptr, 0, nullptr), -2);
    EXPECT_EQ(patcher_setdefault(p, gensym("pd_color"), 2, nullptr), -2);
}

TEST_F(PatcherDefaultTable, TheFallbackAnswersEveryPatcherWithoutItsOwn)
{
    Patcher a, b;
    ASSERT_EQ(set_default(PATCHERDEFAULT_ANY, "pd_size", "10 20"), 0);
    EXPECT_EQ(default_text(a, "pd_size"), "10 20");
    EXPECT_EQ(default_text(b, "pd_size"), "10 20");
    EXPECT_EQ(default_text(nullptr, "pd_size"), "10 20");
    ASSERT_EQ(set_default(b, "pd_size", "5"), 0);
    EXPECT_EQ(default_text(b, "pd_size"), "5");
    EXPECT_EQ(default_text(a, "pd_size"), "10 20");
    // A later default replaces the earlier one of the same patcher.
    ASSERT_EQ(set_default(b, "pd_size", "6 7 eight"), 0);
    EXPECT_EQ(default_text(b, "pd_size"), "6 7 eight");
    EXPECT_EQ(patcher_removedefault(b, gensym("pd_size")), 0);
    EXPECT_EQ(default_text(b, "pd_size"), "10 20");
    EXPECT_EQ(patcher_removedefault(PATCHERDEFAULT_ANY, gensym("pd_size")), 0);
    EXPECT_EQ(default_text(a, "pd_size"), "<none>");
}

// The nearest patcher up the chain with a default gives it.
TEST_F(PatcherDefaultTable, SubpatchersFindTheirParentsDefaults)
{
    Nest n;
    ASSERT_EQ(jpatcher_get_parentpatcher(n.bottom), n.mid.get());
    ASSERT_EQ(set_default(PATCHERDEFAULT_ANY, "pd_font", "any"), 0);
    ASSERT_EQ(set_default(n.top, "pd_font", "top"), 0);
    EXPECT_EQ(default_text(n.bottom, "pd_font"), "top");
    EXPECT_EQ(default_text(n.mid, "pd_font"), "top");
    ASSERT_EQ(set_default(n.mid, "pd_font", "mid"), 0);
    EXPECT_EQ(default_text(n.bottom, "pd_font"), "mid");
    EXPECT_EQ(default_text(n.top, "pd_font"), "top");
    Patcher stranger;
    EXPECT_EQ(default_text(stranger, "pd_font"), "any");
}

// The caller's array is used only when it holds every atom; otherwise the
// atoms come in a new block the caller frees, and the small array is left
// untouched.
TEST_F(PatcherDefaultTable, AtomsOutFollowTheOutArrayRule)
{
    Patcher p;
    ASSERT_EQ(set_default(p, "pd_list", "1 2 3 4"), 0);
    struct Case {
        long given;
        bool storage;
        bool caller;
    } cases[] = {{8, true, true}, {4, true, true}, {3, true, false}, {1, true, false},
                 {0, true, false}, {5, false, false}, {0, false, false}};
    for (const Case &c : cases) {
        t_atom mine[8];
        for (t_atom &a : mine)
            atom_setsym(&a, gensym("untouched"));
        long ac = c.given;
        t_atom *av = c.storage ? mine : nullptr;
        ASSERT_EQ(patcher_getdefault(p, gensym("pd_list"), &ac, &av), 0);
        EXPECT_EQ(ac, 4);
        ASSERT_NE(av, nullptr);
        EXPECT_EQ(atoms_text(ac, av), "1 2 3 4");
        EXPECT_EQ(av == mine, c.caller) << c.given;
        if (av != mine) {
            EXPECT_EQ(atom_getsym(mine), gensym("untouched")) << "a small array is not written past or into";
            sysmem_freeptr(av);
        }
    }
    // An empty default has no atoms to hand out.
    ASSERT_EQ(patcher_setdefault(p, gensym("pd_empty"), 0, nullptr), 0);
    long ac = 3;
    t_atom *av = nullptr;
    EXPECT_EQ(patcher_getdefault(p, gensym("pd_empty"), &ac, &av), 0);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(av, nullptr);
}

TEST_F(PatcherDefaultTable, AFreedPatchersDefaultsGoWithIt)
{
    auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(set_default(p, "pd_gone", "1"), 0);
    object_free(p);
    EXPECT_EQ(patcher_removedefault(p, gensym("pd_gone")), -1);
}

TEST_F(PatcherDefaultTable, MemoryRunningOutKeepsTheEarlierDefault)
{
    Patcher p;
    ASSERT_EQ(set_default(p, "pd_mem", "1 2"), 0);
    t_atom a[3];
    atom_setlong(a, 7);
    atom_setlong(a + 1, 8);
    atom_setlong(a + 2, 9);
    fail_nth_allocation(1);
    EXPECT_EQ(patcher_setdefault(p, gensym("pd_mem"), 3, a), -4);
    fail_nth_allocation(0);
    EXPECT_EQ(default_text(p, "pd_mem"), "1 2");
    fail_nth_allocation(1);
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(patcher_getdefault(p, gensym("pd_mem"), &ac, &av), -4);
    fail_nth_allocation(0);
    EXPECT_EQ(av, nullptr);
}
