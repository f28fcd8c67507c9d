// The assistance bubbles' preference as the program defines it: on by
// default; off, resting on an outlet floats nothing over the canvas and
// the clue window gets the object's name and the outlet's text instead,
// cleared when the bubble goes.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "app/app.h"
#include "kiv/attr.h"
#include "kiv/boxhelp.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/preferences.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/AssistancePatcherComponentListener.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/console/jclue.h"
#include "ui/view/BoxComponent.h"

namespace {

TEST(AssistancePreference, OffTheClueWindowTakesTheText)
{
    juce::ScopedJuceInitialiser_GUI toolkit;
    kiv_app_object_init();
    patcherview_initclass();
    EXPECT_EQ(preferences_getlong("assistance"), 1) << "on by default";
    ASSERT_EQ(preferences_setlong("assistance", 0), 0);
    jclue_clear();
    t_object *patcher = kivtest::ui_patcher(kivtest::ui_document({kivtest::ui_box("a", "+ 1", 30, 30, 60, 22)}));
    ASSERT_NE(patcher, nullptr);
    t_object *view = kivtest::ui_bareview(patcher);
    object_attr_setlong(view, gensym("locked"), 0);
    auto *canvas = static_cast<PatcherComponent *>(object_method(view, gensym("patchercomponent")));
    ASSERT_NE(canvas, nullptr);
    auto *assist = dynamic_cast<AssistancePatcherComponentListener *>(canvas->getListener(0));
    ASSERT_NE(assist, nullptr);
    t_object *box = jpatcher_get_firstobject(patcher);
    canvas->updateMouseNearParameters(HitOutlet, canvas->boxComponentFromBox(box), 0);
    assist->timerCallback();
    ASSERT_NE(assist->getAssistanceComponent(), nullptr);
    EXPECT_EQ(assist->getAssistanceComponent()->getBubble(), nullptr);
    char text[512] = "";
    assist_getstring(reinterpret_cast<t_jbox *>(box), ASSIST_OUTLET, 0, text, nullptr);
    ASSERT_NE(text[0], 0);
    EXPECT_EQ(jclue_lasttext().headline, object_classname(jbox_get_object(box))->s_name);
    EXPECT_EQ(jclue_lasttext().text, text);
    // A connection's start takes the bubble, and so the text, away.
    canvas->notifyListeners([canvas](PatcherComponentListener &l) { l.mouseConnectBegin(canvas); });
    EXPECT_EQ(jclue_lasttext().headline, "");
    EXPECT_EQ(jclue_lasttext().text, "");
    canvas->notifyListeners([canvas](PatcherComponentListener &l) { l.mouseConnectEnd(canvas); });
    object_free(view);
    object_free(patcher);
    preferences_setlong("assistance", 1);
}

}  // namespace
