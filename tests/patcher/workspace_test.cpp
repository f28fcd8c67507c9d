// Crash-recovery records: a patcher with unsaved edits describes where it
// came from, its log, its saved state and its window; after a crash the
// record reopens the file, puts the window back and replays the log, so
// the edits return as undoable history while the file stays as it was.
// Records from outside are read for their types: names that leave the
// default folder are neither deleted nor adopted, bad rectangles and
// values of the wrong type change nothing, and the failures post their
// texts.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/dictutil.h"
#include "kiv/qelem.h"
#include "patcher/documents/templates.h"
#include "patcher/drawinghooks.h"
#include "patcher/editing/workspace.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/console_sink.h"

using namespace kivtest;

namespace {

namespace fs = std::filesystem;

// A window view as the record reads it: its own root, held by a window of
// the window class, with a rectangle and its modes.
struct RecordView {
    t_object ob;
    t_object *holder;
    long nrect;
    double rect[4];
    t_atom_long visible;
    t_atom_long presentation;
    t_atom_long locked;
    t_symbol *title;
};

t_object *recordview_root(RecordView *v) { return &v->ob; }
void recordview_holder(RecordView *v, t_object **out) { *out = v->holder; }
void recordview_patchernotify(RecordView *, t_symbol *, void *) {}

t_kivclass *recordview_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<RecordView>::make<nullptr, nullptr>("workspacetestview");
        b.addmethod<recordview_root, A_CANT>("rootpatcherview");
        b.addmethod<recordview_holder, A_CANT>("getholder");
        b.addmethod<recordview_patchernotify, A_CANT>("patchernotify");
        t_kivclass *k = b.klass();
        class_addattr(k, attr_offset_array_new("rect", gensym("float64"), 4, 0, nullptr, nullptr,
                                               offsetof(RecordView, nrect), offsetof(RecordView, rect)));
        for (auto [name, off] : {std::pair{"visible", offsetof(RecordView, visible)},
                                 std::pair{"presentation", offsetof(RecordView, presentation)},
                                 std::pair{"locked", offsetof(RecordView, locked)}})
            class_addattr(k, attr_offset_new(name, gensym("long"), 0, nullptr, nullptr, off));
        class_addattr(k, attr_offset_new("title", gensym("symbol"), 0, nullptr, nullptr, offsetof(RecordView, title)));
        b.registerclass("nobox");
        return k;
    }();
    return c;
}

// The window class a window view is held by (nothing else of it is asked).
t_kivclass *window_class()
{
    static t_kivclass *c = [] {
        if (t_kivclass *known = class_findbyname(gensym("nobox"), gensym("jwind")))
            return known;
        auto b = classbuild<t_object>::make<nullptr, nullptr>("jwind");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

long restore_count = 0;
long inside_restore() { return restore_count; }
void set_inside_restore(long flag) { restore_count += flag ? 1 : -1; }
const patcher_workspace_hooks kStore = {inside_restore, set_inside_restore, nullptr, nullptr, nullptr,
                                        nullptr,        nullptr,            nullptr, nullptr, nullptr};

class Workspace : public UndoDocuments {
protected:
    void SetUp() override
    {
        UndoDocuments::SetUp();
        workspace_set_hooks(&kStore);
        holder = static_cast<t_object *>(object_alloc(window_class()));
        p_ = open("doc.kivpat", undodocument({undobox("obj-1", 10, 10, 40, 20, 1), undobox("obj-2", 60, 10, 40, 20, 2)}));
        ASSERT_NE(p_, nullptr);
        file_ = read_text(tree_.path("doc.kivpat"));
    }
    void TearDown() override
    {
        // The patchers go first: they tell their views.
        UndoDocuments::TearDown();
        for (RecordView *v : views_)
            object_free(v);
        object_free(holder);
        workspace_set_hooks(nullptr);
    }

    RecordView *show(t_object *p, t_rect r)
    {
        auto *v = static_cast<RecordView *>(object_alloc(recordview_class()));
        v->holder = holder;
        v->nrect = 4;
        v->rect[0] = r.x, v->rect[1] = r.y, v->rect[2] = r.width, v->rect[3] = r.height;
        v->visible = 1;
        v->title = gensym("doc.kivpat");
        jpatcher_linkview(p, &v->ob);
        views_.push_back(v);
        return v;
    }

    // The patcher's edit of obj-1's value, logged at once.
    void edit(t_object *p, long v)
    {
        t_atom target, value;
        atom_setobj(&target, box(p, "obj-1"));
        atom_setlong(&value, v);
        jpatchercontroller_setattr(controller_of(p), 1, &target, gensym("value"), -1, 1, &value);
        clock_.later();
        undomanager_doupdatelogfile(controller_of(p)->undomanager);
    }

    t_dictionary *record_of(t_object *p)
    {
        t_dictionary *d = dictionary_new();
        object_method(p, gensym("getkivworkspacedata"), d);
        return d;
    }

    // The crash: the patcher goes and leaves its log.
    void crash(t_object *p)
    {
        t_jpatchercontroller *c = controller_of(p);
        c->logname[0] = 0;
        for (RecordView *v : views_)
            jpatcher_unlinkview(p, &v->ob);
        close(p);
    }

    t_object *p_ = nullptr;
    t_object *holder = nullptr;
    std::string file_;
    std::vector<RecordView *> views_;
};

}  // namespace

// The record of a saved patcher with an edit: its file, its log, its saved
// serial number and its window; a shown clean untitled patcher gives none
// of the per-patcher keys; a hidden one gives nothing.
TEST_F(Workspace, ARecordHoldsTheFileTheLogTheSavedStateAndTheWindow)
{
    show(p_, {120, 80, 400, 300});
    edit(p_, 5);
    t_jpatchercontroller *c = controller_of(p_);
    ASSERT_TRUE(c->logname[0]);
    t_dictionary *d = record_of(p_);
    t_symbol *filepath = nullptr;
    ASSERT_EQ(dictionary_getsym(d, gensym("filepath"), &filepath), 0);
    EXPECT_EQ(filepath, jpatcher_get_filepath(p_));
    t_symbol *log = nullptr;
    ASSERT_EQ(dictionary_getsym(d, gensym("logfilename"), &log), 0);
    EXPECT_STREQ(log->s_name, c->logname);
    t_atom_long serial = -1;
    EXPECT_EQ(dictionary_getlong(d, gensym("savedserialnumber"), &serial), 0);
    EXPECT_EQ(serial, jpatcher_of(p_)->savedserialnumber);
    EXPECT_FALSE(dictionary_hasentry(d, gensym("name")));
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, gensym("views"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    auto *view = reinterpret_cast<t_dictionary *>(atom_getobj(av));
    long nr = 0;
    t_atom *rect = nullptr;
    ASSERT_EQ(dictionary_getatoms(view, gensym("rect"), &nr, &rect), 0);
    ASSERT_EQ(nr, 4);
    EXPECT_EQ(atom_getfloat(rect + 2), 400);
    object_free(d);

    Patcher untitled;
    d = record_of(untitled);
    EXPECT_EQ(dictionary_getentrycount(d), 0) << "no view: no record";
    object_free(d);
    show(untitled, {0, 0, 200, 200});
    d = record_of(untitled);
    EXPECT_EQ(dictionary_getentrycount(d), 0) << "untitled and clean";
    object_free(d);
    jpatcher_unlinkview(untitled, &views_.back()->ob);
}

// The window layer's answer to "which patcher shows this file": the
// test's reopened patcher.
t_object *s_shown = nullptr;
t_object *shown_finder(const char *, short) { return s_shown; }

// After the crash the record's file is opened (here the window already
// showing it is found), its window put where it stood and its log
// replayed: the edit is back and undoable, the file on disk is as it was,
// and the patcher is marked restored.
TEST_F(Workspace, ARestoreReopensTheFileAndReplaysItsLog)
{
    show(p_, {120, 80, 400, 300});
    edit(p_, 5);
    edit(p_, 6);
    const std::string edited = save_text(p_);
    t_dictionary *record = record_of(p_);
    const std::string log = controller_of(p_)->logname;
    crash(p_);
    EXPECT_TRUE(fs::exists(tree_.path(log)));

    t_object *again = reopen("doc.kivpat");
    ASSERT_NE(again, nullptr);
    const std::string file = save_text(again);
    RecordView *v = show(again, {0, 0, 50, 50});
    s_shown = again;
    fileload_set_windowfinder_hook(shown_finder);
    set_inside_restore(1);
    object_method(again, gensym("restorefromkivworkspace"), record, reinterpret_cast<void *>(1));
    set_inside_restore(0);
    fileload_set_windowfinder_hook(nullptr);
    s_shown = nullptr;

    t_atom_long mark = 0;
    EXPECT_EQ(object_obex_lookuplong(again, gensym("##wasrestored##"), &mark), 0);
    EXPECT_EQ(mark, 1);
    EXPECT_EQ(save_text(again), edited) << "the edits are back";
    EXPECT_STREQ(controller_of(again)->logname, log.c_str()) << "the log is adopted";
    EXPECT_EQ(std::vector<double>(v->rect, v->rect + 4), (std::vector<double>{120, 80, 400, 300}));
    EXPECT_EQ(read_text(tree_.path("doc.kivpat")), file_) << "the file is left as it was";
    jpatchercontroller_undo(controller_of(again));
    jpatchercontroller_undo(controller_of(again));
    EXPECT_EQ(save_text(again), file) << "undoable as ordinary history";
    jpatcher_unlinkview(again, &v->ob);
    object_free(record);
}

// Records from outside: values of other types count as absent, names that
// leave the default folder are neither deleted nor adopted, and the
// failures post their texts.
TEST_F(Workspace, BadRecordsChangeNothingAndSayWhy)
{
    ConsoleSink console;
    const fs::path outside = fs::path(tree_.root()).parent_path() / "kivworkspace-outside.log";
    std::ofstream(outside) << "kept";
    const std::string up = "../" + outside.filename().string();
    tree_.write("plain.log", "{}");
    struct Case {
        const char *what;
        std::string json;
        std::string posted;
    };
    const std::string missing = tree_.path("gone.kivpat");
    const Case cases[] = {
        {"a missing file", R"({"filepath": ")" + missing + R"("})",
         "crash recovery: patcher no longer exists at path [" + missing + "]"},
        {"a number for the file", R"({"filepath": 12, "name": 7})", ""},
        {"a log up the tree", R"({"logfilename": ")" + up + R"(", "savedserialnumber": "x"})", ""},
        {"an absolute log", R"({"logfilename": ")" + outside.string() + R"("})", ""},
        {"bad views", R"({"views": [{"rect": ["nan", 1, 2]}, 5, {"rect": [1e400, 0, 10, 10]}]})", ""},
        {"views of the wrong type", R"({"views": {"rect": [0, 0, 10, 10]}, "subpatchers": [1, 2]})", ""},
        {"subpatchers of the wrong types", R"({"subpatchers": {"obj-1": 4, "obj-2": "x"}})", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        t_dictionary *d = dict_from_json(c.json);
        ASSERT_NE(d, nullptr);
        console.clear();
        // Deleting first (flag 0), then rebuilding.
        object_method(p_, gensym("restorefromkivworkspace"), d, nullptr);
        object_method(p_, gensym("restorefromkivworkspace"), d, reinterpret_cast<void *>(1));
        if (!c.posted.empty()) {
            EXPECT_TRUE(console.contains(c.posted)) << testing::PrintToString(console.texts());
        }
        object_free(d);
        EXPECT_TRUE(fs::exists(outside)) << "a name outside the default folder is never deleted";
    }
    EXPECT_FALSE(workspace_plainname("../x"));
    EXPECT_FALSE(workspace_plainname(".."));
    EXPECT_FALSE(workspace_plainname("a/b"));
    EXPECT_FALSE(workspace_plainname(""));
    EXPECT_TRUE(workspace_plainname("stack-2026-01-01_00-00-00.log"));

    // A plain name in the default folder is deleted.
    t_dictionary *d = dict_from_json(R"({"logfilename": "plain.log", "subpatchers": {"1": {"logfilename": ")" + up +
                                     R"("}}})");
    object_method(p_, gensym("restorefromkivworkspace"), d, nullptr);
    object_free(d);
    EXPECT_FALSE(fs::exists(tree_.path("plain.log")));
    EXPECT_TRUE(fs::exists(outside));
    fs::remove(outside);
    EXPECT_EQ(read_text(tree_.path("doc.kivpat")), file_);
}

// A restored untitled window's number stays in use, so the next untitled
// window is named after it; the restored patcher takes the record's name.
TEST_F(Workspace, ARestoredUntitledNumberStaysInUse)
{
    t_dictionary *d = dict_from_json(R"({"name": "Untitled907"})");
    object_method(p_, gensym("restorefromkivworkspace"), d, reinterpret_cast<void *>(1));
    object_free(d);
    t_symbol *next = patcher_next_untitled();
    int n = 0;
    ASSERT_EQ(std::sscanf(next->s_name, "Untitled%d", &n), 1) << next->s_name;
    EXPECT_GT(n, 907);
}

namespace {
std::vector<std::string> s_stored;
long store_data(const char *client, t_dictionary *data)
{
    s_stored.push_back(client ? client : "");
    object_free(data);
    return 0;
}
}  // namespace

// A partner-host device's record whose device is not open waits in the
// store under its file (or title), and nothing is opened.
TEST_F(Workspace, ADeviceRecordWaitsInTheStore)
{
    ConsoleSink console;
    patcher_workspace_hooks store = kStore;
    store.adddata = store_data;
    workspace_set_hooks(&store);
    s_stored.clear();
    const std::string device = tree_.path("doc.kivpat");
    struct Case {
        std::string json;
        std::string key;
    };
    const Case cases[] = {
        {R"({"vellowner": 1, "filepath": ")" + device + R"("})", device},
        {R"({"vellowner": 1, "title": "Drum Rack"})", "Drum Rack"},
        {R"({"vellowner": 1})", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        s_stored.clear();
        console.clear();
        t_dictionary *d = dict_from_json(c.json);
        object_method(p_, gensym("restorefromkivworkspace"), d, reinterpret_cast<void *>(1));
        object_free(d);
        if (c.key.empty()) {
            EXPECT_TRUE(s_stored.empty());
        } else {
            EXPECT_EQ(s_stored, std::vector<std::string>{c.key});
            EXPECT_TRUE(console.contains("Edits to KFV device will be recovered when edited (device is at " + c.key +
                                         ")"))
                << testing::PrintToString(console.texts());
        }
    }
    workspace_set_hooks(&kStore);
}

namespace {
// The restore's own load, kept to be looked at and freed.
t_object *s_opened = nullptr;
t_object *open_anew(const char *name, short path)
{
    s_opened = fileload(name, path);
    return s_opened;
}
}  // namespace

// Each subpatcher takes the entry of its own box path while the file
// loads; one without an entry keeps its loaded state and replays nothing.
TEST_F(Workspace, EachSubpatcherTakesTheRecordOfItsBoxPath)
{
    const std::string inner = undodocument({undobox("obj-1", 10, 10, 40, 20, 1)});
    // The inner document's "patcher" dictionary: from its first key to the
    // brace before the document's own.
    const size_t start = inner.find("{ \"fileversion\"");
    const std::string body = inner.substr(start, inner.size() - start - 2);
    auto sub = [&](const char *id, double x) {
        return std::string("{ \"box\" : { \"id\" : \"") + id +
               "\", \"kivclass\" : \"newobj\", \"text\" : \"p sub\", \"patching_rect\" : [ " + std::to_string(x) +
               ", 100, 50, 20 ], \"patcher\" : " + body + " } }";
    };
    t_object *p = open("subs.kivpat", undodocument({sub("obj-7", 10), sub("obj-8", 100)}));
    ASSERT_NE(p, nullptr);
    show(p, {50, 50, 300, 200});
    t_object *a = jbox_get_object(box(p, "obj-7"));
    t_object *b = jbox_get_object(box(p, "obj-8"));
    ASSERT_TRUE(jpatcher_if(a) && jpatcher_if(b));
    edit(a, 41);
    edit(b, 42);
    t_dictionary *record = record_of(p);
    t_object *subs = nullptr;
    ASSERT_EQ(dictionary_getdictionary(record, gensym("subpatchers"), &subs), 0);
    auto *entries = reinterpret_cast<t_dictionary *>(subs);
    ASSERT_TRUE(dictionary_hasentry(entries, gensym("obj-7")));
    ASSERT_TRUE(dictionary_hasentry(entries, gensym("obj-8")));
    // Only obj-7's log is taken back.
    dictionary_deleteentry(entries, gensym("obj-8"));
    controller_of(a)->logname[0] = 0;
    controller_of(b)->logname[0] = 0;
    crash(p);

    fileload_set_windowfinder_hook(open_anew);
    set_inside_restore(1);
    object_method(p_, gensym("restorefromkivworkspace"), record, reinterpret_cast<void *>(1));
    set_inside_restore(0);
    fileload_set_windowfinder_hook(nullptr);
    ASSERT_NE(s_opened, nullptr);
    t_object *a2 = jbox_get_object(jpatcher_getboxfromid(s_opened, gensym("obj-7")));
    t_object *b2 = jbox_get_object(jpatcher_getboxfromid(s_opened, gensym("obj-8")));
    EXPECT_EQ(object_attr_getlong(box(a2, "obj-1"), gensym("value")), 41) << "its edit is back";
    EXPECT_EQ(jpatchercontroller_canundo(controller_of(a2)), 1);
    EXPECT_EQ(object_attr_getlong(box(b2, "obj-1"), gensym("value")), 1) << "loaded as the file has it";
    EXPECT_EQ(jpatchercontroller_canundo(controller_of(b2)), 0);
    object_free(s_opened);
    s_opened = nullptr;
    object_free(record);
}

// A template loads as a new untitled patcher holding the template's boxes,
// marked with the template it came from, so a record names it again; a
// path that names no patcher file gives none.
TEST_F(Workspace, ATemplateLoadsAsAnUntitledPatcherThatRecordsItsTemplate)
{
    tree_.write("form.kivpat", undodocument({undobox("obj-1", 10, 10, 40, 20, 9)}));
    tree_.write("notapatcher.kivpat", "just text");
    const std::string templ = tree_.path("form.kivpat");
    t_object *p = templates_load(templ.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_attr_getlong(box(p, "obj-1"), gensym("value")), 9);
    EXPECT_EQ(jpatcher_get_filename(p) ? std::string(jpatcher_get_filename(p)->s_name) : "", "");
    EXPECT_EQ(std::string(jpatcher_get_name(p)->s_name).rfind("Untitled", 0), 0u) << jpatcher_get_name(p)->s_name;
    t_symbol *marked = nullptr;
    ASSERT_EQ(object_obex_lookupsym(p, gensym("##template_file_pathname##"), &marked), 0);
    EXPECT_EQ(std::string(marked->s_name), templ);
    show(p, {0, 0, 100, 100});
    edit(p, 5);
    t_dictionary *d = record_of(p);
    t_symbol *named = nullptr;
    EXPECT_EQ(dictionary_getsym(d, gensym("template_file_pathname"), &named), 0);
    EXPECT_EQ(named, marked);
    EXPECT_TRUE(dictionary_hasentry(d, gensym("name")));
    object_free(d);
    jpatcher_unlinkview(p, &views_.back()->ob);
    object_free(p);
    for (const std::string &bad : {tree_.path("notapatcher.kivpat"), tree_.path("missing.kivpat"), std::string("")})
        EXPECT_EQ(templates_load(bad.c_str()), nullptr) << bad;
    EXPECT_EQ(templates_load(nullptr), nullptr);
}
