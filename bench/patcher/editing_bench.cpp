// Editing through the controller: 1,000 boxes made by one "newobjects"
// and 1,500 cords by one "newlines" (each box to the next and every other
// box to the one after next), as one undoable step each.
// Peer: Pure Data 0.53 (`pd -nogui -batch`) sending a subpatch canvas
// 1,000 "obj" and 1,500 "connect" messages on load, less the same patch
// without them. Target: Kiv within 3 times Pd.
// Absolute targets (Pd's selection and duplicate need its interface): the
// undo and the redo of the 1,000 boxes with their cords under 50 ms each,
// and pasting a clipping of 1,000 boxes from the clipboard under 100 ms.
//
// Moving a selection: the 1,000 boxes (with their 1,500 cords) all
// selected and moved by one undoable step through the controller, as the
// canvas moves them by the keyboard (start rectangles read, one
// "moveboxes", each box's start and end handed over), against Pure Data
// moving the same selection by one shift-arrow key press (its editor's
// move, which records an undo step too) on a shown canvas, each timed
// inside its program. Target: at most Pd's time. A drag step (one
// "moveboxes" of the selection, no recording) under 4 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../pd_peer.h"
#include "kernel/host.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/editing/editinghooks.h"
#include "tests/support/patcher_testutil.h"

namespace {

constexpr int kBoxes = 1000;
constexpr int kRounds = 9;

std::string g_clip;
long g_clipnumber = 0;

long clip_gettext(t_ptr_size *size, t_handle h)
{
    if (size)
        *size = static_cast<t_ptr_size>(g_clip.size());
    if (h) {
        if (sysmem_resizehandle(h, static_cast<t_ptr_size>(g_clip.size() + 1)) != 0)
            return -1;
        std::memcpy(*h, g_clip.c_str(), g_clip.size() + 1);
    }
    return 0;
}
long clip_puttext(const char *t, t_ptr_size n)
{
    g_clip.assign(t ? t : "", t ? n : 0);
    ++g_clipnumber;
    return 0;
}
long clip_changenumber() { return g_clipnumber; }

void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        kivtest::iobox_class();
        static const patcher_editing_hooks hooks = {nullptr, clip_gettext, clip_puttext, clip_changenumber, nullptr,
                                                    nullptr};
        patcher_set_editing_hooks(&hooks);
        return true;
    }();
    (void)started;
}

// The records of one round, made anew each time (outside the timing).
struct Records {
    std::vector<t_atom> boxes, cords;
    Records()
    {
        for (int i = 1; i <= kBoxes; ++i) {
            std::string r = "{\"box\": {\"id\": \"obj-" + std::to_string(i) +
                            "\", \"kivclass\": \"iobox\", \"numinlets\": 2, \"numoutlets\": 1, \"patching_rect\": [" +
                            std::to_string((i % 100) * 10) + ", " + std::to_string((i / 100) * 30) + ", 40, 20]}}";
            boxes.push_back(dict(r));
        }
        for (int i = 1; i < kBoxes; ++i)
            cords.push_back(cord(i, i + 1, 0));
        for (int i = 1; i + 2 <= kBoxes && cords.size() < 1500; i += 2)
            cords.push_back(cord(i, i + 2, 1));
    }
    ~Records()
    {
        for (auto *list : {&boxes, &cords})
            for (t_atom &a : *list)
                object_free(atom_getobj(&a));
    }
    static t_atom dict(const std::string &json)
    {
        t_atom a;
        atom_setobj(&a, dictionary_fromjson(json.c_str()));
        return a;
    }
    static t_atom cord(int from, int to, int inlet)
    {
        return dict("{\"patchline\": {\"source\": [\"obj-" + std::to_string(from) + "\", 0], \"destination\": [\"obj-" +
                    std::to_string(to) + "\", " + std::to_string(inlet) + "]}}");
    }
};

t_jpatchercontroller *controller(t_object *p)
{
    return reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
}

double ms_since(std::chrono::steady_clock::time_point t0)
{
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    return took.count();
}

// Makes the boxes and cords in the patcher; milliseconds.
double make(t_object *p, Records &r)
{
    t_jpatchercontroller *c = controller(p);
    auto t0 = std::chrono::steady_clock::now();
    jpatchercontroller_begintransaction(c, "make");
    jpatchercontroller_newobjects(c, 0, static_cast<long>(r.boxes.size()), r.boxes.data());
    typedmess(&c->ob, gensym("newlines"), static_cast<long>(r.cords.size()), r.cords.data());
    jpatchercontroller_endtransaction(c);
    return ms_since(t0);
}

// One patcher made and freed; milliseconds of the making.
double make_round()
{
    Records r;
    kivtest::Patcher p;
    return make(p, r);
}

void BM_NewobjectsAndNewlines(benchmark::State &state)
{
    start();
    for (auto _ : state) {
        state.PauseTiming();
        auto r = std::make_unique<Records>();
        auto p = std::make_unique<kivtest::Patcher>();
        state.ResumeTiming();
        make(*p, *r);
        state.PauseTiming();
        p.reset();
        r.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_NewobjectsAndNewlines)->Unit(benchmark::kMillisecond);

// Undo of the making step (then its redo, untimed), or the reverse.
void undo_or_redo(benchmark::State &state, bool undo)
{
    start();
    Records r;
    kivtest::Patcher p;
    make(p, r);
    t_jpatchercontroller *c = controller(p);
    if (!undo)
        jpatchercontroller_undo(c);
    for (auto _ : state) {
        if (undo)
            jpatchercontroller_undo(c);
        else
            jpatchercontroller_redo(c);
        state.PauseTiming();
        if (undo)
            jpatchercontroller_redo(c);
        else
            jpatchercontroller_undo(c);
        state.ResumeTiming();
    }
}
void BM_UndoOfTheBoxes(benchmark::State &state) { undo_or_redo(state, true); }
void BM_RedoOfTheBoxes(benchmark::State &state) { undo_or_redo(state, false); }
BENCHMARK(BM_UndoOfTheBoxes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedoOfTheBoxes)->Unit(benchmark::kMillisecond);

void BM_PasteAThousandBoxClipping(benchmark::State &state)
{
    start();
    Records r;
    kivtest::Patcher source;
    make(source, r);
    std::vector<t_atom> all;
    for (t_object *b = jpatcher_get_firstobject(source); b; b = jbox_get_nextobject(b)) {
        t_atom a;
        atom_setobj(&a, b);
        all.push_back(a);
    }
    jpatchercontroller_copyboxes(controller(source), static_cast<long>(all.size()), all.data(), 0);
    for (auto _ : state) {
        state.PauseTiming();
        auto p = std::make_unique<kivtest::Patcher>();
        state.ResumeTiming();
        jpatchercontroller_paste(controller(*p));
        state.PauseTiming();
        benchmark::DoNotOptimize(jpatcher_get_count(*p));
        p.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_PasteAThousandBoxClipping)->Unit(benchmark::kMillisecond);

// The boxes of the patcher, as the selection a view would hand over.
std::vector<t_atom> all_boxes(t_object *p)
{
    std::vector<t_atom> all;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        t_atom a;
        atom_setobj(&a, b);
        all.push_back(a);
    }
    return all;
}

// One undoable move of the boxes by (dx, 0), as the canvas makes a move by
// the keyboard: a transaction, the start rectangles read, one move of the
// selection, each box's start and end handed to the controller.
void undoable_move(t_jpatchercontroller *c, std::vector<t_atom> &boxes, double dx)
{
    t_symbol *rect = gensym("patching_rect");
    long n = static_cast<long>(boxes.size());
    jpatchercontroller_begintransaction(c, "Move boxes");
    std::vector<t_rect> starts(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i)
        jbox_get_rect_for_sym(static_cast<t_object *>(atom_getobj(&boxes[i])), rect, &starts[i]);
    jpatchercontroller_moveboxes(c, n, boxes.data(), rect, dx, 0);
    for (size_t i = 0; i < boxes.size(); ++i)
        jpatchercontroller_finishmoveorsizebox(c, static_cast<t_object *>(atom_getobj(&boxes[i])), rect, &starts[i], 0);
    jpatchercontroller_endtransaction(c);
    // Each move is a step of its own, not merged into the last one.
    c->lastendtime = -1e9;
}

// The patcher of the move benchmarks, made once.
struct MovePatch {
    Records r;
    kivtest::Patcher p;
    std::vector<t_atom> boxes;
    MovePatch()
    {
        make(p, r);
        boxes = all_boxes(p);
    }
};

MovePatch &move_patch()
{
    static MovePatch m;
    return m;
}

// One drag step: a move of the selection, nothing recorded.
void drag_step(t_jpatchercontroller *c, std::vector<t_atom> &boxes, double dx)
{
    jpatchercontroller_moveboxes(c, static_cast<long>(boxes.size()), boxes.data(), gensym("patching_rect"), dx, 0);
}

// Moves the selection to and fro, once an iteration.
void move_to_and_fro(benchmark::State &state, void (*move)(t_jpatchercontroller *, std::vector<t_atom> &, double))
{
    start();
    MovePatch &m = move_patch();
    t_jpatchercontroller *c = controller(m.p);
    double dx = 1;
    for (auto _ : state) {
        move(c, m.boxes, dx);
        dx = -dx;
    }
    state.SetItemsProcessed(state.iterations() * kBoxes);
}

void BM_UndoableMoveOfAThousandSelectedBoxes(benchmark::State &state) { move_to_and_fro(state, undoable_move); }
BENCHMARK(BM_UndoableMoveOfAThousandSelectedBoxes)->Unit(benchmark::kMillisecond);

void BM_DragStepOfAThousandSelectedBoxes(benchmark::State &state) { move_to_and_fro(state, drag_step); }
BENCHMARK(BM_DragStepOfAThousandSelectedBoxes)->Unit(benchmark::kMillisecond);

// ---- The peer ---------------------------------------------------------------------------

void compare_with_peer()
{
    pdpeer::LoadRounds r =
        pdpeer::alternate_loads(pdpeer::canvas_patch(kBoxes, 1500), pdpeer::canvas_patch(0, 0), kRounds, make_round);
    if (!r.ok)
        return;
    double kf = pdpeer::figure(r.kiv);
    double pf = pdpeer::figure(r.full) - pdpeer::figure(r.empty);
    std::printf("\n1,000 boxes and 1,500 cords made by messages (medians of %d alternating rounds):\n",
                kRounds);
    std::printf("  pd -nogui -batch, obj + connect to a canvas, less an empty patch  %8.2f ms  (%.1f - %.1f ms)\n",
                pf, pdpeer::figure(r.full), pdpeer::figure(r.empty));
    std::printf("  kiv \"newobjects\" + \"newlines\" through the controller            %8.2f ms  ratio %.2f  "
                "(target <= 3: %s)\n",
                kf, kf / pf, pdpeer::verdict(kf / pf, 3.0));
}

// Pd's patch: the canvas made and shown, in edit mode, everything
// selected, then one shift-Right key press timed by [realtime]; quits.
std::string pd_move_patch()
{
    std::string made = pdpeer::canvas_patch(kBoxes, 1500);
    // The making message ends with the quit: the canvas is shown and its
    // boxes selected instead, and the timed run quits afterwards.
    made = made.substr(0, made.find(" \\; pd quit;"));
    made += " \\; pd-sub vis 1 \\; pd-sub editmode 1 \\; pd-sub selectall;\n";
    // Objects 0-2 are the canvas, [loadbang] and the making message; the
    // load bang first makes, then runs the timed press.
    made = made.substr(0, made.rfind("#X connect"));
    made += "#X obj 10 10 t b b;\n"                    // 3
            "#X obj 10 10 t b b b;\n"                  // 4
            "#X obj 10 10 realtime;\n"                 // 5
            "#X obj 10 10 print move;\n"               // 6
            "#X msg 10 10 \\; pd-sub key 1 Right 1;\n"  // 7
            "#X msg 10 10 \\; pd quit;\n"              // 8
            "#X connect 1 0 3 0;\n#X connect 3 1 2 0;\n#X connect 3 0 4 0;\n"
            "#X connect 4 2 5 0;\n#X connect 4 1 7 0;\n#X connect 4 0 5 1;\n#X connect 5 0 6 0;\n"
            "#X connect 3 0 8 0;\n";
    return made;
}

void compare_move_with_peer()
{
    MovePatch &m = move_patch();
    t_jpatchercontroller *c = controller(m.p);
    std::string patch = pd_move_patch();
    std::vector<double> pd, kiv, drag;
    double dx = 1;
    for (int i = 0; i < kRounds; ++i) {
        auto r = pdpeer::run(patch);
        if (r["move"].empty()) {
            std::printf("Pure Data peer: pd ran the move patch but gave no reading; left out.\n");
            return;
        }
        pd.push_back(r["move"].front());
        pdpeer::warm_up([&] {
            undoable_move(c, m.boxes, dx);
            dx = -dx;
        });
        auto t0 = std::chrono::steady_clock::now();
        undoable_move(c, m.boxes, dx);
        kiv.push_back(ms_since(t0));
        dx = -dx;
        t0 = std::chrono::steady_clock::now();
        drag_step(c, m.boxes, dx);
        drag.push_back(ms_since(t0));
        dx = -dx;
    }
    double kf = pdpeer::figure(kiv), pf = pdpeer::figure(pd), df = pdpeer::figure(drag);
    std::printf("\n1,000 selected boxes (1,500 cords) moved by one undoable step (medians of %d alternating "
                "rounds):\n",
                kRounds);
    std::printf("  pd -nogui -batch, one shift-Right press on the shown canvas       %8.2f ms\n", pf);
    std::printf("  kiv starts read, \"moveboxes\", each box's move recorded         %8.2f ms  ratio %.2f  "
                "(target <= 1: %s)\n",
                kf, kf / pf, pdpeer::verdict(kf / pf, 1.0));
    std::printf("  kiv drag step: one \"moveboxes\" of the selection                 %8.2f ms  (target < 4 ms: %s)\n",
                df, df < 4.0 ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char **argv)
{
    start();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (pdpeer::available()) {
        compare_with_peer();
        compare_move_with_peer();
    } else
        pdpeer::say_absent();
    patcher_set_editing_hooks(nullptr);
    kiv_host_stop();
    return 0;
}
