// A scroll step of the Parameter Objects window over 10,000 parameters
// beside the data view's own benchmark client showing the same texts:
// both data views at the window's size (1050 x 300), the same columns at
// the same widths with the same labels, row height and font, scrolled a
// step per iteration (the view moved, then the whole list painted), on a
// private X server. The window's side asks its table for every cell
// (texts, menus, check boxes and colours), the client's answers the texts
// read once from the window.
// The two sides run by turns, nine runs each, so that a change of a shared
// machine's load falls on both; the ratio is the median of each turn's.
// No peer has this window: the client is the yardstick.
// Targets: the step under 16.7 ms and within 1.5x of the client.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../ui/dataviewbench.h"
#include "../ui/viewbench.h"
#include "app/panels/paramwindow.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "patcher/parameters/paramhub_internal.h"
#include "tests/patcher/mapping_testutil.h"
#include "tests/ui/dataview/dvclient.h"
#include "ui/dataview/jdataview_internal.h"

namespace {

constexpr int kParameters = 10000, kWidth = 1050, kHeight = 300;

// What every table box of the windows begins with.
struct TableHead {
    t_jbox box;
    t_jdataview *dv;
};

struct Sides {
    kivtest::Patcher patcher;
    t_object *window = nullptr;
    t_jdataview *ours = nullptr;
    kivtest::DvClient *client = kivtest::dvclient_make();
    t_jdataview *theirs = jdataview_new();
    int line = 18;

    Sides()
    {
        kivtest::paramdial_class("scrolldial");
        for (int i = 0; i < kParameters; ++i)
            kivtest::mapping_dial(patcher.get(), "scrolldial", ("dial " + std::to_string(i)).c_str(), 0, 1);
        t_object *hub = jpatcher_gethub(patcher.get(), 1);
        object_method(hub, gensym("gather"));
        window = paramwindow_make(hub);
        t_object *table = window ? jbox_get_object(paramwindow_table(window)) : nullptr;
        ours = table ? reinterpret_cast<TableHead *>(table)->dv : nullptr;
        if (!ours)
            return;
        line = static_cast<int>(jdataview_getheight(ours));
        jdataview_setclient(theirs, &client->ob);
        jdataview_setheight(theirs, line);
        jdataview_setfontname(theirs, jdataview_getfontname(ours));
        jdataview_setfontsize(theirs, jdataview_getfontsize(ours));
        // The shown columns, their texts read once from the window's table.
        char text[2048];
        for (int c = 0; c < jdataview_getnumcolumns(ours); ++c) {
            t_jcolumn *col = jdataview_getnthcolumn(ours, c);
            if (!jcolumn_getvisible(col))
                continue;
            t_symbol *name = jcolumn_getname(col);
            t_jcolumn *mine = jdataview_addcolumn(theirs, name, nullptr);
            jcolumn_setmaxwidth(mine, 2000);
            jcolumn_setwidth(mine, jcolumn_getwidth(col));
            // The header shows the same texts too.
            jcolumn_setlabel(mine, col->label);
            auto &texts = (*client->texts)[name->s_name];
            for (long r = 0; r < paramwindow_rowcount(window); ++r) {
                text[0] = 0;
                object_method(table, gensym("getcelltext"), name, paramwindow_row(window, r), text,
                              reinterpret_cast<void *>(2048L));
                texts[static_cast<uintptr_t>(r + 1)] = text;
            }
        }
        std::vector<void *> rows;
        for (long r = 0; r < paramwindow_rowcount(window); ++r)
            rows.push_back(kivtest::rowid(static_cast<uintptr_t>(r + 1)));
        jdataview_addrows(theirs, static_cast<long>(rows.size()), rows.data());
    }
    ~Sides()
    {
        object_free(theirs);
        object_free(client);
    }
};

// Each run's step by side, in the order run.
std::map<std::string, std::vector<double>> s_runs;

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Sides &sides()
{
    static Sides s;
    return s;
}

void BM_ParameterWindowScroll(benchmark::State &state)
{
    Sides &s = sides();
    if (!s.ours) {
        state.SkipWithError("no Parameter Objects window");
        return;
    }
    kivbench::scroll_dataview(state, s.ours, kWidth, kHeight, s.line);
    s_runs["ours"].push_back(state.counters["ms"].value);
}

void BM_DataViewClientSameTexts(benchmark::State &state)
{
    Sides &s = sides();
    kivbench::scroll_dataview(state, s.theirs, kWidth, kHeight, s.line);
    s_runs["theirs"].push_back(state.counters["ms"].value);
}

// By turns: the window's side, then the client's.
[[maybe_unused]] const bool s_registered = [] {
    for (int i = 0; i < 9; ++i) {
        // Iterations fixed: a run is measured once, with no trial runs.
        benchmark::RegisterBenchmark("BM_ParameterWindowScroll", BM_ParameterWindowScroll)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(200);
        benchmark::RegisterBenchmark("BM_DataViewClientSameTexts", BM_DataViewClientSameTexts)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(200);
    }
    return true;
}();

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv,
                                   "A scroll step of the Parameter Objects window (10,000 parameters, 1050 x 300) "
                                   "beside the data view's benchmark client with the same texts.\nTargets: the step "
                                   "under 16.7 ms and within 1.5x of the client.",
                                   keeper);
    if (!gui)
        return 1;
    const double ours = median(s_runs["ours"]), theirs = median(s_runs["theirs"]);
    std::vector<double> ratios;
    for (size_t i = 0; i < s_runs["ours"].size() && i < s_runs["theirs"].size(); ++i)
        if (s_runs["theirs"][i] > 0)
            ratios.push_back(s_runs["ours"][i] / s_runs["theirs"][i]);
    std::printf("\n  rows: %d and %d\n", jdataview_getnumrows(sides().ours), jdataview_getnumrows(sides().theirs));
    std::printf("  scroll step (medians of %zu runs each): %.2f ms beside %.2f ms = %.2fx\n", s_runs["ours"].size(), ours,
                theirs, theirs > 0 ? ours / theirs : 0.0);
    std::printf("  the median of the turns' ratios: %.2fx\n", median(ratios));
    return 0;
}
