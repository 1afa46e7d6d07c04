// The nations database build at the registries' scale: five generated
// delegation files with 300,000 IPv4 records in all, built into the staged
// binary property list, next to a plain Python 3 program doing the same
// steps with ipaddress.summarize_address_range and plistlib. Both results
// must be the same dictionary.
#include "model/CountryNames.h"
#include "model/NationsDatabase.h"
#include "model/TRVNation.h"
#include "platform/foundation/PropertyList.h"
#include "bench/PageFaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <random>
#include <time.h>

namespace {

// The shares spread the records over the five files about as the
// registries' published files share theirs (the RIPE NCC's and ARIN's the
// largest, AFRINIC's the smallest; the real counts move every day). They
// only decide which file holds which records: the build's cost follows the
// total.
struct Registry {
    const char *whois;
    const char *fileRegistry;   // the name its records carry
    double share;               // of the IPv4 records
};
const Registry kRegistries[] = {
    {"afrinic", "afrinic", 0.04}, {"arin", "arin", 0.27}, {"ripe", "ripencc", 0.40},
    {"apnic", "apnic", 0.20},     {"lacnic", "lacnic", 0.09},
};
constexpr int kIPv4Records = 300000;

QString fileOf(const QString &folder, const char *whois)
{
    return folder + QStringLiteral("/delegated-%1-extended-latest").arg(QLatin1String(whois));
}

// Writes the five files; answers the folder, empty on failure.
const QString &registryFolder()
{
    static QTemporaryDir *dir = new QTemporaryDir;
    static const QString folder = [] {
        // An arbitrary constant: any fixed seed makes every run write the
        // same files, so that runs and machines compare.
        std::mt19937 random(20261214);
        QStringList codes = countryNames().keys();
        codes.sort();
        // A few codes the country table does not know.
        codes << "XK" << "QQ" << "XX";
        const quint64 counts[] = {1, 100, 256, 512, 768, 1024, 1280, 1536, 2048, 3072, 4096, 5120, 8192, 16384, 24576, 65536, 131072, 1048576};
        for (const Registry &registry : kRegistries) {
            const int ipv4 = int(kIPv4Records * registry.share);
            const int asn = ipv4 / 4, ipv6 = ipv4 / 5;
            QByteArray text;
            text.reserve(ipv4 * 64);
            const QByteArray name(registry.fileRegistry);
            text += "2.3|" + name + "|20261214|" + QByteArray::number(ipv4 + asn + ipv6) + "|19830705|20261213|+0100\n";
            text += "# generated for the benchmark\n";
            text += name + "|*|asn|*|" + QByteArray::number(asn) + "|summary\n";
            text += name + "|*|ipv4|*|" + QByteArray::number(ipv4) + "|summary\n";
            text += name + "|*|ipv6|*|" + QByteArray::number(ipv6) + "|summary\n";
            for (int i = 0; i < asn; ++i)
                text += name + '|' + codes[int(random() % quint32(codes.size() - 3))].toLatin1() + "|asn|"
                        + QByteArray::number(random() % 400000) + "|1|20100101|allocated|" + QByteArray::number(i) + '\n';
            for (int i = 0; i < ipv4; ++i) {
                if (i % 10000 == 0)
                    text += "# block " + QByteArray::number(i / 10000) + '\n';
                const quint64 count = counts[random() % std::size(counts)];
                quint64 start = random() % ((quint64(1) << 32) - count);
                // Most ranges start on a multiple of 256, some anywhere.
                if (random() % 5)
                    start &= ~quint64(255);
                const int kind = int(random() % 100);
                const QByteArray code = kind == 0 ? QByteArray("ZZ")
                                        : kind == 1 ? QByteArray()
                                                    : codes[int(random() % quint32(codes.size()))].toLatin1();
                const char *status = kind < 2 ? (kind == 0 ? "reserved" : "available")
                                              : (random() % 2 ? "allocated" : "assigned");
                text += name + '|' + code + "|ipv4|" + QByteArray::number(start >> 24) + '.'
                        + QByteArray::number((start >> 16) & 255) + '.' + QByteArray::number((start >> 8) & 255) + '.'
                        + QByteArray::number(start & 255) + '|' + QByteArray::number(count) + "|20100101|" + status
                        + '|' + QByteArray::number(i) + '\n';
            }
            for (int i = 0; i < ipv6; ++i)
                text += name + '|' + codes[int(random() % quint32(codes.size() - 3))].toLatin1() + "|ipv6|2001:db8:"
                        + QByteArray::number(i % 65536, 16) + "::|48|20100101|allocated|" + QByteArray::number(i) + '\n';
            QFile out(fileOf(dir->path(), registry.whois));
            if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
                return QString();
        }
        return dir->path();
    }();
    return folder;
}

struct Built {
    qsizetype blocks = 0;
    qsizetype countries = 0;
};

// The phases are timed in this thread's CPU time: on a shared machine the
// wall clock mostly measures the others.
class PhaseClock {
public:
    PhaseClock() { restart(); }
    void restart() { m_start = now(); }
    double nsecsElapsed() const { return double(now() - m_start); }

private:
    static qint64 now()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    qint64 m_start = 0;
};

double &oursSeconds()
{
    static double seconds = 0;
    return seconds;
}

// The whole build, from the five files to the staged file; each phase's
// CPU time is reported beside the whole.
void BM_NationsBuild(benchmark::State &state)
{
    const QString folder = registryFolder();
    if (folder.isEmpty()) {
        state.SkipWithError("could not write the registry files");
        return;
    }
    const QString staged = folder + QStringLiteral("/worldCIDR.plist");
    double parse = 0, cut = 0, nations = 0, encode = 0, write = 0;
    Built built;
    const PageFaultCounter faults;
    for (auto _ : state) {
        PhaseClock clock;
        NationsWorld world;
        for (const Registry &registry : kRegistries) {
            QFile file(fileOf(folder, registry.whois));
            if (!file.open(QIODevice::ReadOnly)) {
                state.SkipWithError("could not read a registry file");
                return;
            }
            world.parseDelegatedData(file.readAll());
        }
        parse += double(clock.nsecsElapsed());
        clock.restart();
        qsizetype subnets = 0;
        const QVariantMap database = world.database(countryNames(), &subnets);
        cut += double(clock.nsecsElapsed());
        clock.restart();
        const QList<TRVNation::Ptr> made = nationsFromDatabase(database);
        nations += double(clock.nsecsElapsed());
        clock.restart();
        const QByteArray bytes = PropertyList::toBinary(database);
        encode += double(clock.nsecsElapsed());
        clock.restart();
        QFile out(staged);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
            state.SkipWithError("could not write the database");
            return;
        }
        out.close();
        write += double(clock.nsecsElapsed());
        built = {subnets, made.size()};
    }
    faults.report(state);
    const double runs = double(state.iterations()) * 1e6;
    state.counters["parse_ms"] = parse / runs;
    state.counters["texts_ms"] = cut / runs;
    state.counters["nations_ms"] = nations / runs;
    state.counters["encode_ms"] = encode / runs;
    state.counters["write_ms"] = write / runs;
    qsizetype records = 0;
    for (const Registry &registry : kRegistries)
        records += qsizetype(kIPv4Records * registry.share);
    state.counters["records"] = double(records);
    state.counters["blocks"] = double(built.blocks);
    state.counters["countries"] = double(built.countries);
    oursSeconds() = (parse + cut + nations + encode + write) / runs / 1000;
}
BENCHMARK(BM_NationsBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// The baseline, once, on the same files; its result must equal ours.
void BM_NationsPythonBaseline(benchmark::State &state)
{
    const QString folder = registryFolder();
    const QString codesFile = folder + QStringLiteral("/codes.txt");
    QFile codes(codesFile);
    if (!codes.open(QIODevice::WriteOnly)) {
        state.SkipWithError("could not write the codes");
        return;
    }
    codes.write(countryNames().keys().join('\n').toLatin1());
    codes.close();
    const QString theirs = folder + QStringLiteral("/baseline.plist");
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral(TARVO_NATIONS_BASELINE), folder, codesFile, theirs});
        if (!python.waitForFinished(600000) || python.exitCode() != 0) {
            state.SkipWithError(("python3 failed: " + python.readAllStandardError()).constData());
            return;
        }
        seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
    }
    const auto ours = PropertyList::readFile(folder + QStringLiteral("/worldCIDR.plist"));
    const auto baseline = PropertyList::readFile(theirs);
    if (!ours || !baseline || ours->toMap() != baseline->toMap()) {
        state.SkipWithError("the two databases differ");
        return;
    }
    state.counters["python_s"] = seconds;
    state.counters["ours_s"] = oursSeconds();
    state.counters["ours_per_python"] = oursSeconds() / seconds;
}
BENCHMARK(BM_NationsPythonBaseline)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

} // namespace
