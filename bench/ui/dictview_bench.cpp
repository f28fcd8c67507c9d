// The dictionary view beside the toolkit's stock tree items:
// - rebuilding the tree of a named dictionary of 100,000 entries ten
//   levels deep (a copy, then a row per entry), beside cloning the same
//   dictionary and making the same number of stock tree items for its
//   keys directly;
// - one scroll step (the view moved, then the whole 1280 x 800 tree
//   painted) of that tree with every branch open.
// Targets: the rebuild within 2x of the stock side; the step under 16.7 ms.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "ui/dataview/DictionaryViewComponent.h"
#include "viewbench.h"

namespace {

// Times the dictionary view against a stock JUCE tree, both fed from one registered dictionary.
// fill builds the nested data and registered binds it to the name that Source returns and the
// clone looks up, so each benchmark calls registered first. Each loop sums its own steady_clock
// time and reports the mean per iteration as the ms counter, and main prints the figures the
// keeper holds.
constexpr int kWidth = 1280, kHeight = 800, kLevels = 10, kEntries = 100000;

class Source : public DictionaryViewSource {
public:
    t_symbol *boundName() override { return gensym("dictview_bench"); }
    juce::Colour backgroundColour() override { return juce::Colours::white; }
    juce::Colour stripeColour() override { return juce::Colours::whitesmoke; }
    juce::Colour textColour() override { return juce::Colours::black; }
};

// Ten levels: each level holds its share of the leaves and one branch to
// the next.
void fill(t_dictionary *d, int level, int &left)
{
    // Levels 1 to 9 take 100000 / 10 = 10,000 leaves each and the last takes whatever is left,
    // here again 10,000, so a total that did not divide evenly would still be used up.
    const int here = level == kLevels ? left : kEntries / kLevels;
    for (int i = 0; i < here && left > 0; ++i, --left)
        dictionary_appendlong(d, gensym(("key" + std::to_string(i)).c_str()), i);
    if (level < kLevels && left > 0) {
        t_dictionary *next = dictionary_new();
        // left is passed by reference, so the nested call goes on from the parent's remainder.
        // Branches are not deducted from it: the result has 100,000 leaves and 9 branches, 100,009
        // keys.
        fill(next, level + 1, left);
        dictionary_appenddictionary(d, gensym(("level" + std::to_string(level)).c_str()),
                                    reinterpret_cast<t_object *>(next));
    }
}

t_dictionary *registered()
{
    // The initialiser runs once, on the first call, so the benchmarks and their repetitions share
    // one dictionary and building it stays outside the timed loops.
    static t_dictionary *d = [] {
        t_dictionary *made = dictionary_new();
        int left = kEntries;
        fill(made, 1, left);
        t_symbol *name = gensym("dictview_bench");
        return dictobj_register(made, &name);
    }();
    return d;
}

struct Stock : juce::TreeViewItem {
    explicit Stock(const juce::String &n) : name(n) {}
    bool mightContainSubItems() override { return true; }
    void paintItem(juce::Graphics &, int, int) override {}
    juce::String name;
};

// Goes depth first, adding one item per key and recursing where the value is itself a dictionary,
// ten calls deep here. The parent owns the items added to it, so clearing the root deletes the
// whole tree.
void stock_items(t_dictionary *d, juce::TreeViewItem *parent)
{
    long count = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &count, &keys);
    for (long i = 0; i < count; ++i) {
        auto *item = new Stock(juce::String::fromUTF8(keys[i]->s_name));
        parent->addSubItem(item);
        t_object *inner = nullptr;
        // Zero means success; an integer leaf fails the test and its item stays childless.
        if (dictionary_getdictionary(d, keys[i], &inner) == 0 && inner)
            stock_items(reinterpret_cast<t_dictionary *>(inner), item);
    }
    // The loop reads keys to its end, so the array is freed only here.
    dictionary_freekeys(d, count, keys);
}

void BM_DictViewRebuild(benchmark::State &state)
{
    registered();
    // The view is given a pointer to source, so source is declared first and destroyed last.
    Source source;
    DictionaryViewComponent view(&source);
    view.setSize(kWidth, kHeight);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        view.regenerateTree();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DictViewRebuild)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_CloneAndStockItems(benchmark::State &state)
{
    registered();
    Stock root("root");
    juce::TreeView tree;
    tree.setRootItem(&root);
    tree.setRootItemVisible(false);
    tree.setDefaultOpenness(true);
    tree.setSize(kWidth, kHeight);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Deleting the previous iteration's rows falls inside the timed span; the first iteration
        // has none to delete.
        root.clearSubItems();
        t_dictionary *copy = dictobj_findregistered_clone(gensym("dictview_bench"));
        stock_items(copy, &root);
        // The items hold their own copies of the key texts, so the clone can go while the rows
        // stay.
        object_free(copy);
        root.treeHasChanged();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms"] = total / static_cast<double>(state.iterations());
    // The tree does not own its root item, so the local root is detached before both are
    // destroyed.
    tree.setRootItem(nullptr);
}
BENCHMARK(BM_CloneAndStockItems)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_DictViewScroll(benchmark::State &state)
{
    registered();
    Source source;
    DictionaryViewComponent view(&source);
    view.setVisible(true);
    view.setSize(kWidth, kHeight);
    view.expandLevel(10000);
    juce::Viewport &viewport = *view.getTreeView()->getViewport();
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    // Up to 25 ms of message handling lets posted work run before the content height is read
    // below, since the scroll range depends on that height.
    for (int i = 0; i < 5; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    const int end = juce::jmax(0, viewport.getViewedComponent()->getHeight() - kHeight);
    int y = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        y += 3 * 20;
        // With content 1000 pixels high, end is 200 and y runs 60, 120, 180, then 240 wraps to 0.
        // Content no taller than the view gives end 0, so y stays at 0.
        if (y > end)
            y = 0;
        viewport.setViewPosition(0, y);
        juce::Graphics g(image);
        view.paintEntireComponent(g, false);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DictViewScroll)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv,
                                   "The dictionary view beside cloning and stock tree items (a rebuild of 100,000 "
                                   "entries ten levels deep) and a scroll step of the open tree at 1280 x 800.\n"
                                   "Targets: the rebuild within 2x; the step under 16.7 ms.",
                                   keeper);
    if (!gui)
        return 1;
    const double ours = keeper.kept["BM_DictViewRebuild"], stock = keeper.kept["BM_CloneAndStockItems"];
    // A stock time of zero prints a ratio of 0.00 instead of dividing by it; 30 ms beside 20 ms
    // prints 1.50x.
    std::printf("\n  rebuild: %.2f ms beside %.2f ms = %.2fx\n", ours, stock, stock > 0 ? ours / stock : 0.0);
    std::printf("  scroll step: %.2f ms\n", keeper.kept["BM_DictViewScroll"]);
    return 0;
}
