// Parameter mapping from a view, without a display: the mode the view
// keeps from the mapping layer's messages, the commands that switch it and
// their enable rules, the learning box, and putting a box's parameter out
// of parameter mode as one undoable step.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview.h"
#include "ui/view/patcherview_internal.h"

namespace {

using kivtest::objectbox;
using kivtest::ui_box;
using kivtest::ui_document;

t_symbol *sym(const char *s) { return gensym(s); }

class ViewMapping : public testing::Test {
protected:
    // The dial class must be registered before objectbox can make boxes of it. A failed assertion
    // returns from here early, yet TearDown still runs, so it may meet a null view.
    void SetUp() override
    {
        patcherview_initclass();
        kivtest::paramdial_class("viewmapdial");
        patcher = kivtest::ui_patcher(ui_document({ui_box("obj-1", "t b", 10, 100)}));
        ASSERT_NE(patcher, nullptr);
        view = kivtest::ui_bareview(patcher);
        ASSERT_NE(view, nullptr);
        object_attr_setlong(view, sym("locked"), 0);
        dial = objectbox(patcher, "viewmapdial", 10, 10);
        other = objectbox(patcher, "viewmapdial", 100, 10);
        ASSERT_NE(dial, nullptr);
        ASSERT_NE(other, nullptr);
    }
    void TearDown() override
    {
        // The mode goes off before the patcher: the layer tells its views.
        if (record() && record()->ismappingenabled)
            parameter_map_mappingenabled(patcher, record()->ismappingenabled == 2 ? sym("key") : sym("midi"), 0);
        // The view goes before its patcher, because freeing a patcher also frees the views on it
        // and this one would then be freed twice.
        object_free(view);
        object_free(patcher);
    }
    // The view object is itself the record, so tests read and set its fields directly. A null view
    // gives a null record, which TearDown checks for.
    t_patcherview *record() const { return reinterpret_cast<t_patcherview *>(view); }
    PatcherComponent *canvas() const { return record()->patchercomponent; }
    t_jpatchercontroller *controller() const { return canvas()->getController(); }
    long parameter_enable(t_object *box) const
    {
        return static_cast<long>(object_attr_getlong(jbox_get_object(box), sym("parameter_enable")));
    }
    // Each box is wrapped in an atom, in the order given. An empty list passes a count of 0, for
    // the case with nothing selected.
    void select(std::vector<t_object *> boxes)
    {
        std::vector<t_atom> av(boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i)
            atom_setobj(&av[i], boxes[i]);
        canvas()->setSelectedBoxes(static_cast<long>(av.size()), av.data());
    }
    long enabled(const char *command) { return patcherview_commandenabled(view, sym(command)); }
    void command(const char *name) { patcherview_docommand(view, sym(name), 0, nullptr, nullptr); }
    // Speaks to the view as the mapping layer would, without going through the layer. The flag is
    // cast to pointer width because an untyped message passes its arguments as they are.
    void mappingenabled(long on, const char *source)
    {
        t_jrgba colour{1, 0, 0, 1};
        object_method(view, sym("mappingenabled"), reinterpret_cast<void *>(on), sym(source), &colour);
    }

    // Declared first, so it is destroyed last: members go in reverse order, and TearDown has freed
    // the view by then.
    juce::ScopedJuceInitialiser_GUI toolkit;
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    t_object *dial = nullptr;
    t_object *other = nullptr;
};

TEST_F(ViewMapping, TheViewKeepsTheModeTheMappingLayerReports)
{
    // The mode is 1 for midi, 2 for key and 0 for off. The order matters: the unknown source comes
    // while the mode is 2, so its 0 shows that the mode was cleared and not merely left alone.
    struct Step {
        long on;
        const char *source;
        long mode;
    } steps[] = {{1, "midi", 1}, {1, "key", 2}, {0, "key", 0}, {1, "key", 2}, {1, "nonsense", 0}, {0, "midi", 0}};
    for (const Step &s : steps) {
        mappingenabled(s.on, s.source);
        EXPECT_EQ(record()->ismappingenabled, s.mode) << s.on << " " << s.source;
        EXPECT_EQ(object_attr_getlong(view, sym("ismappingenabled")), s.mode) << s.source;
    }
}

TEST_F(ViewMapping, EnablingForMappingNeedsExactlyOneMappableBox)
{
    // The two dials are boxes of the same class, so the last case turns on the count alone.
    struct Case {
        const char *what;
        std::vector<t_object *> selection;
        long on;
    } cases[] = {
        {"nothing selected", {}, 0},
        {"one dial", {dial}, 1},
        {"two dials", {dial, other}, 0},
    };
    for (const Case &k : cases) {
        select(k.selection);
        EXPECT_EQ(enabled("enablemidimapping"), k.on) << k.what;
        EXPECT_EQ(enabled("enablekeymapping"), k.on) << k.what;
    }
    // The mode commands are always there to choose.
    EXPECT_EQ(enabled("midimap"), 1);
    EXPECT_EQ(enabled("keymap"), 1);
}

TEST_F(ViewMapping, KeyMappingWhileMidiMappingIsOnSwitchesToKeys)
{
    command("midimap");
    ASSERT_EQ(record()->ismappingenabled, 1) << "the mapping layer answered with \"mappingenabled\"";
    // One command takes the mode from 1 straight to 2; midi need not be switched off first.
    command("keymap");
    EXPECT_EQ(record()->ismappingenabled, 2);
    // Toggling the mode that is on switches it off.
    command("keymap");
    EXPECT_EQ(record()->ismappingenabled, 0);
}

TEST_F(ViewMapping, EnableForMappingOnABoxInParameterModeSwitchesItOffInOneUndoStep)
{
    object_attr_setlong(jbox_get_object(dial), sym("parameter_enable"), 1);
    // For this dial the state reads 3 with parameter_enable on and falls to 2 below, once the
    // command has switched it off.
    ASSERT_EQ(parameter_api_getparameterenablestate(patcher, dial), 3);
    // Outside mapping mode, or without a context box, the command is off.
    record()->mapping_ctx_box = dial;
    // The context box is set but the mode is still 0. The next check has the mode without a box,
    // and the third has both.
    EXPECT_EQ(enabled("enableformapping"), 0);
    mappingenabled(1, "midi");
    record()->mapping_ctx_box = nullptr;
    EXPECT_EQ(enabled("enableformapping"), 0);
    record()->mapping_ctx_box = dial;
    EXPECT_EQ(enabled("enableformapping"), 1);

    // Read before the command, because the one-step check at the end needs a history that started
    // empty: with earlier steps, canundo could stay nonzero after a single undo.
    const long steps = jpatchercontroller_canundo(controller());
    command("enableformapping");
    EXPECT_EQ(parameter_enable(dial), 0);
    EXPECT_EQ(parameter_api_getparameterenablestate(patcher, dial), 2);
    EXPECT_EQ(jpatchercontroller_canundo(controller()), 1);
    jpatchercontroller_undo(controller());
    EXPECT_EQ(parameter_enable(dial), 1);
    if (!steps) {
        EXPECT_EQ(jpatchercontroller_canundo(controller()), 0) << "one step only";
    }
    // A box that is not mappable takes no part.
    record()->mapping_ctx_box = jpatcher_getboxfromid(patcher, sym("obj-1"));
    // Mapping mode is still on, so the refusal is due to the box: obj-1 is the plain "t b" box of
    // the document, not a dial.
    EXPECT_EQ(enabled("enableformapping"), 0);
}

TEST_F(ViewMapping, TheLearningBoxIsKeptOnlyInMappingMode)
{
    BoxComponent *c = canvas()->boxComponentFromBox(dial);
    ASSERT_NE(c, nullptr);
    object_method(view, sym("setlearningfocusbox"), dial);
    EXPECT_EQ(canvas()->getLearningFocusBox(), nullptr);
    EXPECT_EQ(object_method(view, sym("getlearningfocusbox")), nullptr);
    mappingenabled(1, "midi");
    object_method(view, sym("setlearningfocusbox"), dial);
    // The canvas answers with the component and the view's message with the box itself, so both
    // readers must name the same dial.
    EXPECT_EQ(canvas()->getLearningFocusBox(), c);
    EXPECT_EQ(object_method(view, sym("getlearningfocusbox")), dial);
    object_method(view, sym("repaintlearningfocusbox"));
    EXPECT_EQ(canvas()->getLearningFocusBox(), c);
    // Null clears the learning box while mapping mode stays on.
    object_method(view, sym("setlearningfocusbox"), nullptr);
    EXPECT_EQ(object_method(view, sym("getlearningfocusbox")), nullptr);
}

}  // namespace
