// Opening a document of 1,000 boxes whose background follows a theme
// colour, beside the same document whose saved colours differ from the
// theme's (every box then holds a fixed colour): the time of reading the
// boxes into a new patcher and freeing it. The aim: following costs at
// most 1.3 times the fixed colours. After the benchmarks the two documents
// are opened in turn, 21 times each, and the ratio of the medians of the
// thread's processor time (which other programs on a busy machine stretch
// less than the clock) is printed.
//
//   build/bin/dynamiccolor_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "graphics/colour/dynamiccolor.h"
#include "graphics/colour/jcolor.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/kivcore.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/json.h"

namespace {

// Posts go nowhere; reading boxes asks the drawing part's own piece.
class ColourCore final : public kivcore_interface {
public:
    void object_poststring(t_object *, long, long, const char *) override {}
};

ColourCore s_core;

struct BenchBox {
    t_jbox box;
    double bg[4];
    long bgcount;
};

t_kiv_err benchbox_setcolor(BenchBox *x, t_object *attr, long ac, t_atom *av)
{
    if (object_attr_dynamiccolor_setsym_setup(reinterpret_cast<t_object *>(x), attr_getname(attr), ac, av))
        return 0;
    if (ac < 3 || !av)
        return -1;
    for (long i = 0; i < 4; ++i)
        x->bg[i] = i < ac ? atom_getfloat(av + i) : 1.0;
    return 0;
}

void *benchbox_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<BenchBox *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x || jbox_new(&x->box, 0, ac, av) != 0) {
        if (x)
            object_free(x);
        return nullptr;
    }
    x->box.object = reinterpret_cast<t_object *>(x);
    x->bgcount = 4;
    if (ac > 1 && atomisdictionary(av + 1))
        attr_dictionary_process(x, static_cast<t_dictionary *>(atom_getobj(av + 1)));
    jbox_ready(&x->box);
    return x;
}

void benchbox_free(BenchBox *x) { jbox_free(&x->box); }

void make_class()
{
    auto b = classbuild<BenchBox>::make<benchbox_new, benchbox_free>("dynbenchbox");
    jbox_initclass(b.klass(), 0);
    class_addattr(b.klass(), attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr,
                                                   classbuild<BenchBox>::setter<benchbox_setcolor>(),
                                                   offsetof(BenchBox, bgcount), offsetof(BenchBox, bg)));
    class_attr_addattr_parse(b.klass(), "bgcolor", "style", gensym("symbol"), 0, "rgba");
    class_attr_addattr_parse(b.klass(), "bgcolor", "save", gensym("long"), 0, "1");
    class_attr_addattr_parse(b.klass(), "bgcolor", "dynamiccolor_default", gensym("symbol"), 0, "dynbench_bg");
    class_attr_dynamiccolor_init(b.klass(), gensym("bgcolor"), 0);
    b.registerclass("box");
    const t_jrgba bg = {0.25, 0.5, 0.75, 1};
    jcolor_new(gensym("dynbench_bg"), &bg, nullptr, JCOLOR_FLAG_SINGLE, "Bench Background", "Patching", nullptr);
}

// 1,000 boxes saved with the colour given.
t_dictionary *document(const char *colour)
{
    std::string json = "{\"patcher\": {\"boxes\": [";
    for (int i = 0; i < 1000; ++i)
        json += std::string(i ? ", " : "") + "{\"box\": {\"id\": \"obj-" + std::to_string(i + 1) +
                "\", \"kivclass\": \"dynbenchbox\", \"patching_rect\": [" + std::to_string(10 + i % 40 * 20) + ", " +
                std::to_string(10 + i / 40 * 20) + ", 18, 18], \"bgcolor\": " + colour + "}}";
    json += "], \"lines\": []}}";
    return dictionary_fromjson(json.c_str());
}

double cpu_now()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

const char *const kFollowing = "[0.25, 0.5, 0.75, 1.0]";
const char *const kFixed = "[0.75, 0.5, 0.25, 1.0]";

// Opens the document in a new patcher and frees it: whether its first box
// follows the theme as expected.
bool open_once(t_dictionary *doc, long expect_on)
{
    auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    jpatcher_pastefromdictionary(p, doc);
    t_object *first = jbox_get_object(jpatcher_get_firstobject(p));
    const bool as_expected = first && object_attr_dynamiccolor_geton(first, gensym("bgcolor")) == expect_on;
    object_free(p);
    return as_expected;
}

void open_document(benchmark::State &state, const char *colour, long expect_on)
{
    t_dictionary *doc = document(colour);
    if (!doc) {
        state.SkipWithError("the document did not read");
        return;
    }
    for (auto _ : state)
        if (!open_once(doc, expect_on))
            state.SkipWithError("the boxes did not read as expected");
    object_free(doc);
}

void Open_1000FollowingBoxes(benchmark::State &state) { open_document(state, kFollowing, 1); }
void Open_1000FixedBoxes(benchmark::State &state) { open_document(state, kFixed, 0); }

BENCHMARK(Open_1000FollowingBoxes)->Unit(benchmark::kMillisecond);
BENCHMARK(Open_1000FixedBoxes)->Unit(benchmark::kMillisecond);

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The ratio of the medians of following over fixed, opened in turn.
double alternating_ratio()
{
    t_dictionary *docs[2] = {document(kFollowing), document(kFixed)};
    std::vector<double> times[2];
    for (int round = 0; round < 21 && docs[0] && docs[1]; ++round)
        for (int which = 0; which < 2; ++which) {
            const double start = cpu_now();
            open_once(docs[which], which == 0 ? 1 : 0);
            times[which].push_back(cpu_now() - start);
        }
    for (t_dictionary *d : docs)
        if (d)
            object_free(d);
    const double fixed = median(times[1]);
    return fixed > 0 ? median(times[0]) / fixed : 0;
}


}  // namespace

int main(int argc, char **argv)
{
    kiv_host_start(KIV_TARGET_UNIT_TEST | KIV_TARGET_NO_TIMERTHREAD);
    kivcore_interface *before = kivcore_get_interface();
    kivcore_set_interface(&s_core);
    make_class();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("following / fixed colours (processor time, medians of 21 openings in turn): %.3f (aim: at most 1.3)\n",
                alternating_ratio());
    kivcore_set_interface(before);
    kiv_host_stop();
    return 0;
}
