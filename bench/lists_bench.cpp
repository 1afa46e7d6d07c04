// Loading a local address list of 1,000,000 mixed lines, next to a plain
// reading of the same file with the C library's inet_net_pton.
#include "model/ListLineParser.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

const QString &listFile()
{
    static QTemporaryDir *dir = new QTemporaryDir;
    static const QString path = [] {
        const QString file = dir->filePath(QStringLiteral("list.txt"));
        QRandomGenerator random(1000000);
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
            case 6: text += "2001:db8:" + hex + "::/48"; break;
            case 7: text += a + '.' + b + '.' + c + '.' + d + " # reported " + QByteArray::number(i); break;
            case 8: text += a + '.' + b + ".0.0/16 ; spam network"; break;
            default: text += "# section " + QByteArray::number(i); break;
            }
            text += '\n';
        }
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
            return QString();
        return file;
    }();
    return path;
}

// What reading a local list costs: the file, its decoding, every line.
void BM_ListLoad(benchmark::State &state)
{
    const QString path = listFile();
    if (path.isEmpty()) {
        state.SkipWithError("could not write the list file");
        return;
    }
    qsizetype entries = 0;
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("could not read the list file");
            return;
        }
        const ListParseResult result = parseListText(decodeListData(file.readAll()));
        entries = result.entries.size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_ListLoad)->Unit(benchmark::kMillisecond);

// The reference: the same file line by line, inet_net_pton and nothing else.
void BM_ListLoadReference(benchmark::State &state)
{
    const QByteArray path = QFile::encodeName(listFile());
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
BENCHMARK(BM_ListLoadReference)->Unit(benchmark::kMillisecond);

} // namespace
