// The fixture of the cell and input tests: a model of three rows with one
// column "c" whose cells are components of the kind the test sets, its
// client logging what the cells send, shown in a patcher window on the
// test display; the cells' menus are answered by the test without a
// modal loop.
#ifndef KIV_TESTS_UI_DATAVIEW_CELLFIXTURE_H
#define KIV_TESTS_UI_DATAVIEW_CELLFIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kiv/jpatcheredit.h"
#include "tests/ui/canvastest.h"
#include "tests/ui/dataview/cellclient.h"
#include "tests/ui/dataview/dvclient.h"
#include "ui/dataview/DataTableComponent.h"
#include "ui/dataview/DataViewComponent.h"

namespace kivtest {

inline t_atom along(long v)
{
    t_atom a;
    atom_setlong(&a, v);
    return a;
}
inline t_atom afloat(double v)
{
    t_atom a;
    atom_setfloat(&a, v);
    return a;
}
inline t_atom asym(const char *s)
{
    t_atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

// What a cell's menu offered, and the id the test chooses.
struct MenuSeen {
    std::vector<std::string> items;  // "-" for a separator, "*" before a ticked item
    std::vector<int> ids;            // of the items, 0 for a separator
    std::vector<bool> enabled;
    juce::Rectangle<int> area;
    int shown = 0;
    int choose = 0;
};
inline MenuSeen *g_menu = nullptr;

inline int test_runner(juce::PopupMenu &menu, juce::Rectangle<int> area, int)
{
    g_menu->shown++;
    g_menu->area = area;
    g_menu->items.clear();
    g_menu->ids.clear();
    g_menu->enabled.clear();
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const juce::PopupMenu::Item &item = it.getItem();
        if (!item.isSectionHeader) {
            g_menu->ids.push_back(item.isSeparator ? 0 : item.itemID);
            g_menu->enabled.push_back(item.isEnabled);
        }
        if (item.isSeparator)
            g_menu->items.push_back("-");
        else if (!item.isSectionHeader)
            g_menu->items.push_back((item.isTicked ? "*" : "") + item.text.toStdString());
    }
    return g_menu->choose;
}

class CellViewTest : public CanvasTest {
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        if (!session)
            return;
        dvbox_class();
        g_menu = &menu;
        cellmenu_setrunner(test_runner);
    }
    void TearDown() override
    {
        cellmenu_setrunner(nullptr);
        g_menu = nullptr;
        if (session) {
            for (t_object *patcher : patchers)
                object_free(patcher);
            patchers.clear();
            if (dv)
                object_free(dv);
            if (client)
                object_free(client);
        }
        CanvasTest::TearDown();
    }
    // A model of three rows with one column of the kind and options, the
    // client answering "getcelltextlength" when asked to, shown in a
    // patcher window.
    DataViewComponent *show(long kind, long options, bool withlength = false)
    {
        client = cellclient_make(withlength);
        dv = jdataview_new();
        jdataview_setclient(dv, &client->ob);
        col = jdataview_addcolumn(dv, gensym("c"), nullptr);
        jcolumn_setwidth(col, 200);
        jcolumn_setrowcomponentmsg(col, gensym("rowcomponent"));
        jcolumn_setvaluemsg(col, gensym("value"), gensym("begin"), gensym("end"));
        st().kinds["c"] = {kind, options};
        for (uintptr_t r = 1; r <= 3; ++r)
            jdataview_addrow(dv, rowid(r));
        p = patcher({dvbox("dv", 10, 10, 300, 200)}, "\"rect\": [100, 100, 500, 400]");
        box = CanvasTest::box(p, "dv");
        t_object *v = in_window(p);
        if (!v)
            return nullptr;
        jdataview_patchervis(dv, v, box);
        BoxComponent *bc = canvas(v)->boxComponentFromBox(box);
        view = bc ? dynamic_cast<DataViewComponent *>(bc->getContainedComponent()) : nullptr;
        if (view)
            view->setSize(300, 200);
        serve();
        return view;
    }
    CellState &st() { return *client->state; }
    void set(uintptr_t row, std::vector<t_atom> v) { st().values[{"c", row}] = std::move(v); }
    void refresh()
    {
        view->getList()->updateContent();
        serve();
    }
    template <typename T>
    T *cell(uintptr_t row)
    {
        const int listrow = view->listRowOf(jdataview_firstsection(dv), static_cast<long>(row - 1));
        return dynamic_cast<T *>(view->getList()->getCellComponent(col->id, listrow));
    }
    // The log without the value reads.
    std::vector<std::string> sent() const
    {
        std::vector<std::string> out;
        for (const std::string &line : client->state->log)
            if (line.rfind("get ", 0) != 0)
                out.push_back(line);
        return out;
    }
    void clearlog() { st().log.clear(); }
    // Components of another kind: a reused component keeps its kind, so
    // the rows go and come back.
    void renew(long kind, long options)
    {
        st().kinds["c"] = {kind, options};
        jdataview_clear(dv);
        refresh();
        for (uintptr_t r = 1; r <= 3; ++r)
            jdataview_addrow(dv, rowid(r));
        refresh();
    }
    static void serve()
    {
        for (int i = 0; i < 5; ++i) {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
            sched_dequeue();
        }
    }
    static juce::MouseEvent event(juce::Component *c, juce::Point<int> at, juce::Point<int> down,
                                  juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(), mods, 1.0f, 0, 0, 0,
                                0, c, c, juce::Time::getCurrentTime(), down.toFloat(), juce::Time::getCurrentTime(),
                                1, at != down);
    }
    // Presses at x of the label, moves up by the steps (one drag event per
    // pixel), and releases unless told not to.
    void drag(BoxyLabel *label, int x, int pixels, bool release = true)
    {
        const juce::Point<int> down(x, label->getHeight() / 2);
        juce::Component::SafePointer<BoxyLabel> safe(label);
        label->mouseDown(event(label, down, down));
        for (int d = 1; d <= pixels && safe; ++d)
            label->mouseDrag(event(label, down.translated(0, -d), down));
        if (release && safe)
            label->mouseUp(event(label, down.translated(0, -pixels), down));
    }
    // Opens the label's editor, puts the text in as typed and presses the key.
    static void type(BoxyLabel *label, const juce::String &text, int key = juce::KeyPress::returnKey)
    {
        label->showEditor();
        juce::TextEditor *ed = label->getCurrentTextEditor();
        ASSERT_NE(ed, nullptr);
        ed->setText({}, false);
        ed->insertTextAtCaret(text);
        if (!label->getCurrentTextEditor())
            return;
        // The editor tells of Return and Escape from the message loop.
        ed->keyPressed(juce::KeyPress(key));
        EXPECT_TRUE(serve_until([&] { return !label->isBeingEdited(); }));
    }

    MenuSeen menu;
    CellClient *client = nullptr;
    t_jdataview *dv = nullptr;
    t_jcolumn *col = nullptr;
    t_object *p = nullptr;
    t_object *box = nullptr;
    DataViewComponent *view = nullptr;
};

using Lines = std::vector<std::string>;

}  // namespace kivtest

#endif
