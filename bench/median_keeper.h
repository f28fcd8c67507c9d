// A console reporter that also keeps each benchmark's counter (with
// repetitions, the median's) by function name, for the comparison a
// benchmark program prints at its end.
#ifndef KIV_BENCH_MEDIAN_KEEPER_H
#define KIV_BENCH_MEDIAN_KEEPER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kivbench {

class MedianKeeper : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (!r.aggregate_name.empty() && r.aggregate_name != "median")
                continue;
            for (const auto &[name, counter] : r.counters)
                kept[r.run_name.function_name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> kept;
};

}  // namespace kivbench

#endif
