// Loading a local address list of mixed lines (a million, and half and
// twice that to show the cost grows with the lines alone), next to a plain
// reading of the same file with the C library's inet_net_pton.
#include "MixedListFile.h"
#include "model/ListLineParser.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// What reading a local list costs: the file, its decoding and every line,
// as the list reads them. Page faults per load are shown too: memory the
// load touches for the first time costs a fault a page.
void BM_ListLoad(benchmark::State &state)
{
    const QString path = mixedListFile(ListMix::Published, int(state.range(0)));
    if (path.isEmpty()) {
        state.SkipWithError("could not write the list file");
        return;
    }
    qsizetype entries = 0;
    // One load before the count: the first one in the process takes all of
    // its memory fresh; the faults shown are those of a load that repeats.
    bool warmCut = false;
    if (!readListEntries(path, &warmCut)) {
        state.SkipWithError("could not read the list file");
        return;
    }
    const long faultsBefore = minorFaults();
    for (auto _ : state) {
        bool cut = false;
        const std::optional<ListParseResult> result = readListEntries(path, &cut);
        if (!result) {
            state.SkipWithError("could not read the list file");
            return;
        }
        entries = result->entries.size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = double(entries);
    state.counters["faults"] = benchmark::Counter(double(minorFaults() - faultsBefore),
                                                  benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ListLoad)->Arg(500000)->Arg(1000000)->Arg(2000000)->Unit(benchmark::kMillisecond);

// The reference: the same file line by line, inet_net_pton and nothing else.
void BM_ListLoadReference(benchmark::State &state)
{
    const QByteArray path = QFile::encodeName(mixedListFile(ListMix::Published, int(state.range(0))));
    qsizetype accepted = 0;
    for (auto _ : state) {
        FILE *in = std::fopen(path.constData(), "r");
        if (!in) {
            state.SkipWithError("could not read the list file");
            return;
        }
        char line[512];
        unsigned char bytes[4];
        accepted = 0;
        while (std::fgets(line, sizeof line, in)) {
            line[std::strcspn(line, "\n")] = '\0';
            if (inet_net_pton(AF_INET, line, bytes, sizeof bytes) >= 0)
                ++accepted;
        }
        std::fclose(in);
        benchmark::DoNotOptimize(accepted);
    }
    state.counters["entries"] = double(accepted);
}
BENCHMARK(BM_ListLoadReference)->Arg(500000)->Arg(1000000)->Arg(2000000)->Unit(benchmark::kMillisecond);

} // namespace
