// The data tree and its test box without a display: the default folder
// shown as a tree with hidden entries left out and a link back to an
// ancestor shown but not followed, disclosure by the sub-items callback,
// the callbacks' posts, the tints of odd and selected rows, and the items
// freed with the view's component.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kiv/classfactory.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"
#include "tests/ui/dataview/mouseevent.h"
#include "tests/ui/uitest.h"
#include "ui/dataview/DataTreeComponent.h"
#include "ui/dataview/jdatatree.h"

namespace {

using kivtest::mouse_at;

// The rows as "name" indented by depth, with "+" for a row that shows a
// disclosure button.
void rows_of(juce::TreeViewItem *item, int depth, std::vector<std::string> &out)
{
    auto *d = dynamic_cast<DataTreeItemComponent *>(item);
    out.push_back(std::string(size_t(depth) * 2, ' ') + (d && d->name ? d->name->s_name : "?") +
                  (item->mightContainSubItems() ? " +" : ""));
    for (int i = 0; i < item->getNumSubItems(); ++i)
        rows_of(item->getSubItem(i), depth + 1, out);
}

class DataTree : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folders.ok());
        namespace fs = std::filesystem;
        const std::string top = folders.make("root");
        folders.make("root/child1");
        folders.make("root/child2/inner");
        folders.make("root/empty");
        folders.make("root/.hiddenfolder");
        std::ofstream(top + "/child2/inner/child3") << "x";
        std::ofstream(top + "/.hidden") << "x";
        std::ofstream(top + "/notes.txt") << "x";
        std::ofstream(top + "/empty/.only") << "x";
        fs::create_directory_symlink(top, top + "/child2/up");
        short id = 0;
        char name[4096];
        ASSERT_EQ(path_frompathname(top.c_str(), &id, name), 0);
        before = path_getdefault();
        path_setdefault(id, 0);
        ASSERT_EQ(path_getdefault(), id) << "the default path";
        patcherview_initclass();
        jdatatree_initclass();
        // A box takes its patcher's folder for the default path while the
        // patcher makes it: the document lies in the tree's root.
        const std::string text = kivtest::ui_document(
            {"{\"box\": {\"kivclass\": \"jdatatreetest\", \"id\": \"obj-1\", \"patching_rect\": [10.0, 10.0, "
             "200.0, 300.0]}}"});
        std::ofstream(top + "/doc.kivpat") << text;
        t_dictionary *d = dictionary_fromjson(text.c_str());
        ASSERT_NE(d, nullptr);
        patcher = jpatcher_load_fromdictionary("doc.kivpat", id, d, 0, nullptr);
        object_free(d);
        ASSERT_NE(patcher, nullptr);
        made.patchers.push_back(patcher);
        t_object *box = jpatcher_getboxfromid(patcher, gensym("obj-1"));
        view = kivtest::ui_bareview(patcher);
        made.views.insert(made.views.begin(), view);
        component = jdatatreetest_component(box);
        ASSERT_NE(component, nullptr);
    }
    void TearDown() override
    {
        made.free();
        path_setdefault(before, 0);
    }
    short before = 0;

    kivtest::TempTree folders{"kivdatatree"};
    juce::ScopedJuceInitialiser_GUI toolkit;
    kivtest::UiObjects made;
    t_object *patcher = nullptr, *view = nullptr;
    DataTreeComponent *component = nullptr;
};

TEST_F(DataTree, TheDefaultFolderShowsWithoutHiddenEntriesAndALinkBackIsNotFollowed)
{
    std::vector<std::string> rows;
    ASSERT_NE(component->getRootItem(), nullptr);
    rows_of(component->getRootItem(), 0, rows);
    EXPECT_EQ(rows, (std::vector<std::string>{"root +", "  child1", "  child2 +", "    inner +", "      child3",
                                               "    up +", "  doc.kivpat", "  empty", "  notes.txt"}))
        << "an empty folder and one with hidden entries alone show no button; the link is listed once";
}

TEST_F(DataTree, TheCallbacksPostAndColourAndStyleTheRows)
{
    kivtest::ConsoleSink sink;
    component->setSize(200, 300);
    juce::TreeViewItem *root = component->getRootItem();
    root->setOpen(true);
    juce::TreeViewItem *child1 = root->getSubItem(0);
    child1->itemClicked(mouse_at(*component, 5, 6));
    child1->itemDoubleClicked(mouse_at(*component, 7, 8, 2));
    child1->setSelected(true, true);
    root->getSubItem(1)->setOpen(true);
    EXPECT_TRUE(sink.contains("jdatatreetest: click callback for child1 (5 6)"));
    EXPECT_TRUE(sink.contains("jdatatreetest: dblclick callback for child1 (7 8)"));
    EXPECT_TRUE(sink.contains("jdatatreetest: select callback for child1 (1)"));
    EXPECT_TRUE(sink.contains("jdatatreetest: openclose callback for child2 (1)"));
    root->getSubItem(1)->setOpen(false);
    EXPECT_TRUE(sink.contains("jdatatreetest: openclose callback for child2 (0)"));

    for (int i = 0; i < 3; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    sink.clear();
    juce::Image image =
        component->createComponentSnapshot(component->getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    EXPECT_TRUE(sink.contains("jdatatreetest: gettextcolor callback for child1 (0)"));
    EXPECT_TRUE(sink.contains("jdatatreetest: gettextstyle callback for root (0)"));
    EXPECT_TRUE(sink.contains("jdatatreetest: subitem callback for child2"));
    // Row 0 (the root) untinted; row 1 (child1, odd and selected) honeydew
    // then powderblue at half strength; row 2 (child2, even) untinted.
    const juce::Colour row0 = image.getPixelAt(195, 10), row1 = image.getPixelAt(195, 30),
                       row2 = image.getPixelAt(195, 50);
    EXPECT_EQ(row0.getAlpha(), 0);
    EXPECT_EQ(row2.getAlpha(), 0);
    const juce::Colour want = juce::Colours::transparentBlack.overlaidWith(juce::Colours::honeydew.withAlpha(0.5f))
                                  .overlaidWith(juce::Colours::powderblue.withAlpha(0.5f));
    EXPECT_NEAR(row1.getRed(), want.getRed(), 2);
    EXPECT_NEAR(row1.getGreen(), want.getGreen(), 2);
    EXPECT_NEAR(row1.getBlue(), want.getBlue(), 2);
    EXPECT_NEAR(row1.getAlpha(), want.getAlpha(), 2);
    // child1's text in red: some pixels of its row are mostly red.
    bool red = false;
    for (int x = 20; x < 120 && !red; ++x)
        for (int y = 22; y < 38 && !red; ++y) {
            const juce::Colour p = image.getPixelAt(x, y);
            red = p.getRed() > 200 && p.getGreen() < 150 && p.getAlpha() > 200;
        }
    EXPECT_TRUE(red);
}

TEST_F(DataTree, ItemsGoWithTheViewsComponent)
{
    kivtest::ConsoleSink sink;
    made.free();
    EXPECT_TRUE(sink.contains("freeing jdatatreeitem (callback from Component)"));
    EXPECT_TRUE(sink.contains("jdatatreetest: free called for child3"));
    // The root's record is the box's own: the box let go of the root with
    // its view and keeps the record for the next view.
    EXPECT_FALSE(sink.contains("jdatatreetest: free called for root"));
}

}  // namespace
