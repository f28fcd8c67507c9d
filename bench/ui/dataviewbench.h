// A data view of the benchmarks' table shown at the benchmarks' size and
// scrolled a step per iteration, as both data view benchmarks measure it.
#ifndef KIV_BENCH_UI_DATAVIEWBENCH_H
#define KIV_BENCH_UI_DATAVIEWBENCH_H

#include <memory>

#include "ui/dataview/DataViewComponent.h"
#include "ui/dataview/jdataview_syms.h"
#include "viewbench.h"

namespace kivbench {

// A view of the data view as a shown window has it: told what a shown one
// is told, kept up to date by the data view's notifications; the caller
// takes it away with jdataview_removeview.
inline std::unique_ptr<DataViewComponent> shown_dataview(t_jdataview *dv, int width, int height)
{
    auto view = std::make_unique<DataViewComponent>(dv);
    view->patchervis(nullptr);
    const t_dvsyms &s = dvsyms();
    for (t_symbol *msg : {s.rowheightchanged, s.fontnamechanged, s.fontsizechanged, s.update})
        view->handleNotification(dv, msg, nullptr);
    jdataview_addview(dv, view.get());
    view->setSize(width, height);
    return view;
}

inline void scroll_dataview(benchmark::State &state, t_jdataview *dv, int width, int height, int line)
{
    auto view = shown_dataview(dv, width, height);
    scroll_steps(state, *view, *view->getList()->getViewport(), width, height, line);
    jdataview_removeview(dv, view.get());
}

// The toolkit's stock table of the model, two columns of half the width,
// scrolled as the data view is: the peer of the data view benchmarks.
inline void scroll_stock_table(benchmark::State &state, juce::TableListBoxModel &model, const char *first,
                               const char *second, int width, int height, int line)
{
    juce::TableListBox list("stock table", &model);
    list.getHeader().addColumn(first, 1, width / 2);
    list.getHeader().addColumn(second, 2, width / 2);
    list.setRowHeight(line);
    list.updateContent();
    scroll_steps(state, list, *list.getViewport(), width, height, line);
}

}  // namespace kivbench

#endif
