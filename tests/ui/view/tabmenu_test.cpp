// The tabs' action menu: built from the "tab_actionmenu" definition, its
// static commands one item each, a dynamic command's header and elements
// as the view lists them, the ids counted from 1 over separators and
// headers too; the choice sends the entry's command with its element; an
// element's text; the entries past the table's 200 left out. The shipped
// definition lists the open patchers, and a chosen one comes to the front.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "graphics/menu/jpopupmenu_internal.h"
#include "graphics/menu/popupmenu.h"
#include "kernel/object/classbuild.h"
#include "kiv/dictionary.h"
#include "kiv/jmenu.h"
#include "kiv/jpopupmenu.h"
#include "kiv/linklist.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "tests/support/temp_tree.h"
#include "tests/ui/canvastest.h"
#include "ui/view/tabmenu.h"

namespace {

// A view that lists as many elements as asked and keeps what it is sent.
struct ListingView {
    t_object ob;
};
long s_elements = 0;
std::vector<std::string> s_sent;

t_dictionary *element(const char *name, const char *kind = nullptr, const char *detail = nullptr,
                      const char *display = nullptr)
{
    t_dictionary *d = dictionary_new();
    if (name)
        dictionary_appendsym(d, gensym("name"), gensym(name));
    if (kind)
        dictionary_appendsym(d, gensym("kind"), gensym(kind));
    if (detail)
        dictionary_appendsym(d, gensym("detail"), gensym(detail));
    if (display)
        dictionary_appendsym(d, gensym("displayname"), gensym(display));
    return d;
}

void listing_list(ListingView *, t_linklist **list, t_symbol **header)
{
    *header = gensym("Things");
    *list = linklist_new();
    for (long i = 0; i < s_elements; ++i)
        linklist_append(*list, element(("item" + std::to_string(i + 1)).c_str()));
}
void listing_pick(ListingView *, t_symbol *s, long ac, t_atom *av)
{
    std::string what = s->s_name;
    if (ac == 1 && atom_gettype(av) == A_OBJ) {
        t_symbol *name = nullptr;
        dictionary_getsym(static_cast<t_dictionary *>(atom_getobj(av)), gensym("name"), &name);
        what += std::string(" ") + (name ? name->s_name : "?");
    } else if (ac) {
        what += " with " + std::to_string(ac) + " atoms";
    }
    s_sent.push_back(what);
}

t_object *listing_view()
{
    static t_kivclass *c = [] {
        auto b = classbuild<ListingView>::make<nullptr, nullptr>("uitest_listingview");
        b.addmethod<listing_list, A_CANT>("uitest_list");
        b.addmethod<listing_pick>("uitest_pick");
        b.addmethod<listing_pick>("uitest_static");
        b.registerclass("nobox");
        return b.klass();
    }();
    return static_cast<t_object *>(object_alloc(c));
}

struct Item {
    int id;
    std::string text;
    bool separator, header;
};

std::vector<Item> items_of(t_jpopupmenu *menu)
{
    std::vector<Item> out;
    for (juce::PopupMenu::MenuItemIterator it(menu->menu); it.next();) {
        const juce::PopupMenu::Item &i = it.getItem();
        out.push_back({i.itemID, i.text.toStdString(), i.isSeparator, i.isSectionHeader});
    }
    return out;
}

class TabMenu : public kivtest::CanvasTest {
protected:
    // Loads the interface definitions of the text.
    void define(const std::string &json)
    {
        const std::string file = tree.write("tabmenu.json", json);
        char name[KIV_PATH_CHARS] = "";
        short path = 0;
        ASSERT_EQ(path_frompathname(file.c_str(), &path, name), 0);
        ASSERT_EQ(jmenu_interface_fromfile(name, path), 0);
    }
    void defineTest()
    {
        define(R"({"interface": {"commands": [{"message": "uitest_static", "label": "Static"},
            {"message": "uitest_pick", "label": "Pick", "enummsg": "uitest_list"}],
            "menus": [{"id": "tab_actionmenu", "label": "Tab", "commands": ["uitest_static", "-", "uitest_pick"]}]}})");
    }
    kivtest::TempTree tree{"kivtabmenu"};
};

TEST_F(TabMenu, IdsCountSeparatorsAndHeadersAndAChoiceSendsItsElement)
{
    if (!session)
        GTEST_SKIP();
    defineTest();
    t_object *view = listing_view();
    s_elements = 3;
    s_sent.clear();
    t_jpopupmenu *menu = jpopupmenu_create();
    t_object *list = nullptr;
    ASSERT_EQ(tabmenu_popup(view, "?", menu, &list), 0);
    ASSERT_NE(list, nullptr) << "the dynamic list is handed out";
    const std::vector<Item> items = items_of(menu);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].id, 1);
    EXPECT_EQ(items[0].text, "Static");
    EXPECT_TRUE(items[1].separator);
    EXPECT_TRUE(items[2].header);
    EXPECT_EQ(items[2].text, "Things");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[3 + static_cast<size_t>(i)].id, 4 + i);
        EXPECT_EQ(items[3 + static_cast<size_t>(i)].text, "item" + std::to_string(i + 1));
    }
    // Ids 1 and 5 send their commands; the separator, the header and ids
    // outside the table send nothing.
    for (long id : {5L, 1L, 2L, 3L, 0L, 7L, -1L, 100000L})
        tabmenu_result(view, "?", menu, id);
    EXPECT_EQ(s_sent, (std::vector<std::string>{"uitest_pick item2", "uitest_static"}));
    jpopupmenu_destroy(menu);
    object_free(list);

    // A list past the table's room: the entries after the 200th are left
    // out, menu items and all.
    s_elements = 250;
    s_sent.clear();
    menu = jpopupmenu_create();
    tabmenu_popup(view, "?", menu, &list);
    const std::vector<Item> many = items_of(menu);
    ASSERT_EQ(many.size(), 200u);
    EXPECT_EQ(many.back().id, 200);
    EXPECT_EQ(many.back().text, "item197");
    tabmenu_result(view, "?", menu, 201);
    tabmenu_result(view, "?", menu, 200);
    EXPECT_EQ(s_sent, std::vector<std::string>{"uitest_pick item197"});
    jpopupmenu_destroy(menu);
    object_free(list);
    object_free(view);
}

TEST_F(TabMenu, AnElementShowsItsDetailOrItsNames)
{
    if (!session)
        GTEST_SKIP();
    const struct {
        const char *name, *kind, *detail, *display, *text;
    } cases[] = {
        {"a", nullptr, nullptr, nullptr, "a"},
        {"a", nullptr, nullptr, "Shown", "Shown"},
        {"a", "object", "does things", nullptr, " a - does things"},
        {"a", "object", "does things", "Shown", " Shown - does things"},
        {"a", "patcher", "in a folder", "Shown", "in a folder"},
        {"a", "object", "", nullptr, "a"},
        {nullptr, nullptr, nullptr, nullptr, ""},
    };
    for (const auto &c : cases) {
        t_dictionary *d = element(c.name, c.kind, c.detail, c.display);
        char text[256];
        EXPECT_STREQ(tabmenu_elementtext(reinterpret_cast<t_object *>(d), text, sizeof text), c.text);
        object_free(d);
    }
}

// The shipped menu: the reference, then the open top patchers under their
// header; the one chosen becomes the manager's active window.
TEST_F(TabMenu, TheShippedMenuFrontsTheChosenPatcher)
{
    if (!session)
        GTEST_SKIP();
    char name[KIV_PATH_CHARS] = "";
    short path = 0;
    const std::string shipped = std::string(KIV_TESTS_DIR) + "/../resources/interfaces/kivinterface.json";
    ASSERT_EQ(path_frompathname(shipped.c_str(), &path, name), 0);
    ASSERT_EQ(jmenu_interface_fromfile(name, path), 0);

    t_object *first = patcher({}, "\"rect\": [100, 100, 300, 200], \"title\": \"first\"");
    t_object *second = patcher({}, "\"rect\": [450, 150, 300, 200], \"title\": \"second\"");
    object_attr_setsym(first, gensym("title"), gensym("first"));
    object_attr_setsym(second, gensym("title"), gensym("second"));
    t_object *v1 = in_window(first);
    t_object *v2 = in_window(second);
    ASSERT_NE(v1, nullptr);
    ASSERT_NE(v2, nullptr);
    const unsigned long w2 = kivtest::window_of(*canvas(v2)->getTopLevelComponent());
    const unsigned long w1 = kivtest::window_of(*canvas(v1)->getTopLevelComponent());
    // Both windows taken in by the manager first: one it has not yet
    // framed it does not bring to the front, as a loaded run showed.
    ASSERT_TRUE(kivtest::serve_until([&] {
        return input().managed(w1) && input().managed(w2) &&
               kivtest::stands_where_shown(input(), *canvas(v1)->getTopLevelComponent()) &&
               kivtest::stands_where_shown(input(), *canvas(v2)->getTopLevelComponent());
    }));
    // The first window in front to begin with.
    input().activate(w1);
    ASSERT_TRUE(kivtest::serve_until([&] { return input().active_window() == w1; }));

    t_jpopupmenu *menu = jpopupmenu_create();
    t_object *list = nullptr;
    object_method(v1, gensym("tabmenu"), const_cast<char *>("?"), menu, &list);
    const std::vector<Item> items = items_of(menu);
    ASSERT_GE(items.size(), 5u);
    EXPECT_EQ(items[0].text, "Reference");
    EXPECT_TRUE(items[1].separator);
    EXPECT_TRUE(items[2].header);
    EXPECT_EQ(items[2].text, "Open Patchers");
    int chosen = 0;
    for (const Item &i : items)
        if (i.text == "second")
            chosen = i.id;
    ASSERT_GT(chosen, 3) << "the second patcher is listed";
    object_method(v1, gensym("tabmenu_result"), const_cast<char *>("?"), menu, reinterpret_cast<void *>(static_cast<intptr_t>(chosen)));
    // (The patcher fronts itself from the main thread's queue.)
    EXPECT_TRUE(kivtest::serve_until([&] {
        sched_dequeue();
        return input().active_window() == w2;
    })) << "brought to the front";
    jpopupmenu_destroy(menu);
    object_free(list);
}

}  // namespace
