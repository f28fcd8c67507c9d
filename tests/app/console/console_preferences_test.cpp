// The console preferences under the program's own start-up, set by name
// as the preferences window sets them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/sysmem.h"
#include "tests/app/registered.h"
#include "tests/ui/console/console_fixture.h"
#include "ui/console/kivwindow.h"
#include "ui/console/kivwindowcontroller.h"

namespace {

class ProgramConsolePreferences : public apptest::RegisteredServices {
protected:
    void SetUp() override
    {
        apptest::RegisteredServices::SetUp();
        model = kivwindow_global();
        ASSERT_NE(model, nullptr);
        kivtest::console_drain(model);
        kivwindow_clear(model);
    }
    void TearDown() override
    {
        kivwindow_setqueuesize(10000);
        kivwindow_setdequeuesize(128);
        if ((model = kivwindow_global()) != nullptr) {
            kivtest::console_drain(model);
            kivwindow_clear(model);
        }
        apptest::RegisteredServices::TearDown();
    }
    t_object *model = nullptr;
};

// The console preferences set by name as the preferences window sets
// them: a refused value answers an error and leaves the value as it was;
// the saved rectangle is raised to 100 by 100; a new queue size drops the
// rows still queued and posting goes on.
TEST_F(ProgramConsolePreferences, ConsolePreferencesByNameRefuseWhatTheyCannotTake)
{
    ASSERT_EQ(preferences_getlong("kivwindow_queuesize"), 10000) << "the preferences are there";
    double saved[4];
    kivwindowcontroller_getrect(saved);
    struct Case {
        const char *name;
        std::vector<double> set;  // one number, or four for the rectangle
        bool refused;
        std::vector<double> reads;
    } cases[] = {
        {"kivwindow_queuesize", {5000}, true, {10000}},
        {"kivwindow_queuesize", {9999}, true, {10000}},
        {"kivwindow_queuesize", {-1}, true, {10000}},
        {"kivwindow_queuesize", {10000}, false, {10000}},
        {"kivwindow_dequeuesize", {127}, true, {128}},
        {"kivwindow_dequeuesize", {0}, true, {128}},
        {"kivwindow_dequeuesize", {500}, false, {500}},
        {"kivwindow_fontsize", {0}, true, {12}},
        {"kivwindow_fontsize", {-3}, true, {12}},
        {"kivwindow_fontsize", {14}, false, {14}},
        {"kivwindow_rect", {10, 20, 30, 99.5}, false, {10, 20, 100, 100}},
        {"kivwindow_rect", {10, 20, 0, -50}, false, {10, 20, 100, 100}},
        {"kivwindow_rect", {730, 100, 575, 480}, false, {730, 100, 575, 480}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + std::to_string(k.set[0]));
        std::vector<t_atom> av(k.set.size());
        for (size_t i = 0; i < k.set.size(); ++i)
            atom_setfloat(&av[i], k.set[i]);
        if (k.set.size() == 1)
            atom_setlong(&av[0], static_cast<t_atom_long>(k.set[0]));
        EXPECT_EQ(preferences_setatoms(k.name, static_cast<long>(av.size()), av.data()) != 0, k.refused);
        long ac = 0;
        t_atom *got = nullptr;
        ASSERT_EQ(preferences_getatoms(k.name, &ac, &got), 0);
        std::vector<double> reads;
        for (long i = 0; i < ac; ++i)
            reads.push_back(atom_getfloat(got + i));
        sysmem_freeptr(got);
        EXPECT_EQ(reads, k.reads);
    }
    // An empty font name is refused.
    t_atom empty;
    atom_setsym(&empty, gensym(""));
    EXPECT_NE(preferences_setatoms("kivwindow_fontname", 1, &empty), 0);
    long ac = 0;
    t_atom *name = nullptr;
    ASSERT_EQ(preferences_getatoms("kivwindow_fontname", &ac, &name), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_STREQ(atom_getsym(name)->s_name, "Arial");
    sysmem_freeptr(name);
    kivwindowcontroller_setfontsize(12);
    kivwindowcontroller_setrect(saved);

    // A new queue size while rows wait drops them; later posts are kept.
    for (int i = 0; i < 50; ++i)
        post("waiting %d", i);
    ASSERT_GT(kivwindow_queued(model), 0);
    ASSERT_EQ(preferences_setlong("kivwindow_queuesize", 20000), 0);
    EXPECT_EQ(preferences_getlong("kivwindow_queuesize"), 20000);
    EXPECT_EQ(kivwindow_queued(model), 0) << "the rows waiting are dropped";
    post("after");
    kivtest::console_drain(model);
    EXPECT_EQ(kivtest::console_texts(model), (std::vector<std::string>{"after"}));
}

}  // namespace
