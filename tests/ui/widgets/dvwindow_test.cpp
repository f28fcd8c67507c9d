// The dictionary window on the test display: a double click opens one
// window holding a dict.view box that fills it and shows the window's own
// dictionary; a second double click brings the same window to the front.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/jpatcherservices.h"
#include "kiv/jwindow.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "tests/support/ondisplay.h"
#include "tests/ui/uitest.h"
#include "ui/dataview/DictionaryViewComponent.h"
#include "ui/widgets/dictview.h"

namespace {

class DictWindow : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        OnDisplayTest::SetUp();
        if (!session)
            return;
        patcherview_initclass();
        jwind_initclass();
        dictionaryview_initclass();
        window = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("dvwindow"), 0, nullptr));
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        if (window)
            object_free(window);
        OnDisplayTest::TearDown();
    }
    t_object *window = nullptr;
};

TEST_F(DictWindow, ADoubleClickOpensOneWindowShowingItsDictionary)
{
    const long before = jwind_getcount();
    object_method(window, gensym("dblclick"));
    t_object *patcher = dvwindow_patcher(window);
    ASSERT_NE(patcher, nullptr);
    EXPECT_EQ(jwind_getcount(), before + 1);
    object_method(window, gensym("dblclick"));
    EXPECT_EQ(dvwindow_patcher(window), patcher) << "the same window again";
    EXPECT_EQ(jwind_getcount(), before + 1);

    t_dict_view *x = dict_view_of(dvwindow_box(window));
    ASSERT_NE(x, nullptr);
    t_object *view = jpatcher_getfirstview(patcher);
    DictionaryViewComponent *c = dict_view_component(x, view);
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 5; ++i) {
        sched_dequeue();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    EXPECT_GT(c->getRoot()->getNumSubItems(), 3) << "the window's own dictionary";
    t_rect r = {}, box = {};
    patcherview_get_rect(view, &r);
    jbox_get_patching_rect(dvwindow_box(window), &box);
    EXPECT_EQ(box.width, r.width);
    EXPECT_EQ(box.height, r.height);

    // The window closed by its patcher's going: the object forgets it.
    object_free(patcher);
    EXPECT_EQ(dvwindow_patcher(window), nullptr);
    EXPECT_EQ(jwind_getcount(), before);
}

}  // namespace
