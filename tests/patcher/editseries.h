// Random edit series through the controller's exported calls, shared by the
// patcher tests (seeded) and the fuzz target (its bytes choose): new boxes
// of several kinds (a box class, object boxes whose class exists and
// placeholders whose class does not), cords, moves and resizes of one box
// or several, retyping, z-order, hiding, attribute changes, duplicates and
// deletions. After every recorded step the saved text is kept; then every
// step is undone, each undo giving the text before that step, and redone,
// each redo giving the text after it, twice over. The first difference is
// the series' answer.
#ifndef KIV_TESTS_PATCHER_EDITSERIES_H
#define KIV_TESTS_PATCHER_EDITSERIES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatchline.h"
#include "patcher/editing/controller_internal.h"
#include "tests/support/patcher_testutil.h"

namespace kivtest {

// Where the choices come from: a number below n.
using editseries_choose = std::function<uint32_t(uint32_t n)>;

// The first difference a series met; what is empty when there was none.
struct editseries_outcome {
    std::string what;      // "undo", "redo", "unrecorded" or "open"
    int step = -1;         // the step undone or redone (0 the first)
    std::string edit;      // the edit that recorded it
    std::string edits;     // the series' edits, one a line
    std::string expected;  // the saved text expected
    std::string got;       // the saved text found
    bool ok() const { return what.empty(); }
};

namespace editseries_detail {

// Steps never merge: each is far from the one before on the merge clock.
inline double &clock_now()
{
    static double t = 1e9;
    return t;
}
inline double clock_read() { return clock_now(); }

inline t_atom obj_atom(t_object *o)
{
    t_atom a;
    atom_setobj(&a, o);
    return a;
}

inline std::vector<t_object *> boxes_of(t_object *p)
{
    std::vector<t_object *> out;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        out.push_back(b);
    return out;
}

inline std::vector<t_object *> cords_of(t_object *p)
{
    std::vector<t_object *> out;
    for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
        out.push_back(l);
    return out;
}

inline long steps_of(t_jpatchercontroller *c) { return static_cast<long>(linklist_getsize(c->undomanager->undostack)); }

class Series {
public:
    Series(t_object *p, editseries_choose choose) : p_(p), c_(controller_of_patcher(p)), choose_(std::move(choose)) {}

    static t_jpatchercontroller *controller_of_patcher(t_object *p)
    {
        return reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    }

    uint32_t pick(uint32_t n) { return n ? choose_(n) % n : 0; }
    double coord(double most) { return static_cast<double>(pick(static_cast<uint32_t>(most / 5) + 1)) * 5; }

    // Up to most distinct boxes of the patcher, at least one when there is one.
    std::vector<t_object *> some_boxes(size_t most)
    {
        std::vector<t_object *> all = boxes_of(p_), out;
        size_t n = all.empty() ? 0 : 1 + pick(static_cast<uint32_t>(std::min(most, all.size())));
        while (out.size() < n && !all.empty()) {
            size_t i = pick(static_cast<uint32_t>(all.size()));
            out.push_back(all[i]);
            all.erase(all.begin() + static_cast<long>(i));
        }
        return out;
    }
    t_object *one_box()
    {
        std::vector<t_object *> b = some_boxes(1);
        return b.empty() ? nullptr : b[0];
    }

    std::string object_text()
    {
        static const char *const kinds[] = {"seriesadd", "seriesnone", "seriesadd", "seriesnone"};
        std::string text = kinds[pick(4)];
        uint32_t args = pick(3);
        for (uint32_t i = 0; i < args; ++i)
            text += " " + std::to_string(pick(50));
        return text;
    }

    std::string box_record()
    {
        const std::string rect = "\"patching_rect\" : [ " + std::to_string(coord(400)) + ", " +
                                 std::to_string(coord(400)) + ", " + std::to_string(20 + coord(80)) + ", " +
                                 std::to_string(15 + coord(20)) + " ]";
        std::string id;
        if (pick(2))
            id = "\"id\" : \"obj-" + std::to_string(100 + pick(60)) + "\", ";
        switch (pick(3)) {
        case 0:
            return "{ \"box\" : { " + id + "\"kivclass\" : \"iobox\", \"numinlets\" : " + std::to_string(pick(4)) +
                   ", \"numoutlets\" : " + std::to_string(pick(4)) + ", " + rect + " } }";
        case 1:
            return "{ \"box\" : { " + id + "\"kivclass\" : \"undobox\", \"value\" : " + std::to_string(pick(9)) +
                   ", " + rect + " } }";
        default:
            return "{ \"box\" : { " + id + "\"kivclass\" : \"newobj\", \"text\" : \"" + object_text() + "\", " + rect +
                   " } }";
        }
    }

    // One edit; its description.
    std::string edit()
    {
        switch (pick(13)) {
        case 0:
        case 1:
            return new_boxes();
        case 2:
        case 3:
            return connect();
        case 4:
            return move_one();
        case 5:
            return drag();
        case 6:
            return resize();
        case 7:
            return retype();
        case 8:
            return remove_boxes();
        case 9:
            return remove_cord();
        case 10:
            return order();
        case 11:
            return setattr();
        default:
            return duplicate();
        }
    }

    std::string new_boxes()
    {
        std::vector<std::string> records(1 + pick(2));
        std::vector<t_atom> av;
        std::string what = "new";
        for (std::string &r : records) {
            r = box_record();
            what += " " + r;
            av.push_back(obj_atom(reinterpret_cast<t_object *>(dictionary_fromjson(r.c_str()))));
        }
        static const t_atom_long kFlags[] = {0, 0x1, 0x8, 0x9};
        t_atom_long flags = kFlags[pick(4)];
        jpatchercontroller_newobjects(c_, flags, static_cast<long>(av.size()), av.data());
        for (t_atom &a : av)
            object_free(atom_getobj(&a));
        return what + " flags " + std::to_string(flags);
    }

    std::string connect()
    {
        t_object *a = one_box(), *b = one_box();
        if (!a || !b)
            return "connect nothing";
        long outlet = pick(3), inlet = pick(3);
        jpatchercontroller_connectobjects(c_, a, outlet, b, inlet, nullptr);
        return "connect " + std::string(jbox_get_id(a)->s_name) + " " + std::to_string(outlet) + " " +
               jbox_get_id(b)->s_name + " " + std::to_string(inlet);
    }

    std::string move_one()
    {
        t_object *b = one_box();
        if (!b)
            return "move nothing";
        t_rect r{};
        jbox_get_patching_rect(b, &r);
        r.x = coord(500);
        r.y = coord(500);
        t_atom a = obj_atom(b);
        jpatchercontroller_setboxrect(c_, 1, &a, gensym("patching_rect"), &r);
        return "setboxrect " + std::string(jbox_get_id(b)->s_name);
    }

    // A mouse drag of several boxes: the move, then each box's start.
    std::string drag()
    {
        std::vector<t_object *> boxes = some_boxes(3);
        if (boxes.empty())
            return "drag nothing";
        std::vector<t_rect> starts(boxes.size());
        std::vector<t_atom> av;
        std::string what = "drag";
        for (size_t i = 0; i < boxes.size(); ++i) {
            jbox_get_patching_rect(boxes[i], &starts[i]);
            av.push_back(obj_atom(boxes[i]));
            what += std::string(" ") + jbox_get_id(boxes[i])->s_name;
        }
        double dx = coord(100) - 50, dy = coord(100) - 50;
        jpatchercontroller_begintransaction(c_, "Move");
        jpatchercontroller_moveboxes(c_, static_cast<long>(av.size()), av.data(), gensym("patching_rect"), dx, dy);
        for (size_t i = 0; i < boxes.size(); ++i)
            jpatchercontroller_finishmoveorsizebox(c_, boxes[i], gensym("patching_rect"), &starts[i], 0);
        jpatchercontroller_endtransaction(c_);
        return what + " by " + std::to_string(dx) + " " + std::to_string(dy);
    }

    std::string resize()
    {
        t_object *b = one_box();
        if (!b)
            return "resize nothing";
        t_rect start{};
        jbox_get_patching_rect(b, &start);
        t_rect r = start;
        r.width = 10 + coord(150);
        r.height = 10 + coord(60);
        t_atom a = obj_atom(b);
        jpatchercontroller_begintransaction(c_, "Resize");
        jpatchercontroller_setboxrect(c_, 0, &a, gensym("patching_rect"), &r);
        jpatchercontroller_finishmoveorsizebox(c_, b, gensym("patching_rect"), &start, 0);
        jpatchercontroller_endtransaction(c_);
        return "resize " + std::string(jbox_get_id(b)->s_name) + " " + std::to_string(r.width) + " " +
               std::to_string(r.height);
    }

    std::string retype()
    {
        std::vector<t_object *> texts;
        for (t_object *b : boxes_of(p_))
            if (object_classname(b) == gensym("newobj"))
                texts.push_back(b);
        if (texts.empty())
            return "retype nothing";
        t_object *b = texts[pick(static_cast<uint32_t>(texts.size()))];
        const std::string text = object_text();
        t_atom a = obj_atom(b);
        const std::string id = jbox_get_id(b)->s_name;
        // A text field prepares at the first change; one that did not
        // still enters its text as one step.
        const bool prepared = pick(4) != 0;
        if (prepared)
            jpatchercontroller_beginentertext(c_, &a);
        jpatchercontroller_entertext(c_, &a, static_cast<long>(pick(2)), text.c_str());
        return std::string(prepared ? "retype " : "enter ") + id + " \"" + text + "\"";
    }

    // Up to most boxes as atoms; what names the edit and the boxes' ids.
    std::vector<t_atom> some_box_atoms(size_t most, std::string &what)
    {
        std::vector<t_atom> av;
        for (t_object *b : some_boxes(most)) {
            av.push_back(obj_atom(b));
            what += std::string(" ") + jbox_get_id(b)->s_name;
        }
        return av;
    }

    std::string remove_boxes()
    {
        std::string what = "remove";
        std::vector<t_atom> av = some_box_atoms(2, what);
        if (!av.empty())
            jpatchercontroller_removeobjects(c_, static_cast<long>(av.size()), av.data());
        return what;
    }

    std::string remove_cord()
    {
        std::vector<t_object *> cords = cords_of(p_);
        if (cords.empty())
            return "uncord nothing";
        t_atom a = obj_atom(cords[pick(static_cast<uint32_t>(cords.size()))]);
        jpatchercontroller_removelines(c_, 1, &a);
        return "uncord";
    }

    std::string order()
    {
        static const char *const kMessages[] = {"bringtofront", "sendtoback", "bringforward", "sendbackward",
                                                "hide",         "show",       "ignoreclick",  "respondtoclick"};
        const char *msg = kMessages[pick(8)];
        std::string what = msg;
        std::vector<t_atom> av = some_box_atoms(2, what);
        if (!av.empty())
            typedmess(&c_->ob, gensym(msg), static_cast<long>(av.size()), av.data());
        return what;
    }

    std::string setattr()
    {
        t_object *b = one_box();
        if (!b)
            return "setattr nothing";
        t_atom v;
        atom_setlong(&v, pick(20));
        t_atom a = obj_atom(b);
        const char *name = object_classname(b) == gensym("undobox") && pick(2) ? "value" : "fontsize";
        if (name[0] == 'f')
            atom_setlong(&v, 8 + pick(10));
        jpatchercontroller_setattr(c_, 1, &a, gensym(name), -1, 1, &v);
        return "setattr " + std::string(jbox_get_id(b)->s_name) + " " + name + " " + std::to_string(atom_getlong(&v));
    }

    std::string duplicate()
    {
        std::string what = "duplicate";
        std::vector<t_atom> av = some_box_atoms(2, what);
        if (!av.empty())
            jpatchercontroller_duplicateboxes(c_, static_cast<long>(av.size()), av.data());
        return what;
    }

    t_object *p_;
    t_jpatchercontroller *c_;
    editseries_choose choose_;
};

}  // namespace editseries_detail

// The classes the series makes boxes of (registered once): "iobox",
// "undobox" and the object class "seriesadd"; "seriesnone" stays unknown.
inline void editseries_classes()
{
    iobox_class();
    testbox_class("undobox", 0);
    adder_class("seriesadd");
}

// The document a series starts from: four boxes (one a placeholder) and
// two cords.
inline std::string editseries_document()
{
    return R"({ "patcher" : { "fileversion" : 1, "rect" : [ 0.0, 0.0, 640.0, 480.0 ], "boxes" : [
        { "box" : { "id" : "obj-1", "kivclass" : "newobj", "text" : "seriesadd 1", "numinlets" : 2, "numoutlets" : 1,
                    "patching_rect" : [ 30.0, 40.0, 60.0, 22.0 ] } },
        { "box" : { "id" : "obj-2", "kivclass" : "iobox", "numinlets" : 2, "numoutlets" : 2,
                    "patching_rect" : [ 30.0, 120.0, 40.0, 20.0 ] } },
        { "box" : { "id" : "obj-3", "kivclass" : "newobj", "text" : "seriesnone 7", "numinlets" : 1,
                    "numoutlets" : 2, "patching_rect" : [ 150.0, 40.0, 80.0, 22.0 ] } },
        { "box" : { "id" : "obj-4", "kivclass" : "undobox", "value" : 3,
                    "patching_rect" : [ 150.0, 120.0, 40.0, 20.0 ] } } ],
      "lines" : [ { "patchline" : { "source" : [ "obj-1", 0 ], "destination" : [ "obj-2", 1 ] } },
                  { "patchline" : { "source" : [ "obj-3", 1 ], "destination" : [ "obj-4", 0 ] } } ] } })";
}

// Runs up to steps edits on the patcher (each call of edit makes one and
// answers its description), then undoes and redoes them all twice.
inline editseries_outcome editseries_check(t_object *p, const std::function<std::string()> &edit, int steps)
{
    using namespace editseries_detail;
    editseries_outcome out;
    controller_setclock(clock_read);
    t_jpatchercontroller *c = Series::controller_of_patcher(p);
    std::vector<std::string> texts{saved_text(p)}, recorded{""};
    for (int i = 0; i < steps; ++i) {
        clock_now() += 1e6;
        const long before = steps_of(c);
        const std::string was = saved_text(p);
        const std::string what = edit();
        out.edits += what + "\n";
        const std::string now = saved_text(p);
        if (jpatchercontroller_insidetransaction(c)) {
            out.what = "open";
            out.edit = what;
            break;
        }
        if (steps_of(c) > before) {
            texts.push_back(now);
            recorded.push_back(what);
        } else if (now != was) {
            out.what = "unrecorded";
            out.step = i;
            out.edit = what;
            out.expected = was;
            out.got = now;
            break;
        }
    }
    const int n = static_cast<int>(texts.size()) - 1;
    for (int round = 0; round < 2 && out.ok(); ++round) {
        for (int k = n; k > 0 && out.ok(); --k) {
            jpatchercontroller_undo(c);
            if (std::string got = saved_text(p); got != texts[static_cast<size_t>(k - 1)])
                out = editseries_outcome{"undo", k - 1, recorded[static_cast<size_t>(k)], out.edits,
                                         texts[static_cast<size_t>(k - 1)], got};
        }
        for (int k = 1; k <= n && out.ok(); ++k) {
            jpatchercontroller_redo(c);
            if (std::string got = saved_text(p); got != texts[static_cast<size_t>(k)])
                out = editseries_outcome{"redo", k - 1, recorded[static_cast<size_t>(k)], out.edits,
                                         texts[static_cast<size_t>(k)], got};
        }
    }
    controller_setclock(nullptr);
    return out;
}

// Runs up to steps random edits on the patcher (made by editseries_patcher,
// owned by the caller) and checks them.
inline editseries_outcome editseries_run(t_object *p, editseries_choose choose, int steps)
{
    editseries_detail::Series s(p, std::move(choose));
    return editseries_check(p, [&s] { return s.edit(); }, steps);
}

// A patcher made from the series' document, as a document is read.
inline t_object *editseries_patcher()
{
    editseries_classes();
    t_dictionary *d = dictionary_fromjson(editseries_document().c_str());
    t_atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
    object_free(d);
    return p;
}

}  // namespace kivtest

#endif
