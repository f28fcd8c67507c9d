// The application's collective service and core interface reach the
// collectives: the kernel's file layer finds, opens and names entries of an
// open collective through them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/app.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/xpcoll.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/xpcoll.h"
#include "tests/support/temp_tree.h"

namespace {

class CollectiveService : public testing::Test {
protected:
    void SetUp() override
    {
        register_kivcore_interface();
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree.root().c_str(), &folder, name), 0);
        t_xpcoll *w = nullptr;
        ASSERT_EQ(xpcoll_beginwrite("app.kvf", folder, &w), 0);
        t_handle h = sysmem_newhandle(5);
        std::memcpy(*h, "entry", 5);
        ASSERT_EQ(xpcoll_addhandle(w, h, "Data.txt", fileformat_fourcc("TEXT"), 0, 0, 0, 0), 0);
        sysmem_freehandle(h);
        ASSERT_EQ(xpcoll_endwrite(w), 0);
        object_free(w);
        x = xpcoll_open("app.kvf", folder, fileformat_fourcc("kv@c"), 0, 0, nullptr);
        ASSERT_NE(x, nullptr);
        xpcoll_reference(x);
    }
    void TearDown() override
    {
        if (x)
            xpcoll_dereference(x);
        // The services as the program's start registered them.
        register_kivcore_interface();
    }

    kivtest::TempTree tree{"collservice"};
    short folder = 0;
    t_xpcoll *x = nullptr;
};

}  // namespace

TEST_F(CollectiveService, TheFileLayerReachesAnOpenCollective)
{
    short vol = xpcoll_getvol(x);
    EXPECT_EQ(interface_xpcoll_fromvolid(vol), reinterpret_cast<t_object *>(x));
    EXPECT_EQ(interface_xpcoll_getpath(interface_xpcoll_fromvolid(vol)), folder);
    char found[KIV_PATH_CHARS];
    short where = 0;
    ASSERT_EQ(path_collpathnamefrompath(vol, &where, found), 0);
    EXPECT_EQ(where, folder);
    EXPECT_STREQ(found, "app.kvf");

    char name[KIV_PATH_CHARS] = "data.TXT";
    short path = 0;
    t_fourcc type = 0;
    ASSERT_EQ(locatefile_extended(name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(path, vol);
    t_filehandle fh = nullptr;
    ASSERT_EQ(path_opensysfile(name, path, &fh, READ_PERM), 0);
    char text[8] = {};
    t_ptr_size n = sizeof text;
    sysfile_read(fh, &n, text);
    sysfile_close(fh);
    EXPECT_EQ(std::string(text, n), "entry");

    // Plug-ins stay refused while the option is off.
    char plugin[] = "data.txt";
    EXPECT_EQ(interface_xpcoll_extload(plugin, gensym("data"), vol), -1);
}

TEST_F(CollectiveService, APatcherReadFromTheCollectiveFindsItsFilesThroughTheCoreInterface)
{
    t_object *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(p, nullptr);
    jpatcher_of(p)->path = xpcoll_getvol(x);
    eventcontext_begin(10, 0, 0, p);
    char name[KIV_PATH_CHARS] = "Data";
    short path = 0;
    t_fourcc type = 0;
    const t_fourcc text = fileformat_fourcc("TEXT");
    EXPECT_EQ(kivcore_event_locatefile_collectiveload(name, &path, &type, &text, 1), 0);
    EXPECT_STREQ(name, "Data.txt");
    EXPECT_EQ(path, xpcoll_getvol(x));
    eventcontext_end();
    object_free(p);
}
