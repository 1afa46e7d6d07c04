// Saving and loading a large configuration: 1,000 custom services, 500
// groups and 100 lists of 10,000 addresses. The two main lists keep their
// addresses in the configuration file; the other 98 are local-file lists,
// whose addresses a load reads again from their files, as the format wants.
// Saving is the configurator's collection and payload plus the helper's
// unwrapping and writing; loading is the store's whole load, the lists'
// entries in place included.
//
// A second shape keeps a million addresses in the file itself (see
// GroupsConfiguration.h). Its load stands beside the floor of any load,
// making the million address entries from their texts.
#include "model/store/ConfigurationPayload.h"
#include "model/store/UnloadableConfiguration.h"
#include "configurator/engine/process/Globals.h"
#include "model/state/Preferences.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVList.h"
#include "model/TRVRule.h"
#include "model/TRVService.h"
#include "model/TVAddress.h"
#include "bench/GroupsConfiguration.h"
#include "bench/PageFaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <benchmark/benchmark.h>

#include <future>

namespace {

constexpr int kServices = 1000;
constexpr int kGroups = 500;
constexpr int kLists = 100;
constexpr int kAddressesPerList = 10000;

using groupsconfiguration::ipv4;

struct Environment : groupsconfiguration::StoreEnvironment {
    Environment() : StoreEnvironment(name) {}
    static inline char name[] = "bench_configuration";
};

Environment &environment()
{
    static Environment env;
    return env;
}

void buildModel()
{
    emptyModelLists();
    quint32 next = 0x0b000000;

    auto options = std::make_shared<TRVBaseRuleContainer>();
    options->subtype = BaseRulesSubType::pfoptions;
    auto include = std::make_shared<TRVRule>();
    include->type = RuleType::include;
    include->include = QStringLiteral("/etc/tarvo/tarvo.tables");
    include->refreshText();
    options->rules = {TRVRule::makeOptionRule(TargetAnchor::baserules, QStringLiteral("block-policy drop"), true), include};
    allBaseRuleContainers().append(options);
    allBaseRuleContainers().append(std::make_shared<TRVBaseRuleContainer>());
    allBaseRuleContainers().append(std::make_shared<TRVBaseRuleContainer>());

    for (int s = 0; s < kServices; ++s)
        allServices().append(TRVService::make(QStringLiteral("svc%1").arg(s),
                                              {QString::number(2000 + s), QStringLiteral("%1:%2").arg(30000 + s).arg(30010 + s)},
                                              std::nullopt, QStringLiteral("service %1").arg(s), std::nullopt, true));
    for (int g = 0; g < kGroups; ++g) {
        QStringList addresses;
        for (int a = 0; a < 10; ++a)
            addresses << ipv4(next++);
        allGroups().append(TRVGroup::make(firewallModel(), QStringLiteral("group%1").arg(g), addresses, false, std::nullopt));
    }

    const QString listFolder = QDir(environment().root.path()).filePath(QStringLiteral("lists"));
    QDir().mkpath(listFolder);
    for (int l = 0; l < kLists; ++l) {
        const int type = l == 0 ? TRVList::MainPassList : l == 1 ? TRVList::MainBlockList : TRVList::LocalFile;
        auto list = TRVList::make(type);
        QByteArray fileText;
        for (int a = 0; a < kAddressesPerList; ++a) {
            const QString address = ipv4(next++);
            list->addresses.append(TVAddress::make(address));
            fileText += address.toLatin1() + '\n';
        }
        if (type == TRVList::LocalFile) {
            list->name = QStringLiteral("List %1").arg(l);
            list->tableName = QStringLiteral("list%1").arg(l);
            list->policy = TRVList::BlockAll;
            const QString path = QDir(listFolder).filePath(QStringLiteral("list%1.txt").arg(l));
            QFile file(path);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(fileText);
            list->url = QUrl::fromLocalFile(path);
        }
        allLists().append(list);
    }
}

qsizetype listedAddresses()
{
    qsizetype n = 0;
    for (const TRVList::Ptr &list : allLists())
        n += list->addresses.size();
    return n;
}

QString configurationPath()
{
    return QDir(environment().root.path()).filePath(QStringLiteral("bench.conf"));
}

void BM_SaveConfiguration(benchmark::State &state)
{
    environment();
    buildModel();
    const TVConfiguration store;
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray payload = store.configurationData(store.collectObjects());
        if (!saveConfigurationPayload(payload, configurationPath()))
            state.SkipWithError("the helper's writer failed");
        bytes = QFileInfo(configurationPath()).size();
    }
    state.counters["fileBytes"] = double(bytes);
    emptyModelLists();
}

void BM_LoadConfiguration(benchmark::State &state)
{
    environment();
    buildModel();
    const TVConfiguration store;
    saveConfigurationPayload(store.configurationData(store.collectObjects()), configurationPath());
    qsizetype addresses = 0;
    for (auto _ : state) {
        if (const std::optional<QString> error = store.load(configurationPath()))
            state.SkipWithError(qPrintable(*error));
        // The file lists set their entries on the main queue.
        QCoreApplication::processEvents();
        addresses = listedAddresses();
    }
    if (addresses != qsizetype(kLists) * kAddressesPerList)
        state.SkipWithError("the loaded lists do not hold every address");
    state.counters["addresses"] = double(addresses);
    emptyModelLists();
}

void BM_LoadGroupsConfiguration(benchmark::State &state)
{
    environment();
    const TVConfiguration store;
    const QString path = QDir(environment().root.path()).filePath(QStringLiteral("groups.conf"));
    // Written once: the benchmark runs this function several times.
    static const bool written = [&] {
        groupsconfiguration::buildModel();
        return saveConfigurationPayload(store.configurationData(store.collectObjects()), path);
    }();
    if (!written)
        state.SkipWithError("the configuration could not be written");
    qsizetype addresses = 0;
    const PageFaultCounter faults;
    for (auto _ : state) {
        if (const std::optional<QString> error = store.load(path))
            state.SkipWithError(qPrintable(*error));
        addresses = groupsconfiguration::groupedAddresses();
    }
    faults.report(state);
    if (addresses != qsizetype(groupsconfiguration::kGroups) * groupsconfiguration::kAddressesPerGroup)
        state.SkipWithError("the loaded groups do not hold every address");
    state.counters["addresses"] = double(addresses);
    state.counters["fileBytes"] = double(QFileInfo(path).size());
    emptyModelLists();
}

// The million-address configuration's save, as the configurator and the
// helper make it, with and without the check that the file replaced is the
// one the configurator expects. Without: the configurator's collection and
// payload, the helper's unwrapping and writing. With: the payload carries
// the expected fingerprint, the configurator takes the fingerprint of the
// bytes the helper will write (what it remembers for the next save) while
// the helper writes, and
// the helper compares the file it replaces with it under its lock (a digest
// of bytes: nothing is decoded).
void saveMillionAddresses(benchmark::State &state, bool checked)
{
    environment();
    groupsconfiguration::buildModel();
    const TVConfiguration store;
    const QString path = QDir(environment().root.path()).filePath(QStringLiteral("million.conf"));
    QFile::remove(path);
    std::optional<QByteArray> remembered;
    qint64 bytes = 0;
    for (auto _ : state) {
        const QVariantList root = store.configurationFileRoot(store.collectObjects());
        if (!checked) {
            if (!saveConfigurationPayload(configurationPayload(root), path))
                state.SkipWithError("the helper's writer failed");
        } else {
            const QByteArray payload = configurationPayload(root, ExpectedConfigurationFile{remembered, true});
            // As the configurator does it: while the helper writes.
            std::future<QByteArray> written = std::async(std::launch::async, [payload] {
                const std::optional<UnwrappedConfiguration> file = unwrapConfigurationPayload(payload);
                return file ? configurationBytesFingerprint(file->file) : QByteArray();
            });
            QString error;
            if (!saveWorkingConfiguration(payload, path, &error))
                state.SkipWithError(qPrintable(QStringLiteral("the helper's save failed: ") + error));
            remembered = written.get();
        }
        bytes = QFileInfo(path).size();
    }
    state.counters["fileBytes"] = double(bytes);
    emptyModelLists();
}

void BM_SaveMillionAddresses(benchmark::State &state)
{
    saveMillionAddresses(state, false);
}

void BM_SaveMillionAddressesChecked(benchmark::State &state)
{
    saveMillionAddresses(state, true);
}

// The floor: the same million address entries made from their texts.
void Bare_MakeGroupAddresses(benchmark::State &state)
{
    QList<QStringList> texts;
    for (int g = 0; g < groupsconfiguration::kGroups; ++g)
        texts.append(groupsconfiguration::groupAddresses(g));
    const PageFaultCounter faults;
    for (auto _ : state) {
        QList<QList<TVAddress::Ptr>> entries;
        for (const QStringList &group : texts) {
            QList<TVAddress::Ptr> made;
            made.reserve(group.size());
            for (const QString &text : group)
                made.append(TVAddress::make(text));
            entries.append(std::move(made));
        }
        benchmark::DoNotOptimize(entries.data());
    }
    faults.report(state);
}

} // namespace

// The model is built on the main operation queue: CPU time counts every thread.
BENCHMARK(BM_LoadGroupsConfiguration)->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Bare_MakeGroupAddresses)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveConfiguration)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Compared as a ratio (checked / plain), which must stay under 1.2.
BENCHMARK(BM_SaveMillionAddresses)->Unit(benchmark::kMillisecond)->MinTime(3.0)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SaveMillionAddressesChecked)->Unit(benchmark::kMillisecond)->MinTime(3.0)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_LoadConfiguration)->Unit(benchmark::kMillisecond)->MinTime(2.0);
