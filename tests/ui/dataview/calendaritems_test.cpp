// The recent-activity list's rows against a test owner that answers by
// table: the heading toggles only near its triangle, rows take the owner's
// size rounded, a row without a kind asks for the "file" icon, clicks,
// double clicks and selection are told to the owner, the tooltip is the
// path; a missing theme colour is transparent black, and the drag list's
// holder lets its second child go first.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "tests/ui/dataview/mouseevent.h"
#include "ui/dataview/CalendarItems.h"

namespace {

// The t_object comes first so that the same address serves both as the object handed to the rows
// and as the Owner the methods below receive. Everything the rows report lands in heard, in call
// order, and kind is what owner_item answers for every index.
struct Owner {
    t_object ob;
    std::vector<std::string> *heard;
    t_symbol *kind;
};

void owner_header(Owner *, void *category, t_symbol **out)
{
    *out = category ? gensym("Today") : nullptr;
}
void owner_item(Owner *x, void *, t_atom_long index, t_symbol **name, t_symbol **kind, void *)
{
    *name = gensym(("file " + std::to_string(index)).c_str());
    *kind = x->kind;
}
void owner_headerselected(Owner *x, void *) { x->heard->push_back("headeritemselected"); }
void owner_clicked(Owner *x, void *, t_atom_long i) { x->heard->push_back("clicked " + std::to_string(i)); }
void owner_dblclicked(Owner *x, void *, t_atom_long i) { x->heard->push_back("doubleclicked " + std::to_string(i)); }
// The category is only compared with null and must not be read through, because the fixture passes
// the address of a local int as a mere token. "in" means a category came along, "none" that it was
// null.
void owner_selected(Owner *x, void *category, t_atom_long i)
{
    x->heard->push_back(std::string("selected ") + (category ? "in" : "none") + " " + std::to_string(i));
}
void owner_path(Owner *, void *, t_atom_long i, t_symbol **out)
{
    *out = gensym(("/tmp/file " + std::to_string(i)).c_str());
}
// The log dies with the owner, so a test has to check it before TearDown frees the object.
void owner_free(Owner *x) { delete x->heard; }

t_kivclass *owner_class()
{
    // The static local runs the registration once, on the first call; later fixtures allocate from
    // the same class.
    static t_kivclass *c = [] {
        auto b = classbuild<Owner>::make<nullptr, owner_free>("calendaritems_test_owner");
        b.addmethod<owner_header, A_CANT>("getcategoryheadername");
        b.addmethod<owner_item, A_CANT>("getitemincategory");
        b.addmethod<owner_headerselected, A_CANT>("headeritemselected");
        b.addmethod<owner_clicked, A_CANT>("categoryitemclicked");
        b.addmethod<owner_dblclicked, A_CANT>("categoryitemdoubleclicked");
        b.addmethod<owner_selected, A_CANT>("categoryitemselected");
        b.addmethod<owner_path, A_CANT>("getitempathname");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

using kivtest::mouse_at;

// Kept at file level because the icon hook is a plain function with no place for a fixture
// pointer. It outlives each test, so a test clears it before counting.
std::vector<std::string> s_icons;
juce::Image icon_for(t_symbol *kind)
{
    // A null kind would be logged as an empty string, which keeps it distinct from a row that asks
    // for "file" by name.
    s_icons.push_back(kind ? kind->s_name : "");
    return juce::Image(juce::Image::ARGB, 16, 16, true);
}

class CalendarRows : public testing::Test {
protected:
    void SetUp() override
    {
        owner = static_cast<Owner *>(object_alloc(owner_class()));
        owner->heard = new std::vector<std::string>();
        int category = 0;
        header = new CalendarStreamHeaderItem(&owner->ob, &category);
        // root takes ownership of the heading, and the heading of its rows, so the header pointer
        // is valid only until root is cleared.
        root.addSubItem(header);
        for (long i = 0; i < 3; ++i)
            header->addSubItem(new CalendarItem(&owner->ob, &category, i));
        tree.setRootItem(&root);
        tree.setRootItemVisible(false);
        tree.setSize(300, 200);
        header->setOpen(true);
    }
    void TearDown() override
    {
        // The tree doesn't own its root item, so it is detached first. The rows go next, while the
        // owner they were given still exists, and the owner goes last.
        tree.setRootItem(nullptr);
        root.clearSubItems();
        object_free(owner);
        // Row height and icon hook are shared beyond this fixture; without the reset the next test
        // would not start from a height of 24.
        calendaritem_setrowheight(24.0);
        calendaritem_seticonhook(nullptr);
    }
    struct Root : juce::TreeViewItem {
        bool mightContainSubItems() override { return true; }
    };
    // Declared first so that it is destroyed last, after the tree and the items that need JUCE
    // running.
    juce::ScopedJuceInitialiser_GUI toolkit;
    juce::TreeView tree;
    Root root;
    Owner *owner = nullptr;
    CalendarStreamHeaderItem *header = nullptr;
};

TEST_F(CalendarRows, TheHeadingTogglesNearItsTriangleOnly)
{
    EXPECT_EQ(header->getItemHeight(), 24);
    header->itemClicked(mouse_at(tree, 40, 10));
    EXPECT_TRUE(header->isOpen()) << "a click at 40 only selects";
    header->itemClicked(mouse_at(tree, 20, 10));
    EXPECT_FALSE(header->isOpen());
    // 24 still toggles while 40 does not, so the limit lies somewhere between them.
    header->itemClicked(mouse_at(tree, 24, 10));
    EXPECT_TRUE(header->isOpen());
    header->setSelected(true, true);
    EXPECT_EQ(*owner->heard, std::vector<std::string>{"headeritemselected"});
}

TEST_F(CalendarRows, RowsTakeTheOwnersSizeRoundedAndTellTheOwner)
{
    juce::TreeViewItem *row = header->getSubItem(1);
    EXPECT_EQ(row->getItemHeight(), 24) << "until the owner sets a size";
    // 30.4 gives 30 and 30.6 gives 31, which rules out both truncating and always rounding up. The
    // row already exists, so the height must be looked up on each call.
    calendaritem_setrowheight(30.4);
    EXPECT_EQ(row->getItemHeight(), 30);
    calendaritem_setrowheight(30.6);
    EXPECT_EQ(row->getItemHeight(), 31);

    row->itemClicked(mouse_at(tree, 50, 5));
    row->itemDoubleClicked(mouse_at(tree, 50, 5, 2));
    row->setSelected(true, true);
    // Deselecting reports a null category and index 0, not this row's own index 1.
    row->setSelected(false, true);
    EXPECT_EQ(*owner->heard, (std::vector<std::string>{"clicked 1", "doubleclicked 1", "selected in 1",
                                                       "selected none 0"}));
    EXPECT_EQ(row->getTooltip(), "/tmp/file 1");
    EXPECT_EQ(row->getDragSourceDescription().toString(), "") << "no drag source";
}

TEST_F(CalendarRows, ARowWithoutAKindShowsTheFileIconAndItsName)
{
    calendaritem_seticonhook(icon_for);
    s_icons.clear();
    owner->kind = nullptr;
    juce::Image image(juce::Image::ARGB, 300, 24, true);
    {
        juce::Graphics g(image);
        header->getSubItem(0)->paintItem(g, 300, 24);
    }
    // The rows were built in SetUp, so "patcher" can only show up if the kind is asked for after
    // construction.
    owner->kind = gensym("patcher");
    {
        juce::Graphics g(image);
        header->getSubItem(2)->paintItem(g, 300, 24);
    }
    EXPECT_EQ(s_icons, (std::vector<std::string>{"file", "patcher"}));
    EXPECT_EQ(calendaritem_themecolour("no_such_theme_colour"), juce::Colours::transparentBlack);
}

TEST(DoubleHolder, TheSecondChildGoesFirst)
{
    // Declared outside the inner block because the children's destructors still write to it as the
    // holder goes.
    std::vector<std::string> gone;
    struct Child : juce::Component {
        Child(std::vector<std::string> &g, const char *n) : gone(g), name(n) {}
        ~Child() override { gone.push_back(name); }
        std::vector<std::string> &gone;
        const char *name;
    };
    {
        juce::ScopedJuceInitialiser_GUI toolkit;
        DoubleHolderComponent holder(new Child(gone, "first"), new Child(gone, "second"));
        EXPECT_EQ(holder.getNumChildComponents(), 2);
    }
    EXPECT_EQ(gone, (std::vector<std::string>{"second", "first"}));
}

}  // namespace
