// The curved-cords preference of the program: defined on the application
// object by the cord class's drawing side, its value the cords' setting.
#include <gtest/gtest.h>

#include "kernel/host.h"
#include "kiv/attr.h"
#include "kiv/object.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/systimer.h"
#include "tests/support/patcher_testutil.h"
#include "ui/canvas/patchlinepaint.h"

TEST(CordPreference, CurvedCordsIsAPreferenceOfTheProgram)
{
    // The cord class (and its drawing side) is made with the first patcher.
    kivtest::Patcher p;
    ASSERT_NE(p.get(), nullptr);
    t_object *app = gensym("kiv")->s_thing;
    ASSERT_NE(app, nullptr);
    t_object *attr = object_attr_get(app, gensym("patchline_curved"));
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(object_attr_getsym(attr, gensym("label")), gensym("Curved Patch Cords"));
    EXPECT_EQ(object_attr_getsym(attr, gensym("style")), gensym("onoff"));
    EXPECT_EQ(object_attr_getsym(attr, gensym("category")), gensym("Patching"));
    EXPECT_EQ(preferences_getlong("patchline_curved"), 1);
    EXPECT_EQ(preferences_setlong("patchline_curved", 0), 0);
    EXPECT_EQ(jpatchline_getcurved(), 0);
    EXPECT_EQ(preferences_getlong("patchline_curved"), 0);
    EXPECT_EQ(preferences_setlong("patchline_curved", 1), 0);
    EXPECT_EQ(jpatchline_getcurved(), 1);
    // Each change springs the cords: their clock is served to the end, or
    // a later test of the same process waits for it as work to come.
    EXPECT_GT(jpatchline_curveanimationduration(), 0);
    systimer_start(0);
    for (int i = 0; i < 6000 && jpatchline_curveanimationduration() > 0; ++i)
        kiv_host_serve(10);
    systimer_stop();
    EXPECT_EQ(jpatchline_curveanimationduration(), 0);
}
