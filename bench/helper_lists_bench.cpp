// The helper's load of a local list file into a PF table without pfctl:
// the file read with the client's rights through a child process, and the
// first whole IPv4 address of each of 1,000,000 lines taken, next to a bare
// reading and line split of the same file.
#include "MixedListFile.h"
#include "helper/services/ListTables.h"

#include <QFile>
#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

const QString &listFile()
{
    static const QString path = mixedListFile(ListMix::HandKept, 1000000);
    return path;
}

void BM_HelperListLoad(benchmark::State &state)
{
    const QString path = listFile();
    const listtables::ClientUser user{::geteuid(), ::getegid()};
    qsizetype loaded = 0;
    for (auto _ : state) {
        const std::optional<QByteArray> text = listtables::readFileAsUser(path, user, listtables::kMaxListFileBytes);
        if (!text) {
            state.SkipWithError("could not read the list file");
            return;
        }
        const QByteArray addresses = listtables::listTextAddresses(*text);
        loaded = addresses.count('\n');
        benchmark::DoNotOptimize(addresses.constData());
    }
    state.counters["addresses"] = double(loaded);
}
BENCHMARK(BM_HelperListLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same file read and split into its lines.
void BM_BareLineSplit(benchmark::State &state)
{
    const QString path = listFile();
    qsizetype lines = 0;
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("could not read the list file");
            return;
        }
        const QList<QByteArray> split = file.readAll().split('\n');
        lines = split.size();
        benchmark::DoNotOptimize(split.constData());
    }
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_BareLineSplit)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
