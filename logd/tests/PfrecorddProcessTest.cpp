// pfrecordd as a process: as launchd starts it in a root with pf-kernel, fed
// with packets that PF logs.
#include "platform/foundation/Bundle.h"
#include "model/logdb/LogQueries.h"
#include "model/logdb/testing/LogDbFixture.h"
#include "PfrecorddInstall.h"
#include "platform/pf/tests/PfInjectSupport.h"
#include "platform/launchd/testing/PlatformFixture.h"
#include "platform/foundation/PropertyList.h"
#include "platform/auth/tests/ClientGroupFixture.h"
#include "platform/xpc/tests/ProbeRun.h"
#include "WaitFor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <functional>
#include <utility>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Main ruleset: rule 12 calls the anchor, whose rule 3 blocks and logs SSH.
const char kMainRules[] = "pass out quick proto udp from any to 10.255.0.1\n"
                          "pass out quick proto udp from any to 10.255.0.2\n"
                          "pass out quick proto udp from any to 10.255.0.3\n"
                          "pass out quick proto udp from any to 10.255.0.4\n"
                          "pass out quick proto udp from any to 10.255.0.5\n"
                          "pass out quick proto udp from any to 10.255.0.6\n"
                          "pass out quick proto udp from any to 10.255.0.7\n"
                          "pass out quick proto udp from any to 10.255.0.8\n"
                          "pass out quick proto udp from any to 10.255.0.9\n"
                          "pass out quick proto udp from any to 10.255.0.10\n"
                          "pass out quick proto udp from any to 10.255.0.11\n"
                          "pass out quick proto udp from any to 10.255.0.12\n"
                          "anchor \"tarvo.inbound\" all\n"
                          "pass all no state\n";
// Three filler rules take the numbers 0 to 2, which makes the blocking rule number 3. The rows and
// text lines of the tests name it as 12.tarvo.inbound.3, so a rule added or removed ahead of it,
// or ahead of the anchor in the main ruleset, changes what they must expect.
const char kAnchorRules[] = "pass in quick proto udp from any to 10.255.1.1\n"
                            "pass in quick proto udp from any to 10.255.1.2\n"
                            "pass in quick proto udp from any to 10.255.1.3\n"
                            "block in log quick proto tcp from any to any port 22\n";

// Runs the daemon in a root of its own. prepareRoot puts the program and its job in place while
// the base class sets up, then SetUp enables PF and loads the rules. Tests inject packets at one
// end and read the database file at the other, so a row that shows has passed through PF, the log
// stream, the daemon and a commit.
class PfrecorddProcess : public PlatformFixture {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp at once, so env and the root's contents are not prepared.
        // GoogleTest still calls TearDown afterwards, which has to cope with that.
        if (geteuid() != 0)
            GTEST_SKIP() << "pfrecordd runs as root only; run the tests as root";
        PlatformFixture::SetUp();
        env = QProcessEnvironment::systemEnvironment();
        // Programs started by a test find the root through this variable. It has to be in env
        // before loadRules, which runs pfctl with that environment.
        env.insert(QStringLiteral("TARVO_ROOT"), root.path());
        loadRules();
    }

    void prepareRoot() override
    {
        // The path is kept so that a derived fixture can rewrite the job before it is loaded.
        jobPath = installPfrecordd(root, QStringLiteral(PFRECORDD_BIN), QStringLiteral(PFRECORDD_JOB));
    }

    QString runTool(const QString &program, const QStringList &args, int *rc = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        p.waitForFinished(30000);
        if (rc)
            *rc = p.exitCode();
        // Standard output comes first and standard error after it, whatever order the tool wrote
        // them in.
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    }

    void loadRules()
    {
        // Files are written through the root object, but pfctl is given the path as it looks from
        // inside the root; TARVO_ROOT in its environment connects the two.
        root.writeFile(QStringLiteral("/etc/test/main.conf"), kMainRules);
        root.writeFile(QStringLiteral("/etc/test/inbound.conf"), kAnchorRules);
        int rc = 0;
        const QString out = runTool(QStringLiteral(PFCTL_BIN), {"-e", "-f", "/etc/test/main.conf"}, &rc);
        ASSERT_EQ(rc, 0) << out.toStdString();
        // The main ruleset only calls the anchor; the anchor's own rules are a separate load under
        // its name. Without this second step nothing would match the logging rule.
        runTool(QStringLiteral(PFCTL_BIN), {"-a", "tarvo.inbound", "-f", "/etc/test/inbound.conf"}, &rc);
        ASSERT_EQ(rc, 0);
    }

    // Hands pf-kernel one packet through the device, as pf-inject does.
    bool inject(const QStringList &args) { return pftest::injectPacket(args).has_value(); }

    // Builds a packet that the anchor's rule 3 blocks and logs: inbound TCP to port 22. Only the
    // source address and port vary, so a test can recognise its own rows by giving them an address
    // that nothing else uses.
    static QStringList sshFrom(const QString &source, int port)
    {
        return {"-i", "en0", "-d", "in", "-p", "tcp", "-f", "S", "-u", "501",
                source + QStringLiteral(":") + QString::number(port), "198.51.100.2:22"};
    }

    qint64 rows() const { return LogQueries(logDatabasePath(), true).countRows(); }
    // Fetches the rows of the whole time range and counts matches here; 1e12 seconds lies far
    // beyond any present epoch. Each call makes a new query object, so polling it sees rows
    // committed since the last call.
    qint64 rowsFrom(const QString &source) const
    {
        qint64 n = 0;
        // The comparison yields 0 or 1, which is added to the count.
        for (const QVariant &row : LogQueries(logDatabasePath(), true).queryRows(0, 1e12))
            n += row.toMap().value("srcip").toString() == source;
        return n;
    }

    // Sends a probe packet until a row of it shows: capture is then running.
    bool waitUntilCapturing(const QString &probeSource)
    {
        // The packet is sent again on each poll, because one logged before the daemon listens may
        // leave no row. Several rows of the probe address can result, so exact counts need another
        // address. An address that already has rows ends the wait at once and proves nothing,
        // which is why a later wait in the same test uses a new one.
        return waitFor([&] {
            inject(sshFrom(probeSource, 40000));
            return rowsFrom(probeSource) > 0;
        });
    }

    // Looked up again on each call, so a restart shows as 0 and then as a different number.
    pid_t daemonPid() const { return pfrecorddPid(root.path()); }

    QString daemonOutput() const
    {
        // A file that cannot be opened reads as empty text, so tests may poll before the daemon
        // has printed anything.
        QFile f(root.path() + outputPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QProcessEnvironment env;
    QString jobPath;
    // Not a constant, because the fixture with the full disk moves the output elsewhere.
    QString outputPath = QStringLiteral("/var/log/pfrecordd.out");
};

} // namespace

TEST_F(PfrecorddProcess, RecordsTheLoggedPacketWithTheLogVocabulary)
{
    ASSERT_TRUE(waitUntilCapturing(QStringLiteral("192.0.2.99")));
    // Injected once, after capture is known to run, so exactly one row is expected.
    ASSERT_TRUE(inject(sshFrom(QStringLiteral("192.0.2.7"), 51000)));
    ASSERT_TRUE(waitFor([&] { return rowsFrom(QStringLiteral("192.0.2.7")) == 1; }));

    QVariantMap row;
    for (const QVariant &r : LogQueries(logDatabasePath(), true).queryRows(0, 1e12))
        if (r.toMap().value("srcip") == QStringLiteral("192.0.2.7"))
            row = r.toMap();
    EXPECT_EQ(row.value("rule").toString(), "12.tarvo.inbound.3/");
    EXPECT_EQ(row.value("action").toString(), "block");
    EXPECT_EQ(row.value("direction").toString(), "in");
    EXPECT_EQ(row.value("interface").toString(), "en0");
    // The ports and the uid are compared as text, which works whether the query hands them over as
    // numbers or strings.
    EXPECT_EQ(row.value("srcport").toString(), "51000");
    EXPECT_EQ(row.value("dstip").toString(), "198.51.100.2");
    EXPECT_EQ(row.value("dstport").toString(), "22");
    EXPECT_EQ(row.value("proto").toString(), "tcp");
    EXPECT_EQ(row.value("uid").toString(), "501");
    // The root is new and holds no database, so the daemon has to make the table in this run.
    EXPECT_TRUE(daemonOutput().contains("creating table")) << daemonOutput().toStdString();
    EXPECT_TRUE(daemonOutput().contains("no purge"));
}

TEST_F(PfrecorddProcess, ANonRootStartSaysSoAndEnds)
{
    QProcess p;
    p.setProcessEnvironment(env);
    // Runs in the child between fork and exec. The group goes first, since after setuid the
    // process may no longer change it. Exit code 99 keeps a failed switch apart from the daemon's
    // own 1, and _exit ends the child without running the parent's exit handlers.
    p.setChildProcessModifier([] {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(99);
    });
    p.start(QStringLiteral(PFRECORDD_BIN), {});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), "pflogger must run as root\n");
}

TEST_F(PfrecorddProcess, SigkillDuringIngestLosesNoCommittedRow)
{
    ASSERT_TRUE(waitUntilCapturing(QStringLiteral("192.0.2.99")));
    // Both values are shared by the test and its two threads, hence atomic. Clearing feeding ends
    // both loops.
    std::atomic<bool> feeding{true};
    std::atomic<qint64> highest{0};
    std::thread feeder([&] {
        for (int i = 0; feeding; ++i)
            inject(sshFrom(QStringLiteral("203.0.113.%1").arg(1 + i % 200), 1024 + i % 60000));
    });
    std::thread reader([&] {
        while (feeding) {
            // Keeps the largest count a separate reader has seen. A row visible to another
            // connection is committed, so this is a lower bound for what must survive the kill.
            highest = std::max(highest.load(), rows());
            std::this_thread::sleep_for(5ms);
        }
    });
    ASSERT_TRUE(waitFor([&] { return highest > 300; }));
    const pid_t pid = daemonPid();
    ASSERT_GT(pid, 0);
    // Read before the signal is sent. Taken later, the number could include rows written by the
    // restarted daemon.
    const qint64 seenBeforeKill = highest;
    kill(pid, SIGKILL);
    // True when the old process is gone, whether or not its successor already runs; the wait for
    // the successor comes further down.
    ASSERT_TRUE(waitFor([&] { return daemonPid() != pid; }));
    feeding = false;
    feeder.join();
    reader.join();

    sqlite3 *db = openLogDatabaseReadOnly();
    ASSERT_NE(db, nullptr);
    {
        // The inner block ends the statement before the connection is closed, because
        // sqlite3_close refuses while a statement is still open.
        LogStatement check(db, "PRAGMA integrity_check");
        ASSERT_EQ(sqlite3_step(check.get()), SQLITE_ROW);
        EXPECT_EQ(columnText(check.get(), 0), "ok");
    }
    sqlite3_close(db);
    const qint64 afterKill = rows();
    // At least, not equal: rows committed after the last reading, or by a daemon already started
    // again, may add to the count.
    EXPECT_GE(afterKill, seenBeforeKill);

    // Its job keeps it alive: launchd starts it again by itself, within the
    // throttle interval, with no client asking, and what PF logs from then
    // on reaches the database.
    ASSERT_TRUE(waitFor([&] { return daemonPid() != 0; }, 20s)) << daemonOutput().toStdString();
    ASSERT_NE(daemonPid(), pid);
    // A new probe address: the first one has rows from before the kill and would end the wait at
    // once.
    ASSERT_TRUE(waitUntilCapturing(QStringLiteral("192.0.2.98")));
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(inject(sshFrom(QStringLiteral("198.51.100.77"), 30000 + i)));
    // One hundred packets from ports 30000 to 30099 and exactly one hundred rows: none lost and
    // none stored twice after the restart.
    EXPECT_TRUE(waitFor([&] { return rowsFrom(QStringLiteral("198.51.100.77")) == 100; }))
        << rowsFrom(QStringLiteral("198.51.100.77"));
    EXPECT_GT(rows(), afterKill);
}

TEST_F(PfrecorddProcess, CaptureResumesWhenTheLogStreamComesBack)
{
    ASSERT_TRUE(waitUntilCapturing(QStringLiteral("192.0.2.99")));
    // pf-kernel restarts: the stream ends, and PF comes back without rules.
    QFile pidFile(root.path() + QStringLiteral("/var/run/pf-kernel.pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t kernel = pid_t(pidFile.readAll().trimmed().toInt());
    pidFile.close();
    ASSERT_EQ(kill(kernel, SIGTERM), 0);
    // Signal 0 delivers nothing and only asks whether the process exists. The old kernel must be
    // gone before platform-up starts the platform's processes again.
    ASSERT_TRUE(waitFor([&] { return kill(kernel, 0) != 0; }));
    QString error;
    ASSERT_TRUE(script(QStringLiteral("platform-up"), &error)) << error.toStdString();
    // Without the rules no packet would be logged, and the wait below would fail even with a
    // working stream.
    loadRules();
    // Again an address without earlier rows, so the row can only come from the new stream.
    EXPECT_TRUE(waitUntilCapturing(QStringLiteral("192.0.2.97")));
    EXPECT_GT(daemonPid(), 0);
}

namespace {

// Started with the marker file: every packet also goes to the text log.
class PfrecorddWithTextLog : public PfrecorddProcess {
protected:
    void prepareRoot() override
    {
        PfrecorddProcess::prepareRoot();
        // The file is empty: its presence is what counts. It is written while the root is
        // prepared, so that it exists when the daemon starts.
        root.writeFile(QStringLiteral("/Library/Application Support/Tarvo/writepflogfile"), {});
    }
};

} // namespace

TEST_F(PfrecorddWithTextLog, WritesTheTextLogWhenTheMarkerExistedAtStart)
{
    ASSERT_TRUE(waitUntilCapturing(QStringLiteral("192.0.2.99")));
    // Removing the marker while the daemon runs changes nothing.
    QFile::remove(root.path() + QStringLiteral("/Library/Application Support/Tarvo/writepflogfile"));
    ASSERT_TRUE(inject(sshFrom(QStringLiteral("192.0.2.7"), 51000)));
    const QString log = root.path() + QStringLiteral("/var/log/pf.log");
    // The file is opened afresh on each try, and the expected text includes the line end, so a
    // line written halfway does not satisfy the wait.
    ASSERT_TRUE(waitFor([&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("192.0.2.7.51000 > 198.51.100.2.22: tcp\n");
    }));
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    EXPECT_TRUE(lines.first().contains(" pf ") && lines.first().contains("rule 12.tarvo.inbound.3/0(match): block in on en0: "))
        << lines.first().toStdString();
}

TEST_F(PfrecorddProcess, NoTextLogWithoutTheMarker)
{
    // A row in the database proves that the daemon has handled a packet. Before that, a missing
    // text log would mean nothing.
    ASSERT_TRUE(waitUntilCapturing(QStringLiteral("192.0.2.99")));
    EXPECT_FALSE(QFile::exists(root.path() + QStringLiteral("/var/log/pf.log")));
}

namespace {

// The daemon's log lines reach its output file through launchd.
class PfrecorddLogging : public PfrecorddProcess {
protected:
    void SetUp() override
    {
        // Set before the base class starts the platform, so that the processes started there can
        // inherit it. The same call also copies the environment into env.
        qputenv("TARVO_LOG_STDERR", "1");
        PfrecorddProcess::SetUp();
    }
};

// What may lie at the database's path when the daemon starts.
struct Damage {
    // Serves twice: as the suffix of the test's name, where GoogleTest accepts only letters,
    // digits and underscores, and as the key by which the test picks its checks.
    const char *name;
    const char *cause;   // as the daemon words it
    // Called while the root is prepared, so the damage is there before the daemon first opens the
    // path.
    std::function<void(const TestRoot &)> make;
};

// GoogleTest finds this function by the argument's type when it prints a parameter. Without it a
// failure would show the bytes of the struct.
void PrintTo(const Damage &damage, std::ostream *out)
{
    *out << damage.name;
}

// The garbage does not begin with SQLite's file header, and its cause is SQLite's own message for
// that. Writing a file below pf.db makes pf.db a folder, and that file shows later whether the
// contents survived.
const Damage kDamages[] = {
    {"garbage", "file is not a database",
     [](const TestRoot &root) { root.writeFile(QStringLiteral("/var/log/pf.db"), QByteArray(8192, '\x5a')); }},
    {"folder", "it is a folder",
     [](const TestRoot &root) { root.writeFile(QStringLiteral("/var/log/pf.db/inside"), "kept"); }},
    {"link", "it is a symbolic link",
     [](const TestRoot &root) {
         // To a file the daemon must never write: written through the link,
         // the rows would land beside the administrators' own data.
         root.writeFile(QStringLiteral("/etc/test/elsewhere"), "not a log");
         // QFile::link does not create missing folders, so the folder has to exist first.
         root.makeDir(QStringLiteral("/var/log"));
         ASSERT_TRUE(QFile::link(root.path() + QStringLiteral("/etc/test/elsewhere"),
                                 root.path() + QStringLiteral("/var/log/pf.db")));
     }},
};

class PfrecorddOverADamagedDatabase : public PfrecorddLogging, public ::testing::WithParamInterface<Damage> {
protected:
    void prepareRoot() override
    {
        // The install comes first, then the damage.
        PfrecorddProcess::prepareRoot();
        GetParam().make(root);
    }
};

} // namespace

TEST_P(PfrecorddOverADamagedDatabase, KeepsItAsideAndLogsIntoANewOne)
{
    // Logging goes on, into a new database at the path.
    ASSERT_TRUE(waitUntilCapturing(QStringLiteral("192.0.2.99"))) << daemonOutput().toStdString();
    const QFileInfo database(logDatabasePath());
    // isFile follows links and would also be true for a link to a file, so the link is excluded
    // separately.
    EXPECT_TRUE(database.isFile() && !database.isSymLink());

    // The kept entry has the same kind as the damage, a file, a folder or a link, so the filter
    // must let through more than plain files. The pattern leaves open what follows the dash.
    const QStringList kept = QDir(root.path() + QStringLiteral("/var/log"))
                                 .entryList({QStringLiteral("pf.db.damaged-*")}, QDir::AllEntries | QDir::System);
    // Exactly one: the daemon must set the damage aside once and must not find its own new
    // database damaged.
    ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString() << daemonOutput().toStdString();
    const QString keptPath = root.path() + QStringLiteral("/var/log/") + kept.first();
    const QFileInfo keptInfo(keptPath);
    // The name is a plain character pointer; comparing it with a std::string compares the text and
    // not the addresses.
    if (GetParam().name == std::string("garbage")) {
        QFile f(keptPath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray(8192, '\x5a'));
    } else if (GetParam().name == std::string("folder")) {
        EXPECT_TRUE(QFile::exists(keptPath + QStringLiteral("/inside")));
    } else {
        // The link itself was moved, not the file it points to, and that file still holds its old
        // text. Rows written through the link would have changed it.
        EXPECT_TRUE(keptInfo.isSymLink());
        QFile target(root.path() + QStringLiteral("/etc/test/elsewhere"));
        ASSERT_TRUE(target.open(QIODevice::ReadOnly));
        EXPECT_EQ(target.readAll(), "not a log");
    }
    // Told once, with the cause and where the old one lies.
    const QString told = QStringLiteral("pfrecordd: The log database %1 was damaged (%2): it was kept as %3")
                             .arg(logDatabasePath(), QString::fromLatin1(GetParam().cause), keptPath);
    EXPECT_EQ(daemonOutput().count(told), 1) << daemonOutput().toStdString();
    EXPECT_FALSE(daemonOutput().contains("writing the log database failed")) << daemonOutput().toStdString();
}

// Names the tests after the damage, so a failure reads as ending in /garbage, /folder or /link and
// not in an index.
INSTANTIATE_TEST_SUITE_P(Damages, PfrecorddOverADamagedDatabase, ::testing::ValuesIn(kDamages),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

// A damaged database in a var/log that is a small file system, full when
// the daemon starts; the daemon's output goes elsewhere.
class PfrecorddOnAFullDisk : public PfrecorddLogging {
protected:
    void prepareRoot() override
    {
        PfrecorddProcess::prepareRoot();
        QVariantMap job = PropertyList::readFile(jobPath)->toMap();
        // The job's output path and the field change together: launchd writes where the job says,
        // and daemonOutput reads what the field says. Left in /var/log, the output would share the
        // full disk, and the messages the test waits for could be lost.
        outputPath = QStringLiteral("/var/pfrecordd.out");
        job.insert(QStringLiteral("StandardOutPath"), outputPath);
        PropertyList::writeFile(jobPath, job);
        root.makeDir(QStringLiteral("/var/log"));
        logFolder = QFile::encodeName(root.path() + QStringLiteral("/var/log"));
        // The mount comes before anything is written there, because it hides what the folder held.
        // On failure the reason is kept and nothing is filled, so the real disk stays out of it.
        if (mount("tmpfs", logFolder.constData(), "tmpfs", 0, "size=512k") != 0) {
            mountProblem = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        // Written before the filler, while there is room for it.
        root.writeFile(QStringLiteral("/var/log/pf.db"), QByteArray(8192, '\x5a'));
        QFile filler(root.path() + QStringLiteral("/var/log/filler"));
        filler.open(QIODevice::WriteOnly);
        // Writes 4 KiB at a time until the file system refuses. The flush is needed because QFile
        // buffers: a write can succeed in memory, and the lack of space appears only when the
        // buffer goes out.
        while (filler.write(QByteArray(4096, '\0')) == 4096 && filler.flush()) {
        }
    }
    void TearDown() override
    {
        PfrecorddLogging::TearDown();
        // Unmounts only what was mounted. An empty logFolder means that setup was skipped before
        // the root was prepared. MNT_DETACH takes the mount out of the tree even if a process
        // still holds a file in it.
        if (mountProblem.isEmpty() && !logFolder.isEmpty())
            umount2(logFolder.constData(), MNT_DETACH);
    }

    QByteArray logFolder;
    QString mountProblem;
};

} // namespace

TEST_F(PfrecorddOnAFullDisk, MakesTheNewDatabaseOnceThereIsRoomWithoutARestart)
{
    if (!mountProblem.isEmpty())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << mountProblem.toStdString();
    // The message shows that the daemon has met the full disk. Packets sent from here on arrive
    // while it has no database.
    ASSERT_TRUE(waitFor([&] {
        return daemonOutput().contains(QStringLiteral("a new one cannot be made yet: the disk is full."));
    }))
        << daemonOutput().toStdString();
    // Compared at the end, to show that the same process recovered and was not merely restarted.
    const pid_t pid = daemonPid();
    for (int port = 41000; port < 41003; ++port)
        ASSERT_TRUE(inject(sshFrom(QStringLiteral("192.0.2.50"), port)));
    std::this_thread::sleep_for(500ms);   // captured and waiting: nowhere to write them
    EXPECT_EQ(rows(), 0);

    // Removing the filler is the only change made; the daemon has to notice the room by itself.
    ASSERT_TRUE(QFile::remove(root.path() + QStringLiteral("/var/log/filler")));
    ASSERT_TRUE(waitUntilCapturing(QStringLiteral("192.0.2.99"))) << daemonOutput().toStdString();
    // One packet each from ports 41000, 41001 and 41002, sent while the disk was full: each must
    // have been held and then written exactly once.
    EXPECT_EQ(rowsFrom(QStringLiteral("192.0.2.50")), 3);
    EXPECT_EQ(daemonPid(), pid);
    EXPECT_TRUE(daemonOutput().contains(QStringLiteral("pfrecordd: a new log database %1 was started on ")
                                            .arg(logDatabasePath())))
        << daemonOutput().toStdString();
    // Not a write into a file without its table.
    EXPECT_FALSE(daemonOutput().contains(QStringLiteral("retrying: no such table"))) << daemonOutput().toStdString();
}

namespace {

// What one run of the probe gave. exitCode stays -1 unless the process ended normally, and events
// holds one JSON object for each line of its output.
struct ProbeResult {
    int exitCode = -1;
    QList<QJsonObject> events;
    // Gives an empty object when there was no output, so a chained value() yields an empty string
    // and the comparison fails with a message.
    QJsonObject first() const { return events.isEmpty() ? QJsonObject() : events.first(); }
};

// The daemon's services against real clients: copies of xpc-probe signed as
// each of the suite's clients, and copies that must be refused.
class PfrecorddServices : public PfrecorddLogging {
protected:
    void prepareRoot() override
    {
        PfrecorddProcess::prepareRoot();
        probes = root.path() + QStringLiteral("/probes/");
        QDir().mkpath(probes);
        // A separate environment, since env is filled only after the base setup, within which this
        // method runs, has returned.
        QProcessEnvironment signEnv = QProcessEnvironment::systemEnvironment();
        signEnv.insert(QStringLiteral("TARVO_ROOT"), root.path());
        // A failing signature is reported with its arguments but does not stop the preparation.
        auto codesign = [&](const QStringList &args) {
            QProcess p;
            p.setProcessEnvironment(signEnv);
            p.start(QStringLiteral(CODESIGN_BIN), args);
            p.waitForFinished(30000);
            EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << p.readAllStandardError().toStdString();
        };
        // The daemon's identity, and the tests' one the probes are signed
        // by (no installed root trusts it).
        codesign({"--install-anchor", CODESIGN_IDENTITY});
        codesign({"--install-anchor", CODESIGN_TEST_IDENTITY});
        const QString otherTeam = probes + QStringLiteral("other-team-identity.plist");
        // This identity's anchor is installed in the root as well, so its team is what sets the
        // probe apart, not an unknown signer.
        codesign({"--create-identity", otherTeam, "--team", "Z9Y8X7W6V5"});
        codesign({"--install-anchor", otherTeam});
        // Copies before signing, so each client has a file of its own and the built probe stays as
        // it was. The runtime option is part of what the accepted clients carry.
        auto signedProbe = [&](const QString &name, const QString &identity, const QString &identifier) {
            QFile::copy(QStringLiteral(XPC_PROBE_BIN), probes + name);
            codesign({"--sign", identity, "--identifier", identifier, "--options", "runtime", probes + name});
        };
        // These three are the clients that get accepted. They are the same program and differ only
        // in the identifier they are signed with.
        signedProbe("configurator", CODESIGN_TEST_IDENTITY, "tarvoapp.Tarvo");
        signedProbe("companion", CODESIGN_TEST_IDENTITY, "tarvoapp.Tarvo-Menulet");
        signedProbe("viewer", CODESIGN_TEST_IDENTITY, "tarvoapp.pflogviewer");
        signedProbe("other-team", otherTeam, "tarvoapp.Tarvo");
        // The configurator's identifier without what the helper asks of it.
        QFile::copy(QStringLiteral(XPC_PROBE_BIN), probes + "no-runtime");
        codesign({"--sign", CODESIGN_TEST_IDENTITY, "--identifier", "tarvoapp.Tarvo", probes + "no-runtime"});
        const QString injectable = probes + QStringLiteral("injectable.plist");
        // Signed like the configurator, runtime option included, but with an entitlement that
        // turns library validation off; that alone must be enough for a refusal.
        PropertyList::writeFile(injectable,
                                QVariantMap{{QStringLiteral("com.apple.security.cs.disable-library-validation"), true}});
        QFile::copy(QStringLiteral(XPC_PROBE_BIN), probes + "injectable");
        codesign({"--sign", CODESIGN_TEST_IDENTITY, "--identifier", "tarvoapp.Tarvo", "--options", "runtime",
                  "--entitlements", injectable, probes + "injectable"});
        // Signed correctly first, then made one byte longer, so that the signature no longer fits
        // the file.
        signedProbe("modified", CODESIGN_TEST_IDENTITY, "tarvoapp.Tarvo");
        QFile modified(probes + "modified");
        modified.open(QIODevice::Append);
        modified.write("x");
        modified.close();
        QFile::copy(QStringLiteral(XPC_PROBE_BIN), probes + "unsigned");
    }

    // Puts the options before the service and the selector. With a reply wanted and no listening,
    // the result is --reply service selector; with listen 60 and no reply, it is --listen 60
    // --callbacks 1 service selector, which lets the probe end at its first callback.
    QStringList probeArgs(const QString &service, const QString &selector, const QString &args = {},
                          bool reply = false, int listen = 0) const
    {
        QStringList a;
        if (!args.isEmpty())
            a << "--args" << args;
        if (reply)
            a << "--reply";
        if (listen > 0)
            a << "--listen" << QString::number(listen) << "--callbacks" << "1";
        else if (!reply)
            // A client stays while its request is handled: the peer check
            // refuses a process that has already gone.
            a << "--listen" << "2";
        return a << service << selector;
    }

    static ProbeResult finish(QProcess &p)
    {
        ProbeResult r;
        // For a process already seen to end, waitForFinished answers false too; the kill then has
        // nothing to act on, and the exit status and output can still be read. One that hangs is
        // ended after 60 seconds.
        if (!p.waitForFinished(60000))
            p.kill(), p.waitForFinished();
        // After a crash or a kill the exit code has no meaning, so it is reported as -1.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                r.events << QJsonDocument::fromJson(line).object();
        return r;
    }

    // Runs one probe to its end with the environment of the root, so calls made one after another
    // do not overlap.
    ProbeResult probe(const QString &who, const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(probes + who, args);
        return finish(p);
    }

    QString probes;
};

} // namespace

TEST_F(PfrecorddServices, EachClientIsAcceptedOnlyOnItsOwnService)
{
    ASSERT_TRUE(waitUntilCapturing(QStringLiteral("192.0.2.99")));
    const qint64 rowsBefore = rows();
    // The entries fail for different reasons: no signature, another team, changed contents, a
    // valid client on a service that is not its own, and the configurator's identifier without the
    // runtime option or with the entitlement.
    const struct {
        const char *who, *service;
    } refused[] = {
        {"unsigned", "tarvoapp.pflogtarvo"},       {"other-team", "tarvoapp.pflogtarvo"},
        {"modified", "tarvoapp.pflogtarvo"},       {"viewer", "tarvoapp.pflogtarvo"},
        {"companion", "tarvoapp.pflogviewer"},     {"configurator", "tarvoapp.pflogmenulet"},
        {"no-runtime", "tarvoapp.pflogtarvo"},     {"injectable", "tarvoapp.pflogtarvo"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(std::string(c.who) + " on " + c.service);
        // A purge that would empty the table if it reached the service.
        probe(c.who, probeArgs(c.service, "purgeLogDBWithEndDate:", "<array><real>9999999999</real></array>"));
        // The probe may see the refusal or only the end of the connection it causes.
        const ProbeResult version = probe(c.who, probeArgs(c.service, "getVersionWithReply:", {}, true));
        const QString outcome = version.first().value("outcome").toString();
        EXPECT_TRUE(outcome == "refused" || outcome == "closed") << outcome.toStdString();
    }
    // At least, because rows of the last probe packets may still arrive. A purge that got through
    // would have emptied the table.
    EXPECT_GE(rows(), rowsBefore) << "a refused purge reached the service";

    const struct {
        const char *who, *service;
    } accepted[] = {{"configurator", "tarvoapp.pflogtarvo"},
                    {"companion", "tarvoapp.pflogmenulet"},
                    {"viewer", "tarvoapp.pflogviewer"}};
    for (const auto &c : accepted) {
        SCOPED_TRACE(c.who);
        // The same request that was refused above, so the client and its service are what make the
        // difference.
        const ProbeResult r = probe(c.who, probeArgs(c.service, "getVersionWithReply:", {}, true));
        EXPECT_EQ(r.first().value("outcome").toString(), "reply");
        EXPECT_EQ(r.first().value("values").toArray().first().toString(), "2.6");
    }
    // A misdirected request hears the error outcome instead of waiting.
    const ProbeResult misdirected =
        probe("configurator", probeArgs("tarvoapp.pflogtarvo", "getIPfromPORTcontWithEpoch:port:action:direction:reply:",
                                        "<array><real>0</real><integer>22</integer><string>block</string>"
                                        "<string>in</string></array>",
                                        true));
    EXPECT_EQ(misdirected.first().value("outcome").toString(), "error");
    EXPECT_TRUE(misdirected.first().value("error").toString().contains("operation not supported by tarvoapp.pflogtarvo"));
}

// The log database is root's and the administrators' only; so are its rows
// through the daemon. A user who is neither, running the installed client
// programs (set-group-ID to the client group), learns the version only; a
// copy without the group is not served at all.
TEST_F(PfrecorddServices, AUserWhoIsNotAnAdministratorGetsTheVersionButNoRows)
{
    ASSERT_TRUE(waitUntilCapturing(QStringLiteral("192.0.2.99")));
    // The group must not be 0, because 0 is used below for the copy that lacks the client group.
    const gid_t clients = clientgrouptest::giveRootClientGroup(root.path());
    ASSERT_NE(clients, 0u);
    const QString grouped = root.path() + QStringLiteral("/clients/");
    for (const char *who : {"configurator", "companion", "viewer"})
        ASSERT_TRUE(clientgrouptest::copyClientProgram(probes + who, grouped + who, clients)) << who;
    // The same signed viewer with group 0, so the missing client group is the only thing that
    // separates it from the program that is served.
    ASSERT_TRUE(clientgrouptest::copyClientProgram(probes + "viewer", grouped + "viewer-copy", 0));
    // The probes run without root's rights here. They have to reach both their own program files
    // and the folder under /var/run/xpc, or they would fail before the daemon could judge them.
    clientgrouptest::openFoldersToOthers(root.path(), root.path() + QStringLiteral("/clients"));
    clientgrouptest::openFoldersToOthers(root.path(), root.path() + QStringLiteral("/var/run/xpc"));
    auto asNobody = [&](const QString &who, const QStringList &args) {
        return runProbeAs({}, grouped + who, args, {}, env);
    };
    const qint64 rowsBefore = rows();
    ASSERT_GT(rowsBefore, 0);

    // Shows that this user's viewer is served at all. The errors below are then about the rows and
    // not about the connection.
    const ProbeRun version = asNobody("viewer", probeArgs("tarvoapp.pflogviewer", "getVersionWithReply:", {}, true));
    EXPECT_EQ(version.outcome(), "reply") << version.output.toStdString();
    const ProbeRun copy = asNobody("viewer-copy", probeArgs("tarvoapp.pflogviewer", "getVersionWithReply:", {}, true));
    EXPECT_TRUE(copy.outcome() == "refused" || copy.outcome() == "closed") << copy.output.toStdString();

    const struct {
        const char *who, *service, *selector, *args;
    } asked[] = {
        {"viewer", "tarvoapp.pflogviewer", "doQueryFromEpochFrom:to:reply:",
         "<array><real>0</real><real>9999999999</real></array>"},
        {"viewer", "tarvoapp.pflogviewer", "getIPfromPORTcontWithEpoch:port:action:direction:reply:",
         "<array><real>0</real><integer>22</integer><string>block</string><string>in</string></array>"},
        {"configurator", "tarvoapp.pflogtarvo", "doQueryFromEpochFrom:to:reply:",
         "<array><real>0</real><real>9999999999</real></array>"},
        {"configurator", "tarvoapp.pflogtarvo", "getRowsCountWithReply:", ""},
        {"configurator", "tarvoapp.pflogtarvo", "getOldestRecordDateWithReply:", ""},
    };
    int refused = 0;
    for (const auto &c : asked) {
        SCOPED_TRACE(c.selector);
        const ProbeRun run = asNobody(c.who, probeArgs(c.service, c.selector, c.args, true));
        EXPECT_EQ(run.outcome(), "error") << run.output.toStdString();
        const bool why = run.first("outcome").value("error").toString().contains("neither root nor an administrator");
        EXPECT_TRUE(why) << run.output.toStdString();
        // Adds 1 for each answer that gives the expected reason, so the total of 5 confirms that
        // all the requests in the table were refused for it.
        refused += why;
    }
    EXPECT_EQ(refused, 5);

    // A purge from nobody's configurator program changes nothing, and its
    // live records and notices stay away from nobody's viewer and companion.
    // Refusals of another's requests are logged once a second at most: the
    // purge's comes after that second, with the count of those held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    asNobody("configurator", probeArgs("tarvoapp.pflogtarvo", "purgeLogDBWithEndDate:",
                                       "<array><real>9999999999</real></array>"));
    EXPECT_TRUE(waitFor([&] {
        // The two colons are right: the selector ends in one, and the message adds its own.
        return daemonOutput().contains("dropped purgeLogDBWithEndDate:: user 65534 is neither root nor an administrator");
    })) << daemonOutput().toStdString();
    EXPECT_GE(rows(), rowsBefore);
    // This companion runs as root and registers port 22 for blocked inbound packets, so the
    // packets below have a reason to cause notices. Without it, silence at the other companion
    // would prove nothing.
    QProcess companion;
    companion.setProcessEnvironment(env);
    companion.start(probes + "companion",
                    probeArgs("tarvoapp.pflogmenulet", "sendPortsArraysWithPassin:passout:blockin:blockout:",
                              "<array><array/><array/><array><integer>22</integer></array><array/></array>", false));
    ASSERT_TRUE(companion.waitForFinished(60000));
    // Each result is written by one thread and read only after both have been joined.
    ProbeRun live, notice;
    std::thread viewer([&] {
        live = asNobody("viewer", probeArgs("tarvoapp.pflogviewer", "startSendingLog", {}, false, 6));
    });
    std::thread menulet([&] {
        // Asks for the version and then listens for 6 seconds, so a notice sent to this connection
        // would appear among its events.
        notice = asNobody("companion", probeArgs("tarvoapp.pflogmenulet", "getVersionWithReply:", {}, true, 6));
    });
    // Twenty packets, 200 ms apart, spread over about 4 seconds, so that many fall within the 6
    // seconds in which both probes listen.
    for (int i = 0; i < 20; ++i) {
        inject(sshFrom(QStringLiteral("192.0.2.8"), quint16(52000 + i)));
        std::this_thread::sleep_for(200ms);
    }
    viewer.join();
    menulet.join();
    // The packets did reach the database, so the missing callbacks are not due to missing traffic.
    EXPECT_TRUE(waitFor([&] { return rowsFrom(QStringLiteral("192.0.2.8")) > 0; }));
    for (const ProbeRun *run : {&live, &notice})
        for (const QJsonObject &e : run->events)
            EXPECT_FALSE(e.contains("callback")) << run->output.toStdString();
}

TEST_F(PfrecorddServices, LiveRecordsNoticesAndPurgeReachTheirClients)
{
    ASSERT_TRUE(waitUntilCapturing(QStringLiteral("192.0.2.99")));

    // The viewer asks for live records and waits for one.
    QProcess viewer;
    viewer.setProcessEnvironment(env);
    viewer.start(probes + "viewer", probeArgs("tarvoapp.pflogviewer", "startSendingLog", {}, false, 60));
    // The companion sends block-in [22] and waits for a notice.
    QProcess companion;
    companion.setProcessEnvironment(env);
    companion.start(probes + "companion",
                    probeArgs("tarvoapp.pflogmenulet", "sendPortsArraysWithPassin:passout:blockin:blockout:",
                              "<array><array/><array/><array><integer>22</integer></array><array/></array>", false, 60));
    ASSERT_TRUE(viewer.waitForStarted() && companion.waitForStarted());
    // Packets until both have heard one (each connects and sends when it starts).
    ASSERT_TRUE(waitFor([&] {
        // Sent again on each poll, since a packet that comes before a client has registered causes
        // no callback for it.
        inject(sshFrom(QStringLiteral("192.0.2.7"), 51000));
        // Waiting lets QProcess notice an exit; there is no event loop here.
        viewer.waitForFinished(1);
        companion.waitForFinished(1);
        return viewer.state() == QProcess::NotRunning && companion.state() == QProcess::NotRunning;
    }, 60s)) << daemonOutput().toStdString();
    const ProbeResult live = finish(viewer);
    const ProbeResult notice = finish(companion);

    QJsonObject record;
    for (const QJsonObject &e : live.events)
        if (e.value("callback") == "realTimeLogWithInfo:")
            record = e.value("values").toArray().first().toObject();
    // Twelve entries, and the two lists below name five numbers and seven strings, so nothing
    // beyond these keys is in the record.
    ASSERT_EQ(record.size(), 12) << QJsonDocument(live.events.isEmpty() ? QJsonObject() : live.events.last()).toJson().toStdString();
    for (const char *key : {"EPOCH", "UID", "SRCPORT", "DSTPORT", "IPVER"})
        EXPECT_TRUE(record.value(key).isDouble()) << key;
    for (const char *key : {"RULE", "ACTION", "DIRECTION", "INTERFACE", "SRCIP", "DSTIP", "PROTO"})
        EXPECT_TRUE(record.value(key).isString()) << key;
    EXPECT_EQ(record.value("RULE").toString(), "12.tarvo.inbound.3/");

    QJsonObject notified;
    for (const QJsonObject &e : notice.events)
        if (e.value("callback") == "sendLogUserNotificationWithInfo:")
            notified = e.value("values").toArray().first().toObject();
    EXPECT_EQ(notified.value("DSTPORT").toInt(), 22);
    EXPECT_EQ(notified.value("ACTION").toString(), "block");
    // The arguments go in the order pass in, pass out, block in, block out. The log text shows the
    // empty pass in list and the 22 in the third place.
    EXPECT_TRUE(daemonOutput().contains("received log notifications ports list from menulet:\n pass in: []\n block in: [22]"));

    // The configurator purges everything before a date far ahead, once the
    // last packets' rows are in.
    qint64 settled = -1;
    ASSERT_TRUE(waitFor([&] {
        // True once two polls in a row give the same count. Counts of 12, 15 and 15 end the wait
        // at the third; the starting -1 matches no count, so there are at least two polls with a
        // pause between them. A row arriving after the purge would spoil the check for 0.
        const qint64 now = rows();
        std::this_thread::sleep_for(300ms);
        return std::exchange(settled, now) == now;
    }));
    ASSERT_GT(rows(), 0);
    // The purge has no reply, so its effect is awaited in the database.
    probe("configurator", probeArgs("tarvoapp.pflogtarvo", "purgeLogDBWithEndDate:", "<array><real>9999999999</real></array>"));
    EXPECT_TRUE(waitFor([&] { return rows() == 0; }));
    EXPECT_TRUE(daemonOutput().contains("purge log db (endDate=9999999999.0)"));
}

// The database moved away while packets come: the daemon, the same
// process, makes it again at its name, stores the packets that follow
// there, and its state answer says so. The moved file keeps what it had.
TEST_F(PfrecorddServices, ADatabaseMovedAwayUnderLoadIsMadeAgainAtItsName)
{
    ASSERT_TRUE(waitUntilCapturing(QStringLiteral("192.0.2.99")));
    const pid_t pid = daemonPid();
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (int i = 0; feeding; ++i)
            inject(sshFrom(QStringLiteral("203.0.113.%1").arg(1 + i % 200), 1024 + i % 60000));
    });
    ASSERT_TRUE(waitFor([&] { return rows() > 300; }));
    const QString moved = logDatabasePath() + QStringLiteral(".moved");
    // A rename within one folder leaves a file open in the daemon as it is: writes through it
    // would go on into the moved file, with no error to reveal the change.
    ASSERT_EQ(::rename(QFile::encodeName(logDatabasePath()).constData(), QFile::encodeName(moved).constData()), 0);
    // Packets after the move, from a source of their own, each stored.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(inject(sshFrom(QStringLiteral("198.51.100.88"), 30000 + i)));
    // Counted in the file at the original name, so a packet stored only in the moved one would be
    // missing. The feeder still runs meanwhile, which keeps the load on.
    EXPECT_TRUE(waitFor([&] { return rowsFrom(QStringLiteral("198.51.100.88")) == 50; }))
        << rowsFrom(QStringLiteral("198.51.100.88")) << daemonOutput().toStdString();
    feeding = false;
    feeder.join();
    // The new database must come from the process that lost the old one, not from a restart.
    EXPECT_EQ(daemonPid(), pid);

    const ProbeResult state =
        probe("configurator", probeArgs("tarvoapp.pflogtarvo", "getLogDatabaseStateWithReply:", {}, true));
    const QString answer = state.first().value("values").toArray().first().toString();
    EXPECT_TRUE(answer.contains(QStringLiteral("The log database %1 was removed or moved while it was written: it was "
                                               "made again at its name on ")
                                    .arg(logDatabasePath())))
        << answer.toStdString();

    sqlite3 *old = openLogDatabaseReadOnly(moved);
    ASSERT_NE(old, nullptr);
    {
        LogStatement check(old, "PRAGMA integrity_check");
        ASSERT_EQ(sqlite3_step(check.get()), SQLITE_ROW);
        EXPECT_EQ(columnText(check.get(), 0), "ok");
    }
    closeLogDatabase(old);
    // More than 300 rows had been seen before the move, and they must still be readable in the
    // moved file.
    EXPECT_GT(LogQueries(moved, true).countRows(), 300);
}

namespace {

// A daemon killed after ten transactions, whose write-ahead log was then
// cut where a frame ends, in the middle: a log that reads back whole, which
// only the index tells is short.
class PfrecorddOverACutLog : public PfrecorddServices {
protected:
    void prepareRoot() override
    {
        PfrecorddServices::prepareRoot();
        root.makeDir(QStringLiteral("/var/log"));
        TVSQLite().prepareTables();
        commitAndVanish(230);
        QFile wal(logDatabasePath() + QStringLiteral("-wal"));
        ASSERT_TRUE(wal.open(QIODevice::ReadWrite));
        // A write-ahead log starts with a 32-byte header, and frames of equal size follow.
        // Measured before the cut: with more than four frames' worth, halving leaves at least two
        // and removes at least two.
        damaged = wal.size() > 32 + 4 * kWalFrame;
        // The divisions drop remainders, so the new size lies at the end of a frame: eleven frames
        // become five. A cut inside a frame would be a different damage, one that the log itself
        // reveals.
        wal.resize(32 + (wal.size() - 32) / kWalFrame / 2 * kWalFrame);
        wal.close();
        // Reads back the shortened log, so the test can compare it with the one the daemon keeps.
        ASSERT_TRUE(wal.open(QIODevice::ReadOnly));
        cut = wal.readAll();
    }

    // Stays false if the preparation ends early or the log was too short to cut, and the test
    // checks it first.
    bool damaged = false;
    QByteArray cut;
};

} // namespace

// At its start the daemon keeps the database and its cut log aside, goes on
// with what SQLite recovers from a copy of both, and its log and state
// answer say how many records that kept and that some may be lost.
TEST_F(PfrecorddOverACutLog, KeepsItAsideAndSaysHowManyRecordsItKept)
{
    ASSERT_TRUE(damaged);
    const QString told = QStringLiteral("records were recovered, and some written since the last checkpoint may be lost.");
    ASSERT_TRUE(waitFor([&] { return daemonOutput().contains(told); })) << daemonOutput().toStdString();
    // No packet has been injected yet, so the count is exactly what was recovered. It must lie
    // above 0 and below the 230 records committed, since the cut took some of them.
    const qint64 kept = rows();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 230);
    const QStringList aside = QDir(root.path() + QStringLiteral("/var/log"))
                                  .entryList({QStringLiteral("pf.db.damaged-*")}, QDir::Files);
    ASSERT_FALSE(aside.isEmpty()) << daemonOutput().toStdString();
    // The list is sorted by name, so the database comes before the same name with -wal added.
    const QString keptPath = root.path() + QStringLiteral("/var/log/") + aside.first();
    QFile keptWal(keptPath + QStringLiteral("-wal"));
    ASSERT_TRUE(keptWal.open(QIODevice::ReadOnly));
    // The kept log must match byte for byte: the recovery may work on a copy, but not on what was
    // set aside.
    EXPECT_EQ(keptWal.readAll(), cut);
    // The daemon's log and its state answer must both contain this sentence, with the same path
    // and the same count.
    const QString sentence = QStringLiteral("it was kept with its database as %1; %2 records were recovered")
                                 .arg(keptPath)
                                 .arg(kept);
    EXPECT_TRUE(daemonOutput().contains(sentence)) << daemonOutput().toStdString();
    const ProbeResult state =
        probe("configurator", probeArgs("tarvoapp.pflogtarvo", "getLogDatabaseStateWithReply:", {}, true));
    EXPECT_TRUE(state.first().value("values").toArray().first().toString().contains(sentence))
        << QJsonDocument(state.first()).toJson().toStdString();
    // Logging goes on into the recovered database.
    ASSERT_TRUE(waitUntilCapturing(QStringLiteral("192.0.2.99"))) << daemonOutput().toStdString();
    EXPECT_GT(rows(), kept);
}

#ifdef TARVO_STANDIN_HELPER
// The configurator program itself, started headless from its bundle in the
// root, with its helper (a stand-in) installed: at start it sends its
// notification ports to its own service of the daemon.
TEST_F(PfrecorddServices, TheConfiguratorSendsItsNotificationPortsAtStart)
{
    // The helper as the bless installs it.
    const QString helper = root.path() + QStringLiteral("/Library/PrivilegedHelperTools/tarvoapp.pf.helper");
    QDir().mkpath(QFileInfo(helper).path());
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARVO_STANDIN_HELPER), helper));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARVO_STANDIN_HELPER ".codesig"), helper + ".codesig"));
    QVariantMap job = *Bundle::embeddedLaunchdDictionary(QStringLiteral(TARVO_STANDIN_HELPER));
    // The dictionary comes from the helper's own program file; both entries are set to the place
    // where the helper was just installed.
    job.insert("Program", "/Library/PrivilegedHelperTools/tarvoapp.pf.helper");
    job.insert("ProgramArguments", QStringList{"/Library/PrivilegedHelperTools/tarvoapp.pf.helper"});
    ASSERT_TRUE(PropertyList::writeFile(root.path() + "/Library/LaunchDaemons/tarvoapp.pf.helper.plist", job));
    int rc = 0;
    // The platform already runs, and the job file was written after it started, so the job has to
    // be loaded explicitly.
    runTool(QStringLiteral(LAUNCHCTL_BIN), {"load", "/Library/LaunchDaemons/tarvoapp.pf.helper.plist"}, &rc);
    ASSERT_EQ(rc, 0);

    // The application bundle, carrying that helper, signed over all of it.
    const QString bundle = root.path() + QStringLiteral("/Applications/Tarvo.app");
    QDirIterator files(QStringLiteral(TARVO_APP_BUNDLE), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        // Cuts the source bundle's path off the front: its /Contents/MacOS/Tarvo lands at the same
        // place below the new bundle, and the folders are made as they are needed.
        const QString to = bundle + from.mid(qsizetype(std::strlen(TARVO_APP_BUNDLE)));
        QDir().mkpath(QFileInfo(to).path());
        QFile::copy(from, to);
    }
    const QString carried = bundle + QStringLiteral("/Contents/Library/LaunchServices/tarvoapp.pf.helper");
    QDir().mkpath(QFileInfo(carried).path());
    QFile::copy(helper, carried);
    QFile::copy(helper + ".codesig", carried + ".codesig");
    QProcess sign;
    // Signing comes after the last file is in place, the carried helper included, because a
    // signature over the bundle would not match files added later.
    sign.start(QStringLiteral(CODESIGN_BIN), {"--sign", CODESIGN_IDENTITY, "--identifier", "tarvoapp.Tarvo", "--options",
                                              "runtime", bundle + "/Contents/MacOS/Tarvo"});
    ASSERT_TRUE(sign.waitForFinished(30000));
    ASSERT_EQ(sign.exitCode(), 0) << sign.readAllStandardError().toStdString();

    QProcessEnvironment appEnv = env;
    // A home folder inside the root keeps the program away from the settings of whoever runs the
    // tests. The changes go into a copy, so env stays as it is for the other tools.
    appEnv.insert(QStringLiteral("HOME"), root.makeDir(QStringLiteral("/home")));
    appEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess app;
    app.setProcessEnvironment(appEnv);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(bundle + "/Contents/MacOS/Tarvo", {"doNotShowMainWindowOnStartup"});
    ASSERT_TRUE(app.waitForStarted());
    const bool received = waitFor([&] {
        // There is no event loop here, so this short wait is what lets QProcess take in the
        // program's output while the daemon's is polled.
        app.waitForReadyRead(1);
        return daemonOutput().contains("received log notifications ports list from Tarvo:\n pass in: [");
    }, 60s);
    // The program is asked to end and is killed if it has not done so after 20 seconds. The result
    // is checked only afterwards, so a failure can show the output up to the program's end.
    app.terminate();
    if (!app.waitForFinished(20000))
        app.kill(), app.waitForFinished();
    EXPECT_TRUE(received) << "configurator:\n" << app.readAll().toStdString() << "\ndaemon:\n"
                          << daemonOutput().toStdString();
}
#endif
