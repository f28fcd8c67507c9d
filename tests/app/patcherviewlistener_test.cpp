// The application's listener to the toolkit's event contexts: each toolkit
// kind opens a kernel context of the interface kind naming the window, and
// a main-thread handler's run is one such event, which the event reporter
// describes. No display is needed.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "app/appfunctions.h"
#include "app/mainthread.h"
#include "ui/view/patcherviewlistener.h"
#include "graphics/menu/lookandfeel.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/eventcontext.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "tests/app/messageloop.h"
#include "tests/support/as_method.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"

namespace {

using Type = juce::EventContextListener::EventContextType;

// Just the kernel's header, used for both test classes below: neither object keeps state of its
// own, so the receiver writes to g_heard instead.
struct Thing {
    t_object ob;
};

t_object *new_thing() { return static_cast<t_object *>(object_alloc(kivtest::nobox_class("pvl_thing", sizeof(Thing)))); }

// Writes down every message it receives as one line of text.
std::vector<std::string> g_heard;

void receiver_anything(Thing *, t_symbol *s, long ac, t_atom *av)
{
    std::string line = s->s_name;
    // Integers are printed as numbers and every other atom is read as a symbol, so a line can tell
    // messages of integers and symbols apart.
    for (long i = 0; i < ac; ++i)
        line += " " + (av[i].a_type == A_LONG ? std::to_string(atom_getlong(av + i)) : atom_getsym(av + i)->s_name);
    g_heard.push_back(line);
}

t_object *new_receiver()
{
    t_kivclass *c = kivtest::nobox_class("pvl_receiver", sizeof(Thing), [](t_kivclass *k) {
        // The method gets the selector along with the atoms, so the line written down starts with
        // the name of the message itself.
        class_addmethod(k, dispatch_as_method(receiver_anything), "anything", A_GIMME, 0);
    });
    return static_cast<t_object *>(object_alloc(c));
}

class ViewListener : public testing::Test {
protected:
    void SetUp() override { patcherview_initjuce(); }
    void TearDown() override { patcherview_uninitjuce(); }
    // A member, so it is built before SetUp and destroyed after TearDown: the listener is started
    // and stopped while the toolkit is alive.
    juce::ScopedJuceInitialiser_GUI toolkit;
};

TEST_F(ViewListener, ShutDownGivesTheDesktopBackTheToolkitsLookAndDeletesTheProgramsOwn)
{
    KivLookAndFeel::makeShared();
    ASSERT_NE(KivLookAndFeel::getShared(), nullptr);
    ASSERT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), KivLookAndFeel::getShared());
    // TearDown makes the same call again, so shutting down must also work when it has already been
    // done.
    patcherview_uninitjuce();
    EXPECT_EQ(KivLookAndFeel::getShared(), nullptr);
    // The shared look has been deleted and its pointer cleared, so there is no address left to
    // compare; the type of the default look is asked instead.
    EXPECT_EQ(dynamic_cast<KivLookAndFeel *>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST_F(ViewListener, EachToolkitKindOpensAnInterfaceContextNamingTheWindow)
{
    const struct {
        Type type;
        t_atom_long variant;
    } cases[] = {{Type::mouse, 512}, {Type::key, 768},  {Type::menu, 256}, {Type::paint, 770},
                 {Type::window, 771}, {Type::async, 0}, {Type::timer, 0}};
    t_object *window = new_thing();
    const t_eventcontext *before = eventcontext_get();
    for (const auto &c : cases) {
        {
            // The inner block ends this context before the next check, which wants the earlier
            // context back, whether that was null or not.
            const juce::MessageManager::ScopedEventContext context(c.type, window);
            const t_eventcontext *now = eventcontext_get();
            ASSERT_NE(now, nullptr);
            EXPECT_EQ(now->kind, EVENTCONTEXT_KIND_UI) << c.type;
            EXPECT_EQ(now->variant, c.variant) << c.type;
            EXPECT_EQ(now->value, 0) << c.type;
            EXPECT_EQ(now->object, window) << c.type;
        }
        EXPECT_EQ(eventcontext_get(), before) << c.type;
    }
    // Started twice, one listener still: one context per event.
    patcherview_initjuce();
    {
        const juce::MessageManager::ScopedEventContext context(Type::key, nullptr);
        // A second registered listener would have opened a context of its own between these two,
        // and previous would then point at that one rather than at before.
        EXPECT_EQ(eventcontext_get()->previous, before);
    }
    freeobject(window);
}

// A handler's run is an asynchronous event of the toolkit's: what it does
// runs in the interface's context, which the event reporter names.
TEST_F(ViewListener, AHandlersRunIsReportedAsAnInterfaceEvent)
{
    struct Reporting final : MainThreadEventHandler {
        Reporting() : MainThreadEventHandler(0) {}
        t_object *reporter = nullptr;
        void handleEvent() override { object_method_typed(reporter, gensym("whatever"), 0, nullptr, nullptr); }
    } handler;
    handler.reporter = static_cast<t_object *>(object_new(gensym("box"), gensym("eventreporter")));
    ASSERT_NE(handler.reporter, nullptr);
    t_object *receiver = new_receiver();
    ASSERT_EQ(outlet_add(outlet_nth(handler.reporter, 0), receiver), 0);
    g_heard.clear();
    handler.triggerEvent();
    // The line is heard only once the handler has run from the message loop. Both objects are
    // freed before the assertion, so a failed wait does not leave them behind.
    const bool heard = kivtest::serve_until([&] { return !g_heard.empty(); });
    freeobject(handler.reporter);
    freeobject(receiver);
    ASSERT_TRUE(heard);
    // An asynchronous event has variant 0 and no object, hence variant_none. The whole list is
    // compared, so a second report would fail the test too.
    EXPECT_EQ(g_heard, std::vector<std::string>{"event class_ui variant_none 0 <none> <none> <none>"});
}

TEST_F(ViewListener, TheDeferredPaintLimitIsPosted)
{
    kivtest::ConsoleSink console;
    // The sink has to exist before this call, as it is what catches the posted row.
    kiv_set_maxdeferredpaintrects(5);
    ASSERT_EQ(console.rows().size(), 1u);
    EXPECT_EQ(console.rows()[0].text, "Max of 5 paint rectangles will be deferred");
}

}  // namespace
