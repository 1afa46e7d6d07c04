#pragma once
// Page faults per iteration, reported beside the times: a cost that grows
// with fresh memory shows here first.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

inline long minorPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Counts the faults of the timed loop it spans (set up before the loop,
// reported after it).
class PageFaultCounter {
public:
    PageFaultCounter() : m_start(minorPageFaults()) {}
    void report(benchmark::State &state) const
    {
        if (state.iterations() > 0)
            state.counters["faults"] = double(minorPageFaults() - m_start) / double(state.iterations());
    }

private:
    long m_start;
};
