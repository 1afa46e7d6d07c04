/*
 * Gives the resolver tests a pf kernel, a made-up /proc and a record of what is logged, and puts
 * the shared resolver back after each test. A test describes processes with owners(), sets the
 * pipes per program with table(), then calls pass() with the open ports and reads the outcome
 * through anchorRules() or lines(). The resolver works on its own queue and queues its kernel
 * changes there as further blocks, so a result may be read only after a second, empty block has
 * run. Resolver, rule table and log lines are process-wide, which is why set-up and tear-down
 * clear them.
 */
#pragma once
// The resolver is the process's one: tests leave it as a fresh helper has it.
#include "platform/pf/tests/PfTestSupport.h"
#include "helper/core/HelperProcess.h"
#include "helper/services/GQRParsePath.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/system/ProcInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <mutex>
#include <optional>

// Works through the resolver's own methods, so rules still in the kernel are deleted and not
// merely forgotten. The empty snapshot closes all ports before the caches go.
inline void resetResolver()
{
    updatePathsQueue().sync([] {
        parsePath().parseWithPortfromsysctl({});
        parsePath().deleteallknownrules();
        parsePath().emptyCaches();
    });
    updatePathsQueue().sync([] {});   // the deletions it queued
    DummynetAppRules::shared().setRules({});
    GQRParsePath::setStampSource(nullptr);
}

// pf-kernel in this process and a fixture /proc of processes holding ports;
// what the helper logs and prints is kept.
inline std::mutex g_resolverLinesMutex;
inline QStringList g_resolverLines;
// The sink is passed as a plain function, so it has to keep its lines in a global, and the mutex
// is there because the queue's thread may log while a test reads. The prefix lets a test tell
// logged lines from printed ones.
inline void resolverLineSink(int, const QString &message, bool isPrint)
{
    std::lock_guard lock(g_resolverLinesMutex);
    g_resolverLines.append((isPrint ? QStringLiteral("print: ") : QStringLiteral("log: ")) + message);
}

inline const QString kBrowser = QStringLiteral("/Applications/Browser.app/Contents/MacOS/Browser");
inline const QString kMail = QStringLiteral("/Applications/Mail.app/Contents/MacOS/Mail");
// Lies inside Mail.app on purpose, to test a service program whose containing application is not
// running.
inline const QString kXpc = QStringLiteral("/Applications/Mail.app/Contents/XPCServices/Fetch.xpc/Contents/MacOS/Fetch");

class ResolverFixture : public PfKernelFixture {
protected:
    void SetUp() override
    {
        PfKernelFixture::SetUp();
        ASSERT_TRUE(proc.isValid());
        QDir(proc.path()).mkpath(QStringLiteral("net"));
        for (const char *f : {"tcp6", "udp6"})
            writeNet(f, "");
        setProcRoot(proc.path());
        {
            // Cleared before the sink is installed, so tests that count matching lines start from
            // zero.
            std::lock_guard lock(g_resolverLinesMutex);
            g_resolverLines.clear();
        }
        setLogSink(&resolverLineSink);
    }
    void TearDown() override
    {
        // Has to run while the kernel fixture is still up, since it deletes rules there.
        resetResolver();
        setLogSink(nullptr);
        setProcRoot(QString());
        PfKernelFixture::TearDown();
    }

    static void onQueue(const std::function<void()> &block) { updatePathsQueue().sync(block); }
    // A pass, then the kernel changes it queued.
    static void pass(const QMap<int, PortProtocols> &snapshot)
    {
        onQueue([&] { parsePath().parseWithPortfromsysctl(snapshot); });
        onQueue([] {});
    }

    // Replaces the whole table, since opening with WriteOnly truncates the file.
    void writeNet(const char *file, const QByteArray &lines)
    {
        QFile f(proc.path() + QStringLiteral("/net/") + QLatin1String(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("  sl  local_address rem_address   st\n" + lines);
    }
    // Processes with one socket each: {pid, executable, port, tcp}.
    struct Owner {
        int pid;
        QString exe;
        int port;
        bool tcp = true;
    };
    // Ports are written as four upper-case hex digits, so 443 becomes "01BB". A second call
    // rewrites both tables but leaves earlier process folders in place. A pid listed twice keeps
    // its first exe link.
    void owners(const QList<Owner> &list)
    {
        QByteArray tcp, udp;
        for (const Owner &o : list) {
            const QString base = proc.path() + QStringLiteral("/%1").arg(o.pid);
            QDir().mkpath(base + QStringLiteral("/fd"));
            QFile::link(o.exe, base + QStringLiteral("/exe"));
            // Unique per pid and protocol: pid 100 gets 8000 for TCP and 8001 for UDP. The
            // descriptor number below differs too, so one process can hold both.
            const unsigned inode = 7000 + unsigned(o.pid) * 10 + (o.tcp ? 0 : 1);
            QFile::link(QStringLiteral("socket:[%1]").arg(inode),
                        base + QStringLiteral("/fd/%1").arg(o.tcp ? 3 : 4));
            (o.tcp ? tcp : udp) += "   0: 0100007F:" + QByteArray::number(o.port, 16).rightJustified(4, '0').toUpper()
                + " 00000000:0000 0A 0 0 0 0 0 " + QByteArray::number(inode) + '\n';
        }
        writeNet("tcp", tcp);
        writeNet("udp", udp);
    }
    static void table(const QVariantMap &rules) { DummynetAppRules::shared().setRules(rules); }
    // A missing direction gets no key at all, so "no pipe" stays distinct from any pipe number.
    static QVariantMap pipes(std::optional<qlonglong> in, std::optional<qlonglong> out)
    {
        QVariantMap m;
        if (in)
            m.insert(QStringLiteral("in"), *in);
        if (out)
            m.insert(QStringLiteral("out"), *out);
        return m;
    }
    QStringList anchorRules() { return pfctlDummynetRules("tarvo.bw"); }
    // Returns a copy made under the lock, so the caller can search it while logging goes on.
    static QStringList lines()
    {
        std::lock_guard lock(g_resolverLinesMutex);
        return g_resolverLines;
    }

    QTemporaryDir proc;
};

// The first flag is TCP, the second UDP.
inline constexpr PortProtocols kTcp{true, false};
inline constexpr PortProtocols kBoth{true, true};

