// Snapshots: the snapshot dictionary and its reader's refusals, snapshot
// files and their names, the snapshot list of a client object (taking,
// restoring, the index rules, names, serializing, undo through a
// controller), its saved form, and the document's snapshot files, which a
// list deletes only where it keeps them.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atomarray.h"
#include "kiv/binbuf.h"
#include "kiv/clipboardtext.h"
#include "kiv/dictutil.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/json.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/scheduler.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/paramobject_internal.h"
#include "patcher/parameters/snapshot_internal.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/console_sink.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/sched_run.h"
#include "tests/support/temp_tree.h"

using namespace kivtest;

namespace {

namespace fs = std::filesystem;

// The result belongs to the caller: the tests free it with object_free once a reader or a list has
// taken what it needs.
t_dictionary *json(const std::string &text) { return dictionary_fromjson(text.c_str()); }

std::string native(t_symbol *folder)
{
    // The buffer starts as an empty string, so a conversion that writes nothing gives "", which
    // the fixture's SetUp catches before it touches a directory.
    char out[KIV_PATH_CHARS] = "";
    path_nameconform(folder->s_name, out, PATH_STYLE_NATIVE, PATH_TYPE_NATIVE);
    return out;
}

std::string read_file(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, so a check that some text is absent
    // would pass for a missing file. Pair it with a check for text that has to be there.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string today()
{
    // Builds the date part of a snapshot's file name in local time: four digits of year, then
    // month and day with leading zeros. The fields of tm need shifting, as tm_year counts from
    // 1900 and tm_mon from 0, so a tm_mon of 2 prints as 03.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[32];
    std::snprintf(date, sizeof date, "%d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return date;
}

// ---- A client of the list: one number as its whole state --------------------------------

struct SnapClient {
    // The object header has to stay the first member, because the code casts freely between a
    // pointer to the object and a pointer to the whole struct.
    t_object ob;
    double value;
    // The answer to "cansnapshot". Both constructors set it to 1, so a client agrees to be taken
    // unless a test says otherwise.
    t_atom_long can;
    // When not 0, applying a payload sends "restore" again from inside the restore that is still
    // running.
    t_atom_long reenter;
    // Counts the payloads applied, which lets a test tell a nested restore that was refused from
    // one that went through.
    t_atom_long applied;
};

t_atom_long client_cansnapshot(SnapClient *x) { return x->can; }
t_symbol *client_snapshotname(SnapClient *) { return gensym("Scene"); }

// Describes the client's state to the list. The new dictionary is handed over through the last
// argument and not freed here. The type "thing" is the same one that getsearchdata reports and
// that the lists are set up to take.
long client_createpayload(SnapClient *x, t_symbol **type, t_symbol **subtype, t_symbol **origin, t_dictionary **payload)
{
    *type = gensym("thing");
    *subtype = gensym("Undefined");
    *origin = gensym("client");
    *payload = dictionary_new();
    // The key has to match the one client_applypayload and values() read, and the one in the JSON
    // documents written out in the tests.
    dictionary_appendfloat(*payload, gensym("value"), x->value);
    return 0;
}

void client_applypayload(SnapClient *x, t_dictionary *d)
{
    // Counted before the nested restore is sent. Nothing clears reenter, so a nested restore that
    // was let through would come back here and send another without end; the list's refusal is
    // what leaves the count at 1.
    ++x->applied;
    dictionary_getfloat(d, gensym("value"), &x->value);
    if (x->reenter)
        object_method_typed(x, gensym("restore"), 0, nullptr, nullptr);
}

// Fills in the type alone; the other outputs keep whatever the caller put there.
void client_getsearchdata(SnapClient *, t_symbol **, t_symbol **, t_symbol **type, t_symbol **) { *type = gensym("thing"); }

void client_free(SnapClient *x)
{
    // The list is first taken out of the object's storage and then freed, so the object is not
    // left holding a pointer to a freed list while the rest of it is torn down.
    if (t_snapshotlist *list = snapshotlist_of(&x->ob)) {
        object_obex_chuck(x, gensym("snapshotlist"));
        object_free(list);
    }
}

// Set by the first call of new_client. The constructor below allocates from it, so no object of
// this class can be made before that.
t_kivclass *s_clientclass = nullptr;

void *client_new()
{
    auto *x = static_cast<SnapClient *>(object_alloc(s_clientclass));
    // object_alloc may give null, which is passed on to the caller as it is.
    if (x)
        x->can = 1;
    return x;
}

// What a snapshot list asks of its client.
void add_client_methods(const classbuild<SnapClient> &b)
{
    // Shared by the class outside any patcher and by the box class used for undo, so both answer
    // the list alike. The handlers take plain C arguments and not atoms, hence A_CANT.
    b.addmethod<client_cansnapshot, A_CANT>("cansnapshot");
    b.addmethod<client_snapshotname, A_CANT>("snapshotname");
    b.addmethod<client_createpayload, A_CANT>("createsnapshotpayload");
    b.addmethod<client_applypayload, A_CANT>("applysnapshotpayload");
    b.addmethod<client_getsearchdata, A_CANT>("getsearchdata");
}

SnapClient *new_client(t_dictionary *saved = nullptr)
{
    // The class is registered once for the whole test program and kept in the static pointer. That
    // pointer has to be set before object_new runs, because object_new calls client_new, which
    // allocates from it.
    if (!s_clientclass) {
        auto b = classbuild<SnapClient>::make<client_new, client_free, A_CANT>("snapclient");
        add_client_methods(b);
        b.registerclass("nobox");
        s_clientclass = b.klass();
    }
    auto *x = static_cast<SnapClient *>(object_new(gensym("nobox"), gensym("snapclient")));
    t_symbol *types[] = {gensym("thing"), gensym("list")};
    // With saved null the list starts empty; otherwise its entries and settings are read from that
    // dictionary, which stays the caller's to free.
    snapshotlist_setup(&x->ob, gensym("snapshotlist"), gensym("snapclient"), 2, types, saved, 0);
    return x;
}

// An object counting the "snapshotlistchanged" notices it hears.
struct SnapFollower {
    t_object ob;
    long changed;
};

t_kiv_err follower_notify(SnapFollower *x, t_symbol *, t_symbol *msg, void *, void *)
{
    // Symbols are unique for their text, so comparing the two pointers compares the names. Other
    // notices are ignored and do not count.
    if (msg == gensym("snapshotlistchanged"))
        ++x->changed;
    return 0;
}

t_kivclass *s_followerclass = nullptr;

void *follower_new() { return object_alloc(s_followerclass); }

SnapFollower *new_follower()
{
    // Registered on first use like the client class, with the static pointer set before object_new
    // needs it. The caller detaches the follower from what it listens to and then frees it.
    if (!s_followerclass) {
        auto b = classbuild<SnapFollower>::make<follower_new, nullptr, A_CANT>("snapfollower");
        b.addmethod<follower_notify, A_CANT>("notify");
        b.registerclass("nobox");
        s_followerclass = b.klass();
    }
    return static_cast<SnapFollower *>(object_new(gensym("nobox"), gensym("snapfollower")));
}

// Messages as a patch sends them.
void send(SnapClient *x, const char *msg, std::vector<t_atom_long> longs = {}, const char *name = nullptr)
{
    // The numbers come first and the name, if there is one, takes the last slot. For example, {0}
    // with "future.kivsnap" sends two atoms, 0 and then the symbol; with neither, the message goes
    // out with no arguments.
    std::vector<t_atom> av(longs.size() + (name ? 1 : 0));
    for (size_t i = 0; i < longs.size(); ++i)
        atom_setlong(&av[i], longs[i]);
    if (name)
        atom_setsym(&av.back(), gensym(name));
    object_method_typed(x, gensym(msg), static_cast<long>(av.size()), av.data(), nullptr);
}

// A borrowed pointer: the client owns the list and frees it in client_free. names() and values()
// use it without a null check, so they need a client that has been set up.
t_snapshotlist *list(SnapClient *x) { return snapshotlist_of(&x->ob); }

// Gives the names in list order. It reads the containers directly and asks the list for no
// clean-up, so entries whose files are gone still show.
std::vector<std::string> names(SnapClient *x)
{
    std::vector<std::string> out;
    for (t_dictionary *c : *list(x)->containers)
        out.push_back(snapshot_getname(snapshotlist_container_snapshot(c))->s_name);
    return out;
}

// Each snapshot's value, read from its dictionary or its file (-1: none).
std::vector<double> values(SnapClient *x)
{
    // One number comes out for each entry, in list order, so a single comparison checks the count,
    // the order and the contents together.
    std::vector<double> out;
    for (t_dictionary *c : *list(x)->containers) {
        t_object *payload = nullptr;
        double v = -1;
        t_dictionary *s = snapshotlist_container_snapshot(c);
        // A payload held in the entry is read in place and stays the entry's. Without one, a
        // reader is asked to fetch it, and then both the payload and the reader have to be freed
        // here.
        if (dictionary_getdictionary(s, gensym("snapshot"), &payload) == 0)
            dictionary_getfloat(reinterpret_cast<t_dictionary *>(payload), gensym("value"), &v);
        else if (t_snapshotreader *r = snapshotreader_from_dictionary(s)) {
            t_dictionary *p = nullptr;
            snapshotreader_getpayload(r, &p);
            if (p) {
                dictionary_getfloat(p, gensym("value"), &v);
                object_free(p);
            }
            snapshotreader_free(r);
        }
        out.push_back(v);
    }
    return out;
}

// A dial in the patcher whose float parameter "level" is switched on and
// loaded, as after the patcher's load bang: the patcher then has
// parameters to take. The parameter, or null.
t_object *level_parameter(t_object *patcher)
{
    paramdial_class("snapdial");
    t_object *o = jbox_get_object(objectbox(patcher, "snapdial"));
    if (!o)
        return nullptr;
    // The dial has to be switched on before its parameter is asked for. A null parameter ends the
    // helper here, before the attributes below are set on it.
    object_attr_setlong(o, gensym("parameter_enable"), 1);
    t_object *param = object_parameter_getparameter(o);
    if (!param)
        return nullptr;
    object_attr_setlong(param, gensym("parameter_type"), PARAM_TYPE_FLOAT);
    object_attr_setfloat(param, gensym("parameter_speedlim"), 0);
    // The name under which the test of changed values later sets this parameter through the
    // patcher.
    object_attr_setsym(param, gensym("parameter_longname"), gensym("level"));
    param_object_cast(param)->loaded = 1;
    return param;
}

// Gives a test an empty Snapshots folder, a console sink and clients that are freed for it.
// Everything in the folder that snapshot_snapshotfolder names is removed before and after the
// test, so file names start afresh and Scene.kivsnap is free at the beginning.
class SnapshotTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = snapshot_snapshotfolder();
        // These checks stand before the removal below: a failed ASSERT leaves SetUp, so nothing is
        // deleted when the folder is not known.
        ASSERT_TRUE(*folder_->s_name);
        dir_ = native(folder_);
        ASSERT_FALSE(dir_.empty());
        fs::create_directories(dir_);
        for (const auto &e : fs::directory_iterator(dir_))
            fs::remove_all(e.path());
    }
    void TearDown() override
    {
        // The clients and their lists go first, so no list of this fixture is still alive when the
        // files it refers to are removed.
        for (SnapClient *c : clients_)
            object_free(c);
        for (const auto &e : fs::directory_iterator(dir_))
            fs::remove_all(e.path());
    }
    SnapClient *client(t_dictionary *saved = nullptr)
    {
        // The fixture owns what this returns and frees it in TearDown, so a test must not free it
        // as well.
        clients_.push_back(new_client(saved));
        return clients_.back();
    }
    // Three snapshots with the values 1, 2 and 3.
    SnapClient *three()
    {
        SnapClient *x = client();
        // Sent without an index, addsnapshot appends, so the value 1 stands at index 0 and 3 at
        // index 2. In an empty folder the files are Scene.kivsnap, Scene_ with today's date, and
        // the same with _1 added; several tests below rely on those names.
        for (double v : {1.0, 2.0, 3.0}) {
            x->value = v;
            send(x, "addsnapshot");
        }
        return x;
    }

    // Collects what is posted to the console, so a test can compare the exact errors and warnings
    // and not just their presence.
    ConsoleSink sink_;
    t_symbol *folder_ = nullptr;
    std::string dir_;
    std::vector<SnapClient *> clients_;
};

}  // namespace

// ---- The format ----------------------------------------------------------------------------

TEST(SnapshotFormat, TheReaderRefusesWhatIsNoSnapshotWithoutAWord)
{
    ConsoleSink sink;
    // The filetype has to be a string but may say anything: "Whatever" passes and 7 does not. The
    // version has to be a number, so "2" in quotes is refused, and 3 is too new. A missing name or
    // a type that is no string is refused as well.
    struct Case {
        const char *json;
        bool accepted;
    } cases[] = {
        {R"({"filetype":"VtlSnapshot","version":2,"minorversion":7,"name":"A","type":"patcher"})", true},
        {R"({"filetype":"Whatever","version":2,"name":"A","type":"patcher"})", true},
        {R"({"filetype":"VtlSnapshot","version":3,"name":"A","type":"patcher"})", false},
        {R"({"filetype":7,"version":2,"name":"A","type":"patcher"})", false},
        {R"({"filetype":"VtlSnapshot","version":2,"type":"patcher"})", false},
        {R"({"filetype":"VtlSnapshot","version":2,"name":"A","type":3})", false},
        {R"({"filetype":"VtlSnapshot","version":"2","name":"A","type":"patcher"})", false},
    };
    for (const Case &c : cases) {
        t_dictionary *d = json(c.json);
        ASSERT_NE(d, nullptr) << c.json;
        t_snapshotreader *r = snapshotreader_from_dictionary(d);
        EXPECT_EQ(r != nullptr, c.accepted) << c.json;
        // For the refused cases r is null, so this call also relies on snapshotreader_free taking
        // null.
        snapshotreader_free(r);
        object_free(d);
    }
    EXPECT_TRUE(sink.texts().empty());
}

TEST(SnapshotFormat, TheWriterKeepsItsKeyOrderAndAFileReferenceOnlyWithAFileName)
{
    t_snapshotwriter *w = snapshotwriter_new(sym("A"), sym("here"), "patcher", "Undefined", 1, 0);
    t_dictionary *payload = json(R"({"v":1})");
    snapshotwriter_addpayload(w, payload);
    // Freed before the dictionary is built, so the writer has to hold on to what it needs of the
    // payload by itself.
    object_free(payload);
    t_dictionary *d = nullptr;
    snapshotwriter_buildtodictionary(w, &d);
    long n = 0;
    t_symbol **keys = nullptr;
    // The ordered variant is needed because the order of the keys is what is being checked. No
    // file name has been given yet, so "fileref" must be missing from the list.
    dictionary_getkeys_ordered(d, &n, &keys);
    std::vector<std::string> order;
    for (long i = 0; i < n; ++i)
        order.push_back(keys[i]->s_name);
    dictionary_freekeys(d, n, keys);
    EXPECT_EQ(order, (std::vector<std::string>{"filetype", "version", "minorversion", "name", "origin", "type",
                                               "subtype", "embed", "snapshot"}));
    t_atom embed;
    dictionary_getatom(d, sym("embed"), &embed);
    EXPECT_EQ(atom_gettype(&embed), A_LONG);
    object_free(d);

    // The same writer is built a second time, now with a file name. The first dictionary has been
    // freed above, as a build gives a new one that belongs to the caller.
    snapshotwriter_addfileref(w, sym("A"), sym("/tmp"), -1);
    snapshotwriter_buildtodictionary(w, &d);
    t_object *ref = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, sym("fileref"), &ref), 0);
    auto *r = reinterpret_cast<t_dictionary *>(ref);
    // The two halves of the reference are checked differently: the folder has to be stored as a
    // string, while the file name has to be readable as a symbol.
    EXPECT_TRUE(dictionary_entryisstring(r, sym("filepath")));
    t_symbol *filename = nullptr;
    EXPECT_EQ(dictionary_getsym(r, sym("filename"), &filename), 0);
    // The reference was given "A" without an extension, and the writer added the snapshot one.
    EXPECT_STREQ(filename->s_name, "A.kivsnap");
    const std::string id = snapshot_getfileid(d)->s_name;
    // A file id is 32 characters long, all digits or lower-case letters from a to f.
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    object_free(d);
    snapshotwriter_free(w);
}

TEST(SnapshotFormat, FileIdsDependOnFileOriginAndPositionAlone)
{
    short tmp = 0;
    char name[KIV_PATH_CHARS];
    // Ids take the folder as a path number, so /tmp is translated first. The test creates none of
    // the files it names; the ids have to come from the arguments alone.
    ASSERT_EQ(path_frompathname("/tmp", &tmp, name), 0);
    t_symbol *a = snapshot_createfileid("x.kivsnap", tmp, sym("o"), -1);
    // Equal ids are the same symbol, so comparing pointers is enough. The lines after it change
    // one argument at a time, the position, the origin and the file name, and each change has to
    // give another id.
    EXPECT_EQ(a, snapshot_createfileid("x.kivsnap", tmp, sym("o"), -1));
    EXPECT_NE(a, snapshot_createfileid("x.kivsnap", tmp, sym("o"), 0));
    EXPECT_NE(a, snapshot_createfileid("x.kivsnap", tmp, sym("p"), -1));
    EXPECT_NE(a, snapshot_createfileid("y.kivsnap", tmp, sym("o"), -1));
}

TEST(SnapshotFormat, AListFitsItsEntriesTypesOnlyWhenAskedToLook)
{
    t_dictionary *d = json(R"({"filetype":"VtlSnapshot","version":2,"name":"snapshotlist","type":"list",
        "snapshotlist":{"current_snapshot":0,"entries":[
            {"filetype":"VtlSnapshot","version":2,"name":"A","type":"patcher"},
            {"filetype":"VtlSnapshot","version":2,"name":"B","type":"patcher"}]}})");
    t_snapshotreader *r = snapshotreader_from_dictionary(d);
    ASSERT_NE(r, nullptr);
    t_symbol *patcher[] = {sym("patcher")};
    t_symbol *other[] = {sym("other")};
    // The document's own type is "list", which is not among the types asked for. With the last
    // argument 1 the entries are looked at too, and their type "patcher" matches; with 0 they are
    // not, so the same question fails. An empty set of types fits nothing.
    EXPECT_TRUE(snapshotreader_fitstype(r, 1, patcher, 1));
    EXPECT_FALSE(snapshotreader_fitstype(r, 1, patcher, 0));
    EXPECT_FALSE(snapshotreader_fitstype(r, 1, other, 1));
    EXPECT_FALSE(snapshotreader_fitstype(r, 0, nullptr, 1));
    snapshotreader_free(r);
    object_free(d);
}

TEST(SnapshotFormat, TheDesktopProgramNeverMovesAPayload)
{
    const char *text = R"({"filetype":"VtlSnapshot","version":2,"name":"A","type":"t","embed":1,"snapshot":{"v":1}})";
    for (long mode : {0L, 1L, 2L}) {
        t_dictionary *d = json(text);
        // Whichever mode is asked for, even the stored "embed":1 has to stay as it is. The
        // comparison is with a second parse of the same text, so formatting and key order cannot
        // make the two differ.
        snapshot_setembed(d, mode);
        char *before = nullptr, *after = nullptr;
        t_dictionary *original = json(text);
        dictionary_stringify(original, &before);
        dictionary_stringify(d, &after);
        EXPECT_STREQ(before, after) << mode;
        sysmem_freeptr(before);
        sysmem_freeptr(after);
        object_free(original);
        object_free(d);
    }
}

// ---- Files ---------------------------------------------------------------------------------

TEST_F(SnapshotTest, NewFilesAreNamedAfterTheSnapshotThenTodayThenANumber)
{
    const std::string date = today();
    std::vector<std::string> made;
    for (int i = 0; i < 4; ++i) {
        // The name carries a document's extension, which is dropped: "Scene.kivpat" gives
        // Scene.kivsnap. Each round finds the names of the earlier rounds taken, so the second
        // gets the date, the third _1 and the fourth _2.
        t_snapshotwriter *w = snapshotwriter_new(sym("Scene.kivpat"), sym("o"), "thing", "Undefined", 0, 0);
        ASSERT_EQ(snapshotwriter_writefilesnapshot(w), 0);
        // Read after the write, because it is the write that settles on a free name.
        made.push_back(w->filename->s_name);
        snapshotwriter_free(w);
    }
    EXPECT_EQ(made, (std::vector<std::string>{"Scene.kivsnap", "Scene_" + date + ".kivsnap",
                                              "Scene_" + date + "_1.kivsnap", "Scene_" + date + "_2.kivsnap"}));
    // A file holds the snapshot without a file reference, one tab a level.
    const std::string text = read_file(dir_ + "/Scene.kivsnap");
    EXPECT_EQ(text.find("fileref"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\t\"filetype\""), std::string::npos) << text;

    t_snapshotwriter *w = snapshotwriter_new(sym("x"), sym("o"), "thing", "Undefined", 0, 0);
    // A file name set beforehand is used as it stands, extension included, and the snapshot's own
    // name "x" plays no part in it.
    snapshotwriter_addfileref(w, sym("kept.json"), folder_, -1);
    ASSERT_EQ(snapshotwriter_writefilesnapshot(w), 0);
    EXPECT_TRUE(fs::exists(dir_ + "/kept.json"));
    snapshotwriter_free(w);
}

TEST_F(SnapshotTest, AVersionThreeFileIsRefusedWithoutAPost)
{
    // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
    // before the reader opens the file.
    std::ofstream(dir_ + "/future.kivsnap")
        << R"({"filetype":"VtlSnapshot","version":3,"name":"A","type":"thing","snapshot":{"value":9}})";
    SnapClient *x = client();
    x->value = 1;
    t_atom a;
    atom_setsym(&a, sym("future.kivsnap"));
    t_snapshotreader *r = snapshotreader_from_userpath(sym("future.kivsnap"), 0);
    EXPECT_EQ(r, nullptr);
    // Now the same file goes through the list. The value stays 1 and no entry is added, as the
    // file is refused before anything is applied.
    send(x, "restore", {0}, "future.kivsnap");
    EXPECT_EQ(x->value, 1);
    EXPECT_EQ(snapshotlist_count(list(x)), 0);
    // Exactly one error is expected for the two attempts: the list reports the failed restore,
    // while the direct call of the reader above has posted nothing.
    EXPECT_EQ(sink_.texts(KIV_POST_ERROR), (std::vector<std::string>{"could not read snapshot: future.kivsnap"}));
}

// ---- The list ------------------------------------------------------------------------------

TEST_F(SnapshotTest, TakingAddsAtTheEndOrReplacesTheCurrentAndRestoringBringsValuesBack)
{
    SnapClient *x = client();
    x->value = 5;
    // With no index and an empty list there is nothing to replace, so this adds entry 0 and makes
    // it current. The second "snapshot" below finds a current entry and replaces it, so the count
    // stays 1.
    send(x, "snapshot");
    EXPECT_EQ(snapshotlist_count(list(x)), 1);
    EXPECT_EQ(list(x)->current, 0);
    t_symbol *file = nullptr, *folder = nullptr;
    snapshot_getfilepathandname(snapshotlist_container_snapshot(list(x)->containers->at(0)), &folder, &file);
    x->value = 6;
    send(x, "snapshot");
    ASSERT_EQ(snapshotlist_count(list(x)), 1);
    EXPECT_EQ(values(x), (std::vector<double>{6}));
    t_symbol *file2 = nullptr;
    snapshot_getfilepathandname(snapshotlist_container_snapshot(list(x)->containers->at(0)), nullptr, &file2);
    EXPECT_EQ(file, file2);  // the same file rewritten
    EXPECT_EQ(names(x), (std::vector<std::string>{"Scene"}));
    x->value = 0;
    // Without an index the current snapshot is restored. The value was set to 0 just before, so
    // the 6 can come from nowhere but the snapshot.
    send(x, "restore");
    EXPECT_EQ(x->value, 6);
    EXPECT_EQ(object_attr_getlong(x, sym("snapshotvalid")), 1);
}

TEST_F(SnapshotTest, IndexRulesOfTakingAddingDeletingAndMoving)
{
    SnapClient *x = three();
    EXPECT_EQ(values(x), (std::vector<double>{1, 2, 3}));
    x->value = 4;
    // Index 7 is past the end of three entries, so the snapshot is appended at 3 and becomes
    // current.
    send(x, "snapshot", {7});
    EXPECT_EQ(values(x), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(list(x)->current, 3);
    x->value = 5;
    // Adding at an index inside the list pushes the later entries back: 5 goes in at 1, the old
    // value 2 moves to index 2, and the new entry is current.
    send(x, "addsnapshot", {1});
    EXPECT_EQ(values(x), (std::vector<double>{1, 5, 2, 3, 4}));
    EXPECT_EQ(list(x)->current, 1);

    // Deleting the current makes 0 current; deleting another keeps it.
    send(x, "deletesnapshot", {1});
    EXPECT_EQ(values(x), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(list(x)->current, 0);
    // The method takes a plain integer in a pointer-sized argument, hence the cast through
    // t_atom_long. The current entry is now the one with value 3; when the entry before it is
    // deleted, the index drops from 2 to 1 and still means that same entry.
    object_method(x, sym("setcurrentsnapshot"), reinterpret_cast<void *>(t_atom_long{2}));
    send(x, "deletesnapshot", {0});
    EXPECT_EQ(list(x)->current, 1);
    EXPECT_EQ(values(x), (std::vector<double>{2, 3, 4}));
    // The second number asks which index is to be current afterwards. Two entries are left, so 9
    // becomes 1; without it the current index would have followed its entry down to 0.
    send(x, "deletesnapshot", {0, 9});
    EXPECT_EQ(list(x)->current, 1);  // lowered to the last index
    send(x, "deletesnapshot", {5});  // out of range: nothing
    EXPECT_EQ(values(x), (std::vector<double>{3, 4}));

    SnapClient *y = three();
    object_method(y, sym("setcurrentsnapshot"), reinterpret_cast<void *>(t_atom_long{0}));
    // The entry at 0 goes to index 2 and the other two close up. It was the current one, so the
    // current index moves along with it from 0 to 2.
    send(y, "movesnapshot", {0, 2});
    EXPECT_EQ(values(y), (std::vector<double>{2, 3, 1}));
    EXPECT_EQ(list(y)->current, 2);

    // Emptied, the list still calls 0 current.
    SnapClient *z = client();
    send(z, "addsnapshot");
    send(z, "deletesnapshot", {0});
    EXPECT_EQ(snapshotlist_count(list(z)), 0);
    EXPECT_EQ(list(z)->current, 0);
}

TEST_F(SnapshotTest, ProposedNamesCountOnFromABracketedNumber)
{
    SnapClient *x = client();
    auto propose = [x](t_atom_long i) {
        // The index travels as a pointer-sized integer. An index of -1 asks for a name based on
        // the client's own name and not on an existing snapshot's.
        return std::string(static_cast<t_symbol *>(object_method(x, sym("proposename"), reinterpret_cast<void *>(i)))->s_name);
    };
    EXPECT_EQ(propose(-1), "Scene");  // no snapshot has the client's name yet
    send(x, "addsnapshot");
    EXPECT_EQ(propose(0), "Scene[1]");
    EXPECT_EQ(propose(-1), "Scene[1]");
    object_method(x, sym("setsnapshotname"), reinterpret_cast<void *>(t_atom_long{0}), sym("Scene[3]"));
    // The number in brackets is counted on from, so Scene[3] gives Scene[4] and not Scene[3][1].
    EXPECT_EQ(propose(0), "Scene[4]");
    send(x, "addsnapshot", {}, nullptr);
    object_method(x, sym("setsnapshotname"), reinterpret_cast<void *>(t_atom_long{1}), sym("Scene[4]"));
    // Counting on from Scene[3] reaches Scene[4] first, but entry 1 now has that name, so the next
    // free number is used.
    EXPECT_EQ(propose(0), "Scene[5]");
    object_method(x, sym("setsnapshotname"), reinterpret_cast<void *>(t_atom_long{1}), sym("Take[x2]"));
    // "x2" is no number, so the brackets belong to the name and a new pair is added after them.
    EXPECT_EQ(propose(1), "Take[x2][1]");
}

TEST_F(SnapshotTest, SerializingGivesEveryPayloadWithItsNameOrNothing)
{
    SnapClient *x = three();
    t_dictionary *out = nullptr;
    // The method's return value is its error code, 0 for success, while the dictionary comes back
    // through the argument and is the caller's to free.
    ASSERT_EQ(reinterpret_cast<t_atom_long>(object_method(x, sym("snapshotserialize"), &out)), 0);
    ASSERT_NE(out, nullptr);
    char *text = nullptr;
    dictionary_stringify(out, &text);
    EXPECT_NE(std::string(text).find("payload"), std::string::npos) << text;
    t_object *entries = nullptr;
    ASSERT_EQ(dictionary_getatomarray(out, sym("snapshots"), &entries), 0);
    EXPECT_EQ(atomarray_getsize(reinterpret_cast<t_atomarray *>(entries)), 3);
    sysmem_freeptr(text);
    object_free(out);

    // A snapshot whose file is gone and that holds no payload fails the whole.
    fs::remove(dir_ + "/Scene_" + today() + ".kivsnap");
    dictionary_deleteentry(snapshotlist_container_snapshot(list(x)->containers->at(1)), sym("snapshot"));
    list(x)->filesnapshotscurrent = 1;  // no clean-up in between
    // A value that is not null on purpose: the check below then shows that the failing call itself
    // cleared the output.
    out = reinterpret_cast<t_dictionary *>(1);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, sym("snapshotserialize"), &out)), -1);
    EXPECT_EQ(out, nullptr);
}

TEST_F(SnapshotTest, ARestoreFromInsideARestoreIsRefused)
{
    SnapClient *x = client();
    send(x, "addsnapshot");
    x->reenter = 1;
    send(x, "restore", {0});
    EXPECT_EQ(x->applied, 1);
    EXPECT_EQ(sink_.texts(KIV_POST_WARNING), (std::vector<std::string>{"recursive snapshot restore - cancelled"}));
}

TEST_F(SnapshotTest, TheSavedListComesBackWithItsCurrentSnapshot)
{
    SnapClient *x = three();
    object_method(x, sym("setcurrentsnapshot"), reinterpret_cast<void *>(t_atom_long{1}));
    t_dictionary *saved = dictionary_new();
    // The saved form holds the autosave setting and, as the list is not empty, the list itself
    // under "snapshot".
    snapshotlist_appendtodictionary(list(x), saved);
    EXPECT_EQ(dictionary_hasentry(saved, sym("autosave")), 1);
    ASSERT_EQ(dictionary_hasentry(saved, sym("snapshot")), 1);

    SnapClient *y = client(saved);
    EXPECT_EQ(values(y), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(list(y)->current, 1);
    // The initial restore applies the current entry. The saved index was 1, so the client gets the
    // value 2 and not the first or the last one.
    EXPECT_TRUE(snapshotlist_initial_restore(list(y)));
    EXPECT_EQ(y->value, 2);
    object_free(saved);

    // Without "current_snapshot" the first entry is restored.
    t_dictionary *d = json(R"({"snapshot":{"filetype":"VtlSnapshot","version":2,"name":"snapshotlist","type":"list",
        "snapshotlist":{"entries":[
            {"filetype":"VtlSnapshot","version":2,"name":"A","type":"thing","embed":1,"snapshot":{"value":7}},
            {"filetype":"VtlSnapshot","version":2,"name":"B","type":"thing","embed":1,"snapshot":{"value":8}}]}}})");
    SnapClient *z = client(d);
    EXPECT_TRUE(snapshotlist_initial_restore(list(z)));
    EXPECT_EQ(z->value, 7);
    object_free(d);

    // Applying a single snapshot leaves no current one.
    t_dictionary *one =
        json(R"({"filetype":"VtlSnapshot","version":2,"name":"C","type":"thing","snapshot":{"value":11}})");
    // The dictionary is applied from outside and is no entry of the list, so no index can stand
    // for the client's state and the current one becomes -1.
    object_method(z, sym("applysnapshot"), one);
    EXPECT_EQ(z->value, 11);
    EXPECT_EQ(list(z)->current, -1);
    object_free(one);

    // An empty list saves only "autosave" once it was read.
    t_dictionary *empty = json(R"({"autosave":1})");
    SnapClient *e = client(empty);
    EXPECT_EQ(object_attr_getlong(e, sym("autosave")), 1);
    t_dictionary *again = dictionary_new();
    snapshotlist_appendtodictionary(list(e), again);
    EXPECT_EQ(dictionary_getentrycount(again), 1);
    object_free(again);
    object_free(empty);
}

// ---- Files a list deletes and writes -------------------------------------------------------

TEST_F(SnapshotTest, AFileReferenceOutsideTheSnapshotsFolderNeverGetsItsFileDeleted)
{
    TempTree elsewhere("kivsnapother");
    const std::string victim = elsewhere.write("precious.kivsnap",
        R"({"filetype":"VtlSnapshot","version":2,"name":"A","type":"thing","snapshot":{"value":1}})");
    const std::string victimdir = fs::path(victim).parent_path().string();
    // This file lies in the right folder but its content is no snapshot, so deleting its entry
    // must leave it on disk too.
    std::ofstream(dir_ + "/notasnapshot.kivsnap") << "hello";
    // A pasted document's entries: one naming a file elsewhere, one naming
    // a file in the Snapshots folder that is no snapshot, one whose folder
    // is given in a roundabout way.
    const std::string entry = R"({"filetype":"VtlSnapshot","version":2,"name":"A","type":"thing","embed":0,
        "fileref":{"name":"A","filename":"%s","filepath":"%s","filepos":-1,"snapshotfileid":"x"}})";
    // Fills the two %s of the entry with a file name and a folder, in that order. The entry text
    // serves as the format, so it must hold no other percent sign, and the result has to fit into
    // 2048 characters.
    auto make = [&](const std::string &file, const std::string &folder) {
        char text[2048];
        std::snprintf(text, sizeof text, entry.c_str(), file.c_str(), folder.c_str());
        return std::string(text);
    };
    // The third entry's folder begins with the Snapshots folder's own path but climbs out of it
    // again and ends in the other tree. Comparing just the beginning of the path would take it for
    // a folder inside.
    const std::string doc = R"({"snapshot":{"filetype":"VtlSnapshot","version":2,"name":"snapshotlist","type":"list",
        "snapshotlist":{"current_snapshot":0,"entries":[)" +
                            make("precious.kivsnap", victimdir) + "," + make("notasnapshot.kivsnap", dir_) + "," +
                            make("precious.kivsnap", dir_ + "/../../../../../.." + victimdir) + "]}}}";
    t_dictionary *d = json(doc);
    ASSERT_NE(d, nullptr);
    SnapClient *x = client(d);
    object_free(d);
    ASSERT_EQ(snapshotlist_count(list(x)), 3);
    // Marks the file list as up to date, so that no clean-up drops entries before the deletions
    // get to them. Each deletion shifts the rest down, which is why index 0 is sent three times.
    list(x)->filesnapshotscurrent = 1;
    for (int i = 0; i < 3; ++i)
        send(x, "deletesnapshot", {0});
    EXPECT_EQ(snapshotlist_count(list(x)), 0);
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_TRUE(fs::exists(dir_ + "/notasnapshot.kivsnap"));

    // Its own file in the Snapshots folder goes with the entry.
    send(x, "addsnapshot");
    ASSERT_TRUE(fs::exists(dir_ + "/Scene.kivsnap"));
    send(x, "deletesnapshot", {0});
    EXPECT_FALSE(fs::exists(dir_ + "/Scene.kivsnap"));
}

TEST_F(SnapshotTest, ASnapshotThatCannotBeWrittenStaysEmbeddedAndSaysSo)
{
    // Root writes anywhere: a folder no one can create files in stands in.
    fs::remove_all(dir_);
    // The link can only be made once the real directory is gone. It sends the list's writes into
    // /proc, where creating a file fails even for root.
    fs::create_directory_symlink("/proc", dir_);
    SnapClient *x = client();
    x->value = 3;
    send(x, "addsnapshot");
    // Removes the link itself and not what it points to. The directory is then made again, because
    // TearDown goes through it.
    fs::remove(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(snapshotlist_count(list(x)), 1);
    t_dictionary *s = snapshotlist_container_snapshot(list(x)->containers->at(0));
    // The entry was kept although its file could not be written, and its embed flag is set, so the
    // payload lives in the entry. That is what lets the restore at the end bring back 3 without a
    // file.
    EXPECT_EQ(snapshot_getembed(s), 1);
    EXPECT_EQ(sink_.texts(KIV_POST_ERROR), (std::vector<std::string>{"could not write snapshot: Scene.kivsnap"}));
    // The clean-up that drops entries whose file is gone keeps it.
    snapshotlist_forceupdatefilesnapshots(list(x));
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, sym("getnumsnapshots"))), 1);
    x->value = 0;
    send(x, "restore", {0});
    EXPECT_EQ(x->value, 3);
}

TEST_F(SnapshotTest, CleanUpDropsEntriesWhoseFilesAreGoneAndSecondEntriesOfOneFile)
{
    SnapClient *x = three();
    fs::remove(dir_ + "/Scene.kivsnap");
    // The second entry's own snapshot is wrapped in another container and appended, which makes
    // two entries that refer to one file. The container is freed right after, so the list has to
    // keep its own hold on it.
    t_dictionary *copy = snapshotlist_container_snapshot(list(x)->containers->at(1));
    t_dictionary *c = snapshotlist_newcontainer(copy);
    snapshotlist_appendcontainer(list(x), c, 1);
    object_free(c);
    // Counting does not clean up: the entry whose file was removed above and the doubled one are
    // both still in the list.
    EXPECT_EQ(snapshotlist_count(list(x)), 4);
    snapshotlist_forceupdatefilesnapshots(list(x));
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, sym("getnumsnapshots"))), 2);
    // The entry with value 1 lost its file and is dropped. Of the two entries with value 2 the
    // first stays, as the order 2, 3 shows.
    EXPECT_EQ(values(x), (std::vector<double>{2, 3}));
}

// ---- Undo through the patcher's controller -------------------------------------------------

namespace {

// A client in a box of a patcher, as the boxes that keep snapshots are: the
// box's id names it in the controller's steps.
void *boxclient_new(t_symbol *s, long, t_atom *)
{
    // Boxes are made by class name, so the class is looked up under the name that was passed in
    // and no static pointer is needed. The creation arguments are not used.
    auto *x = static_cast<SnapClient *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x)
        return nullptr;
    x->can = 1;
    t_symbol *types[] = {gensym("thing")};
    snapshotlist_setup(&x->ob, gensym("snapshotlist"), gensym("snapboxclient"), 1, types, nullptr, 0);
    return x;
}

void boxclient_class()
{
    // The class outlives a single test, while SetUp runs before each one, so it is registered the
    // first time only.
    if (class_getifloaded(gensym("box"), gensym("snapboxclient")))
        return;
    // Without A_CANT the constructor takes a box's creation arguments, the name, a count and
    // atoms. Freeing and the list's methods are the same as for the other client class.
    auto b = classbuild<SnapClient>::make<boxclient_new, client_free>("snapboxclient");
    add_client_methods(b);
    b.registerclass("box");
}

// Adds an empty Snapshots folder and a clock moved by hand to the undo fixture. Boxes of the
// client class can be made in its documents.
class SnapshotUndo : public UndoDocuments {
protected:
    void SetUp() override
    {
        // The base fixture is set up before anything here and, in TearDown, finished first, so its
        // documents are done with before their snapshot files are removed.
        UndoDocuments::SetUp();
        boxclient_class();
        dir_ = native(snapshot_snapshotfolder());
        fs::create_directories(dir_);
        for (const auto &e : fs::directory_iterator(dir_))
            fs::remove_all(e.path());
    }
    void TearDown() override
    {
        UndoDocuments::TearDown();
        for (const auto &e : fs::directory_iterator(dir_))
            fs::remove_all(e.path());
    }
    // Runs what the user's snapshot command for the object sends, each
    // command past the merge window of the one before.
    void command(t_object *on, const std::function<void()> &send_it)
    {
        clock_.later();
        // The context says which object the user's command is meant for. The message has to be
        // sent between begin and end: a list makes an undo step of a change only while a command
        // for its own object is running.
        eventcontext_begin(EVENTCONTEXT_KIND_UI, EVENTCONTEXT_VARIANT_COMMAND, 772, on);
        send_it();
        eventcontext_end();
    }
    // The snapshot file the list's entry names, as a path.
    std::string file_of(t_snapshotlist *list, long index) const
    {
        t_symbol *name = nullptr;
        snapshot_getfilepathandname(snapshotlist_container_snapshot(list->containers->at(static_cast<size_t>(index))),
                                    nullptr, &name);
        // Empty when the entry names no file, so a test has to check for that before it asks
        // whether the path exists.
        return name && *name->s_name ? dir_ + "/" + name->s_name : std::string();
    }

    HandClock clock_;
    std::string dir_;
};

}  // namespace

// The patcher's own controller service takes a user's commands for a box's
// list: each is a step its undo takes back and its redo makes again.
TEST_F(SnapshotUndo, UserCommandsForABoxAreStepsTheControllerUndoesAndRedoes)
{
    t_object *p = open("s.kivpat", undodocument({}));
    ASSERT_NE(p, nullptr);
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    ASSERT_NE(c, nullptr);
    t_object *box = objectbox(p, "snapboxclient");
    ASSERT_NE(box, nullptr);
    auto *x = static_cast<SnapClient *>(static_cast<void *>(jbox_get_object(box)));

    x->value = 1;
    send(x, "addsnapshot");  // outside a command: the list acts itself
    EXPECT_EQ(jpatchercontroller_canundo(c), 0);
    x->value = 9;
    command(p, [&] { send(x, "addsnapshot"); });  // a command for another object is not this list's
    EXPECT_EQ(jpatchercontroller_canundo(c), 0);
    EXPECT_EQ(values(x), (std::vector<double>{1, 9}));

    x->value = 2;
    // Inserted at 0, the list goes from 1, 9 to 2, 1, 9. This is the first step the controller
    // records, as the two snapshots before it were not commands for this object.
    command(&x->ob, [&] { send(x, "addsnapshot", {0}); });
    EXPECT_STREQ(jpatchercontroller_topundoname(c), "Snapshot");
    EXPECT_EQ(jpatchercontroller_topundocategory(c), gensym("snapshotlist"));
    const std::string added = file_of(list(x), 0);
    ASSERT_FALSE(added.empty());
    EXPECT_TRUE(fs::exists(added));
    // Moving 0 to 2 gives 1, 9, 2. The renaming then calls the first entry B, and deleting index 1
    // takes out the 9, which leaves 1 and 2 with the names B and Scene.
    command(&x->ob, [&] { send(x, "movesnapshot", {0, 2}); });
    command(&x->ob, [&] {
        object_method(x, gensym("setsnapshotname"), reinterpret_cast<void *>(t_atom_long{0}), gensym("B"));
    });
    command(&x->ob, [&] { send(x, "deletesnapshot", {1}); });
    EXPECT_EQ(values(x), (std::vector<double>{1, 2}));
    EXPECT_EQ(names(x), (std::vector<std::string>{"B", "Scene"}));

    // Back step by step, to the list before the first command: the deleted
    // snapshot comes back with its value, the added one goes with its file.
    const std::vector<std::vector<double>> back = {{1, 9, 2}, {1, 9, 2}, {2, 1, 9}, {1, 9}};
    for (const auto &expected : back) {
        ASSERT_EQ(jpatchercontroller_canundo(c), 1);
        jpatchercontroller_undo(c);
        EXPECT_EQ(values(x), expected);
    }
    EXPECT_EQ(names(x), (std::vector<std::string>{"Scene", "Scene"}));
    EXPECT_EQ(jpatchercontroller_canundo(c), 0);
    EXPECT_FALSE(fs::exists(added));

    // And forward again, the snapshot taken restoring its value.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(jpatchercontroller_canredo(c), 1);
        jpatchercontroller_redo(c);
    }
    EXPECT_EQ(values(x), (std::vector<double>{1, 2}));
    EXPECT_EQ(names(x), (std::vector<std::string>{"B", "Scene"}));
    // Cleared first, so the 2 has to come from the payload of the snapshot that redo put back.
    x->value = 0;
    send(x, "restore", {1});
    EXPECT_EQ(x->value, 2);
}

// A top patcher's own list is named by the patcher's id in the step.
TEST_F(SnapshotUndo, AUserSnapshotOfAPatcherIsUndoneAndRedone)
{
    t_object *p = open("s.kivpat", undodocument({}));
    ASSERT_NE(p, nullptr);
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    // Needed because a patcher without parameters has nothing to take and would add no snapshot.
    ASSERT_NE(level_parameter(p), nullptr);
    // Runs what switching the parameter on has put in the queue, so that none of it is still
    // waiting when the command is sent.
    sched_dequeue();

    command(p, [&] { object_method_typed(p, gensym("addsnapshot"), 0, nullptr, nullptr); });
    ASSERT_EQ(snapshotlist_count(snapshotlist_of(p)), 1);
    ASSERT_EQ(jpatchercontroller_canundo(c), 1);
    const std::string added = file_of(snapshotlist_of(p), 0);
    ASSERT_TRUE(fs::exists(added)) << "named after the patcher";
    jpatchercontroller_undo(c);
    EXPECT_EQ(snapshotlist_count(snapshotlist_of(p)), 0);
    EXPECT_FALSE(fs::exists(added));
    jpatchercontroller_redo(c);
    EXPECT_EQ(snapshotlist_count(snapshotlist_of(p)), 1);
}

// ---- A patcher as a client -------------------------------------------------------------------

TEST(SnapshotPatcher, WithoutParametersThereIsNothingToTakeButApplyingStillEndsARestore)
{
    ConsoleSink sink;
    Patcher p;
    ASSERT_NE(p.get(), nullptr);
    ASSERT_NE(object_method(p, gensym("getsnapshotlist")), nullptr);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(p, gensym("cansnapshot"))), 0);
    t_symbol *type = nullptr, *subtype = nullptr, *name = nullptr;
    // Not null to begin with, so the check shows that the patcher wrote null for a payload it
    // could not make.
    t_dictionary *payload = reinterpret_cast<t_dictionary *>(1);
    object_method(p, gensym("createsnapshotpayload"), &type, &subtype, &name, &payload);
    EXPECT_EQ(payload, nullptr);
    // Going back to defaults concerns parameters, and this patcher has none. It must not create a
    // hub just to find that out.
    object_method_typed(p, gensym("backtodefault"), 0, nullptr, nullptr);
    EXPECT_EQ(object_parameter_get_hub(p), nullptr);  // none was made

    // Cleared so that the 1 at the end has to come from applying. The first call passes no payload
    // at all, and that must raise no error either.
    object_attr_setlong(p, gensym("snapshotvalid"), 0);
    object_method(p, gensym("applysnapshotpayload"), nullptr);
    // A child entry without a box path is passed over.
    t_dictionary *children = json(R"({"childsnapshots":{"a":{"value":1},"b":{"boxpath":"nobox"}}})");
    object_method(p, gensym("applysnapshotpayload"), children);
    object_free(children);
    EXPECT_EQ(object_attr_getlong(p, gensym("snapshotvalid")), 0);  // set from the queue
    sched_dequeue();
    EXPECT_EQ(object_attr_getlong(p, gensym("snapshotvalid")), 1);
    EXPECT_TRUE(sink.texts(KIV_POST_ERROR).empty());
}

// The patcher hears its hub tell of changed values: its current snapshot
// no longer holds them.
// The list's attributes show in the inspector as their attribute
// attributes say; the messages that change the list are marked.
TEST_F(SnapshotTest, TheClientsAttributesAndMessagesCarryTheirMarks)
{
    SnapClient *x = client();
    const struct {
        const char *attr, *attrattr, *text;
    } marks[] = {{"autosave", "category", "Snapshot"}, {"autosave", "style", "onoff"},
                 {"autosave", "label", "Autosave snapshot"}, {"autosave", "save", "1"},
                 {"autosave", "default", "1"}, {"autosave", "snapshot", "1"},
                 {"snapshotvalid", "invisible", "1"}, {"snapshotvalid", "default", "1"}};
    for (const auto &m : marks) {
        long ac = 0;
        t_atom *av = nullptr;
        // The atoms are allocated for the caller and freed below, together with the text made from
        // them. An attribute with no such mark leaves the text null, which is compared as an empty
        // string and so fails with a message and not a crash.
        object_attr_attr_getvalueof(x, gensym(m.attr), gensym(m.attrattr), &ac, &av);
        long size = 0;
        char *text = nullptr;
        if (ac > 0)
            atom_gettext(ac, av, &size, &text, 0);
        EXPECT_STREQ(text ? text : "", m.text) << m.attr << " " << m.attrattr;
        sysmem_freeptr(text);
        sysmem_freeptr(av);
    }
    for (const char *marked : {"snapshot", "restore", "addsnapshot", "deletesnapshot", "setsnapshotname",
                               "movesnapshot", "setembedsnapshot", "exportsnapshot", "importsnapshot"})
        EXPECT_NE(object_attr_get(object_getmethod_object(&x->ob, gensym(marked)), gensym("snapshot")), nullptr) << marked;
    // This message just asks for the count and changes nothing, so it must not carry the mark.
    EXPECT_EQ(object_attr_get(object_getmethod_object(&x->ob, gensym("getnumsnapshots")), gensym("snapshot")), nullptr);
}

TEST_F(SnapshotTest, ASavedEmbedFlagReachesAClientAttributeOfThatName)
{
    client();  // registers the class
    for (t_atom_long saved : {0, 1}) {
        auto *x = static_cast<SnapClient *>(object_new(gensym("nobox"), gensym("snapclient")));
        // The attribute starts at 7, so reading 0 or 1 afterwards proves that the saved flag was
        // written. It has to be added before the list is set up, since that is when the saved
        // dictionary is read.
        t_object *embed = attribute_new_parse("embedsnapshot", gensym("long"), 0, "7");
        ASSERT_EQ(object_addattr(x, embed), 0);
        t_dictionary *d = dictionary_new();
        dictionary_appendlong(d, gensym("embedsnapshot"), saved);
        t_symbol *types[] = {gensym("thing")};
        ASSERT_NE(snapshotlist_setup(&x->ob, gensym("snapshotlist"), gensym("snapclient"), 1, types, d, 0), nullptr);
        EXPECT_EQ(object_attr_getlong(x, gensym("embedsnapshot")), saved);
        object_free(d);
        // Made without the fixture's client(), so it is not among the clients TearDown frees.
        object_free(x);
    }
}

// File database changes come in bursts: the list refreshes once for a
// burst, a second after its first change.
TEST_F(SnapshotTest, ABurstOfFileChangesRefreshesTheListOnce)
{
    SnapClient *x = three();
    t_snapshotlist *l = list(x);
    // Brings the list up to date first, so the 0 at the end of the test can only come from the
    // burst.
    snapshotlist_updatefilesnapshots(l);
    ASSERT_EQ(l->filesnapshotscurrent, 1);
    SnapFollower *heard = new_follower();
    // The follower listens to the client and not to the list, so the client is what has to send
    // out the change.
    ASSERT_EQ(object_attach_byptr_register(heard, x, gensym("nobox")), 0);
    double now = 0;
    scheduler_gettime(nullptr, &now);
    for (int i = 0; i < 3; ++i)
        object_method(l, gensym("notify"), gensym("filedatabase"), gensym("update"), nullptr, nullptr);
    // A notice with another name must neither start a refresh nor count towards one.
    object_method(l, gensym("notify"), gensym("filedatabase"), gensym("other"), nullptr, nullptr);
    EXPECT_EQ(l->clockset, 1);
    EXPECT_EQ(heard->changed, 0);
    poll_at(now + 990);
    EXPECT_EQ(heard->changed, 0) << "not within the second";
    // The clock runs from the first change: nothing happens at 990 ms, and just past 1000 ms one
    // refresh has been told for all three updates. The clock is then free for the next burst.
    poll_at(now + 1001);
    EXPECT_EQ(l->clockset, 0);
    EXPECT_EQ(heard->changed, 1);
    EXPECT_EQ(l->filesnapshotscurrent, 0) << "the next query asks again";
    // Detached before it is freed, so the client is not left notifying an object that is gone.
    object_detach_byptr(heard, x);
    object_free(heard);
}

TEST_F(SnapshotTest, AChangedParameterValueDevalidatesThePatchersCurrentSnapshot)
{
    // Every road a value takes: as the hub sets it, the object after it
    // changed its own value (a dial dragged), a value set on the object,
    // and the parameter window's set by name. The last three reach the
    // object with the busy count raised, so its notice tells the hub
    // nothing by itself.
    struct Road {
        const char *name;
        void (*change)(t_object *patcher, t_object *param, double v);
    };
    const Road roads[] = {
        {"as the hub sets it", [](t_object *, t_object *param, double v) { param_object_parameter_setvellval(param, v); }},
        {"the object's own change",
         [](t_object *, t_object *param, double v) {
             t_object *dial = param_object_cast(param)->owner;
             // Writes the dial's value directly, as dragging would, and then reports it; the
             // parameter learns of the new value from that report alone.
             reinterpret_cast<kivtest::ParamDial *>(dial)->value = v;
             object_parameter_value_changed(dial, 1);
         }},
        {"a value set on the object",
         [](t_object *, t_object *param, double v) {
             object_parameter_value_set(param_object_cast(param)->owner, PARAM_VALUESET_VALUE, nullptr, &v, 0);
         }},
        {"set by name",
         [](t_object *patcher, t_object *, double v) {
             t_atom a;
             atom_setfloat(&a, v);
             parameter_api_setvalue(patcher, gensym("level"), 1, &a);
         }},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        Patcher p;
        t_object *param = level_parameter(p);
        ASSERT_NE(param, nullptr);
        ASSERT_NE(object_parameter_get_hub(p), nullptr);
        // Switched on in the running patcher, it joined its hub at once: what
        // that changed is told from the queue, before the next event.
        sched_dequeue();
        // Taken while the level is still 0, which is the value the restore at the end has to bring
        // back.
        object_method_typed(p, gensym("snapshot"), 0, nullptr, nullptr);
        ASSERT_EQ(snapshotlist_count(snapshotlist_of(p)), 1);
        sched_dequeue();
        ASSERT_EQ(object_attr_getlong(p, gensym("snapshotvalid")), 1);
        // The parameter holds 5 at once, but the snapshot is called invalid only after the queue
        // has run. Whoever reads snapshotvalid right after a change still gets the old answer.
        road.change(p, param, 5);
        EXPECT_EQ(param_object_cast(param)->vellval, 5);
        EXPECT_EQ(object_attr_getlong(p, gensym("snapshotvalid")), 1) << "told from the main thread's queue";
        sched_dequeue();
        EXPECT_EQ(object_attr_getlong(p, gensym("snapshotvalid")), 0);
        object_method_typed(p, gensym("restore"), 0, nullptr, nullptr);
        sched_dequeue();
        EXPECT_EQ(object_attr_getlong(p, gensym("snapshotvalid")), 1) << "a restore's own values change nothing";
        EXPECT_EQ(param_object_cast(param)->vellval, 0);
    }
}

TEST_F(SnapshotTest, OriginsFollowANewNameAndOnlyUntitledOnesKeepTheirFiles)
{
    SnapClient *x = three();
    t_dictionary *first = snapshotlist_container_snapshot(list(x)->containers->at(0));
    // Rebuilds the first snapshot with the origin "Untitled1" and puts it back at index 0. The
    // other two keep the origin "client", so the list holds both kinds before it is renamed.
    t_snapshotwriter *w = snapshotwriter_fromsnapshot(first);
    snapshotwriter_setorigin(w, gensym("Untitled1"));
    t_dictionary *untitled = nullptr;
    snapshotwriter_buildtodictionary(w, &untitled);
    snapshotwriter_free(w);
    t_dictionary *c = snapshotlist_newcontainer(untitled);
    snapshotlist_replacecontainerat(list(x), 0, c);
    object_free(c);
    object_free(untitled);

    snapshotlist_rewriteorigin(list(x), gensym("Song"));
    ASSERT_EQ(snapshotlist_count(list(x)), 3);
    std::vector<std::string> files;
    for (t_dictionary *k : *list(x)->containers) {
        t_dictionary *s = snapshotlist_container_snapshot(k);
        EXPECT_STREQ(snapshot_getorigin(s)->s_name, "Song");
        t_symbol *file = nullptr;
        snapshot_getfilepathandname(s, nullptr, &file);
        files.push_back(file->s_name);
    }
    // The desktop program writes no file for a renamed one: it keeps its
    // payload and no file reference.
    EXPECT_EQ(files, (std::vector<std::string>{"Scene.kivsnap", "", ""}));
    // No value is lost: the two entries without a file reference still give 2 and 3 from the
    // payloads they hold themselves.
    EXPECT_EQ(values(x), (std::vector<double>{1, 2, 3}));
}

// A document's collection asks the list for its files: those found, each
// once, by name and folder; a file gone since is left out.
TEST_F(SnapshotTest, TheFilesInUseAreTheSnapshotFilesStillThere)
{
    SnapClient *x = three();
    const std::string date = today();
    fs::remove(dir_ + "/Scene_" + date + ".kivsnap");
    void *usage = binbuf_new();
    ASSERT_NE(usage, nullptr);
    snapshotlist_fileusage(list(x), usage);
    // A null list or a null collection must add nothing. The comparison of the whole text below
    // would show any extra line.
    snapshotlist_fileusage(nullptr, usage);
    snapshotlist_fileusage(list(x), nullptr);
    t_handle h = sysmem_newhandle(0);
    t_atom_long size = 0;
    ASSERT_EQ(binbuf_totext(usage, h, &size), 0);
    // Built from the reported size, so it does not depend on the text in the handle ending with a
    // zero.
    const std::string text(*h, static_cast<size_t>(size));
    sysmem_freehandle(h);
    object_free(usage);
    short path = 0;
    char name[KIV_PATH_CHARS] = "";
    ASSERT_EQ(path_frompathname((dir_ + "/Scene.kivsnap").c_str(), &path, name), 0);
    const std::string folder = std::to_string(path);
    // One line for each file still there, with its name and the number of its folder. The entry
    // with today's date alone is missing because its file was removed, while the first and third
    // remain in list order.
    EXPECT_EQ(text, "#CX addfile 0 Scene.kivsnap " + folder + ";\r#CX addfile 0 Scene_" + date + "_1.kivsnap " +
                        folder + ";\r");
}
