#include "TRVPFHelper.h"

#include "ApplyGeneration.h"
#include "KernelObjects.h"
#include "ListTables.h"
#include "RulesetPaths.h"
#include "SuiteInstalls.h"
#include "TableResetJobs.h"

#include "helper/core/CVLXPCVerifier.h"
#include "helper/core/HelperFiles.h"
#include "helper/core/HelperProcess.h"
#include "helper/core/KPBShell.h"
#include "helper/kernel/GQRPFUtility.h"
#include "model/RulesetRenderer.h"
#include "model/state/PrivateTempFolder.h"
#include "model/state/SuiteFolders.h"
#include "model/store/ConfigurationPayload.h"
#include "model/store/UnloadableConfiguration.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/KeptAside.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFileMode = 0644;
const QString kProfileSuffix = QStringLiteral("tarvo2Preset");

// A file or folder the helper could not write is told on its standard
// output rather than in the system log.
void printFailure(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The file name of a mapped path that names a file directly inside the
// mapped folder (by text: "a/../b" is not inside), or nothing.
std::optional<QString> nameInFolder(const QString &mappedPath, const QString &folder)
{
    const QString mappedFolder = withoutTrailingSlash(sysPath(folder)) + QLatin1Char('/');
    if (!mappedPath.startsWith(mappedFolder))
        return std::nullopt;
    return mappedPath.mid(mappedFolder.size());
}

bool isIPv4Block(const QString &text)
{
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    bool ok = false;
    const int prefix = text.mid(slash + 1).toInt(&ok);
    in_addr address {};
    return ok && prefix >= 0 && prefix <= 32 && text.mid(slash + 1) == QString::number(prefix)
        && ::inet_pton(AF_INET, text.left(slash).toLatin1().constData(), &address) == 1;
}

// A nations database: a dictionary from two-letter lower-case country codes
// to lists of IPv4 blocks. An empty text when it is one, else the reason.
QString nationsDatabaseProblem(const QByteArray &data)
{
    QString error;
    const std::optional<QVariant> root = PropertyList::parse(data, &error);
    if (!root)
        return QStringLiteral("not a property list: ") + error;
    if (root->typeId() != QMetaType::QVariantMap)
        return QStringLiteral("not a dictionary");
    static const QRegularExpression code(QStringLiteral("^[a-z]{2}$"));
    const QVariantMap nations = root->toMap();
    for (auto it = nations.cbegin(); it != nations.cend(); ++it) {
        if (!code.match(it.key()).hasMatch())
            return QStringLiteral("\"%1\" is not a country code").arg(it.key());
        if (it.value().typeId() != QMetaType::QVariantList)
            return QStringLiteral("the blocks of \"%1\" are not a list").arg(it.key());
        const QVariantList blocks = it.value().toList();
        for (const QVariant &block : blocks) {
            if (block.typeId() != QMetaType::QString || !isIPv4Block(block.toString()))
                return QStringLiteral("\"%1\" holds an entry that is not an IPv4 block").arg(it.key());
        }
    }
    return {};
}

} // namespace

void TRVPFHelper::disablePF()
{
    updatePathsQueue().sync([] {
        systemLog(LOG_NOTICE, QStringLiteral("Tarvo 2: Flush rules and disable pf..."));
        helperShell().run(QStringLiteral("/sbin/pfctl"), {QStringLiteral("-Fa"), QStringLiteral("-d")});
    });
}

void TRVPFHelper::saveTarvoConfigurationWithConf(QByteArray conf, QString path, BoolReply reply)
{
    const QString mapped = sysPath(path);
    QString target;
    QString error;
    const bool working = mapped == sysPath(configurationFile);
    if (working) {
        // A link there is no file of ours: the save moves it aside, as itself.
        target = namedPath(QFileInfo(mapped).path(), QFileInfo(mapped).fileName(), &error);
    } else if (const std::optional<QString> name = nameInFolder(mapped, profilesFolder);
               name && name->endsWith(kProfileSuffix)) {
        target = containedPath(sysPath(profilesFolder), *name, &error);
    } else {
        error = QStringLiteral("not the configuration file or a profile");
    }
    bool saved = false;
    ConfigurationSaveFailure failure = ConfigurationSaveFailure::other;
    if (target.isEmpty())
        systemLog(LOG_ERR, QStringLiteral("TARVO: can't save file at %1: %2").arg(path, error));
    else if (working)
        saved = saveWorkingConfiguration(conf, target, &error, &failure);
    else
        saved = saveConfigurationPayload(conf, target, &error);
    // A save that fails ends with its cause, for the person who asked to
    // save (a full disk, a folder that cannot be written), and with how it
    // ended, for the configurator; a call from within the helper hears false.
    if (!saved && XPCFailReply(reply, error, qint64(failure)))
        return;
    reply(saved);
}

void TRVPFHelper::createDirectoryWithPath(QString path)
{
    const QString mapped = withoutTrailingSlash(sysPath(path));
    bool known = false;
    for (const QString &folder : tarvoDirectories())
        known = known || mapped == withoutTrailingSlash(sysPath(folder));
    if (!known) {
        systemLog(LOG_ERR, QStringLiteral("TARVO: refusing to create the folder %1: not a folder of Tarvo").arg(path));
        return;
    }
    QString error;
    if (!makeFolders(mapped, &error))
        printFailure(error);
}

void TRVPFHelper::moveNationsDB()
{
    const std::optional<Client> client = currentClient();
    if (!client) {
        systemLog(LOG_ERR, QStringLiteral("TARVO: keeping the nations database: the request has no client"));
        return;
    }
    // The installed database stays until a valid one replaces it.
    const uid_t uid = client->token.effectiveUserIdentifier();
    const std::optional<QByteArray> data =
        takeStagedFile(sysPath(stagingFilePath(stagedNationsDBName, uid)), kMaxNationsDBBytes, uid);
    if (!data)
        return;
    if (const QString problem = nationsDatabaseProblem(*data); !problem.isEmpty()) {
        systemLog(LOG_ERR, QStringLiteral("TARVO: keeping the nations database: the staged one is %1").arg(problem));
        return;
    }
    const QString installed = sysPath(installedNationsDB);
    QString error;
    const QString target = containedPath(QFileInfo(installed).path(), QFileInfo(installed).fileName(), &error);
    if (target.isEmpty() || !writeFileAtomically(target, *data, &error, kFileMode))
        printFailure(error);
}

void TRVPFHelper::savePFFileWithRuleset(QString ruleset, QString path)
{
    const std::optional<QString> name = nameInFolder(sysPath(path), pfFilesFolder);
    QString error;
    const QString target = name ? containedPath(sysPath(pfFilesFolder), *name, &error) : QString();
    if (target.isEmpty()) {
        systemLog(LOG_ERR, QStringLiteral("Error saving file at %1: not a file of %2").arg(path, pfFilesFolder));
        return;
    }
    // The boot script loads what lies here: only rulesets naming the suite's files.
    const QString saved = pfFilesFolder + *name;
    const QString problem = rulesetpaths::outsidePathProblem(saved, [&](const QString &file) {
        return file == saved ? std::optional<QString>(ruleset) : rulesetpaths::rulesetOnDisk(file);
    });
    if (!problem.isEmpty()) {
        systemLog(LOG_ERR, QStringLiteral("Error saving file at %1: %2").arg(path, problem));
        return;
    }
    if (!writeFileAtomically(target, ruleset.toUtf8(), &error, kFileMode))
        systemLog(LOG_ERR, QStringLiteral("Error saving file at %1: %2").arg(path, error));
}

namespace {

// PF holds its tables' entries beside the new ones until a load ends, and
// counts both against the ruleset's limit; the configurator renders the
// limit for the new tables alone, as only here is known what PF holds.
QString withRoomForWhatPFHolds(const QString &pfConf)
{
    const std::optional<qint64> inUse = pfUtility().tableEntries();
    const QString raised = inUse ? withRoomForTablesInUse(pfConf, *inUse) : pfConf;
    if (raised != pfConf)
        systemLog(LOG_NOTICE, QStringLiteral("PF holds %1 table entries: the ruleset's table-entries limit is raised "
                                             "by as many for the load")
                                  .arg(*inUse));
    return raised;
}

} // namespace

void TRVPFHelper::updateTarvoPFFilesAndRuntimeRulesWithPath(QString path, QVariantMap filesDict, bool clean,
                                                            ArrayReply reply)
{
    auto refuse = [&](const QString &key, const QString &why) {
        const QString line = QStringLiteral("Error saving file at %1: %2").arg(key, why);
        systemLog(LOG_ERR, line);
        reply({QString(), line});
    };
    const QString folder = sysPath(pfFilesFolder);
    const QString notOurs = QStringLiteral("not a file of ") + pfFilesFolder;
    // Only the PF files folder, and only plain files directly inside it:
    // otherwise nothing is written and no tool runs.
    if (sysPath(path) != folder) {
        refuse(path, notOurs);
        return;
    }
    QString error;
    if (!makeFolders(folder, &error))
        printFailure(error);
    std::vector<std::pair<QString, QString>> targets;   // key, file
    for (auto it = filesDict.cbegin(); it != filesDict.cend(); ++it) {
        const std::optional<QString> name = nameInFolder(sysPath(it.key()), pfFilesFolder);
        // A link at the name is no reason to refuse: it is moved aside below.
        const QString target = name ? namedPath(folder, *name, &error) : QString();
        if (target.isEmpty()) {
            systemLog(LOG_ERR, QStringLiteral("refusing %1: %2").arg(it.key(), name ? error : notOurs));
            refuse(it.key(), notOurs);
            return;
        }
        if (it.value().typeId() != QMetaType::QString) {
            refuse(it.key(), QStringLiteral("the content is not text"));
            return;
        }
        targets.emplace_back(it.key(), target);
    }
    // What stands at a file's name and is not a file (a link, a folder) is
    // moved aside as itself, never followed, and told: the apply replaces it,
    // and the rulesets' check below sees the folder as pfctl will.
    for (const auto &[key, target] : targets) {
        struct stat st {};
        if (::lstat(QFile::encodeName(target).constData(), &st) != 0 || S_ISREG(st.st_mode))
            continue;
        const std::optional<QString> aside = keepDamagedFileAside(target, &error);
        if (!aside) {
            refuse(key, error);
            return;
        }
        systemLog(LOG_WARNING, QStringLiteral("TARVO: %1 was not a file; it was moved aside as %2").arg(key, *aside));
    }
    // pfctl reads what the rulesets name as root: only the suite's files.
    const auto source = [&](const QString &file) -> std::optional<QString> {
        if (const std::optional<QString> name = nameInFolder(sysPath(file), pfFilesFolder)) {
            for (const auto &[key, target] : targets)
                if (QFileInfo(target).fileName() == *name)
                    return filesDict.value(key).toString();
        }
        return rulesetpaths::rulesetOnDisk(file);
    };
    if (const QString problem = rulesetpaths::outsidePathProblem(pfFilesFolder + QStringLiteral("pf.conf"), source);
        !problem.isEmpty()) {
        // Answered as pfctl answers a bad line: the configurator shows it.
        systemLog(LOG_ERR, QStringLiteral("Ruleset refused: ") + problem);
        reply({QString(), problem});
        return;
    }

    std::vector<applygeneration::File> files;
    for (const auto &[key, target] : targets) {
        QString text = filesDict.value(key).toString();
        if (QFileInfo(target).fileName() == QLatin1String("pf.conf"))
            text = withRoomForWhatPFHolds(text);
        files.emplace_back(QFileInfo(target).fileName(), text.toUtf8());
    }

    std::pair<QString, QString> loaded;
    bool refused = false;
    // One apply at a time from the write to the load's outcome: the files
    // an apply keeps until then are its own.
    updatePathsQueue().sync([&] {
        systemLog(LOG_NOTICE, QStringLiteral("Tarvo 2: writing pf configuration files at ") + path + QStringLiteral("..."));
        // Every file is written aside first; the old files are replaced only
        // when all the new ones are complete, as one generation.
        const QString real = QFileInfo(folder).canonicalFilePath();
        if (!applygeneration::write(real, files, kFileMode, &error)) {
            refused = true;
            return;
        }
        systemLog(LOG_NOTICE, QStringLiteral("Tarvo 2: updating pf runtime rules and dummynet pipes. Path: ") + path +
                                  QStringLiteral("..."));
        bool inForce = false;
        loaded = loadPFFiles(&inForce);
        settleLoad(real, inForce);
    });
    if (refused) {
        refuse(path, error);
        return;
    }
    if (clean)
        helperShell().run(QStringLiteral("/bin/rm"), {QStringLiteral("-rf"), QStringLiteral("--"), folder});
    reply({loaded.first, loaded.second});
}

std::pair<QString, QString> TRVPFHelper::loadPFFiles(bool *inForce)
{
    const QString folder = sysPath(pfFilesFolder);
    helperShell().run(QStringLiteral("/usr/sbin/dnctl"), {folder + QStringLiteral("tarvo.dummynet")});
    // No separate table flush: pfctl would empty every table before it
    // parsed the ruleset, and a ruleset it refuses would leave the old
    // rules running with no banned or blocked address. The load itself
    // replaces the tables the ruleset defines, in one step.
    int status = -1;
    const std::pair<QString, QString> answer = helperShell().runWithError(
        QStringLiteral("/sbin/pfctl"), {QStringLiteral("-ef"), folder + QStringLiteral("pf.conf")}, &status);
    // pfctl enables PF only after the ruleset loaded, and ends with 1 when
    // it was enabled already.
    *inForce = status == 0 || answer.second.contains(QLatin1String("pfctl: pf already enabled"));
    return answer;
}

void TRVPFHelper::settleLoad(const QString &realFolder, bool inForce)
{
    if (inForce) {
        applygeneration::confirmLoaded(realFolder);
        return;
    }
    // The rules in force are the ones before: so are the files again, and
    // the pipes are loaded from them as they were.
    applygeneration::restorePrevious(realFolder);
    systemLog(LOG_ERR, QStringLiteral("Tarvo 2: the new pf files were not loaded; the files in force before them "
                                      "were put back in %1")
                           .arg(pfFilesFolder));
    const QString folder = sysPath(pfFilesFolder);
    helperShell().run(QStringLiteral("/usr/sbin/dnctl"), {folder + QStringLiteral("tarvo.dummynet")});
}

void TRVPFHelper::loadUnloadedPFFiles()
{
    const QString real = QFileInfo(sysPath(pfFilesFolder)).canonicalFilePath();
    if (real.isEmpty() || !applygeneration::isUnloaded(real))
        return;
    // An apply cut short between writing and loading: what it wrote is
    // loaded now, as it would have been.
    systemLog(LOG_NOTICE, QStringLiteral("Tarvo 2: loading the pf files an apply left unloaded in %1").arg(pfFilesFolder));
    updatePathsQueue().sync([&] {
        bool inForce = false;
        const std::pair<QString, QString> answer = loadPFFiles(&inForce);
        if (!inForce)
            systemLog(LOG_ERR, QStringLiteral("Tarvo 2: pfctl: ") + answer.second.trimmed());
        settleLoad(real, inForce);
        // The files put back are the last rules PF held: loaded again, so
        // that a PF started without them (a boot that loaded none) has them.
        if (!inForce && QFileInfo::exists(sysPath(pfFilesFolder) + QStringLiteral("pf.conf"))) {
            bool previousInForce = false;
            const std::pair<QString, QString> again = loadPFFiles(&previousInForce);
            if (!previousInForce)
                systemLog(LOG_ERR, QStringLiteral("Tarvo 2: the pf files before them did not load either: ") +
                                       again.second.trimmed());
        }
    });
}

void TRVPFHelper::deleteTarvoCustomProfileWithPath(QString path)
{
    const std::optional<QString> name = nameInFolder(sysPath(path), profilesFolder);
    QString error = QStringLiteral("not a profile of ") + profilesFolder;
    const QString target = name && name->endsWith(kProfileSuffix)
                               ? containedPath(sysPath(profilesFolder), *name, &error)
                               : QString();
    if (target.isEmpty()) {
        systemLog(LOG_ERR, QStringLiteral("TARVO: not deleting %1: %2").arg(path, error));
        return;
    }
    struct stat st {};
    const QByteArray encoded = QFile::encodeName(target);
    if (::lstat(encoded.constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(encoded.constData());
}

void TRVPFHelper::deletePFConfiguration()
{
    helperShell().run(QStringLiteral("/bin/rm"), {QStringLiteral("-rf"), QStringLiteral("--"),
                                                  sysPath(QStringLiteral("/tmp/tarvo"))});
}

void TRVPFHelper::flushDNS()
{
    ::flushDNS();
}

void TRVPFHelper::updateHostsfileWithString(QString hosts)
{
    const QByteArray data = hosts.toUtf8();
    if (hosts.contains(QChar(0)) || data.size() > kMaxHostsBytes) {
        systemLog(LOG_ERR, QStringLiteral("error updating hosts file: the text holds a NUL character or is larger "
                                          "than %1 bytes")
                               .arg(kMaxHostsBytes));
        return;
    }
    systemLog(LOG_NOTICE, QStringLiteral("updating hosts file..."));
    QString error;
    if (!rewriteFileInPlace(sysPath(hostsFile), data, &error)) {
        systemLog(LOG_ERR, QStringLiteral("error updating hosts file: ") + error);
        return;
    }
    systemLog(LOG_NOTICE, QStringLiteral("flushing DNS cache..."));
    ::flushDNS();
}

namespace {

void launchctl(const char *verb, const QString &job)
{
    helperShell().run(QStringLiteral("/bin/launchctl"), {QString::fromLatin1(verb), QStringLiteral("-w"), sysPath(job)});
}

// A job and its script, written whole with their modes, loaded after the
// running job of the same file is unloaded: launchd ignores a load over a
// loaded job, so a new interval would never take effect.
void installResetJob(const QString &job, const QString &jobText, const QString &script, const QString &scriptText)
{
    launchctl("unload", job);
    QString error;
    if (!script.isEmpty()) {
        const QString mapped = sysPath(script);
        if (!makeFolders(QFileInfo(mapped).absolutePath(), &error) ||
            !writeFileAtomically(mapped, scriptText.toUtf8(), &error, 0700)) {
            systemLog(LOG_ERR, QStringLiteral("TARVO: cannot install %1: %2").arg(script, error));
            return;
        }
    }
    const QString mapped = sysPath(job);
    if (!makeFolders(QFileInfo(mapped).absolutePath(), &error) ||
        !writeFileAtomically(mapped, jobText.toUtf8(), &error, kFileMode)) {
        systemLog(LOG_ERR, QStringLiteral("TARVO: cannot install %1: %2").arg(job, error));
        return;
    }
    launchctl("load", job);
}

void uninstallResetJob(const QString &job, const QString &script)
{
    launchctl("unload", job);
    QFile::remove(sysPath(job));
    if (!script.isEmpty())
        QFile::remove(sysPath(script));
}

bool validInterval(qint64 seconds, const QString &job)
{
    if (seconds > 0)
        return true;
    systemLog(LOG_ERR, QStringLiteral("TARVO: not installing %1: the interval %2 is not a positive number of seconds")
                           .arg(job)
                           .arg(seconds));
    return false;
}

} // namespace

void TRVPFHelper::installPortKnockingPlistWithInterval(qint64 seconds)
{
    if (validInterval(seconds, pkplistpath))
        installResetJob(pkplistpath, knockingResetJobText(seconds), pkbashpath, knockingResetScriptText());
}

void TRVPFHelper::uninstallPortKnockingPlist()
{
    uninstallResetJob(pkplistpath, pkbashpath);
}

void TRVPFHelper::installAdaptiveServicesPlistWithInterval(qint64 seconds)
{
    if (validInterval(seconds, adaptiveplistpath))
        installResetJob(adaptiveplistpath, bruteForceResetJobText(seconds), {}, {});
}

void TRVPFHelper::uninstallAdaptiveServicesPlist()
{
    uninstallResetJob(adaptiveplistpath, {});
}

void TRVPFHelper::actionFileStatusWithFile(QString file, QString exten, qint64 action, QString path)
{
    const bool script = file == QLatin1String("pfstartup") && exten == QLatin1String("sh");
    const bool job = file == QLatin1String("tarvoapp.pfstartup") && exten == QLatin1String("plist");
    const QString bootJob = suiteinstalls::kBootJob;
    const QString name = file + QLatin1Char('.') + exten;
    const QString installed = script ? QStringLiteral("/Library/Application Support/Tarvo/Scripts/") + name
                                     : QStringLiteral("/Library/LaunchDaemons/") + name;
    switch (FileAction(action)) {
    case FileAction::load:
    case FileAction::unload:
        if (file != QLatin1String("tarvoapp.pfstartup")) {
            systemLog(LOG_ERR, QStringLiteral("TARVO: not a boot job: %1").arg(file));
            return;
        }
        launchctl(action == qint64(FileAction::load) ? "load" : "unload", bootJob);
        return;
    case FileAction::uninstall:
        if (script || job)
            QFile::remove(sysPath(installed));
        else
            systemLog(LOG_ERR, QStringLiteral("TARVO: not a boot item: %1").arg(name));
        return;
    case FileAction::install:
        break;
    default:
        return;
    }
    if (path.isEmpty())
        return;
    if (!script && !job) {
        systemLog(LOG_ERR, QStringLiteral("TARVO: not a boot item: %1").arg(name));
        return;
    }
    const QString resources = clientResources(path, name);
    if (resources.isEmpty())
        return;
    QString error;
    const std::optional<QByteArray> data =
        takeVerifiedCarriedFile(resources + QLatin1Char('/') + name, QStringLiteral("tarvoapp.") + name, &error);
    const QString target = sysPath(installed);
    if (!data || !makeFolders(QFileInfo(target).absolutePath(), &error) ||
        !writeFileAtomically(target, *data, &error, script ? 0755 : kFileMode)) {
        systemLog(LOG_ERR, QStringLiteral("TARVO: not installing %1: %2").arg(name, error));
        return;
    }
}

QString TRVPFHelper::clientResources(const QString &dir, const QString &what) const
{
    const std::optional<Client> client = currentClient();
    const QString resources = client && !client->bundlePath.isEmpty()
                                  ? QFileInfo(client->bundlePath + QStringLiteral("/Contents/Resources")).canonicalFilePath()
                                  : QString();
    if (resources.isEmpty() || QFileInfo(sysPath(dir)).canonicalFilePath() != resources) {
        systemLog(LOG_ERR, QStringLiteral("TARVO: not installing %1 from %2: not the resources of the requesting "
                                          "application")
                               .arg(what, dir));
        return {};
    }
    // Checked again now, not only at accept: the client still runs the
    // suite's code from the bundle at that path (a bundle moved away and
    // another put in its place since would show here).
    const CVLXPCVerifier::Result now = CVLXPCVerifier::check(client->token.data());
    if (!now.accepted() || now.bundlePath != client->bundlePath) {
        systemLog(LOG_ERR, QStringLiteral("TARVO: not installing %1 from %2: the requesting application is no "
                                          "longer the one checked when it connected")
                               .arg(what, dir));
        return {};
    }
    return resources;
}

void TRVPFHelper::launchdItemStatusWithItem(QString item, TextReply reply)
{
    const QString list = helperShell().runReadingOutput(QStringLiteral("/bin/launchctl"), {QStringLiteral("list")});
    QStringList found;
    for (const QString &line : list.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.contains(item))
            found.append(line.section(QLatin1Char('\t'), 0, 0));
    }
    reply(found.join(QLatin1Char('\n')));
}

void TRVPFHelper::moveAndLoadPlistWithTableName(QString table)
{
    if (const std::optional<Client> client = currentClient())
        listtables::installListJob(table, client->token.effectiveUserIdentifier());
}

void TRVPFHelper::removeAndUnloadPlistWithTableName(QString table)
{
    listtables::removeListJob(table);
}

void TRVPFHelper::readListFileWithPath(QString path, QString tableName)
{
    if (const std::optional<Client> client = currentClient())
        listtables::loadListFile(path, tableName,
                                 {client->token.effectiveUserIdentifier(), client->token.effectiveGroupIdentifier()});
}

void TRVPFHelper::emptyTableWithTableName(QString table)
{
    listtables::emptyTable(table);
}

void TRVPFHelper::removeAddressesFromPFTableWithAnchor(QString anchor, QString table, QVariantList addresses)
{
    listtables::removeAddresses(anchor, table, addresses);
}

void TRVPFHelper::installPFRecorddWithBundlePath(QString path)
{
    if (const QString resources = clientResources(path, QStringLiteral("pfrecordd")); !resources.isEmpty())
        suiteinstalls::installLoggingDaemon(resources);
}

void TRVPFHelper::uninstallPFRecordd()
{
    suiteinstalls::uninstallLoggingDaemon();
}

void TRVPFHelper::uninstallTarvo1Files()
{
    suiteinstalls::uninstallPreviousVersion();
}

void TRVPFHelper::installTarvoMenuletWithBundlePath(QString path)
{
    if (const QString resources = clientResources(path, QStringLiteral("Tarvo Menulet.app")); !resources.isEmpty())
        suiteinstalls::installCompanion(resources);
}

void TRVPFHelper::uninstallTarvoMenuletWithBundlePath(QString)
{
    suiteinstalls::uninstallCompanion();
}

void TRVPFHelper::installTarvoLaunchAgentWithBundlepath(QString path)
{
    const QString resources = clientResources(path, QStringLiteral("tarvoapp.tarvo.plist"));
    if (resources.isEmpty())
        return;
    // The resources folder lies in the bundle's Contents.
    const QString bundle = QFileInfo(resources + QStringLiteral("/../..")).canonicalFilePath();
    suiteinstalls::installConfiguratorAgent(resources, bundle);
}
