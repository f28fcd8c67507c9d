// The save-by-name overlay of a patcher window with its two clients: a
// project copy proposes the first free "Copy" name beside its item, typing
// a name and Return clones the project and confirms for 3 s, Escape
// cancels for 1 s and the pointer over the overlay keeps it up; a snippet
// save that stored nothing says so, one that did shows the link when there
// are several; no new client within 1000 ms after one began to go; the
// overlay keeps to the frame's right edge; the field's clear button empties
// the proposed name without ending the entry.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "graphics/menu/lookandfeel.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/registry.h"
#include "shell/menus/jmenubar.h"
#include "tests/graphics/themecolours.h"
#include "tests/shell/menus/menutest.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_tree.h"
#include "tests/ui/toolbars/toolbardefinition.h"
#include "tests/ui/windows/framefixture.h"
#include "ui/windows/PatcherFrameComponent.h"
#include "ui/windows/SaveByNameComponent.h"
#include "ui/windows/savebynameclients.h"

namespace {

using kivtest::serve_until;
using kivtest::ShownFrame;

t_symbol *S(const char *s) { return gensym(s); }

// A project: its name, its default folder, and the clones asked of it.
struct Project {
    t_object ob;
    t_symbol *name;
    short path;
    std::vector<std::string> *heard;
};

t_object *clone_result()
{
    static t_kivclass *made = [] {
        auto b = classbuild<t_object>::make<nullptr, nullptr>("kivtest_projectclone");
        b.registerclass("nobox");
        return b.klass();
    }();
    return static_cast<t_object *>(object_alloc(made));
}

void *project_getdefaultpath(Project *x) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(x->path)); }
t_object *project_clone(Project *x, t_symbol *name, void *path)
{
    x->heard->push_back(std::string("clone ") + name->s_name + " " +
                        std::to_string(static_cast<long>(reinterpret_cast<t_ptr_int>(path))));
    return clone_result();
}
void project_free(Project *x) { delete x->heard; }

Project *project_new(const std::string &name, short path)
{
    static t_kivclass *made = [] {
        auto b = classbuild<Project>::make<nullptr, project_free>("kivtest_project");
        class_addattr(b.klass(), attr_offset_new("name", S("symbol"), 0, nullptr, nullptr, offsetof(Project, name)));
        b.addmethod<project_getdefaultpath, A_CANT>("getdefaultpath");
        b.addmethod<project_clone, A_CANT>("clone");
        b.registerclass("nobox");
        return b.klass();
    }();
    auto *x = static_cast<Project *>(object_alloc(made));
    x->name = S(name.c_str());
    x->path = path;
    x->heard = new std::vector<std::string>();
    return x;
}

class SaveByName : public kivtest::FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        if (!session)
            return;
        kivtest::load_shipped_theme_colours();
        savebyname_reset_for_tests();
        kivtest::define_toolbar("sbn_bottom", {"sbn_save", "--", "sbn_far"});
        jtoolbargroup_new(S("sbn_group"), S("sbn_bottom"), nullptr, nullptr, nullptr);
        const std::string folder = tree.make("projects");
        tree.make("projects/Demo Copy");
        tree.make("projects/A Copy");
        tree.make("projects/A Copy 1");
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(folder.c_str(), &projects, name), 0);
    }
    void TearDown() override
    {
        for (Project *p : made)
            object_free(p);
        FrameTest::TearDown();
        savebyname_reset_for_tests();
        kivtest::reset_menus();
    }
    ShownFrame show_frame(int width = 400)
    {
        return show(kivtest::ui_document({kivtest::ui_box("obj-1", "t b", 40, 40)}, {},
                                         "\"rect\": [200, 150, " + std::to_string(width) +
                                             ", 300], \"toolbarid\": \"sbn_group\""));
    }
    Project *project(const std::string &name)
    {
        made.push_back(project_new(name, projects));
        return made.back();
    }
    static SaveByNameComponent *overlay(const ShownFrame &s) { return s.frame->saveByName.get(); }
    // The overlay is done with its client once the fade began.
    static bool gone(const ShownFrame &s)
    {
        return overlay(s)->getClient() == nullptr &&
               !juce::Desktop::getInstance().getAnimator().isAnimating(overlay(s)) && !overlay(s)->isVisible();
    }
    bool focused_editor(const ShownFrame &s)
    {
        input().activate(s.window);
        return serve_until([&] { return overlay(s)->getEditor().hasKeyboardFocus(false); });
    }

    kivtest::TempTree tree;
    short projects = 0;
    std::vector<Project *> made;
};

TEST_F(SaveByName, AProjectCopyProposesAFreeNameBesideItsItemAndClonesOnReturn)
{
    ShownFrame s = show_frame();
    ASSERT_NE(s.frame, nullptr);
    Project *demo = project("Demo");
    t_object *client = projectsave_new(nullptr, s.frame, S("sbn_save"), &demo->ob);
    ASSERT_NE(client, nullptr);
    SaveByNameComponent *o = overlay(s);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->getEditor().getText(), "Demo Copy 1") << "\"Demo Copy\" exists";
    EXPECT_EQ(o->getCount(), 1);
    EXPECT_EQ(o->textForPhase(), "Duplicate Project");
    // Beside the item, along the frame's bottom, 310 wide and as high as the item.
    juce::Component *item = s.frame->getToolbarItemForCommand(S("sbn_save"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(o->getScreenBounds(), juce::Rectangle<int>(item->getScreenBounds().getRight(),
                                                         s.frame->getScreenBounds().getBottom() - item->getHeight(), 310,
                                                         item->getHeight()));
    EXPECT_EQ(o->getField().getBounds(), juce::Rectangle<int>(103, 6, 310 - 103 - 18, item->getHeight() - 12));
    ASSERT_TRUE(focused_editor(s));
    input().key("ctrl+a");
    input().type("Mine");
    input().key("Return");
    ASSERT_TRUE(serve_until([&] { return !demo->heard->empty(); }));
    EXPECT_EQ(*demo->heard, std::vector<std::string>{"clone Mine " + std::to_string(projects)});
    EXPECT_TRUE(o->isDone());
    EXPECT_FALSE(o->isCancelled()) << "the focus lost after Return is no cancellation";
    EXPECT_EQ(o->textForPhase(), "Project Duplicated!");
    EXPECT_FALSE(o->getLink().isVisible()) << "one saved thing: no link";
    // The screen shows the confirmation where the field was.
    const juce::Rectangle<int> area = s.frame->getScreenBounds();
    const juce::Point<int> field = o->getScreenBounds().getCentre() - area.getPosition();
    kivtest::Pixels shot;
    ASSERT_TRUE(serve_until([&] {
        shot = kivtest::screenshot(input(), {area.getX(), area.getY(), area.getWidth(), area.getHeight()});
        return !shot.argb.empty() && juce::Colour(shot.argb[static_cast<size_t>(field.y * area.getWidth() + field.x)]) ==
                                         KivLookAndFeel::themeColour("toolbar_overlay_background");
    }));
    kivtest::write_png(shot, kivtest::screenshot_path("kiv_savebyname_confirmed"));
    // Within 1000 ms of the disappearance no new copy is offered.
    EXPECT_EQ(projectsave_new(nullptr, s.frame, S("sbn_save"), &demo->ob), nullptr);
    // The confirmation fades after its 3 s and the client is cleaned up.
    input().move(area.getX() + 2, area.getY() + 40);
    ASSERT_TRUE(serve_until([&] { return gone(s); }));
    object_free(s.patcher);
}

TEST_F(SaveByName, EscapeCancelsForASecondAndThePointerOverTheOverlayKeepsItUp)
{
    ShownFrame s = show_frame();
    ASSERT_NE(s.frame, nullptr);
    Project *a = project("A");
    ASSERT_NE(projectsave_new(nullptr, s.frame, S("sbn_save"), &a->ob), nullptr);
    SaveByNameComponent *o = overlay(s);
    EXPECT_EQ(o->getEditor().getText(), "A Copy 2") << "\"A Copy\" and \"A Copy 1\" exist";
    ASSERT_TRUE(focused_editor(s));
    // The pointer rests over the overlay's description.
    const juce::Rectangle<int> b = o->getScreenBounds();
    input().move(b.getX() + 30, b.getCentreY());
    input().key("Escape");
    ASSERT_TRUE(serve_until([&] { return o->isDone(); }));
    EXPECT_TRUE(o->isCancelled());
    EXPECT_EQ(o->textForPhase(), "Save cancelled");
    EXPECT_TRUE(a->heard->empty()) << "nothing cloned";
    // Past its second the overlay stays while pointed at, and goes once the
    // pointer leaves.
    const juce::uint32 began = juce::Time::getMillisecondCounter();
    ASSERT_TRUE(serve_until([&] { return juce::Time::getMillisecondCounter() - began > 1500; }));
    EXPECT_TRUE(o->isVisible());
    EXPECT_NE(o->getClient(), nullptr);
    input().move(b.getX() + 30, b.getY() - 120);
    ASSERT_TRUE(serve_until([&] { return gone(s); }));
    object_free(s.patcher);
}

TEST_F(SaveByName, TheClearButtonEmptiesTheProposedNameAndTheEntryGoesOn)
{
    ShownFrame s = show_frame();
    ASSERT_NE(s.frame, nullptr);
    Project *demo = project("Demo");
    ASSERT_NE(projectsave_new(nullptr, s.frame, S("sbn_save"), &demo->ob), nullptr);
    SaveByNameComponent *o = overlay(s);
    ClearableTextEditor &field = o->getField();
    ASSERT_TRUE(field.hasClearButton());
    EXPECT_FALSE(field.hasMagnifyingGlass());
    ASSERT_TRUE(focused_editor(s));
    // The button shows beside the proposed name, in the field's text colour.
    const juce::Rectangle<int> button = field.clearButtonArea() + field.getScreenPosition();
    const juce::Colour ink = KivLookAndFeel::themeColour("toolbar_searchbar_text");
    const juce::Colour ground = KivLookAndFeel::themeColour("toolbar_searchbar_background");
    auto button_disc = [&](juce::Colour want) {
        // A point of the disc off its cross.
        const kivtest::Pixels shot = kivtest::screenshot(input(), {button.getX() + 2, button.getCentreY(), 1, 1});
        return !shot.argb.empty() && juce::Colour(shot.argb[0]).withAlpha(1.0f) == want.withAlpha(1.0f);
    };
    ASSERT_TRUE(serve_until([&] { return button_disc(ink); })) << "the clear button is drawn";
    const juce::Rectangle<int> strip = o->getScreenBounds();
    kivtest::write_png(kivtest::screenshot(input(), {strip.getX(), strip.getY(), strip.getWidth(), strip.getHeight()}),
                       kivtest::screenshot_path("kiv_savebyname_clearbutton"));
    input().move(button.getCentreX(), button.getCentreY());
    input().click();
    ASSERT_TRUE(serve_until([&] { return o->getEditor().isEmpty(); }));
    ASSERT_TRUE(serve_until([&] { return button_disc(ground); })) << "no button over an empty field";
    EXPECT_FALSE(o->isDone()) << "clearing is no cancellation";
    EXPECT_TRUE(o->getEditor().hasKeyboardFocus(false));
    input().type("Mine");
    input().key("Return");
    ASSERT_TRUE(serve_until([&] { return !demo->heard->empty(); }));
    EXPECT_EQ(*demo->heard, std::vector<std::string>{"clone Mine " + std::to_string(projects)});
    EXPECT_FALSE(o->isCancelled());
    object_free(s.patcher);
}

// The snippet saver installed by the test: stores an id for names but
// "fail", and records the browser asked to show.
long saved_id = -1, shown_id = 0;
long test_save(t_object *, const char *name, t_atom_long *id)
{
    if (std::string(name) == "fail")
        return -1;
    *id = ++saved_id;
    return 0;
}
void test_show(t_atom_long id) { shown_id = static_cast<long>(id); }

TEST_F(SaveByName, ASnippetSaveSaysWhetherItStoredAndLinksToSeveral)
{
    ShownFrame s = show_frame();
    ASSERT_NE(s.frame, nullptr);
    t_object *box = kivtest::box_of(s.patcher, "obj-1");
    t_atom a;
    atom_setobj(&a, box);
    const std::string prefix = std::string("snippet-") + object_classname(jbox_get_object(box))->s_name;
    // The stub stores nothing: the overlay must not say it saved.
    t_object *first = favoritesave_new(s.view, s.frame, S("sbn_save"), 1, &a);
    ASSERT_NE(first, nullptr);
    SaveByNameComponent *o = overlay(s);
    EXPECT_EQ(o->getEditor().getText(), juce::String(prefix + "001"));
    EXPECT_EQ(o->textForPhase(), "Save Snippet");
    o->textEditorReturnKeyPressed(o->getEditor());
    EXPECT_EQ(o->textForPhase(), "Snippet not saved");
    object_method(first, S("editclicked"));  // no id: nothing to show
    // A new saver 1500 ms after the last disappearance is shown, with the
    // next serial even though the save failed; 500 ms after is refused.
    object_method(first, S("disappeartime"),
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(juce::Time::currentTimeMillis() - 500)));
    EXPECT_EQ(favoritesave_new(s.view, s.frame, S("sbn_save"), 2, &a), nullptr);
    object_method(first, S("disappeartime"),
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(juce::Time::currentTimeMillis() - 1500)));
    favoritesave_setsnippethooks(test_save, test_show);
    t_object *second = favoritesave_new(s.view, s.frame, S("sbn_save"), 2, &a);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(o->getClient(), second) << "the new client restarts the entry; the old one is cleaned up";
    EXPECT_EQ(o->getEditor().getText(), juce::String(prefix + "002"));
    o->getEditor().setText("keep", juce::dontSendNotification);
    o->textEditorReturnKeyPressed(o->getEditor());
    EXPECT_EQ(o->textForPhase(), "Snippet Saved!");
    ASSERT_TRUE(o->getLink().isVisible()) << "two saved things: the link";
    EXPECT_FALSE(o->getField().isVisible()) << "the link replaces the field";
    EXPECT_EQ(o->getLink().getButtonText(), "View in Browser");
    o->getLink().triggerClick();
    ASSERT_TRUE(serve_until([&] { return shown_id == saved_id && o->getClient() == nullptr; }));
    object_free(s.patcher);
}

TEST_F(SaveByName, ANarrowWindowKeepsTheOverlayToItsRightEdgeAndNamesOfAnyLengthAreProposed)
{
    ShownFrame s = show_frame(260);
    ASSERT_NE(s.frame, nullptr);
    Project *longname = project(std::string(5000, 'n'));
    ASSERT_NE(projectsave_new(nullptr, s.frame, S("sbn_far"), &longname->ob), nullptr);
    SaveByNameComponent *o = overlay(s);
    EXPECT_EQ(o->getRight(), s.frame->getWidth());
    EXPECT_EQ(o->getWidth(), 310);
    EXPECT_EQ(o->getEditor().getText().length(), 5005) << "the whole name and \" Copy\"";
    o->textEditorReturnKeyPressed(o->getEditor());
    ASSERT_EQ(longname->heard->size(), 1u);
    EXPECT_EQ(longname->heard->front().size(), std::string("clone ").size() + 5005 + 1 + std::to_string(projects).size());
    object_free(s.patcher);
}

}  // namespace
