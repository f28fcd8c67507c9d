// The dict.view box and its tree without a display: rows in key order with
// lists as leaves or numbered branches, objects of other classes warned
// about at every rebuild, binding by name with the binding kept on a bad
// name, rebuilds coalesced through the queue (from another thread too),
// opening and closing by level and by key path, and the stripes and
// triangles of the painted rows.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheredit.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "tests/support/console_sink.h"
#include "tests/ui/uitest.h"
#include "ui/dataview/DictionaryViewComponent.h"
#include "ui/widgets/dictview.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

// The rows as text, depth first, each indented two blanks a level: a leaf
// "key: value", a branch its name with "+" open or "-" closed.
void rows_of(juce::TreeViewItem *item, int depth, std::vector<std::string> &out)
{
    for (int i = 0; i < item->getNumSubItems(); ++i) {
        juce::TreeViewItem *child = item->getSubItem(i);
        std::string line(static_cast<size_t>(depth) * 2, ' ');
        if (auto *leaf = dynamic_cast<LeafItem *>(child)) {
            line += (leaf->getName() + ": " + leaf->valueText()).toStdString();
        } else if (auto *branch = dynamic_cast<BranchItem *>(child)) {
            line += branch->getName().toStdString() + (branch->isOpen() ? " +" : " -");
        }
        out.push_back(line);
        rows_of(child, depth + 1, out);
    }
}

t_atomarray *numbers(std::initializer_list<long> values)
{
    std::vector<t_atom> av(values.size());
    size_t i = 0;
    for (long v : values)
        atom_setlong(&av[i++], v);
    return atomarray_new(static_cast<long>(av.size()), av.data());
}

// The demo dictionary: nested dictionaries, a list of numbers, a list
// holding a dictionary, a null and texts.
t_dictionary *demo()
{
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, sym("b"), sym("first"));
    dictionary_appendlong(d, sym("a"), 2);
    dictionary_appendatomarray(d, sym("k"), reinterpret_cast<t_object *>(numbers({1, 2, 3})));
    t_dictionary *top = dictionary_new();
    t_dictionary *inner = dictionary_new();
    dictionary_appendfloat(inner, sym("f"), 0.5);
    t_dictionary *deep = dictionary_new();
    dictionary_appendlong(deep, sym("z"), 9);
    dictionary_appenddictionary(inner, sym("deep"), reinterpret_cast<t_object *>(deep));
    dictionary_appenddictionary(top, sym("inner"), reinterpret_cast<t_object *>(inner));
    dictionary_appenddictionary(d, sym("top"), reinterpret_cast<t_object *>(top));
    t_atomarray *lst = atomarray_new(0, nullptr);
    atomarray_flags(lst, ATOMARRAY_FLAG_FREECHILDREN);  // what it holds goes with it
    t_atom a;
    atom_setlong(&a, 7);
    atomarray_appendatom(lst, &a);
    t_dictionary *held = dictionary_new();
    dictionary_appendsym(held, sym("inner"), sym("x"));
    atom_setobj(&a, held);
    atomarray_appendatom(lst, &a);
    atom_setobj(&a, nullptr);
    atomarray_appendatom(lst, &a);
    atom_setobj(&a, string_new("some text"));
    atomarray_appendatom(lst, &a);
    dictionary_appendatomarray(d, sym("lst"), reinterpret_cast<t_object *>(lst));
    dictionary_appenddictionary(d, sym("empty"), reinterpret_cast<t_object *>(dictionary_new()));
    return d;
}

class DictView : public testing::Test {
protected:
    void SetUp() override
    {
        patcherview_initclass();
        dictionaryview_initclass();
        t_symbol *name = sym("dictview_demo");
        registered = dictobj_register(demo(), &name);
        ASSERT_NE(registered, nullptr);
        patcher = kivtest::ui_patcher(kivtest::ui_document(
            {"{\"box\": {\"kivclass\": \"dict.view\", \"id\": \"obj-1\", \"patching_rect\": [10.0, 10.0, "
             "300.0, 400.0]}}"}));
        ASSERT_NE(patcher, nullptr);
        made.patchers.push_back(patcher);
        view = kivtest::ui_bareview(patcher);
        ASSERT_NE(view, nullptr);
        made.views.insert(made.views.begin(), view);
        box = jpatcher_getboxfromid(patcher, sym("obj-1"));
        x = dict_view_of(box);
        ASSERT_NE(x, nullptr);
        component = dict_view_component(x, view);
        ASSERT_NE(component, nullptr);
    }
    void TearDown() override
    {
        made.free();
        // Freeing a registered dictionary unregisters it; unregistering
        // alone leaves it to its maker.
        if (registered)
            object_free(registered);
    }
    void send(const char *message, std::vector<t_atom> args = {})
    {
        object_method_typed(jbox_get_object(box), sym(message), static_cast<long>(args.size()), args.data(),
                            nullptr);
    }
    void bind(const char *name)
    {
        t_atom a;
        atom_setsym(&a, sym(name));
        send("dictionary", {a});
        serve();
    }
    // Runs the queue and the toolkit's messages (the tree lays its rows
    // out on a message of its own).
    static void serve()
    {
        for (int i = 0; i < 3; ++i) {
            sched_dequeue();
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        }
    }
    std::vector<std::string> rows() const
    {
        std::vector<std::string> out;
        rows_of(component->getRoot(), 0, out);
        return out;
    }
    static t_atom symatom(const char *s)
    {
        t_atom a;
        atom_setsym(&a, gensym(s));
        return a;
    }
    static t_atom longatom(long v)
    {
        t_atom a;
        atom_setlong(&a, v);
        return a;
    }

    juce::ScopedJuceInitialiser_GUI toolkit;
    kivtest::UiObjects made;
    t_dictionary *registered = nullptr;
    t_object *patcher = nullptr, *view = nullptr, *box = nullptr;
    t_dict_view *x = nullptr;
    DictionaryViewComponent *component = nullptr;
};

TEST_F(DictView, RowsFollowTheKeyOrderWithListsAsLeavesOrNumberedBranches)
{
    EXPECT_TRUE(rows().empty()) << "nothing before a binding";
    bind("dictview_demo");
    EXPECT_EQ(rows(), (std::vector<std::string>{
                          "b: first", "a: 2", "k: 1 2 3", "top +", "  inner +", "    f: 0.5", "    deep +",
                          "      z: 9", "lst (4) +", "  1: 7", "  2 +", "    inner: x", "  3: <empty>",
                          "  4: \"some text\"", "empty +"}));
    // The root is hidden, rows are 20 high and a leaf's unique name is its key twice.
    juce::TreeView *tree = component->getTreeView();
    EXPECT_FALSE(tree->isRootItemVisible());
    EXPECT_EQ(tree->getIndentSize(), 0);
    EXPECT_EQ(tree->getNumRowsInTree(), 15);
    EXPECT_EQ(tree->getItemOnRow(0)->getItemHeight(), 20);
    EXPECT_EQ(tree->getItemOnRow(2)->getUniqueName(), "kk");
    EXPECT_EQ(dict_view_name(x), sym("dictview_demo"));
}

TEST_F(DictView, AnObjectOfAnotherClassWarnsAtEveryRebuildAndShowsNoRow)
{
    kivtest::ConsoleSink sink;
    bind("dictview_demo");
    t_dictionary *clone = nullptr;
    {
        // A list object stored by reference survives the view's copy.
        t_object *foreign = reinterpret_cast<t_object *>(linklist_new());
        made.others.push_back(foreign);
        dictionary_appendobject_flags(registered, sym("odd"), foreign, 0x1);
        clone = dictobj_findregistered_clone(sym("dictview_demo"));
        ASSERT_NE(clone, nullptr);
        t_object *copied = nullptr;
        dictionary_getdictionary(clone, sym("odd"), &copied);
        object_free(clone);
        if (!copied)
            GTEST_SKIP() << "the copy leaves the foreign object out";
    }
    sink.clear();
    object_notify(registered, sym("modified"), nullptr);
    sched_dequeue();
    object_notify(registered, sym("modified"), nullptr);
    object_notify(registered, sym("modified"), nullptr);
    sched_dequeue();
    const std::vector<std::string> warned = sink.texts(2);
    EXPECT_EQ(warned, (std::vector<std::string>(2, "unknown dictionary element type linklist")))
        << "one warning for each rebuild, and bursts of changes coalesce";
    for (const std::string &row : rows())
        EXPECT_EQ(row.find("odd"), std::string::npos);
}

TEST_F(DictView, ABadNameIsReportedAndTheBindingKept)
{
    kivtest::ConsoleSink sink;
    bind("dictview_demo");
    const auto before = rows();
    bind("nosuch");
    EXPECT_TRUE(sink.contains("no dictionary named nosuch"));
    EXPECT_EQ(dict_view_name(x), sym("dictview_demo"));
    send("bang");
    sched_dequeue();
    EXPECT_EQ(rows(), before);
}

TEST_F(DictView, ChangesFromTheSchedulerThreadRebuildOnTheMainThread)
{
    bind("dictview_demo");
    std::thread other([&] {
        for (long i = 0; i < 200; ++i) {
            dictionary_appendlong(registered, sym("a"), i);
            object_notify(registered, sym("modified"), nullptr);
            t_atom a = symatom("dictview_demo");
            object_method_typed(jbox_get_object(box), sym("dictionary"), 1, &a, nullptr);
        }
    });
    // The main thread paints meanwhile.
    component->setSize(300, 400);
    for (int i = 0; i < 50; ++i) {
        sched_dequeue();
        (void)component->createComponentSnapshot(component->getLocalBounds());
    }
    other.join();
    for (int i = 0; i < 3; ++i)
        sched_dequeue();
    EXPECT_EQ(rows()[1], "a: 199");
}

// Open branches after each request, as "name+" for open ones among the
// branches in row order of the fully built tree.
TEST_F(DictView, ExpandingByLevelAndByKey)
{
    bind("dictview_demo");
    auto open_branches = [&] {
        std::string out;
        std::vector<BranchItem *> all;
        std::function<void(juce::TreeViewItem *)> walk = [&](juce::TreeViewItem *item) {
            for (int i = 0; i < item->getNumSubItems(); ++i)
                if (auto *b = dynamic_cast<BranchItem *>(item->getSubItem(i))) {
                    out += b->getName().toStdString() + (b->isOpen() ? "+ " : "- ");
                    walk(b);
                }
        };
        walk(component->getRoot());
        return out;
    };
    struct Case {
        std::vector<t_atom> args;
        const char *message;
        std::string expected;
    };
    // Branches in order: top, inner, deep, lst (4), 2, empty.
    const std::vector<Case> cases = {
        {{longatom(1)}, "expand", "top+ inner- deep- lst (4)+ 2- empty+ "},
        {{}, "expandall", "top+ inner+ deep+ lst (4)+ 2+ empty+ "},
        {{}, "expand", "top- inner- deep- lst (4)- 2- empty- "},
        {{longatom(2)}, "expand", "top+ inner+ deep- lst (4)+ 2+ empty+ "},
        {{symatom("top::inner"), longatom(0)}, "expand", "top- inner- deep- lst (4)+ 2+ empty+ "},
        {{symatom("top::inner")}, "expand", "top+ inner+ deep- lst (4)+ 2+ empty+ "},
        {{symatom("nosuch::inner"), longatom(0)}, "expand", "top+ inner+ deep- lst (4)+ 2+ empty+ "},
        // A name alone is searched depth first below the top level; the
        // first found closes with its ancestors.
        {{symatom("inner"), longatom(0)}, "expand", "top- inner- deep- lst (4)+ 2+ empty+ "},
        {{symatom("deep"), longatom(1)}, "expand", "top+ inner+ deep+ lst (4)+ 2+ empty+ "},
        // A top-level name alone opens it and goes on into its children.
        // A top-level name alone sets it and goes on into its children,
        // which it leaves as they were.
        {{symatom("top"), longatom(0)}, "expand", "top- inner+ deep+ lst (4)+ 2+ empty+ "},
        // Empty parts match no branch.
        {{symatom("top::::inner"), longatom(0)}, "expand", "top- inner+ deep+ lst (4)+ 2+ empty+ "},
        {{symatom("::"), longatom(0)}, "expand", "top- inner+ deep+ lst (4)+ 2+ empty+ "},
    };
    for (const Case &c : cases) {
        send(c.message, c.args);
        EXPECT_EQ(open_branches(), c.expected) << c.message << " " << c.args.size();
    }
    // 10,000 "::" with empty parts: nothing matches, nothing breaks.
    std::string many;
    for (int i = 0; i < 10000; ++i)
        many += "::";
    send("expand", {symatom(many.c_str()), longatom(1)});
    EXPECT_EQ(open_branches(), cases.back().expected);
}

TEST_F(DictView, RowsPaintInStripesWithTheTriangleInTheTextColour)
{
    bind("dictview_demo");
    const double bg[4] = {1.0, 1.0, 1.0, 1.0}, stripe[4] = {0.2, 0.4, 0.6, 1.0}, text[4] = {0.9, 0.1, 0.1, 1.0};
    auto set = [&](const char *name, const double *c) {
        t_atom av[4];
        for (int i = 0; i < 4; ++i)
            atom_setfloat(av + i, c[i]);
        object_attr_setvalueof(jbox_get_object(box), sym(name), 4, av);
    };
    set("bgcolor", bg);
    set("stripecolor", stripe);
    set("textcolor", text);
    component->setSize(300, 400);
    serve();
    juce::Image image =
        component->createComponentSnapshot(component->getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    auto near = [](juce::Colour a, const double *c) {
        return std::abs(a.getFloatRed() - c[0]) <= 2.0 / 255 && std::abs(a.getFloatGreen() - c[1]) <= 2.0 / 255 &&
               std::abs(a.getFloatBlue() - c[2]) <= 2.0 / 255;
    };
    // Row 0 (striped), row 1 (background), row 2 striped; the right edge holds no text.
    EXPECT_TRUE(near(image.getPixelAt(295, 10), stripe));
    EXPECT_TRUE(near(image.getPixelAt(295, 30), bg));
    EXPECT_TRUE(near(image.getPixelAt(295, 50), stripe));
    // Row 3 (odd: the background) is the open branch "top" at depth 1: its triangle points down
    // between x 9 and 18, its centre at (13, 70).
    EXPECT_TRUE(near(image.getPixelAt(13, 68), text));
    EXPECT_TRUE(near(image.getPixelAt(5, 70), bg)) << "row 3 is odd";
    // A click between the indent and 20 past it closes the branch; the rows below move up.
    auto *top = dynamic_cast<BranchItem *>(component->getTreeView()->getItemOnRow(3));
    ASSERT_NE(top, nullptr);
    struct Toggle {
        int x;
        bool toggles;
    };
    for (const Toggle t : {Toggle{0, false}, Toggle{1, true}, Toggle{19, true}, Toggle{20, false}, Toggle{40, false}})
        EXPECT_EQ(top->togglesAt(t.x), t.toggles) << t.x;
    auto *inner = dynamic_cast<BranchItem *>(top->getSubItem(0));
    for (const Toggle t : {Toggle{24, false}, Toggle{25, true}, Toggle{43, true}, Toggle{44, false}})
        EXPECT_EQ(inner->togglesAt(t.x), t.toggles) << t.x;
    top->setOpen(false);
    serve();
    EXPECT_EQ(component->getTreeView()->getItemOnRow(4)->getItemPosition(true).getY(), 80);
    EXPECT_EQ(dynamic_cast<BranchItem *>(component->getTreeView()->getItemOnRow(4))->getName(), "lst (4)");
}

TEST_F(DictView, TheBoxRemovedWhileShownLeavesNothingBehind)
{
    bind("dictview_demo");
    object_notify(registered, sym("modified"), nullptr);
    jpatcher_deleteobj(patcher, box);  // script removal, the rebuild still queued
    sched_dequeue();
    made.free();
    SUCCEED();
}

}  // namespace

namespace {

// A document nested as deep as the reader goes shows every level, and
// "expandall" opens the deepest branch.
TEST_F(DictView, ADictionaryNestedAsDeepAsTheReaderGoesShowsAndExpands)
{
    const int depth = 512;
    std::string json;
    for (int i = 0; i < depth; ++i)
        json += "{\"k\": ";
    json += "1";
    for (int i = 0; i < depth; ++i)
        json += "}";
    t_dictionary *deep = dictionary_fromjson(json.c_str());
    ASSERT_NE(deep, nullptr);
    t_symbol *name = gensym("dictview_deep");
    t_dictionary *held = dictobj_register(deep, &name);
    ASSERT_NE(held, nullptr);
    bind("dictview_deep");
    send("expand", {longatom(0)});
    send("expandall");
    int levels = 0;
    juce::TreeViewItem *item = component->getRoot();
    while (item->getNumSubItems() == 1) {
        item = item->getSubItem(0);
        EXPECT_TRUE(item->isOpen() || dynamic_cast<LeafItem *>(item)) << "level " << levels;
        ++levels;
    }
    EXPECT_EQ(levels, depth) << "a branch for each level below the top, and the leaf";
    EXPECT_EQ(component->getTreeView()->getNumRowsInTree(), depth);
    // The box lets the deep dictionary go before it is freed.
    bind("dictview_demo");
    object_free(held);
}

}  // namespace
