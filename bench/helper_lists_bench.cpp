// The helper's load of a local list file into a PF table without pfctl:
// the file read with the client's rights through a child process, and the
// first whole IPv4 address of each of 1,000,000 lines taken, next to a bare
// reading and line split of the same file.
#include "helper/services/ListTables.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

// Addresses, blocks, IPv6, comments and noise, in a fixed pseudo-random mix.
const QString &listFile()
{
    static QTemporaryDir *dir = new QTemporaryDir;
    static const QString path = [] {
        const QString file = dir->filePath(QStringLiteral("list.txt"));
        QRandomGenerator random(4109);
        QByteArray text;
        text.reserve(32 * 1000 * 1000);
        for (int i = 0; i < 1000000; ++i) {
            const QByteArray a = QByteArray::number(random.bounded(1, 224)), b = QByteArray::number(random.bounded(256)),
                             c = QByteArray::number(random.bounded(256)), d = QByteArray::number(random.bounded(256));
            const QByteArray hex = QByteArray::number(random.bounded(65536), 16);
            switch (i % 10) {
            case 0: case 1: case 2: text += a + '.' + b + '.' + c + '.' + d; break;
            case 3: case 4: text += a + '.' + b + '.' + c + ".0/24"; break;
            case 5: text += "2001:db8:" + hex + "::" + hex; break;
            case 6: text += "host " + a + '.' + b + '.' + c + '.' + d + " gateway " + QByteArray::number(i); break;
            case 7: text += a + '.' + b + '.' + c + '.' + d + " # reported " + QByteArray::number(i); break;
            case 8: text += "3" + a + '.' + b + ".0.0 noise 1.2.3.4.5"; break;
            default: text += "# section " + QByteArray::number(i); break;
            }
            text += i % 3 == 0 ? "\r\n" : "\n";
        }
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
            return QString();
        return file;
    }();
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
