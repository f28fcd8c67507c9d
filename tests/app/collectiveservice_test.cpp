// The application's core interface reaches the collectives: a patcher read
// from a collective finds its files there first. (The collective service
// itself is the patcher part's, tested with the collectives.)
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
#include "patcher/collectives/xpcoll.h"
#include "tests/support/temp_tree.h"

namespace {

// Writes a collective with one text file into a temporary folder, opens it again and holds a
// reference to it for the length of the test. The test then gives a patcher the collective's
// volume as its path, makes that patcher the current event context and asks the core interface for
// the file by a bare name. The core interface is registered before anything else, and again at the
// end.
class CollectiveService : public testing::Test {
protected:
    void SetUp() override
    {
        register_kivcore_interface();
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree.root().c_str(), &folder, name), 0);
        t_xpcoll *w = nullptr;
        ASSERT_EQ(xpcoll_beginwrite("app.kvf", folder, &w), 0);
        // Five bytes hold the word without a terminating zero. The handle stays the test's own
        // after it is added, so it is freed below.
        t_handle h = sysmem_newhandle(5);
        std::memcpy(*h, "entry", 5);
        ASSERT_EQ(xpcoll_addhandle(w, h, "Data.txt", fileformat_fourcc("TEXT"), 0, 0, 0, 0), 0);
        sysmem_freehandle(h);
        // The file has to be finished before it can be opened for reading; freeing the writer is a
        // separate step.
        ASSERT_EQ(xpcoll_endwrite(w), 0);
        object_free(w);
        x = xpcoll_open("app.kvf", folder, fileformat_fourcc("kv@c"), 0, 0, nullptr);
        ASSERT_NE(x, nullptr);
        xpcoll_reference(x);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion stopped SetUp early, and then there may be no open
        // collective to release.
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

TEST_F(CollectiveService, APatcherReadFromTheCollectiveFindsItsFilesThroughTheCoreInterface)
{
    t_object *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(p, nullptr);
    // Setting the path is enough to make the patcher count as read from the collective; no
    // document is loaded.
    jpatcher_of(p)->path = xpcoll_getvol(x);
    eventcontext_begin(10, 0, 0, p);
    // The name is given without its suffix and the same buffer receives the full one, so it needs
    // the full path size.
    char name[KIV_PATH_CHARS] = "Data";
    short path = 0;
    t_fourcc type = 0;
    const t_fourcc text = fileformat_fourcc("TEXT");
    EXPECT_EQ(kivcore_event_locatefile_collectiveload(name, &path, &type, &text, 1), 0);
    EXPECT_STREQ(name, "Data.txt");
    EXPECT_EQ(path, xpcoll_getvol(x));
    // The context ends before its patcher is freed, so it never refers to a dead object.
    eventcontext_end();
    object_free(p);
}
