// The lesson browser's list of 1,000 lessons scrolled a few rows a step
// and painted whole at 600 x 800 (every row asking its owner, the hovered
// row's button drawn). No peer has a lesson list: the target is absolute,
// every frame under 16.7 ms; the mean and the slowest frame are shown.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "viewbench.h"
#include "kernel/object/classbuild.h"
#include "ui/docs/LessonListComponent.h"
#include "ui/docs/lesson.h"

namespace {

// A scroll step is timed on a list whose rows come from an owner object, here a small class with
// one method for the row count and one for a row's contents, both reading a shared vector of
// titles. The benchmark fills the vector before it makes the list and frees the owner after the
// list is gone. Its mean and slowest times stay in two statics, which main prints once the runs
// are over.
struct Owner {
    // Must stay the first member, as the same pointer is used both as a t_object and as an Owner.
    t_object ob;
};
std::vector<std::string> &titles()
{
    static std::vector<std::string> t;
    return t;
}
void owner_count(Owner *, long *count) { *count = static_cast<long>(titles().size()); }
// Hands out pointers into the titles, not copies, so the vector must not change while a list shows
// it. Row 21 gets status 1, a date and the new mark; row 8 gets status 0 and an empty date.
void owner_item(Owner *, long row, t_jsurface **cover, const char **title, const char **description,
                const char **statustext, const char **date, long *status, long *isnew)
{
    *cover = nullptr;
    *title = titles()[size_t(row)].c_str();
    *description = "Build a filter from its parts and hear what each of them does to a sound.";
    *status = row % 4;
    *statustext = lesson_statustext(*status);
    *date = row % 4 ? "12/20/2026" : "";
    *isnew = row % 7 == 0;
}
t_object *make_owner()
{
    // The class is registered on the first call only; later runs allocate from the same one.
    static t_kivclass *c = [] {
        auto b = classbuild<Owner>::make<nullptr, nullptr>("lessonlistbenchowner");
        b.addmethod<owner_count, A_CANT>("getitemcount");
        b.addmethod<owner_item, A_CANT>("getitem");
        b.registerclass("nobox");
        return b.klass();
    }();
    return static_cast<t_object *>(object_alloc(c));
}

double s_slowest = 0, s_mean = 0;

void BM_LessonListScroll(benchmark::State &state)
{
    // The function may be called more than once, and without this a second run would list 2,000
    // lessons.
    titles().clear();
    for (int i = 0; i < 1000; ++i)
        titles().push_back("Lesson " + std::to_string(i + 1) + ": filters and their parts");
    t_object *owner = make_owner();
    {
        // The inner scope destroys the list before its owner is freed below.
        LessonListComponent list(owner);
        constexpr int width = 600, height = 800;
        list.setVisible(true);
        list.setSize(width, height);
        list.getModel().hovered = 3;
        juce::Viewport *viewport = list.getListBox().getViewport();
        juce::Image image(juce::Image::ARGB, width, height, true);
        // The last position that still fills the view; any step beyond it goes back to the top.
        const int end = viewport->getViewedComponent()->getHeight() - height;
        int y = 0;
        double total = 0;
        s_slowest = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            // One and a half rows a step, so rows are often cut by the view's edges. The
            // multiplication comes first: a height of 40 gives 60, while 3 / 2 taken first would
            // give 40.
            y += 3 * LessonListComponent::kRowHeight / 2;
            if (y > end)
                y = 0;
            viewport->setViewPosition(0, y);
            juce::Graphics g(image);
            list.paintEntireComponent(g, false);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            total += ms;
            // The reset before the loop makes this the worst frame of the current run alone, its
            // first frame included.
            s_slowest = std::max(s_slowest, ms);
        }
        s_mean = total / static_cast<double>(state.iterations());
        state.counters["ms"] = s_mean;
        state.counters["slowest"] = s_slowest;
    }
    object_free(owner);
}
BENCHMARK(BM_LessonListScroll)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv, "a lesson list of 1,000 lessons scrolled and painted at 600 x 800",
                                   keeper);
    if (!gui)
        return 1;
    std::printf("\n  a scroll step: %.2f ms on average, the slowest %.2f ms (target every frame under 16.7 ms)\n",
                s_mean, s_slowest);
    return 0;
}
