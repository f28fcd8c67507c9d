// Collectives as volumes: volume ids, lookups through the file layer,
// entries as handles, references and the late free, assets in the
// temporary folder, loading through the document loader's seam, plug-ins
// behind their option, and the search of the collective a patcher is read
// from.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "kernel/files/doctype.h"
#include "kernel/host.h"
#include "kiv/clock.h"
#include "kiv/eventcontext.h"
#include "kiv/qelem.h"
#include "kiv/strutil.h"
#include "tests/patcher/xpcoll_testutil.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/sched_run.h"

using namespace kivtest;

namespace {

using VolumeTest = CollectiveTest;

// The path goes straight to stat, so it must be a system path as native() gives it. A path that
// cannot be examined counts as no folder, just like one that names a plain file.
bool is_dir(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives the path layer's spelling of a file or folder, which is the form the console and log texts
// use; checks on the disk take native() instead. A failed conversion gives an empty string.
std::string pathname(short folder, const char *name = "")
{
    char text[KIV_PATH_CHARS];
    return path_topathname(folder, name, text) == 0 ? text : "";
}

// The same as the system names it.
std::string native(short folder, const char *name = "")
{
    char text[KIV_PATH_CHARS];
    return path_toabsolutesystempath(folder, name, text) == 0 ? text : "";
}

// Compares addresses and never reads through x, so it may be asked about a collective that has
// already been freed. That answer holds only while no newer collective has been allocated at the
// same address.
bool collective_open(t_xpcoll *x)
{
    bool found = false;
    patcher_each<t_xpcoll>(xpcoll_list(), [&](t_xpcoll *c) { found = found || c == x; });
    return found;
}

}  // namespace

// The numbers are exact, so the count must stand at its start when the test begins. The failed
// open of broken.kvf uses up an id, the first good collective gets 11, and after it is freed the
// same file gets 12: ids are not handed out again.
TEST_F(VolumeTest, VolumeIdsCountFromTenWhateverBecomesOfTheFirst)
{
    // The text begins with the four characters of the type, so the open has to fail on what
    // follows them, while the directory is being made.
    tree.write("broken.kvf", "kv@c but not a collective");
    EXPECT_EQ(xpcoll_open("broken.kvf", folder, fourcc("kv@c"), 0, 0, nullptr), nullptr);
    EXPECT_TRUE(console.contains("broken.kvf: error -1 making directory"));
    t_xpcoll *a = open_collective("a.kvf", {{"x.txt", "x"}});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(xpcoll_getvol(a), 11);
    object_free(a);
    t_xpcoll *b = xpcoll_open("a.kvf", folder, fourcc("kv@c"), 0, 0, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(xpcoll_getvol(b), 12);
    // A freed collective's id resolves to null and not to its successor, so an old id held
    // somewhere cannot reach the wrong collective.
    EXPECT_EQ(xpcoll_at(11), nullptr);
    EXPECT_EQ(xpcoll_at(12), b);

    // A missing file, and a resource-file collective (none on Linux).
    EXPECT_EQ(xpcoll_open("missing.kvf", folder, fourcc("kv@c"), 0, 0, nullptr), nullptr);
    EXPECT_TRUE(console.contains("missing.kvf: error opening file"));
    // The same file opened as "kv@c" just above, so it is the type passed in, not the file's
    // content, that makes this open fail.
    EXPECT_EQ(xpcoll_open("a.kvf", folder, fourcc("APPL"), 0, 0, nullptr), nullptr);
    EXPECT_TRUE(console.contains("a.kvf: error opening file"));
}

TEST_F(VolumeTest, LookupsFindEntriesInAnyCaseBeforeTheDisk)
{
    tree.write("Notes.txt", "on disk");
    // With this folder as the default, the Notes.txt on disk is a real rival to the entry of the
    // same name, and the volume found below shows which one wins.
    path_setdefault(folder, 0);
    t_xpcoll *x = open_collective("lib.kvf", {{"Notes.txt", "in the collective"},
                                              {"main.kivpat", "{}", "JSON", XPCENTRY_FLAG_MAIN},
                                              {"secret.txt", "hidden", "TEXT", XPCENTRY_FLAG_HIDDEN}});
    ASSERT_NE(x, nullptr);
    // The test needs a reference of its own. read_all closes the handle, and closing the last open
    // entry frees the collective, so without this line the later uses of x would read freed
    // memory.
    xpcoll_reference(x);
    char name[KIV_PATH_CHARS] = "NOTES.TXT";
    short vol = 0;
    t_fourcc type = 0;
    ASSERT_EQ(locatefile_extended(name, &vol, &type, nullptr, 0), 0);
    EXPECT_EQ(vol, x->vol);
    EXPECT_EQ(type, fourcc("TEXT"));
    t_filehandle fh = nullptr;
    ASSERT_EQ(path_opensysfile(name, vol, &fh, READ_PERM), 0);
    EXPECT_EQ(read_all(fh), "in the collective");

    // The name without its suffix, through the type list.
    strncpy_zero(name, "MAIN", sizeof name);
    // JSON in the type list is what lets the bare name match main.kivpat. The suffix is appended
    // to the caller's buffer, which keeps the caller's own case: "MAIN" becomes "MAIN.kivpat", not
    // "main.kivpat".
    const t_fourcc json = fourcc("JSON");
    ASSERT_EQ(locatefile_extended(name, &vol, &type, &json, 1), 0);
    EXPECT_STREQ(name, "MAIN.kivpat");
    EXPECT_EQ(vol, x->vol);

    // Hidden entries are never found; the main entry answers no name.
    strncpy_zero(name, "secret.txt", sizeof name);
    EXPECT_NE(locatefile_extended(name, &vol, &type, nullptr, 0), 0);
    // An empty name asks for the main entry, here main.kivpat with the content "{}".
    ASSERT_EQ(xpcoll_openfile("", x->vol, &fh, READ_PERM), 0);
    EXPECT_EQ(read_all(fh), "{}");

    // Entries whose names hold a text.
    t_xpcoll_query query{gensym("t"), 0, linklist_new()};
    // Notes.txt, main.kivpat and secret.txt each hold a "t", which makes 3. This pass fills only
    // the count that is checked next; the second walk collects the matches in the query's list.
    linklist_funall(x->entries, patcher_fn(xpcoll_countmatchingentries), &query);
    EXPECT_EQ(query.count, 3);  // the hidden entry's name holds it too
    linklist_funall(x->entries, patcher_fn(xpcoll_copymatchingentries), &query);
    EXPECT_EQ(linklist_getsize(query.found), 3);
    linklist_chuck(query.found);

    // The path layer names the collective's file; the kernel finds the
    // collective and its folder by the volume id through the service.
    short where = 0;
    char file[KIV_PATH_CHARS];
    ASSERT_EQ(path_collpathnamefrompath(x->vol, &where, file), 0);
    EXPECT_EQ(where, folder);
    EXPECT_STREQ(file, "lib.kvf");
    EXPECT_EQ(interface_xpcoll_fromvolid(x->vol), reinterpret_cast<t_object *>(x));
    EXPECT_EQ(interface_xpcoll_getpath(interface_xpcoll_fromvolid(x->vol)), folder);
    xpcoll_dereference(x);
}

TEST_F(VolumeTest, ALowPriorityEntryIsUsedOnlyWhenTheDiskHasNoSuchFile)
{
    // The folder with the rival copy is made the default before the collective opens, so the first
    // lookup has both copies to choose from.
    short disk = make_folder("disk");
    tree.write("disk/shared.txt", "disk copy");
    path_setdefault(disk, 0);
    t_xpcoll *x = open_collective("low.kvf", {{"shared.txt", "collective copy", "TEXT", XPCENTRY_FLAG_LOWPRIORITY}});
    ASSERT_NE(x, nullptr);
    char name[KIV_PATH_CHARS] = "shared.txt";
    short vol = 0;
    t_fourcc type = 0;
    ASSERT_EQ(locatefile_extended(name, &vol, &type, nullptr, 0), 0);
    EXPECT_EQ(vol, disk);
    // After the first lookup vol holds the disk folder, so the next check passes only if the
    // second lookup writes the collective's id over it.
    ASSERT_EQ(unlink(tree.path("disk/shared.txt").c_str()), 0);
    ASSERT_EQ(locatefile_extended(name, &vol, &type, nullptr, 0), 0);
    EXPECT_EQ(vol, x->vol);
    char low = 0;
    unsigned found = 0;
    // A path of 0 names no particular volume, so the search goes through the open collectives. The
    // low flag starts at 0 and must come back as 1, which tells the caller that a disk file would
    // take precedence.
    EXPECT_EQ(xpcoll_filesearch("SHARED.TXT", 0, &vol, &found, nullptr, 0, &low), 0);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(xpcoll_haslowpriority(x), 1);
}

TEST_F(VolumeTest, OpenEntriesKeepTheirCollectiveUntilTheyClose)
{
    t_xpcoll *x = open_collective("held.kvf", {{"a.txt", "alpha"}, {"b.txt", "beta"}});
    ASSERT_NE(x, nullptr);
    short vol = x->vol;
    t_filehandle a = nullptr;
    t_filehandle b = nullptr;
    ASSERT_EQ(xpcoll_openfile("a.txt", vol, &a, READ_PERM), 0);
    ASSERT_EQ(xpcoll_openfile("B.TXT", vol, &b, READ_PERM), 0);
    // Each open entry holds one reference and the opening of the collective itself took none,
    // hence 2. Reading "a" to its end closes it and leaves 1, which keeps the collective alive for
    // "b".
    EXPECT_EQ(x->refcount, 2);
    EXPECT_EQ(read_all(a), "alpha");
    EXPECT_TRUE(collective_open(x));
    // A sub-file cannot be cut or written: it is a window on the
    // collective's file.
    t_ptr_size n = 1;
    EXPECT_NE(sysfile_write(b, &n, "z"), 0);
    EXPECT_NE(sysfile_seteof(b, 0), 0);
    EXPECT_EQ(read_all(b), "beta");
    EXPECT_FALSE(collective_open(x));  // the last reference went with b
    // Once the collective is gone its id gives null, and opening an entry through that id fails
    // with -1.
    EXPECT_EQ(xpcoll_fromvolid(vol), nullptr);
    t_filehandle fh = nullptr;
    EXPECT_EQ(xpcoll_openfile("a.txt", vol, &fh, READ_PERM), -1);
}

TEST_F(VolumeTest, CollectivesOnHandlesOpenEntriesOnlyFromMemory)
{
    ASSERT_TRUE(write_collective(folder, "mem.kvf", {{"a.txt", "from memory"}}));
    std::string bytes = file_bytes("mem.kvf");
    t_filehandle fh = nullptr;
    // The handle reads from the string's memory and not from a file. That is the case in which
    // entries of a collective opened on a handle can be opened themselves.
    ASSERT_EQ(sysfile_openptrsize(bytes.data(), bytes.size(), 0, &fh), 0);
    t_xpcoll *x = xpcoll_opensysfile("mem.kvf", fourcc("kv@c"), fh, 0, 0, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(xpcoll_getpath(&x->ob), kXpcollNoFolder);
    // Held for the same reason as in the lookup test: read_all closes the only entry, and x would
    // go with it before the dereference below.
    xpcoll_reference(x);
    t_filehandle entry = nullptr;
    ASSERT_EQ(xpcoll_openfile("a.txt", x->vol, &entry, READ_PERM), 0);
    EXPECT_EQ(read_all(entry), "from memory");
    xpcoll_dereference(x);

    // A file-backed handle: the directory reads, the entries cannot open.
    ASSERT_EQ(path_opensysfile("mem.kvf", folder, &fh, READ_PERM), 0);
    x = xpcoll_opensysfile("mem.kvf", fourcc("kv@c"), fh, 0, 0, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(xpcoll_openfile("a.txt", x->vol, &entry, READ_PERM), -1);

    // Any other type is a collective of one main entry: the whole file.
    tree.write("single.txt", "just me");
    ASSERT_EQ(path_opensysfile("single.txt", folder, &fh, READ_PERM), 0);
    x = xpcoll_opensysfile("single.txt", fourcc("TEXT"), fh, 0, 0, nullptr);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(xpcoll_entrycount(x), 1);
    // "just me" is 7 bytes long, so the entry covers the whole file. It also carries the load
    // flag, although nothing in the file asks for that.
    EXPECT_EQ(xpcoll_entryatindex(x, 0)->size, 7u);
    EXPECT_EQ(xpcoll_entryatindex(x, 0)->flags, XPCENTRY_FLAG_LOAD);
}

TEST_F(VolumeTest, ACollectiveFromNamedDataWaitsAMinuteAfterItsLastReference)
{
    // The handle holds exactly five bytes with no terminating zero, so the size has to come from
    // the handle. It is freed right after the call and "hello" is still read later, so the
    // collective keeps its own copy.
    t_handle data = sysmem_newhandle(5);
    std::memcpy(*data, "hello", 5);
    t_xpcoll *x = xpcoll_fromnameddata(data, 1, "Greeting.txt");
    sysmem_freehandle(data);
    ASSERT_NE(x, nullptr);
    // Null data with a known name, in any case, returns the existing collective and makes no
    // second one.
    EXPECT_EQ(xpcoll_fromnameddata(nullptr, 0, "greeting.TXT"), x);  // found by name
    // No type was passed in; the entry's type follows from the name's .txt suffix.
    EXPECT_EQ(xpcoll_entryatindex(x, 0)->type, fourcc("TEXT"));
    t_filehandle fh = nullptr;
    ASSERT_EQ(xpcoll_openfile("greeting.txt", x->vol, &fh, READ_PERM), 0);
    EXPECT_EQ(read_all(fh), "hello");  // the close drops the last reference

    // The close just above dropped the last reference, so the minute runs from here. Times are in
    // milliseconds: 59000 is one second short of it, and the collective must still be there.
    double now = gettime_forobject(&x->ob);
    poll_at(now + 59000);
    sched_dequeue();
    EXPECT_TRUE(collective_open(x));
    // A new reference in the meantime keeps it.
    xpcoll_reference(x);
    // This passes the first minute's end. The reference taken meanwhile has to win over the
    // pending free, so the collective stays.
    poll_at(now + 61000);
    sched_dequeue();
    EXPECT_TRUE(collective_open(x));
    // The clock has moved on by about 61000, so the time is read again. The new wait counts from
    // the dereference that follows, and 60500 later the collective is gone.
    now = gettime_forobject(&x->ob);
    xpcoll_dereference(x);
    poll_at(now + 60500);
    sched_dequeue();
    EXPECT_FALSE(collective_open(x));
}

TEST_F(VolumeTest, ExtractedEntriesAreFoundInTheTemporaryFolderAndGoWithIt)
{
    // Sound.aif is the one plain name marked for extraction. The next three are marked too but
    // hold a path, and stay.txt has no mark and must remain inside the collective.
    t_xpcoll *x = open_collective(
        "assets.kvf", {{"Sound.aif", "not really audio", "AIFF", XPCENTRY_FLAG_EXTRACT},
                       {"../escape.txt", "out", "TEXT", XPCENTRY_FLAG_EXTRACT},
                       {"/abs.txt", "out", "TEXT", XPCENTRY_FLAG_EXTRACT},
                       {"sub/inner.txt", "out", "TEXT", XPCENTRY_FLAG_EXTRACT},
                       {"stay.txt", "kept in", "TEXT", 0}});
    ASSERT_NE(x, nullptr);
    short temp = xpcoll_gettemppath(x);
    ASSERT_NE(temp, 0);
    std::string folderpath = pathname(temp);
    // Kept as text because the last check asks about the folder after the collective has been
    // freed.
    std::string nativepath = native(temp);
    EXPECT_TRUE(is_file(native(temp, "Sound.aif")));
    EXPECT_FALSE(is_file(native(temp, "stay.txt")));
    EXPECT_FALSE(is_file(tree.path("escape.txt")));
    EXPECT_FALSE(is_file("/abs.txt"));
    // A slash anywhere in the name is enough to be refused: sub/inner.txt would stay below the
    // temporary folder and is still not written. The message gives the folder in the path layer's
    // spelling, not the system's.
    for (const char *bad : {"../escape.txt", "/abs.txt", "sub/inner.txt"})
        EXPECT_TRUE(logged(std::string("error creating file '") + bad + "' in temporary folder '" + folderpath + "'\n"))
            << bad;

    // The file search answers from the temporary folder, without the type
    // list and without low priority.
    short vol = 0;
    unsigned type = 0;
    // Starts at 5, a value the search does not give, so the 0 checked below proves that the flag
    // was written and not merely left alone.
    char low = 5;
    ASSERT_EQ(xpcoll_filesearch("sound.aif", x->vol, &vol, &type, nullptr, 0, &low), 0);
    EXPECT_EQ(vol, temp);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(xpcoll_gettemppath_forinstance(&x->ob), temp);
    EXPECT_EQ(xpcoll_findname("SOUND.AIF"), x);
    object_free(x);
    EXPECT_FALSE(is_dir(nativepath));
}

namespace {

// What the load hook saw, in order, and the patchers it made. The pointers are plain ones: the
// test that caused the loads frees the patchers.
struct Loads {
    std::vector<std::string> names;
    std::vector<t_object *> patchers;
};
// The hook has no argument for a context, so it finds its record here. It must be set before
// anything loads, because the hook writes through it unchecked.
Loads *s_loads = nullptr;

// Notes each load as name@volume:type, for example "script.txt@11:TEXT", with the type's
// characters unpacked from the highest byte down. Only JSON yields an object; the null for other
// types is what a client callback later receives as a failed load.
t_object *test_fileload(const char *name, short path, t_fourcc type)
{
    s_loads->names.push_back(std::string(name) + "@" + std::to_string(path) + ":" +
                             std::string{static_cast<char>(type >> 24), static_cast<char>(type >> 16),
                                         static_cast<char>(type >> 8), static_cast<char>(type)});
    if (type != fourcc("JSON"))
        return nullptr;
    t_object *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    s_loads->patchers.push_back(p);
    return p;
}

// data is the vector given to xpcoll_setclientcallback. Nulls are stored as well, so the vector
// has one element for each load and positions match the load order.
void test_client(void *data, t_xpcoll *, t_object *loaded)
{
    static_cast<std::vector<t_object *> *>(data)->push_back(loaded);
}

}  // namespace

// The collective is opened with its last argument 1, which loads it at once, so the hook and its
// record must be in place before that. init*setup.txt and notes.txt both have flags 0, yet the
// first is loaded, and ahead of Main.kivpat, which precedes it in the file: its name decides.
// notes.txt is not loaded at all.
TEST_F(VolumeTest, LoadingLoadsStartupTextsFirstAndPatchersHoldTheirCollective)
{
    Loads loads;
    s_loads = &loads;
    xpcoll_document_hooks hooks{};
    hooks.fileload_type = test_fileload;
    xpcoll_set_document_hooks(&hooks);
    t_xpcoll *x = open_collective("app.kvf", {{"Main.kivpat", "{}", "JSON", XPCENTRY_FLAG_LOAD},
                                              {"notes.txt", "no", "TEXT", 0},
                                              {"init*setup.txt", "go", "TEXT", 0},
                                              {"script.txt", "yes", "TEXT", XPCENTRY_FLAG_LOAD}},
                                  1);
    ASSERT_NE(x, nullptr);
    std::string vol = std::to_string(x->vol);
    EXPECT_EQ(loads.names, (std::vector<std::string>{"init*setup.txt@" + vol + ":TEXT", "Main.kivpat@" + vol + ":JSON",
                                                     "script.txt@" + vol + ":TEXT"}));
    // The patcher took the collective ("frontcoll") and holds it.
    ASSERT_EQ(loads.patchers.size(), 1u);
    // The patcher is the only holder, so the count is 1 and freeing the patcher takes the
    // collective with it. Its noedit attribute is set because it came from a collective.
    t_object *p = loads.patchers[0];
    EXPECT_EQ(object_attr_getobj(p, gensym("collective")), &x->ob);
    EXPECT_EQ(object_attr_getlong(p, gensym("noedit")), 1);
    EXPECT_EQ(x->refcount, 1);
    EXPECT_EQ(x->loading, 0);
    object_free(p);
    EXPECT_FALSE(collective_open(x));

    // With a client callback, the loaded objects go to it (null: failed).
    std::vector<t_object *> got;
    // Opened without loading this time, so that the callback can be installed before xpcoll_load
    // runs.
    x = xpcoll_open("app.kvf", folder, fourcc("kv@c"), 0, 0, nullptr);
    ASSERT_NE(x, nullptr);
    xpcoll_setclientcallback(x, &got, test_client);
    loads = Loads{};
    xpcoll_load(x, 0, nullptr);
    // Three loads in the same order as before: the startup text gives null, Main.kivpat a patcher,
    // script.txt null again.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], nullptr);
    EXPECT_NE(got[1], nullptr);
    EXPECT_EQ(object_attr_getobj(got[1], gensym("collective")), nullptr);  // the client decides
    object_free(got[1]);
    s_loads = nullptr;
}

// A collective the user opens (dropped on the program, named on its
// command line) goes through its row: its folder becomes the default, it
// opens with its patchers loaded, and the file is typed by its header even
// under another name.
TEST_F(VolumeTest, ACollectiveTheUserOpensIsOpenedAndLoaded)
{
    Loads loads;
    s_loads = &loads;
    xpcoll_document_hooks hooks{};
    hooks.fileload_type = test_fileload;
    xpcoll_set_document_hooks(&hooks);
    // A folder other than the fixture's own, so that the change of the default folder can be seen.
    short elsewhere = make_folder("elsewhere");
    ASSERT_TRUE(write_collective(elsewhere, "dropped.bin", {{"Main.kivpat", "{}", "JSON", XPCENTRY_FLAG_LOAD}}));

    const doctype *row = doctype_find(fourcc("kv@c"));
    ASSERT_NE(row, nullptr);
    t_fourcc sniffed = 0;
    const t_fourcc collective = fourcc("kv@c");
    // The suffix .bin says nothing about the type, so a match can only come from the content. A
    // match returns 1 here, whereas the path functions return 0 for success.
    ASSERT_EQ(fileformat_sniff("dropped.bin", elsewhere, &sniffed, &collective, 1), 1);
    EXPECT_EQ(sniffed, fourcc("kv@c"));
    t_object *document = nullptr;
    EXPECT_EQ(row->open("dropped.bin", elsewhere, fourcc("kv@c"), &document), DOCTYPE_OPENED);
    // The row reports the file as opened but hands back no document; the patchers arrive through
    // the load hook, and the collective is reached below through the patcher's attribute.
    EXPECT_EQ(document, nullptr);
    EXPECT_EQ(path_getdefault(), elsewhere);
    ASSERT_EQ(loads.patchers.size(), 1u);
    t_object *main = loads.patchers[0];
    auto *x = reinterpret_cast<t_xpcoll *>(object_attr_getobj(main, gensym("collective")));
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(collective_open(x));
    object_free(main);
    s_loads = nullptr;
}

namespace {

// What the two bundle hooks share with the test: the loads they were asked for, and which folder
// the version check turns down.
struct BundleCalls {
    std::vector<std::string> loads;
    std::string refuse;  // a folder whose bundles fail the version check
};
BundleCalls *s_bundles = nullptr;

short test_bundleload(const char *name, const char *classname, short path)
{
    s_bundles->loads.push_back(pathname(path, name) + " " + classname);
    return 0;
}

short test_verify(const char *name, short path, const char *)
{
    // An empty refuse passes every bundle. Otherwise a bundle whose path begins with that text
    // fails with -1: with the temporary folder in refuse, the rebuilt gain.kvo is turned down and
    // the copy in another folder passes.
    return !s_bundles->refuse.empty() && pathname(path, name).rfind(s_bundles->refuse, 0) == 0 ? -1 : 0;
}

// A plug-in in its parts; tests running at once share "kvt", so each test
// names its own.
std::vector<StoredFile> plugin_files(const std::string &base)
{
    // The .kvo entry stands for the bundle, and the entries under the base name are its parts. The
    // executable's text is split in two because E is a hexadecimal digit, and a single literal
    // would take it into the \x7f escape. other.kvo has no parts and is marked for extraction, so
    // it tests the other way a plug-in could reach the disk.
    return {{base + ".kvo", "bundle", "iLaX", 0},
            {base + "/executable", "\x7f" "ELF code", "TEXT", 0},
            {base + "/plist", "<plist/>", "TEXT", 0},
            {base + "/resfile/strings.txt", "hello", "TEXT", 0},
            {base + "/resfile/../../escape.txt", "out", "TEXT", 0},
            {"other.kvo", "no parts", "iLaX", XPCENTRY_FLAG_EXTRACT}};
}

}  // namespace

TEST_F(VolumeTest, PlugInsAreNeitherWrittenNorLoadedWhileTheOptionIsOff)
{
    t_xpcoll *x = open_collective("plugs.kvf", plugin_files("quietgain"));
    ASSERT_NE(x, nullptr);
    char name[] = "quietgain.kvo";
    EXPECT_EQ(xpcoll_extload(name, gensym("quietgain"), x->vol), -1);
    EXPECT_EQ(xpcoll_extload(name, gensym("quietgain"), x->vol), -1);
    // Both calls fail, but the message is counted once: it is given once for the collective, not
    // for each attempt.
    std::vector<std::string> errors = console.texts(1);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "plugs.kvf: plug-ins in collectives are not loaded (option off)"),
              1);
    // Neither the bundle nor the extracted plug-in was written.
    EXPECT_FALSE(is_dir(native(xpcoll_temp_pathid(), "quietgain.kvo")));
    EXPECT_FALSE(is_file(native(xpcoll_gettemppath(x), "other.kvo")));
    // Not a plug-in, or no collective there.
    char none[] = "notes.txt";
    EXPECT_EQ(xpcoll_extload(none, gensym("notes"), x->vol), -1);
    EXPECT_EQ(xpcoll_extload(name, gensym("quietgain"), 999), -1);
    EXPECT_EQ(xpcoll_extload(name, gensym("quietgain"), -3), -1);
}

TEST_F(VolumeTest, WithTheOptionOnAPlugInIsRebuiltInsideTheTemporaryFolderAndLoaded)
{
    BundleCalls calls;
    s_bundles = &calls;
    xpcoll_bundle_hooks hooks{test_bundleload, test_verify};
    xpcoll_set_bundle_hooks(&hooks);
    xpcoll_setpluginsallowed(1);
    t_xpcoll *x = open_collective("plugs.kvf", plugin_files("gain"));
    ASSERT_NE(x, nullptr);
    char name[] = "gain.kvo";
    ASSERT_EQ(xpcoll_extload(name, gensym("gain"), x->vol), 0);
    short kvt = xpcoll_temp_pathid();
    // The same bundle in two spellings: this one for the hook's record and the console text, the
    // next for looking at the disk.
    std::string bundle = pathname(kvt, "gain.kvo");
    std::string written = native(kvt, "gain.kvo");
    EXPECT_EQ(calls.loads, (std::vector<std::string>{bundle + " gain"}));
    // The parts land in a bundle's usual layout: gain/executable becomes Contents/Linux/gain,
    // gain/plist becomes Contents/Info.plist, and what lies under gain/resfile/ goes to
    // Contents/Resources. In the message for the refused entry that prefix is already cut off,
    // leaving ../../escape.txt.
    EXPECT_TRUE(is_file(written + "/Contents/Linux/gain"));
    EXPECT_TRUE(is_file(written + "/Contents/Info.plist"));
    EXPECT_TRUE(is_file(written + "/Contents/PkgInfo"));
    EXPECT_TRUE(is_file(written + "/Contents/Resources/strings.txt"));
    EXPECT_FALSE(is_file(native(kvt, "escape.txt")));
    EXPECT_FALSE(is_file(tree.path("escape.txt")));
    EXPECT_TRUE(console.contains("error creating file '../../escape.txt' in temporary folder '" + bundle +
                                 "/Contents/Resources'"));

    // A written bundle failing the version check gives way to a copy
    // outside collectives that passes it.
    tree.make("search/gain.kvo/Contents/Linux");
    tree.write("search/gain.kvo/Contents/Linux/gain", "code");
    short search = make_folder("search");
    path_setdefault(search, 0);
    // Clearing the record leaves only the second call's loads, so the comparison also shows that
    // the refused bundle was not loaded before the other copy was taken.
    calls.loads.clear();
    calls.refuse = pathname(kvt);
    ASSERT_EQ(xpcoll_extload(name, gensym("gain"), x->vol), 0);
    EXPECT_EQ(calls.loads, (std::vector<std::string>{pathname(search, "gain.kvo") + " gain"}));
    s_bundles = nullptr;
}

// The note that a patcher comes from no collective is written with
// "--log" only; these tests read it.
struct WithStartupLog {
    // The destructor sets the flag to 0 and does not restore an earlier value, so these must not
    // be nested. Copying is disabled because a copy's end would switch the log off too early.
    WithStartupLog() { g_kiv_startuplog = 1; }
    ~WithStartupLog() { g_kiv_startuplog = 0; }
    WithStartupLog(const WithStartupLog &) = delete;
    WithStartupLog &operator=(const WithStartupLog &) = delete;
};

TEST_F(VolumeTest, APatcherReadFromACollectiveLooksThereFirst)
{
    WithStartupLog logging;
    t_xpcoll *x = open_collective("sub.kvf", {{"helper.kivpat", "{}", "JSON", 0},
                                              {"faint.txt", "low", "TEXT", XPCENTRY_FLAG_LOWPRIORITY}});
    ASSERT_NE(x, nullptr);
    Patcher inner;
    Patcher outer;
    // The volume id in the path field is all that marks this patcher as read from the collective;
    // nothing is loaded for it.
    jpatcher_of(outer)->path = x->vol;
    // The contexts nest, and the lookup goes from the innermost outwards. It meets the inner
    // patcher first, logs that it has no collective, and then finds the outer one. The logged name
    // is empty because the inner patcher has no filename.
    eventcontext_begin(10, 0, 0, outer);
    eventcontext_begin(10, 0, 0, inner);  // no collective: passed over
    char name[KIV_PATH_CHARS] = "helper";
    short vol = 0;
    t_fourcc type = 0;
    const t_fourcc types[] = {fourcc("TEXT"), fourcc("JSON")};
    // Returns 0 when found and 1 when not. On success the buffer gets the full name with its
    // suffix, the volume and the matching type, here the second in the list.
    EXPECT_EQ(event_locatefile_collectiveload(name, &vol, &type, types, 2), 0);
    EXPECT_STREQ(name, "helper.kivpat");
    EXPECT_EQ(vol, x->vol);
    EXPECT_EQ(type, fourcc("JSON"));
    EXPECT_TRUE(logged("bad trigger of collective load for patcher \n"));
    char faint[KIV_PATH_CHARS] = "faint.txt";
    // A low-priority entry gives the same 1 as a name that does not exist, so it does not come
    // ahead of the ordinary search.
    EXPECT_EQ(event_locatefile_collectiveload(faint, &vol, &type, types, 2), 1);
    char missing[KIV_PATH_CHARS] = "missing";
    EXPECT_EQ(event_locatefile_collectiveload(missing, &vol, &type, types, 2), 1);
    EXPECT_STREQ(missing, "missing");
    eventcontext_end();
    eventcontext_end();
    // name now holds helper.kivpat, which the collective does have. The lookup fails only because
    // both contexts have ended.
    EXPECT_EQ(event_locatefile_collectiveload(name, &vol, &type, types, 2), 1);
}

// A patcher read from a folder looks every unknown name up here: its note
// that it comes from no collective is given once for the patcher's name,
// whatever the number of names and lookups.
TEST_F(VolumeTest, APatcherFromNoCollectiveIsReportedOncePerName)
{
    WithStartupLog logging;
    Patcher first;
    Patcher second;
    jpatcher_of(first)->filename = gensym("first.kivpat");
    jpatcher_of(second)->filename = gensym("second.kivpat");
    const t_fourcc types[] = {fourcc("JSON")};
    // Two rounds of three patchers and two names make 12 lookups, but only two notes may appear.
    // The first patcher comes again after the second, so remembering just the latest name reported
    // would not be enough.
    for (int round = 0; round < 2; ++round)
        for (t_object *p : {first.get(), second.get(), first.get()}) {
            eventcontext_begin(10, 0, 0, p);
            for (const char *looked : {"one", "two"}) {
                // A fresh buffer for each lookup, since a successful one writes the completed name
                // into it.
                char name[KIV_PATH_CHARS];
                snprintf_zero(name, sizeof name, "%s", looked);
                short vol = 0;
                t_fourcc type = 0;
                EXPECT_EQ(event_locatefile_collectiveload(name, &vol, &type, types, 1), 1);
            }
            eventcontext_end();
        }
    std::vector<std::string> notes;
    for (std::string line : syslog.lines())
        if (line.rfind("bad trigger", 0) == 0) {
            // The line ending is stripped so that only the wording is compared; the order of the
            // notes is that of first reporting.
            while (!line.empty() && line.back() == '\n')
                line.pop_back();
            notes.push_back(line);
        }
    EXPECT_EQ(notes, (std::vector<std::string>{"bad trigger of collective load for patcher first.kivpat",
                                               "bad trigger of collective load for patcher second.kivpat"}));
}

TEST_F(VolumeTest, TheTemporaryFolderIsMadeOnceAndAnotherInstanceIsNoticed)
{
    short kvt = xpcoll_temp_pathid();
    ASSERT_NE(kvt, 0);
    EXPECT_TRUE(is_file(native(kvt, "oobo")));
    // Made again while this run's marker is there.
    EXPECT_EQ(xpcoll_createtempfolder(), kvt);
    EXPECT_TRUE(logged("error locating temporary folder\n"));
    // Another instance sharing the program's temporary folder emptied it:
    // "kvt" is made again when next needed.
    ASSERT_EQ(system(("rm -rf '" + native(kvt) + "'").c_str()), 0);
    // The marked asset needs the temporary folder, so opening this collective is what makes it
    // again. The id is then asked for anew, because the one in kvt belongs to the removed folder.
    t_xpcoll *x = open_collective("again.kvf", {{"asset.txt", "unpacked", "TEXT", XPCENTRY_FLAG_EXTRACT}});
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(is_file(native(xpcoll_gettemppath(x), "asset.txt")));
    EXPECT_TRUE(is_file(native(xpcoll_temp_pathid(), "oobo")));
}
TEST_F(VolumeTest, AStandAloneApplicationNeitherExtractsNorLoadsPlugIns)
{
    // The option is on, so the refusals below can come only from running as a stand-alone
    // application. That state must be set before the collective opens, since extraction happens
    // during the open.
    xpcoll_setpluginsallowed(1);
    single_check_test_set(1);
    t_xpcoll *x = open_collective("app.kvf", plugin_files("standgain"));
    ASSERT_NE(x, nullptr);
    EXPECT_FALSE(is_file(native(xpcoll_gettemppath(x), "other.kvo")));
    char name[] = "standgain.kvo";
    EXPECT_EQ(xpcoll_extload(name, gensym("standgain"), x->vol), -1);
    EXPECT_FALSE(is_dir(native(xpcoll_temp_pathid(), "standgain.kvo")));
    short vol = 0;
    unsigned type = 0;
    // The search hides the plug-in entry itself but not its parts: standgain.kvo gives -1, while
    // standgain/plist in the same collective is still found.
    EXPECT_EQ(xpcoll_filesearch("standgain.kvo", x->vol, &vol, &type, nullptr, 0, nullptr), -1);
    EXPECT_EQ(xpcoll_filesearch("standgain/plist", x->vol, &vol, &type, nullptr, 0, nullptr), 0);
    single_check_reset();
}
