// Device files: blocks read forward, the device kind recorded for the load
// under way, the version check through the application object, frozen
// devices whose patcher comes from a collective that it then holds, and
// block sizes that lie.
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/json.h"
#include "tests/patcher/xpcoll_testutil.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

std::string block(const char *tag, const std::string &data) { return std::string(tag, 4) + le32(static_cast<uint32_t>(data.size())) + data; }

// Holds no "appversion", so loading it leaves the application unasked.
const char *const kPatch = "{\"patcher\":{\"boxes\":[]}}";

// The document loader's stand-in: a patcher made for every text, the text
// kept.
std::vector<std::string> s_texts;
// The caller owns the returned patcher, and the tests release it with object_free.
t_object *test_lowload(const char *text, long length)
{
    // The given length decides what is kept, so one byte too many or too few shows up when s_texts
    // is compared.
    s_texts.emplace_back(text ? std::string(text, static_cast<size_t>(length)) : std::string());
    return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
}

// The application object's stand-in: records the versions it is asked
// about and refuses a major version above 8.
struct t_testapp {
    // Comes first in the struct, so that a pointer to the application can be used as a t_object
    // pointer.
    t_object ob;
};
std::vector<std::string> s_versions;
// A nonzero answer means refusal: 9.1.8 gives 1 and no patcher, 8.2.1 gives 0. The version is
// recorded before the answer, so refused ones are listed too.
t_atom_long testapp_check(t_testapp *, t_atom_long major, t_atom_long minor, t_atom_long revision)
{
    s_versions.push_back(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision));
    return major > 8 ? 1 : 0;
}

t_kivclass *testapp_class()
{
    // The static initialiser runs on the first call alone, so the class is registered once however
    // many tests ask for it.
    static t_kivclass *c = [] {
        // No constructor or destructor is given; the fixture allocates the object directly with
        // object_alloc.
        auto b = classbuild<t_testapp>::make<nullptr, nullptr>("hkvdtestapp");
        b.addmethod<testapp_check, A_CANT>("checkpatcherversion");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

class DeviceFileTest : public CollectiveTest {
protected:
    void SetUp() override
    {
        CollectiveTest::SetUp();
        // Without clearing, the texts and versions of an earlier test would appear in this one's
        // comparisons.
        s_texts.clear();
        s_versions.clear();
        // The braces zero the whole structure, so hooks that are not set here are null.
        xpcoll_document_hooks hooks{};
        hooks.lowload_jpatcher_frombuffer = test_lowload;
        xpcoll_set_document_hooks(&hooks);
        app = static_cast<t_object *>(object_alloc(testapp_class()));
        // The old binding has to be read before the next line replaces it.
        saved = gensym("kiv")->s_thing;
        gensym("kiv")->s_thing = app;
    }
    void TearDown() override
    {
        // Restored before the application is freed, so the symbol does not point at a dead object.
        // This also undoes a test that set the binding to null.
        gensym("kiv")->s_thing = saved;
        object_free(app);
        CollectiveTest::TearDown();
    }

    // Reads the device file inside a device load; gives the patch and the
    // recorded kind (0: none).
    short load(const std::string &bytes, std::string *patch, t_atom_long *kind)
    {
        tree.write("dev.hkvd", bytes);
        t_dictionary *info = dictionary_new();
        // The loader gets no dictionary argument; it finds info through this context. The context
        // must be ended before info is freed.
        eventcontext_begin(EVENTCONTEXT_KIND_LOADING, EVENTCONTEXT_VARIANT_HKVD, 0, reinterpret_cast<t_object *>(info));
        t_handle h = nullptr;
        short result = loader_loadhkvd_tohandle("dev.hkvd", folder, &h);
        eventcontext_end();
        *kind = 0;
        // kind was set to 0 beforehand, so a missing entry reads as no kind recorded.
        dictionary_getlong(info, gensym("hkvdtype"), kind);
        object_free(info);
        // The handle belongs to the caller. Its size sets how much is copied, which lets the tests
        // compare the patch byte for byte; on failure patch stays as it was.
        if (h) {
            patch->assign(*h, sysmem_handlesize(h));
            sysmem_freehandle(h);
        }
        // Compares just the pointer value, which is still allowed after the handle was freed: a
        // handle must come back exactly when the result is 0.
        EXPECT_EQ(result == 0, h != nullptr);
        return result;
    }

    t_object *app = nullptr;
    t_object *saved = nullptr;
};

}  // namespace

TEST_F(DeviceFileTest, BlocksAreReadForwardAndTheKindIsRecorded)
{
    // The result and the recorded kind are separate expectations. The kind is recorded as soon as
    // its block is read, so a patch that then fails gives -1 and still "aaaa". With the patch
    // first, the search for the kind passes over it and finds no patch afterwards.
    struct Case {
        const char *why;
        std::string bytes;
        short result;
        const char *kind;  // null: none recorded
    } cases[] = {
        {"kind then patch", block("hkpf", "aaaa") + block("ptch", kPatch), 0, "aaaa"},
        {"a block between", block("hkpf", "iiii") + block("misc", std::string(12, 'x')) + block("ptch", kPatch), 0, "iiii"},
        {"unknown kind ignored", block("hkpf", "abcd") + block("ptch", kPatch), 0, nullptr},
        {"short kind data", block("hkpf", "mm") + block("ptch", kPatch), 0, nullptr},
        {"patch before kind", block("ptch", kPatch) + block("hkpf", "mmmm"), -1, "mmmm"},
        {"no kind", block("ptch", kPatch), -1, nullptr},
        {"no patch", block("hkpf", "mmmm"), -1, "mmmm"},
        {"empty file", "", -1, nullptr},
        {"patch longer than the file", block("hkpf", "aaaa") + "ptch" + le32(0xfffffff0u) + "{}", -1, "aaaa"},
        {"kind longer than the file", std::string("hkpf") + le32(0x7fffffffu) + "aaaa", -1, nullptr},
        {"a skipped block longer than the file", block("hkpf", "aaaa") + "misc" + le32(0xffffffffu) + block("ptch", kPatch), -1, "aaaa"},
        {"a tag cut short", block("hkpf", "aaaa") + "pt", -1, "aaaa"},
    };
    for (const Case &c : cases) {
        std::string patch;
        t_atom_long kind = 0;
        EXPECT_EQ(load(c.bytes, &patch, &kind), c.result) << c.why;
        // A failed load leaves patch empty, so there is nothing to compare.
        if (c.result == 0) {
            EXPECT_EQ(patch, kPatch) << c.why;
        }
        EXPECT_EQ(kind, c.kind ? static_cast<t_atom_long>(fourcc(c.kind)) : 0) << c.why;
    }
    // Outside a device load nothing is recorded, and a missing file fails.
    t_handle h = nullptr;
    // No event context is open here, so the loader must cope without a dictionary to record in.
    EXPECT_EQ(loader_loadhkvd_tohandle("missing.hkvd", folder, &h), -1);
    EXPECT_EQ(h, nullptr);
}

TEST_F(DeviceFileTest, TheNextBlockOfAnyTagAndItsRefusals)
{
    // The first block takes 13 bytes. The second claims 1000 bytes of data while 5 are left.
    std::string bytes = block("abcd", "12345") + "efgh" + le32(1000) + "short";
    t_filehandle fh = nullptr;
    ASSERT_EQ(sysfile_openptrsize(bytes.data(), bytes.size(), 0, &fh), 0);
    t_fourcc tag = 0;
    uint32_t size = 99;
    t_handle data = nullptr;
    ASSERT_EQ(loader_loadhkvd_nextblock_oftype(fh, &tag, &size, &data), 0);
    EXPECT_EQ(tag, fourcc("abcd"));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(*data, 5), "12345");
    // data keeps the freed pointer, so the null check after the next call shows that a refusal
    // clears it.
    sysmem_freehandle(data);
    // A size past the end: refused before any memory is taken for it.
    EXPECT_EQ(loader_loadhkvd_nextblock_oftype(fh, &tag, &size, &data), -1);
    // Both variables still held the first block's values, "abcd" and 5, so the zeros come from the
    // refused call.
    EXPECT_EQ(tag, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, nullptr);
    sysfile_close(fh);
}

// Missing parts of a version that is there are filled from 5.1.8: an empty one is asked as 5.1.8,
// and a major of 9 alone as 9.1.8. Text that is no patcher dictionary goes to the document loader
// unchanged.
TEST_F(DeviceFileTest, ThePatchersVersionIsAskedOnlyWhenItIsThere)
{
    struct Case {
        const char *text;
        bool made;
        const char *asked;  // null: not asked
    } cases[] = {
        {kPatch, true, nullptr},
        {"{\"patcher\":{\"appversion\":{\"major\":8,\"minor\":2,\"revision\":1}}}", true, "8.2.1"},
        {"{\"patcher\":{\"appversion\":{}}}", true, "5.1.8"},
        {"{\"patcher\":{\"appversion\":{\"major\":9}}}", false, "9.1.8"},
        {"not json at all", true, nullptr},
        {"[1, 2]", true, nullptr},
        {"", true, nullptr},
    };
    for (const Case &c : cases) {
        s_versions.clear();
        s_texts.clear();
        std::string text = c.text;
        t_object *p = lowload_jpatcher_fromhkvd_data(gensym("dev.hkvd"), text.data(), static_cast<uint32_t>(text.size()),
                                                     nullptr);
        EXPECT_EQ(p != nullptr, c.made) << c.text;
        EXPECT_EQ(s_versions, c.asked ? std::vector<std::string>{c.asked} : std::vector<std::string>{}) << c.text;
        // A refused version must stop the load before the document loader sees the text.
        EXPECT_EQ(s_texts, c.made ? std::vector<std::string>{text} : std::vector<std::string>{}) << c.text;
        if (p)
            object_free(p);
    }
    // Without an application nothing is refused.
    gensym("kiv")->s_thing = nullptr;
    std::string newer = "{\"patcher\":{\"appversion\":{\"major\":99}}}";
    t_object *p = lowload_jpatcher_fromhkvd_data(gensym("dev.hkvd"), newer.data(), static_cast<uint32_t>(newer.size()), nullptr);
    EXPECT_NE(p, nullptr);
    object_free(p);
}

TEST_F(DeviceFileTest, AFrozenDeviceLoadsFromItsCollectiveAndHoldsItWhileItLives)
{
    // The entry with the main flag supplies the patcher's text; the other one is there to be found
    // by name later.
    ASSERT_TRUE(write_collective(folder, "frozen.kvf", {{"device.kivpat", kPatch, "JSON", XPCENTRY_FLAG_MAIN},
                                                        {"sample.txt", "used by the patcher", "TEXT", 0}}));
    std::string data = file_bytes("frozen.kvf");
    t_dictionary *info = dictionary_new();
    eventcontext_begin(EVENTCONTEXT_KIND_LOADING, EVENTCONTEXT_VARIANT_HKVD, 0, reinterpret_cast<t_object *>(info));
    t_object *p = lowload_jpatcher_fromhkvd_data(gensym("dev.hkvd"), data.data(), static_cast<uint32_t>(data.size()), nullptr);
    eventcontext_end();
    ASSERT_NE(p, nullptr);
    // The document loader gets the text of the main entry, not the bytes of the collective.
    EXPECT_EQ(s_texts, std::vector<std::string>{kPatch});
    auto *coll = static_cast<t_object *>(object_attr_getobj(p, gensym("collective")));
    ASSERT_NE(coll, nullptr);
    auto *x = reinterpret_cast<t_xpcoll *>(coll);
    // Read while info still lists the collective, so that entry does not count as a reference; the
    // patcher's is the one.
    EXPECT_EQ(x->refcount, 1);
    t_object *recorded = nullptr;
    dictionary_getobject(info, gensym("collective"), &recorded);
    EXPECT_EQ(recorded, coll);
    t_atom_long frozen = 0;
    dictionary_getlong(info, gensym("frozen"), &frozen);
    EXPECT_EQ(frozen, 1);
    // x is still used below, so freeing the dictionary must not take the collective with it.
    object_free(info);
    // Its files are found in the mounted collective.
    char name[KIV_PATH_CHARS] = "sample.txt";
    short vol = 0;
    t_fourcc type = 0;
    ASSERT_EQ(locatefile_extended(name, &vol, &type, nullptr, 0), 0);
    // The matching volume shows that the file came from the collective and not from another
    // folder.
    EXPECT_EQ(vol, x->vol);
    // The last reference goes with the patcher.
    object_free(p);
    // x and coll are dangling from here on, so the list is checked instead of the reference count.
    EXPECT_EQ(linklist_getsize(xpcoll_list()), 0);

    // A collective that cannot be read gives no patcher.
    std::string broken = std::string("kv@c\0\0\0\x10", 8) + be32(0) + be32(999);
    // broken is 16 bytes: eight from the literal, whose length is given because it contains zero
    // bytes, and two 32-bit words.
    EXPECT_EQ(lowload_jpatcher_fromhkvd_data(gensym("bad.hkvd"), broken.data(), static_cast<uint32_t>(broken.size()), nullptr),
              nullptr);
    EXPECT_TRUE(console.contains("bad.hkvd: error -1 making directory"));
    EXPECT_EQ(linklist_getsize(xpcoll_list()), 0);
}

// With the document loader itself (the default): the frozen patcher's
// boxes are made, the collective is held by the patcher and goes with it.
TEST_F(DeviceFileTest, TheDocumentLoaderMakesAFrozenDevicesPatcher)
{
    xpcoll_set_document_hooks(nullptr);
    const std::string patch = "{\"patcher\":{\"boxes\":[{\"box\":{\"kivclass\":\"newobj\",\"text\":\"loadbang\","
                              "\"id\":\"obj-1\",\"patching_rect\":[10.0,10.0,60.0,22.0]}}]}}";
    ASSERT_TRUE(write_collective(folder, "frozen.kvf", {{"device.kivpat", patch, "JSON", XPCENTRY_FLAG_MAIN}}));
    std::string data = file_bytes("frozen.kvf");
    t_object *p = lowload_jpatcher_fromhkvd_data(gensym("dev.hkvd"), data.data(), static_cast<uint32_t>(data.size()), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_classname(p), gensym("jpatcher"));
    ASSERT_EQ(jpatcher_get_count(p), 1);
    // The record's class is "newobj"; the object inside the box is made from its text.
    EXPECT_EQ(object_classname(jbox_get_object(jpatcher_get_firstobject(p))), gensym("loadbang"));
    auto *coll = static_cast<t_object *>(object_attr_getobj(p, gensym("collective")));
    ASSERT_NE(coll, nullptr);
    // No event context is open in this test, and the patcher still holds its reference.
    EXPECT_EQ(reinterpret_cast<t_xpcoll *>(coll)->refcount, 1);
    object_free(p);
    EXPECT_EQ(linklist_getsize(xpcoll_list()), 0);
}
