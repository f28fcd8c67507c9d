// From an object to its patcher: showing highlights at most 256 objects
// in the patcher's view, showing only where a view exists opens nothing,
// inspecting passes the boxes, and an obtrusive error goes to the
// patcher's message bar (once per text) or, outside any patcher, to the
// console.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/classfactory.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/objectreveal.h"
#include "tests/ui/console/console_fixture.h"
#include "ui/console/consolereveal.h"

// Exercises the reveal and error-reporting functions against a real patcher holding one box. Where
// a view is needed, a small recording object is linked to the patcher: calls made on it by method
// name become short strings in the fixture's vector, and the tests compare those strings and their
// order. Error tests use no view; they read the patcher's own list of entries and the console
// model's rows, which have to be drained from the queue before they are counted.
extern "C" void jpatcher_linkview(t_object *x, t_object *view) noexcept;
extern "C" void jpatcher_unlinkview(t_object *x, t_object *view) noexcept;

namespace kivtest {
namespace {

// A view that keeps what it was asked: highlights (how many objects),
// showing, the inspector (how many boxes).
struct t_fakeview {
    t_object ob;
    // Borrowed from the fixture, which outlives the view; freeing the view leaves the strings
    // alone.
    std::vector<std::string> *heard;
};

// Its "tinge" takes what a patcher view's does: count, objects, texts,
// scroll, animate, keep.
void *fakeview_tinge(t_fakeview *x, long count, t_atom *objects, t_atom *, void *scroll, void *animate, void *keep)
{
    std::string entry = "tinge " + std::to_string(count);
    // Looks at the last atom the count promises, so a count larger than the filled array would
    // show up: for 256 it reads index 255.
    if (count > 0 && objects)
        entry += atom_getobj(objects + count - 1) ? " last set" : " last null";
    entry += scroll ? " scroll" : "";
    entry += animate ? " animate" : "";
    entry += keep ? " keep" : "";
    x->heard->push_back(entry);
    return nullptr;
}
void fakeview_vis(t_fakeview *x) { x->heard->push_back("vis"); }
void fakeview_inspector(t_fakeview *x, t_symbol *, long ac, t_atom *)
{
    x->heard->push_back("inspector " + std::to_string(ac));
}

class Reveal : public Console {
protected:
    void SetUp() override
    {
        Console::SetUp();
        patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        ASSERT_NE(patcher, nullptr);
        box = newobject_sprintf(patcher, "@kivclass kivviewer @patching_rect 0 0 100 100 @globalkivwindow 1");
        ASSERT_NE(box, nullptr);
    }
    void TearDown() override
    {
        // Only tests that called add_view have a view. It is unlinked before it is freed, and both
        // happen while the patcher still exists, so the patcher never holds a pointer to a freed
        // view.
        if (view) {
            jpatcher_unlinkview(patcher, &view->ob);
            object_free(view);
        }
        object_free(patcher);
        Console::TearDown();
    }
    void add_view()
    {
        t_kivclass *c = nobox_class("consolefakeview", sizeof(t_fakeview), [](t_kivclass *k) {
            classbuild<t_fakeview> b(k);
            b.addmethod<fakeview_tinge, A_CANT>("tinge");
            b.addmethod<fakeview_vis>("vis");
            b.addmethod<fakeview_inspector>("inspector");
        });
        // The recorder is set before linking, because the view's methods write through it without
        // a null check.
        view = static_cast<t_fakeview *>(object_alloc(c));
        view->heard = &heard;
        jpatcher_linkview(patcher, &view->ob);
    }

    juce::ScopedJuceInitialiser_GUI toolkit;
    t_object *patcher = nullptr;
    t_object *box = nullptr;
    t_fakeview *view = nullptr;
    std::vector<std::string> heard;
};

TEST_F(Reveal, ShowingPassesAtMost256ObjectsToTheView)
{
    add_view();
    struct Case {
        long count;
        const char *heard;
    };
    // The number in each string is what the view received, not what the caller passed: 300 objects
    // arrive as "tinge 256", and the 256th atom must still be set. No "keep" is expected.
    const Case cases[] = {{1, "tinge 1 last set scroll animate"},
                          {256, "tinge 256 last set scroll animate"},
                          {300, "tinge 256 last set scroll animate"},
                          {100000, "tinge 256 last set scroll animate"}};
    for (const Case &c : cases) {
        // The same box fills every slot, so the limit is tested on the number of entries, not of
        // distinct objects.
        std::vector<t_object *> objects(static_cast<size_t>(c.count), box);
        heard.clear();
        object_show(c.count, objects.data(), nullptr);
        ASSERT_FALSE(heard.empty()) << c.count;
        EXPECT_EQ(heard.back(), c.heard) << c.count;
        EXPECT_EQ(heard.front(), "vis") << "the view is fronted first";
        heard.clear();
        object_show_ifvisible(c.count, objects.data(), nullptr);
        // Comparing the whole vector, not just its last entry, proves that no "vis" came before
        // the "tinge".
        EXPECT_EQ(heard, std::vector<std::string>{c.heard}) << "an existing view, not fronted";
    }
    heard.clear();
    object_show(0, nullptr, nullptr);
    t_object *none[1] = {nullptr};
    object_show(1, none, nullptr);
    // Neither a zero count nor a lone null object may reach the view, not even to front it.
    EXPECT_TRUE(heard.empty());
    std::vector<t_object *> two = {box, box};
    object_inspect(2, two.data());
    EXPECT_EQ(heard.back(), "inspector 2");
}

TEST_F(Reveal, WithoutAViewShowingOnlyWhereVisibleOpensNothing)
{
    // No view class in this process: a patcher without views stays so.
    t_object *objects[1] = {box};
    object_show_ifvisible(1, objects, nullptr);
    EXPECT_EQ(object_reveal(box, 0), nullptr);
    t_poster *loose = poster_new();
    EXPECT_EQ(object_reveal(&loose->ob, 1), nullptr) << "outside any patcher";
    EXPECT_EQ(object_reveal(nullptr, 1), nullptr);
    object_free(loose);
}

TEST_F(Reveal, ObtrusiveErrorsGoToThePatcherOnceOrElseToTheConsole)
{
    object_error_obtrusive(box, "broken %d", 1);
    object_error_obtrusive(box, "broken %d", 1);
    // Two calls with one text and one with another make two entries. The long text keeps 2,047 of
    // its 5,000 characters, which with the terminating zero fill 2,048 bytes.
    object_error_obtrusive(box, "%s", std::string(5000, 'e').c_str());
    console_drain(model);
    EXPECT_EQ(jpatcher_obtrusiveerror_count(patcher), 2) << "one entry per text";
    const char *message = nullptr;
    ASSERT_EQ(jpatcher_get_obtrusiveerror(patcher, 1, nullptr, &message, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(std::string(message), std::string(2047, 'e')) << "cut to fit 2,048 bytes";
    // No window shows this patcher: the patcher says each entry once.
    const long fromthepatcher = kivwindow_getsize(model);
    // Taken as a baseline, since the patcher's own rows may or may not be there; the two posts
    // below are counted from it.
    EXPECT_LE(fromthepatcher, 2);
    t_poster *loose = poster_new("loose");
    object_error_obtrusive(&loose->ob, "no patcher %s", "here");
    object_error_obtrusive(nullptr, "nobody");
    console_drain(model);
    std::vector<std::string> texts = console_texts(model);
    ASSERT_EQ(texts.size(), static_cast<size_t>(fromthepatcher) + 2);
    EXPECT_EQ(texts[texts.size() - 2], "no patcher here");
    EXPECT_EQ(texts.back(), "nobody");
    // Rows count from zero, so the baseline is also the index of the first row added after it, "no
    // patcher here".
    EXPECT_EQ(kivwindow_getrow(model, fromthepatcher)->kind, 1) << "an error row";
    object_free(loose);
}

}  // namespace
}  // namespace kivtest
