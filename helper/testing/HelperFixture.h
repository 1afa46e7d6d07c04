#pragma once
// The privileged helper end to end: the platform up in a private root, the
// build's signatures trusted there, "Tarvo.app" laid out in the root with
// the built configurator and the helper it carries, the helper blessed
// from a signed program of such a bundle, and signed copies of xpc-probe to talk to it
// as any of the suite's programs. Link tarvo_helper_fixture. Helpers of
// different roots do not count each other as running, so such tests may run
// in parallel.
#include "platform/launchd/testing/PlatformFixture.h"
#include "platform/xpc/tests/ProbeRun.h"

#include "platform/auth/Authorization.h"
#include "platform/auth/tests/PamTestService.h"
#include "platform/codesign/SigningIdentity.h"
#include "platform/codesign/TrustStore.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/launchd/ServiceManagement.h"
#include "platform/launchd/testing/BlessingBundle.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <functional>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>

namespace helpertest {

inline const QString kHelperLabel = QStringLiteral("tarvoapp.pf.helper");
inline const QString kConfiguratorIdentifier = QStringLiteral("tarvoapp.Tarvo");
// The helper's service for the configurator.
inline const QString kConfiguratorService = QStringLiteral("tarvoapp.pf.helper.tarvo");

// Waits for a condition, polling; false when it never held.
inline bool waitUntil(const std::function<bool()> &condition, int milliseconds = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// A disk of 256 kB mounted over `folder` (which needs root) while it lives,
// for saves that find no room: fill() takes every byte, free() gives them
// back.
class SmallDisk {
public:
    explicit SmallDisk(const QString &folder) : m_folder(folder)
    {
        m_mounted = ::geteuid() == 0 &&
                    QProcess::execute(QStringLiteral("mount"),
                                      {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                       QStringLiteral("size=256k,mode=0755"), QStringLiteral("tmpfs"), folder}) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder});
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool mounted() const { return m_mounted; }
    void fill() const
    {
        QFile filler(fillerPath());
        if (!filler.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    bool free() const { return QFile::remove(fillerPath()); }
    QString fillerPath() const { return m_folder + QStringLiteral("/filler"); }

private:
    QString m_folder;
    bool m_mounted = false;
};

// Puts into the trust store of the root in force the anchors of the build's
// identities: the development one (the helper, the configurator), the tests'
// (the probes and end-to-end programs, which no installed root trusts) and
// another team's (a probe the helper must refuse).
inline void trustBuildAnchors()
{
    for (const char *file : {TARVO_CODESIGN_IDENTITY_FILE, TARVO_CODESIGN_TEST_IDENTITY_FILE,
                             TARVO_HELPER_OTHER_TEAM_IDENTITY_FILE}) {
        QString error;
        const auto identity = SigningIdentity::load(QString::fromUtf8(file), &error);
        ASSERT_TRUE(identity) << error.toStdString();
        ASSERT_TRUE(TrustStore::addAnchor(identity->anchor(), &error)) << error.toStdString();
    }
}

// The probe signed as one of the suite's identities ("tarvoapp.Tarvo"), or
// one of the bad copies: "unsigned", "other-team", "no-runtime", "modified".
inline QString probePath(const QString &variant)
{
    return QStringLiteral(TARVO_HELPER_PROBES_DIR "/") + variant + QStringLiteral("/xpc-probe");
}

class HelperFixture : public PlatformFixture {
protected:
    void SetUp() override
    {
        // What launchd's jobs log lands in the root's system log file.
        logFile = root.path() + QStringLiteral("/var/log/system.log");
        platformEnvironment.insert(QStringLiteral("TARVO_LOG_FILE"), logFile);
        PlatformFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The system's tools the helper runs, at their paths in the root.
        for (const auto &[tool, path] : {std::pair{TARVO_PFCTL, "/sbin/pfctl"}, {TARVO_DNCTL, "/usr/sbin/dnctl"},
                                         {TARVO_DSCACHEUTIL, "/usr/bin/dscacheutil"},
                                         {TARVO_KILLALL, "/usr/bin/killall"}, {TARVO_LAUNCHCTL, "/bin/launchctl"}}) {
            const QString target = sysPath(QString::fromLatin1(path));
            QDir().mkpath(QFileInfo(target).absolutePath());
            ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(tool), target)) << path;
        }
        ASSERT_NO_FATAL_FAILURE(trustBuildAnchors());
    }

    // "Tarvo.app" in the root, copied from the build tree's bundle: the
    // configurator, its information list, and the helper with its signature
    // in Contents/Library/LaunchServices, sealed by the bundle's signature.
    Bundle layOutApplication()
    {
        const QString built = QStringLiteral(TARVO_APP_BUNDLE);
        const QString bundle = applicationPath();
        for (const QString &relative :
             {QStringLiteral("Contents/MacOS/Tarvo"), QStringLiteral("Contents/MacOS/Tarvo.codesig"),
              QStringLiteral("Contents/Info.plist"),
              QStringLiteral("Contents/Library/LaunchServices/tarvoapp.pf.helper"),
              QStringLiteral("Contents/Library/LaunchServices/tarvoapp.pf.helper.codesig")})
            EXPECT_TRUE(copyFile(built + QLatin1Char('/') + relative, bundle + QLatin1Char('/') + relative))
                << relative.toStdString();
        copyTree(built + QStringLiteral("/Contents/Resources"), bundle + QStringLiteral("/Contents/Resources"));
        QFile::setPermissions(bundle + QStringLiteral("/Contents/MacOS/Tarvo"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return *Bundle::atPath(bundle);
    }
    QString applicationPath() const { return root.path() + QStringLiteral("/Applications/Tarvo.app"); }

    // The blessing as the configurator asks for it: a signed program of the
    // application's bundle asks launchd, which takes the helper that bundle
    // carries. Here that program is xpc-probe, signed by the tests' identity
    // as the program of a copy of the bundle (its information list and its
    // helper) in the root's /var/tmp, so the laid-out bundle keeps its seal.
    // The test's user is launchd's own, who needs no password.
    bool blessHelper(const Bundle &application, QString *error)
    {
        const auto identity = SigningIdentity::load(QStringLiteral(TARVO_CODESIGN_TEST_IDENTITY_FILE), error);
        if (!identity)
            return false;
        const QString bundle = root.path() + QStringLiteral("/var/tmp/blessing/Tarvo.app");
        QDir(bundle).removeRecursively();
        const QString helper = QStringLiteral("Contents/Library/LaunchServices/") + kHelperLabel;
        const QString carried = application.bundlePath() + QLatin1Char('/') + helper;
        const QString made = blessingtest::makeBundle(
            *identity, bundle, probePath(QStringLiteral("unsigned")), kConfiguratorIdentifier,
            application.infoDictionary(),
            {{helper, carried}, {helper + QStringLiteral(".codesig"), carried + QStringLiteral(".codesig")}});
        if (!made.isEmpty()) {
            *error = made;
            return false;
        }
        *error = blessingtest::askToBless(bundle + QStringLiteral("/Contents/MacOS/xpc-probe"), kHelperLabel, {});
        return error->isEmpty();
    }

    void layOutAndBless()
    {
        QString error;
        ASSERT_TRUE(blessHelper(layOutApplication(), &error)) << error.toStdString();
    }

    // The test's environment without loader variables: a hardened client
    // started with them is refused.
    static QProcessEnvironment clientEnvironment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "QT_PLUGIN_PATH"})
            env.remove(QString::fromLatin1(name));
        return env;
    }

    ProbeRun probe(const QString &variant, const QStringList &arguments, const QByteArray &input = {})
    {
        return runProbeProgram(probePath(variant), arguments, input, clientEnvironment());
    }

    // A request that waits for its reply, as the configurator.
    ProbeRun ask(const QString &service, const QString &selector, const QString &args = {},
                 const QString &variant = kConfiguratorIdentifier)
    {
        QStringList arguments{QStringLiteral("--reply"), QStringLiteral("--timeout"), QStringLiteral("30")};
        if (!args.isEmpty())
            arguments << QStringLiteral("--args") << args;
        return probe(variant, arguments << service << selector);
    }

    // One request, then the version on the same connection: once that is
    // answered the request has been served.
    ProbeRun callThenVersion(const QString &service, const QString &selector, const QVariantList &args,
                             bool reply = false, const QString &tags = {})
    {
        QVariantMap request{{QStringLiteral("sel"), selector}, {QStringLiteral("args"), args},
                            {QStringLiteral("reply"), reply}};
        if (!tags.isEmpty())
            request.insert(QStringLiteral("tags"), tags);
        const QVariantList batch{request, QVariantMap{{QStringLiteral("sel"), QStringLiteral("getVersionWithReply:")},
                                                      {QStringLiteral("reply"), true}}};
        return probe(kConfiguratorIdentifier,
                     {QStringLiteral("--batch"), QStringLiteral("-"), QStringLiteral("--timeout"), QStringLiteral("30"),
                      service},
                     PropertyList::toXml(batch));
    }

    // The configurator's requests come from a program inside its bundle:
    // the probe signed as the configurator, in "Tarvo.app/Contents/MacOS".
    QString bundledClient()
    {
        const QString client = applicationPath() + QStringLiteral("/Contents/MacOS/xpc-probe");
        if (!QFileInfo::exists(client)) {
            EXPECT_TRUE(copyFile(probePath(kConfiguratorIdentifier), client));
            EXPECT_TRUE(copyFile(probePath(kConfiguratorIdentifier) + QStringLiteral(".codesig"),
                                 client + QStringLiteral(".codesig")));
            QFile::setPermissions(client, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return client;
    }
    QString applicationResources() const { return applicationPath() + QStringLiteral("/Contents/Resources"); }
    // A batch of requests (xpc-probe's --batch form) sent by that program.
    ProbeRun runBundled(const QVariantList &batch, const QString &service = kConfiguratorService)
    {
        return runProbeProgram(bundledClient(),
                               {QStringLiteral("--batch"), QStringLiteral("-"), QStringLiteral("--timeout"),
                                QStringLiteral("30"), service},
                               PropertyList::toXml(batch), clientEnvironment());
    }

    // The lines the helper processes of this root logged, without their
    // "tarvoapp.pf.helper[pid]: " prefix when pid is 0, else of that pid.
    QStringList helperLog(qint64 pid = 0) const
    {
        QFile file(logFile);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QString prefix = pid ? QStringLiteral("tarvoapp.pf.helper[%1]: ").arg(pid)
                                   : QStringLiteral("tarvoapp.pf.helper[");
        QStringList lines;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (!line.startsWith(prefix))
                continue;
            lines.append(pid ? line.mid(prefix.size()) : line.mid(line.indexOf(QStringLiteral("]: ")) + 3));
        }
        return lines;
    }
    // The pids of the helper processes that logged their start in this root.
    QList<qint64> helperStarts() const
    {
        QList<qint64> pids;
        QFile file(logFile);
        if (!file.open(QIODevice::ReadOnly))
            return pids;
        const QString marker = QStringLiteral("]: Starting tarvoapp.pf.helper...");
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("tarvoapp.pf.helper[")) && line.endsWith(marker))
                pids.append(line.mid(19, line.size() - 19 - marker.size()).toLongLong());
        }
        return pids;
    }
    // The helper's job as launchd lists it: its pid (0 when not running) and
    // the exit status of its last run.
    struct JobState {
        qint64 pid = 0;
        int lastExitStatus = 0;
        bool listed = false;
    };
    JobState helperJob()
    {
        QProcess p;
        p.start(launchctlPath(), {QStringLiteral("list")});
        p.waitForFinished(20000);
        JobState state;
        for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QStringList columns = line.split(QLatin1Char('\t'));
            if (columns.size() == 3 && columns[2] == kHelperLabel) {
                state.listed = true;
                state.pid = columns[0].toLongLong();
                state.lastExitStatus = columns[1].toInt();
            }
        }
        return state;
    }

    // Whether `launchctl list` names a job of the label.
    bool jobListed(const QString &label)
    {
        QProcess p;
        p.start(launchctlPath(), {QStringLiteral("list")});
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput()).contains(label);
    }
    // The status of a path itself (a link is not followed); zeros when absent.
    static struct stat fileStatus(const QString &path)
    {
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        return st;
    }

    static bool processRuns(qint64 pid) { return pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }

    static bool copyFile(const QString &from, const QString &to)
    {
        QDir().mkpath(QFileInfo(to).absolutePath());
        QFile::remove(to);
        return QFile::copy(from, to);
    }
    static void copyTree(const QString &from, const QString &to)
    {
        QDir().mkpath(to);
        // Links stay links, resolving or not: a bundle's seal covers a link's text.
        for (const QFileInfo &entry :
             QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (entry.isSymLink())
                QFile::link(QFile::decodeName(linkText(entry.filePath())), to + QLatin1Char('/') + entry.fileName());
            else if (entry.isDir())
                copyTree(entry.filePath(), to + QLatin1Char('/') + entry.fileName());
            else
                copyFile(entry.filePath(), to + QLatin1Char('/') + entry.fileName());
        }
    }

    static QByteArray linkText(const QString &path)
    {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
        return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
    }

    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    pamtest::PamTestService pam;
    QString logFile;
};

// The helper blessed into the root before each test.
class BlessedHelperFixture : public HelperFixture {
protected:
    void SetUp() override
    {
        HelperFixture::SetUp();
        if (HasFatalFailure())
            return;
        layOutAndBless();
    }
};

} // namespace helpertest
