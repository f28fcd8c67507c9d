// The patcher against a plain model of the same patch, step by random
// step: boxes made and removed, cords made and removed, boxes moved and
// hidden, the patch saved and loaded again. After every step the patcher
// holds exactly the model's boxes and cords, and a save loads back to a
// patcher whose own save is the same bytes.
//
// The suite runs it with a fixed seed and a few hundred steps; by hand,
// KIV_MODEL_STEPS and KIV_MODEL_SEED run it longer or from another seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatchline.h"
#include "kiv/loader.h"
#include "kiv/sysmem.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// Positions and sizes are whole numbers because the run draws them as integers. observe() cuts the
// patcher's floating-point rectangle down to the same type, so both sides print alike.
struct ModelBox {
    long ins = 1;
    long outs = 1;
    long x = 0, y = 0, w = 40, h = 20;
    bool hidden = false;
};

using Cord = std::tuple<std::string, long, std::string, long>;  // from, outlet, to, inlet

// The patch as plain values.
struct Model {
    // Keyed by box id and kept sorted, so the order in which the patcher lists its boxes never
    // matters to the comparison.
    std::map<std::string, ModelBox> boxes;
    std::set<Cord> cords;
};

// The patch as the patcher holds it, in the model's terms.
Model observe(t_object *p)
{
    Model m;
    for (t_object *box = jpatcher_get_firstobject(p); box; box = jbox_get_nextobject(box)) {
        ModelBox b;
        b.ins = static_cast<long>(object_attr_getlong(box, gensym("numinlets")));
        b.outs = static_cast<long>(object_attr_getlong(box, gensym("numoutlets")));
        double rect[4] = {};
        long n = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(box, gensym("patching_rect"), &n, &av);
        // The value may hold fewer than four atoms or none, and the missing places then stay 0;
        // the second bound keeps a longer one from running past rect.
        for (long i = 0; i < n && i < 4; ++i)
            rect[i] = atom_getfloat(av + i);
        // The attribute call was given a null pointer and so allocated the atoms itself; they are
        // freed here for each box.
        sysmem_freeptr(av);
        b.x = static_cast<long>(rect[0]);
        b.y = static_cast<long>(rect[1]);
        b.w = static_cast<long>(rect[2]);
        b.h = static_cast<long>(rect[3]);
        b.hidden = jbox_get_hidden(box) != 0;
        m.boxes[jbox_get_id(box)->s_name] = b;
    }
    for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
        m.cords.insert({jbox_get_id(jpatchline_get_box1(l))->s_name, jpatchline_get_outletnum(l),
                        jbox_get_id(jpatchline_get_box2(l))->s_name, jpatchline_get_inletnum(l)});
    return m;
}

// Comparing text rather than structs lets a failed run print both patches readably. A hidden box
// gives a line such as "obj-3 2/1 [10 20 60 22] hidden".
std::string describe(const Model &m)
{
    std::ostringstream out;
    for (const auto &[id, b] : m.boxes)
        out << id << " " << b.ins << "/" << b.outs << " [" << b.x << " " << b.y << " " << b.w << " " << b.h << "]"
            << (b.hidden ? " hidden" : "") << "\n";
    for (const auto &[from, outlet, to, inlet] : m.cords)
        out << from << ":" << outlet << " -> " << to << ":" << inlet << "\n";
    return out.str();
}

// Boxes are looked up by id each time and no pointer is kept, because a reload replaces each box
// object while the ids stay. Null when no box has the id.
t_object *box_of(t_object *p, const std::string &id)
{
    for (t_object *box = jpatcher_get_firstobject(p); box; box = jbox_get_nextobject(box))
        if (id == jbox_get_id(box)->s_name)
            return box;
    return nullptr;
}

// A failed save gives an empty string, which reload() refuses.
std::string save_text(t_object *p)
{
    t_handle h = nullptr;
    if (jpatcher_savetohandle(p, &h) != 0 || !h)
        return "";
    // The handle points to a pointer to the text, read up to its terminating zero. It is copied
    // before the handle is freed.
    std::string text(*h);
    sysmem_freehandle(h);
    return text;
}

// An unset or empty variable gives the fallback; text that does not start with a number reads as
// 0.
long env_or(const char *name, long fallback)
{
    const char *text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

// Each edit is made twice, once on the patcher p_ and once on model_, and noted in log_. step()
// chooses the edit, and run() then reads the patcher back with observe() and compares. An edit
// that changes only one side shows up after that very step.
class ModelRun {
public:
    explicit ModelRun(unsigned seed) : random_(seed) { iobox_class(); }
    ~ModelRun()
    {
        if (p_)
            object_free(p_);
    }

    // Both ends are included, so pick(0, 99) has 100 outcomes; from must not be above to.
    long pick(long from, long to) { return std::uniform_int_distribution<long>(from, to)(random_); }

    // Needs at least one box, as an empty model would ask for the range 0 to -1. step() sees to
    // that by adding boxes while there are fewer than two.
    std::string any_box()
    {
        auto it = model_.boxes.begin();
        std::advance(it, pick(0, static_cast<long>(model_.boxes.size()) - 1));
        return it->first;
    }

    void add_box()
    {
        // The counter only grows, so the id of a removed box is not used again and a cord left
        // behind could not pass for one of a newer box.
        const std::string id = "obj-" + std::to_string(++made_);
        ModelBox b;
        b.ins = pick(1, 3);
        b.outs = pick(1, 3);
        b.x = pick(0, 600);
        b.y = pick(0, 400);
        b.w = pick(40, 120);
        b.h = pick(20, 40);
        std::ostringstream record;
        record << R"({"id":")" << id << R"(","numinlets":)" << b.ins << R"(,"numoutlets":)" << b.outs
               << R"(,"patching_rect":[)" << b.x << "," << b.y << "," << b.w << "," << b.h << "]}";
        // On failure the assertion leaves this function before the model is changed, and run()
        // stops at the recorded failure.
        ASSERT_NE(iobox_make(p_, record.str()), nullptr) << record.str();
        model_.boxes[id] = b;
        log_ << "add " << id << "\n";
    }

    void remove_box()
    {
        const std::string id = any_box();
        jpatcher_deleteobj(p_, box_of(p_, id));
        model_.boxes.erase(id);
        // The patcher is expected to drop the cords of a deleted box by itself, so the model does
        // the same by hand, at either end. erase() returns the next cord, so the loop steps on
        // only when nothing was erased.
        for (auto it = model_.cords.begin(); it != model_.cords.end();)
            it = std::get<0>(*it) == id || std::get<2>(*it) == id ? model_.cords.erase(it) : std::next(it);
        log_ << "remove " << id << "\n";
    }

    // A cord between two boxes, or its removal; making one that exists
    // changes nothing.
    void cord(bool make)
    {
        // The two picks are independent and may fall on the same box; the step then edits nothing
        // but is still compared.
        const std::string from = any_box(), to = any_box();
        if (from == to)
            return;
        // Outlets and inlets count from 0: a box with 3 outlets gives 0 to 2.
        const long outlet = pick(0, model_.boxes[from].outs - 1), inlet = pick(0, model_.boxes[to].ins - 1);
        std::vector<t_atom> av = {aobj(box_of(p_, from)), along(outlet), aobj(box_of(p_, to)), along(inlet)};
        typedmess(p_, gensym(make ? "connect" : "disconnect"), static_cast<short>(av.size()), av.data());
        // Inserting a cord already there, or erasing one that is not, leaves the set as it was,
        // and the patcher must do likewise.
        if (make)
            model_.cords.insert({from, outlet, to, inlet});
        else
            model_.cords.erase({from, outlet, to, inlet});
        log_ << (make ? "connect " : "disconnect ") << from << ":" << outlet << " " << to << ":" << inlet << "\n";
    }

    void move_box()
    {
        const std::string id = any_box();
        ModelBox &b = model_.boxes[id];
        b.x = pick(0, 600);
        b.y = pick(0, 400);
        // The attribute takes the whole rectangle, so the unchanged width and height go along with
        // the new place.
        std::vector<t_atom> rect = {along(b.x), along(b.y), along(b.w), along(b.h)};
        object_attr_setvalueof(box_of(p_, id), gensym("patching_rect"), 4, rect.data());
        log_ << "move " << id << "\n";
    }

    void toggle_hidden()
    {
        const std::string id = any_box();
        ModelBox &b = model_.boxes[id];
        b.hidden = !b.hidden;
        object_attr_setlong(box_of(p_, id), gensym("hidden"), b.hidden ? 1 : 0);
        log_ << "hide " << id << " " << b.hidden << "\n";
    }

    // Saved and loaded again: the loaded patcher goes on in the old one's
    // place, and saves the same bytes.
    void reload()
    {
        const std::string saved = save_text(p_);
        ASSERT_FALSE(saved.empty());
        t_object *again = lowload_jpatcher_frombuffer(saved.c_str(), static_cast<long>(saved.size()));
        ASSERT_NE(again, nullptr) << saved;
        // The old patcher goes only once the new one has loaded; after a failed load p_ still
        // holds the old one for the destructor.
        object_free(p_);
        p_ = again;
        ASSERT_EQ(save_text(p_), saved) << log_.str();
        log_ << "reload\n";
    }

    void step()
    {
        // With fewer than two boxes the roll is forced to 0, which adds one. Otherwise 20 in 100
        // add, 10 remove, 30 connect, 10 disconnect, 12 move, 10 hide or show and 8 reload. At 24
        // boxes a roll below 20 falls through to removal.
        const long roll = model_.boxes.size() < 2 ? 0 : pick(0, 99);
        if (roll < 20 && model_.boxes.size() < 24)
            add_box();
        else if (roll < 30)
            remove_box();
        else if (roll < 60)
            cord(true);
        else if (roll < 70)
            cord(false);
        else if (roll < 82)
            move_box();
        else if (roll < 92)
            toggle_hidden();
        else
            reload();
    }

    void run(long steps)
    {
        p_ = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        for (long i = 0; i < steps; ++i) {
            step();
            // A failed assertion in an edit returns only from that edit, so the loop has to look
            // for it here.
            if (testing::Test::HasFatalFailure())
                return;
            const Model seen = observe(p_);
            ASSERT_EQ(describe(seen), describe(model_)) << "after step " << i << ":\n" << log_.str();
        }
        // Ends with a save and load whatever the last random steps were.
        reload();
    }

private:
    // Sole source of chance, so the same seed and step count repeat a run with the same standard
    // library.
    std::mt19937 random_;
    Model model_;
    long made_ = 0;
    t_object *p_ = nullptr;
    std::ostringstream log_;
};

TEST(PatcherModel, RandomEditsSavesAndLoadsKeepThePatcherAndTheModelAlike)
{
    // In place before the patcher is made, so that what is posted during the whole run can be
    // checked at the end.
    ConsoleSink console;
    const auto seed = static_cast<unsigned>(env_or("KIV_MODEL_SEED", 54));
    ModelRun run(seed);
    run.run(env_or("KIV_MODEL_STEPS", 400));
    EXPECT_TRUE(console.texts(1).empty()) << "no error on the way";
}

}  // namespace
