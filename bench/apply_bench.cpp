// An apply of the million-address configuration (GroupsConfiguration.h), the
// work the configurator and the helper do for it: the store's load of the
// file, the ruleset rendered from the model, and the helper's writing of the
// files and its runs of dnctl and pfctl on them, with the PF stand-in's
// device served in this process. The helper is called here directly, so the
// figure leaves out what carries the apply between them and around it: the
// request (the files sent through the helper's socket, the client checked
// and the answer sent back) and, for `tarvo-mkconf apply`, that program's
// start and exit. Beside it, the floor of any apply: the same files written
// and pfctl run on them directly. The CPU time counted is this process's,
// every thread, and that of the tools it ran ("toolsCpuMs"). The
// configuration's base rules include the tables file: pfctl loads the
// million addresses with the rules, over the million of the load before.
#include "bench/GroupsConfiguration.h"
#include "bench/PageFaults.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "helper/kernel/GQRPFUtility.h"
#include "helper/services/TRVPFHelper.h"
#include "model/RulesetRenderer.h"
#include "model/store/ConfigurationPayload.h"
#include "platform/foundation/SysPath.h"
#include "platform/pf/PfDevice.h"
#include "platform/pf/PfKernel.h"
#include "platform/pf/PfKernelServer.h"
#include "platform/pf/PfLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <ctime>
#include <thread>

namespace {

// CPU time of this process so far, every thread, in milliseconds.
double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// CPU time of the children waited for so far, in milliseconds.
double toolsCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// A private system root holding the tools at their places, the system's
// anchor every ruleset loads, the configuration file, and the PF device
// served by a kernel of this process.
struct Environment : groupsconfiguration::StoreEnvironment {
    Environment() : StoreEnvironment(name)
    {
        for (const auto &[tool, path] : {std::pair{TARVO_PFCTL, "/sbin/pfctl"}, {TARVO_DNCTL, "/usr/sbin/dnctl"}}) {
            const QString target = sysPath(QString::fromLatin1(path));
            QDir().mkpath(QFileInfo(target).absolutePath());
            ready &= QFile::link(QString::fromLocal8Bit(tool), target);
        }
        QDir().mkpath(sysPath(QStringLiteral("/etc/pf.anchors")));
        QDir().mkpath(sysPath(QStringLiteral("/dev")));
        QFile anchor(sysPath(QStringLiteral("/etc/pf.anchors/com.apple")));
        ready &= anchor.open(QIODevice::WriteOnly);
        QString error;
        ready &= server.listen(pfDevicePath(), pflogSocketPath(), &error);
        if (ready)
            loop = std::thread([this] { server.run(); });
        path = QDir(root.path()).filePath(QStringLiteral("groups.conf"));
        const TVConfiguration store;
        groupsconfiguration::buildModel();
        ready &= saveConfigurationPayload(store.configurationData(store.collectObjects()), path);
        emptyModelLists();
    }
    ~Environment()
    {
        if (loop.joinable()) {
            server.stop();
            loop.join();
        }
    }
    static inline char name[] = "bench_apply";
    PfKernel kernel;
    PfKernelServer server{kernel};
    std::thread loop;
    bool ready = true;
    QString path;
};

Environment &environment()
{
    static Environment env;
    return env;
}

// The system a ruleset is rendered for, the same on every machine.
RulesetSystem benchSystem()
{
    RulesetSystem system;
    system.interfaceAddress = [](const QString &) { return QString(); };
    return system;
}

// What pfctl answered on standard error, for the label: an apply that PF
// refused is an error of the benchmark, whose figure would not be an apply's.
void reportAnswer(benchmark::State &state, const QString &answer)
{
    const QString firstLine = answer.section(QLatin1Char('\n'), 0, 0).left(80);
    const bool loaded = firstLine.isEmpty() || firstLine == QLatin1String("pf enabled")
        || firstLine == QLatin1String("pfctl: pf already enabled");
    if (!loaded)
        state.SkipWithError(qPrintable(QStringLiteral("PF refused the ruleset: ") + firstLine));
    state.SetLabel(firstLine.isEmpty() ? std::string("loaded") : firstLine.toStdString());
}

// pfctl -ef on the files of the working directory; its standard error.
QString runPfctl(const QString &folder)
{
    QProcess pfctl;
    pfctl.start(sysPath(QStringLiteral("/sbin/pfctl")), {QStringLiteral("-ef"), folder + QStringLiteral("pf.conf")});
    pfctl.waitForFinished(-1);
    return QString::fromUtf8(pfctl.readAllStandardError());
}

// Writes the files; false when one could not be written.
bool writeFiles(const QMap<QString, QString> &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(sysPath(it.key()));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(it.value().toUtf8()) < 0)
            return false;
    }
    return true;
}

void BM_ApplyGroupsConfiguration(benchmark::State &state)
{
    Environment &env = environment();
    if (!env.ready) {
        state.SkipWithError("the root, the PF device or the configuration could not be set up");
        return;
    }
    const TVConfiguration store;
    TRVPFHelper helper;
    const RulesetSystem system = benchSystem();
    QString answer;
    qsizetype addresses = 0;
    const PageFaultCounter faults;
    const double tools = toolsCpuMs();
    // Each step's share of the process's CPU time.
    double loadMs = 0, renderMs = 0, helperMs = 0;
    for (auto _ : state) {
        const double start = processCpuMs();
        if (const std::optional<QString> error = store.load(env.path)) {
            state.SkipWithError(qPrintable(*error));
            break;
        }
        addresses = groupsconfiguration::groupedAddresses();
        const double loaded = processCpuMs();
        renameOldListTables(firewallModel());
        const RulesetFiles ruleset = renderRuleset(firewallModel(), system);
        QVariantMap filesDict;
        for (auto it = ruleset.files.cbegin(); it != ruleset.files.cend(); ++it)
            filesDict.insert(it.key(), it.value());
        const double rendered = processCpuMs();
        QVariantList reply;
        helper.updateTarvoPFFilesAndRuntimeRulesWithPath(workingDirectory, filesDict, false,
                                                         [&](const QVariantList &r) { reply = r; });
        loadMs += loaded - start;
        renderMs += rendered - loaded;
        helperMs += processCpuMs() - rendered;
        if (reply.size() != 2) {
            state.SkipWithError("the helper gave no answer");
            break;
        }
        answer = reply[1].toString();
    }
    faults.report(state);
    reportAnswer(state, answer);
    if (addresses != qsizetype(groupsconfiguration::kGroups) * groupsconfiguration::kAddressesPerGroup)
        state.SkipWithError("the loaded groups do not hold every address");
    if (state.iterations() > 0) {
        const double n = double(state.iterations());
        state.counters["toolsCpuMs"] = (toolsCpuMs() - tools) / n;
        state.counters["loadCpuMs"] = loadMs / n;
        state.counters["renderCpuMs"] = renderMs / n;
        state.counters["helperCpuMs"] = helperMs / n;
    }
    emptyModelLists();
}

// The floor: the files the apply writes, rendered once, written again and
// loaded by pfctl run directly, over the same tables. Their limit has the
// room the helper gives it for the tables PF holds (loaded once first).
void Bare_PfctlGroupsRuleset(benchmark::State &state)
{
    Environment &env = environment();
    if (!env.ready) {
        state.SkipWithError("the root, the PF device or the configuration could not be set up");
        return;
    }
    groupsconfiguration::buildModel();
    RulesetFiles ruleset = renderRuleset(firewallModel(), benchSystem());
    emptyModelLists();
    const QString folder = sysPath(workingDirectory);
    QDir().mkpath(folder);
    const QString pfConf = workingDirectory + QStringLiteral("pf.conf");
    const QString rendered = ruleset.files.value(pfConf);
    if (!writeFiles(ruleset.files)) {
        state.SkipWithError("a file could not be written");
        return;
    }
    runPfctl(folder);
    const std::optional<qint64> held = GQRPFUtility().tableEntries();
    ruleset.files.insert(pfConf, withRoomForTablesInUse(rendered, held.value_or(0)));
    QString answer;
    const PageFaultCounter faults;
    const double tools = toolsCpuMs();
    for (auto _ : state) {
        if (!writeFiles(ruleset.files))
            state.SkipWithError("a file could not be written");
        answer = runPfctl(folder);
    }
    faults.report(state);
    reportAnswer(state, answer);
    if (state.iterations() > 0)
        state.counters["toolsCpuMs"] = (toolsCpuMs() - tools) / double(state.iterations());
}

} // namespace

// The model is built on the main operation queue and PF's device is served
// on a thread of its own: CPU time counts every thread.
BENCHMARK(BM_ApplyGroupsConfiguration)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Bare_PfctlGroupsRuleset)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();
