// The least patcher window on the test display: a patcher's "vis" opens
// one window at the patcher's rectangle showing its boxes.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/jpatcherapi.h"
#include "kiv/loader.h"
#include "kiv/path.h"
#include "tests/support/ondisplay.h"
#include "tests/ui/uitest.h"

namespace {

class LeastWindow : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        OnDisplayTest::SetUp();
        if (!session)
            return;
        patcherview_initclass();
        jwind_initclass();
    }
};

unsigned long window_of_view(t_object *view)
{
    t_object *wind = nullptr;
    object_method(view, gensym("getholder"), &wind);
    auto *peer = wind ? static_cast<juce::ComponentPeer *>(object_method(wind, gensym("getcomponentpeer"))) : nullptr;
    return peer ? static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle())) : 0;
}

TEST_F(LeastWindow, ADocumentOpensInAWindowAtItsRectangle)
{
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    ASSERT_EQ(path_frompathname(KIV_EXAMPLES_DIR "/hello.kivpat", &path, name), 0);
    t_object *p = fileload(name, path);
    ASSERT_NE(p, nullptr);
    object_method(p, gensym("vis"));
    unsigned long window = 0;
    ASSERT_TRUE(kivtest::serve_until([&] {
        t_object *view = jpatcher_get_firstview(p);
        window = view ? window_of_view(view) : 0;
        return window && input().managed(window) && input().viewable(window);
    }));
    t_object *view = jpatcher_get_firstview(p);
    t_rect r{};
    ASSERT_EQ(patcherview_get_rect(view, &r), 0);
    EXPECT_TRUE(kivtest::serve_until([&] {
        patcherview_get_rect(view, &r);
        return r.x == 100 && r.y == 100;
    })) << r.x << " " << r.y;
    EXPECT_EQ(r.width, 400);
    EXPECT_EQ(r.height, 300);
    // The screen shows what the canvas draws once its paint has reached it.
    auto *canvas = static_cast<juce::Component *>(object_method(view, gensym("patchercomponent")));
    ASSERT_NE(canvas, nullptr);
    kivtest::Pixels shown;
    const bool same = kivtest::serve_until([&] {
        const juce::Image drawn = canvas->createComponentSnapshot(canvas->getLocalBounds(), true, 1.0f)
                                      .convertedToFormat(juce::Image::ARGB);
        const juce::Image::BitmapData pixels(drawn, juce::Image::BitmapData::readOnly);
        shown = kivtest::screenshot(input(), {100, 100, 400, 300});
        return kivtest::images_match(shown.view(), {pixels.data, drawn.getWidth(), drawn.getHeight(), pixels.lineStride});
    });
    kivtest::write_png(shown, kivtest::screenshot_path("kiv_hello_window"));
    EXPECT_TRUE(same) << "see " << kivtest::screenshot_path("kiv_hello_window");
    object_free(p);
}

}  // namespace
