// The list boxes on the test display, driven by the display's pointer and
// keyboard: a click on a header's triangle closes the section, a click on
// a partly shown multi-line row selects it where it is; and the name
// completion of an object box shows the arguments and attributes of the
// class by section, with their headers and triangles, a triangle's click
// closing a section, Down skipping headers and Return committing the text.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jcolor.h"
#include "kiv/jpatcher.h"
#include "kiv/jnewobj.h"
#include "kiv/json.h"
#include "kiv/textfield.h"
#include "tests/graphics/themecolours.h"
#include "tests/patcher/preferencehooks.h"
#include "tests/ui/canvastest.h"
#include "tests/ui/dataview/sectionmodels.h"
#include "ui/dataview/HierarchicalListBox.h"
#include "ui/dataview/IrregularListBox.h"
#include "ui/view/TextfieldComponent.h"
#include "ui/view/completion.h"

namespace {

using kivtest::ListModel;

constexpr kivtest::ImageTolerance kWithin2{2, 2.0};

// The component's window as the server shows it now, as a toolkit image.
juce::Image shot(kivtest::InputDriver &input, juce::Component &c)
{
    const juce::Rectangle<int> r = c.getScreenBounds();
    const kivtest::Pixels p = kivtest::screenshot(input, {r.getX(), r.getY(), r.getWidth(), r.getHeight()});
    juce::Image image(juce::Image::ARGB, p.width, p.height, false);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            image.setPixelAt(x, y, juce::Colour(p.argb[static_cast<size_t>(y * p.width + x)] | 0xff000000u));
    return image;
}

bool isColour(const juce::Image &image, int x, int y, juce::Colour c)
{
    return kivtest::area_is(image, {x, y, 1, 1}, c, kWithin2);
}

// Clicks the point of the component through the display.
bool clickAt(kivtest::InputDriver &input, juce::Component &c, int x, int y)
{
    juce::Component *top = c.getTopLevelComponent();
    const juce::Point<int> p = top->getLocalPoint(&c, juce::Point<int>(x, y));
    input.move_in(kivtest::window_of(*top), p.x, p.y);
    return kivtest::click_seen(input);
}

class ListsOnDisplay : public kivtest::OnDisplayTest {};

TEST_F(ListsOnDisplay, ATriangleClickClosesItsSection)
{
    ListModel model;
    model.sections = {{3, 0}, {4, 0}};
    model.sections[1].name = "Second";
    HierarchicalListBox list("list", &model);
    list.setSize(300, 200);
    list.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    list.setVisible(true);
    ASSERT_TRUE(kivtest::serve_until([&] { return list.isShowing() && input().viewable(kivtest::window_of(list)); }));
    ASSERT_EQ(list.getNumRows(), 1 + 3 + 1 + 4);
    // The second header (row 4) is drawn with its open triangle.
    ASSERT_TRUE(kivtest::serve_until([&] {
        const juce::Image image = shot(input(), list);
        return isColour(image, 13, 4 * 20 + 6, juce::Colours::darkgrey) &&
               isColour(image, 2, 4 * 20 + 2, juce::Colours::lightgrey);
    })) << "the header row never showed";
    const juce::Image before = shot(input(), list);
    EXPECT_TRUE(isColour(before, 2, 1 * 20 + 2, juce::Colours::whitesmoke));
    EXPECT_TRUE(isColour(before, 2, 2 * 20 + 2, juce::Colours::white));
    ASSERT_TRUE(kivtest::write_png(
        kivtest::screenshot(input(), {list.getScreenX(), list.getScreenY(), list.getWidth(), list.getHeight()}),
        kivtest::screenshot_path("sectioned_list_open")));

    ASSERT_TRUE(clickAt(input(), list, 12, 4 * 20 + 10));
    ASSERT_TRUE(kivtest::serve_until([&] { return !model.sections[1].open; }));
    EXPECT_EQ(list.getNumRows(), 1 + 3 + 1);
    // Now pointing right, and nothing below it.
    ASSERT_TRUE(kivtest::serve_until([&] {
        const juce::Image image = shot(input(), list);
        return isColour(image, 11, 4 * 20 + 7, juce::Colours::darkgrey) &&
               !isColour(image, 2, 5 * 20 + 2, juce::Colours::whitesmoke);
    })) << "the closed header never showed";
    // A click right of the triangle on a section without a toggle changes
    // nothing; a click on an item selects it.
    ASSERT_TRUE(clickAt(input(), list, 150, 10));
    ASSERT_TRUE(clickAt(input(), list, 150, 2 * 20 + 10));
    ASSERT_TRUE(kivtest::serve_until([&] { return list.getSelectedRow() == 2; }));
    EXPECT_TRUE(model.sections[0].open);
}

class Tall : public juce::IrregularListBoxModel {
public:
    int getNumRows() override { return 6; }
    int getLinesForRow(int row) override { return row == 2 ? 2 : 1; }
    void paintListBoxItem(int, juce::Graphics &g, int, int, bool selected) override
    {
        g.fillAll(selected ? juce::Colours::lightblue : juce::Colours::white);
    }
};

TEST_F(ListsOnDisplay, AClickOnAPartlyShownRowSelectsItInPlace)
{
    Tall model;
    juce::IrregularListBox list("tall", &model);
    list.setLineHeight(20);
    list.setSize(200, 60);
    list.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    list.setVisible(true);
    ASSERT_TRUE(kivtest::serve_until([&] { return list.isShowing() && input().viewable(kivtest::window_of(list)); }));
    // Row 2 is two lines; the view shows its first.
    ASSERT_TRUE(clickAt(input(), list, 50, 50));
    ASSERT_TRUE(kivtest::serve_until([&] { return list.getSelectedRow() == 2; }));
    EXPECT_EQ(list.getViewport()->getViewPositionY(), 0);
    ASSERT_TRUE(kivtest::serve_until([&] { return isColour(shot(input(), list), 50, 50, juce::Colours::lightblue); }));
}

// ---- Completion by section ----------------------------------------------------------------------

t_dictionary *&info()
{
    static t_dictionary *d = nullptr;
    return d;
}

t_dictionary *classinfo(t_symbol *, t_symbol *name)
{
    return name == gensym("listtestclass") ? info() : nullptr;
}

class CompletionBySection : public kivtest::CanvasTest {
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        if (!session)
            return;
        kivtest::load_shipped_theme_colours();
        info() = dictionary_fromjson(R"({ "digest" : "A test class",
            "objargs" : { "rate" : { "type" : "float", "optional" : 1 } },
            "attributes" : { "active" : { "type" : "long" }, "interval" : { "type" : "float" } } })");
        jnewobj_set_classinfo(classinfo);
    }
    void TearDown() override
    {
        if (session) {
            jnewobj_set_classinfo(nullptr);
            object_free(info());
            info() = nullptr;
        }
        CanvasTest::TearDown();
    }

    // The completion list of the popup on the desktop, or null.
    static HierarchicalListBox *popupList()
    {
        auto &desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto *c = desktop.getComponent(i); c->isShowing())
                if (auto *l = dynamic_cast<HierarchicalListBox *>(find(c)))
                    return l;
        return nullptr;
    }
    static juce::Component *find(juce::Component *c)
    {
        if (dynamic_cast<HierarchicalListBox *>(c))
            return c;
        for (int i = 0; i < c->getNumChildComponents(); ++i)
            if (juce::Component *f = find(c->getChildComponent(i)))
                return f;
        return nullptr;
    }

    kivtest::PatcherPreferences preferences{{{"autocompletion", 1}}};
};

juce::Colour theme(const char *name)
{
    t_jrgba on{}, off{};
    jcolor_getcolor(gensym(name), &on, &off);
    return juce::Colour::fromFloatRGBA(static_cast<float>(on.red), static_cast<float>(on.green),
                                       static_cast<float>(on.blue), static_cast<float>(on.alpha));
}

TEST_F(CompletionBySection, ArgumentsAndAttributesBySection)
{
    t_object *p = patcher({});
    t_object *v = in_window(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    // The window takes the keys once clicked. A click sent while the window
    // is still being put in its place may land beside it: it is sent again.
    bool clicked = false;
    for (int attempt = 0; attempt < 5 && !clicked; ++attempt) {
        const juce::MouseInputSource mouse = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Time before = mouse.getLastMouseDownTime();
        kivtest::point_at(input(), *c);
        input().click();
        clicked = kivtest::serve_until([&] { return mouse.getLastMouseDownTime() != before && !mouse.isDragging(); },
                                       5000);
    }
    ASSERT_TRUE(clicked);
    t_object *b = patcherview_inserttextobj_autocomplete(v, 0, nullptr, 1, 40, 40);
    ASSERT_NE(b, nullptr);
    BoxComponent *bc = c->boxComponentFromBox(b);
    ASSERT_NE(bc, nullptr);
    TextfieldTextEditor *ed = bc->getTextfieldComponent()->getEditor();
    ASSERT_NE(ed, nullptr);
    ASSERT_TRUE(kivtest::serve_until([&] { return ed->hasKeyboardFocus(true) && kivtest::has_display_focus(input(), *ed); }));

    input().type("listtestclass ");
    HierarchicalListBox *list = nullptr;
    ASSERT_TRUE(kivtest::serve_until([&] {
        list = popupList();
        return list && list->getNumRows() == 3 && ed->getText() == "listtestclass ";
    })) << "no list of arguments and attributes";
    // Arguments open (its header, one row), attributes closed (its header).
    void *s = nullptr;
    int r = 0;
    bool header = false;
    list->rowToSectionAndRow(0, &s, &r, &header);
    EXPECT_TRUE(header);
    list->rowToSectionAndRow(2, &s, &r, &header);
    EXPECT_TRUE(header);
    auto *model = list->getModel();
    EXPECT_EQ(model->getSectionHeaderName(model->getSectionAtIndex(0)), "listtestclass Arguments (1)");
    EXPECT_EQ(model->getSectionHeaderName(model->getSectionAtIndex(1)), "listtestclass Attributes (2)");

    auto clickOn = [&](int x, int y) {
        list = popupList();
        return list && clickAt(input(), *list, x, y);
    };
    auto rowsAre = [&](int rows) {
        return kivtest::serve_until([&] {
            list = popupList();
            return list && list->getNumRows() == rows;
        });
    };
    auto selected = [&] {
        list = popupList();
        return list ? list->getSelectedRow() : -2;
    };

    // The headers' triangles as the display shows them: open (down) on the
    // first, closed (right) on the second.
    const juce::Colour ink = theme("kivwindow_posttext"), fill = theme("inspector_header_background");
    ASSERT_TRUE(kivtest::serve_until([&] {
        if (!(list = popupList()))
            return false;
        const juce::Image image = shot(input(), *list);
        return isColour(image, 13, 6, ink) && isColour(image, 13, 15, fill) && isColour(image, 11, 40 + 7, ink) &&
               isColour(image, 3, 40 + 10, fill);
    })) << "the headers never showed their triangles";
    ASSERT_TRUE(kivtest::write_png(kivtest::screenshot(input(), {list->getScreenX(), list->getScreenY(),
                                                                  list->getWidth(), list->getHeight()}),
                                   kivtest::screenshot_path("completion_by_section")));

    // A click on the first header's triangle closes it, one on the
    // second's (now the second row) opens it.
    ASSERT_TRUE(clickOn(12, 10));
    ASSERT_TRUE(rowsAre(2));
    ASSERT_TRUE(clickOn(12, 30));
    ASSERT_TRUE(rowsAre(4));
    // Down goes to the attributes' rows, writing each into the text, and
    // from the last past both headers to the first attribute again.
    input().key("Down");
    ASSERT_TRUE(kivtest::serve_until([&] { return selected() == 2 && ed->getText() == "listtestclass @active"; }))
        << ed->getText();
    input().key("Down");
    ASSERT_TRUE(kivtest::serve_until([&] { return selected() == 3 && ed->getText() == "listtestclass @interval"; }))
        << ed->getText();
    input().key("Down");
    ASSERT_TRUE(kivtest::serve_until([&] { return selected() == 2 && ed->getText() == "listtestclass @active"; }))
        << ed->getText();
    input().key("Return");
    ASSERT_TRUE(kivtest::serve_until([&] { return c->getCurrentEditBox() == nullptr; })) << "the edit never ended";
    t_object *made = jpatcher_get_lastobject(p);
    ASSERT_NE(made, nullptr);
    t_object *tf = jbox_get_textfield(made);
    const char *text = tf ? textfield_getptr(reinterpret_cast<t_textfield *>(tf)) : nullptr;
    EXPECT_STREQ(text ? text : "", "listtestclass @active");
    EXPECT_EQ(popupList(), nullptr) << "the list closed with the edit";
}

}  // namespace
