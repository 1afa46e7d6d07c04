// PF tables fed from address lists through the real helper: a list file
// loaded into its table, the table emptied, single entries deleted from an
// anchor's table, and the refresh job of a downloaded list installed from
// what the configurator staged, loaded, and removed again.
#include "helper/testing/HelperFixture.h"
#include "model/state/PrivateTempFolder.h"
#include "helper/services/ListTables.h"
#include "model/TRVList.h"
#include "model/TRVListUpdateJob.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/testing/FullDisk.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

using namespace helpertest;

namespace {


// Sends list requests to the helper and looks for their effect in PF's tables as pfctl prints
// them, in the files under the private root, and in the helper's log. send() covers requests that
// have no reply of their own: it returns once the version asked behind the request has come back,
// so the tests read the results straight away without polling. List jobs take two steps, which
// must come in this order: a job and its script are staged at temporary paths, by TRVList or by
// hand, and then the helper is asked to install the pair under the table's name.
class ListTablesE2E : public BlessedHelperFixture {
protected:
    void send(const QString &selector, const QVariantList &args, const QString &tags)
    {
        // Only the version's reply is judged, so a request the helper turns down passes here as
        // well; each caller has to check the effect itself.
        const ProbeRun run = callThenVersion(kConfiguratorService, selector, args, false, tags);
        EXPECT_EQ(run.outcome(), QStringLiteral("reply")) << run.output.toStdString();
    }
    // Returns standard output alone. A call that fails shows up as missing text, which table()
    // then reads as a table without entries.
    QString pfctl(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral(TARVO_PFCTL), args);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QStringList table(const QString &name, const QString &anchor = {})
    {
        QStringList args;
        if (!anchor.isEmpty())
            args << QStringLiteral("-a") << anchor;
        args << QStringLiteral("-t") << name << QStringLiteral("-T") << QStringLiteral("show");
        // Skipping empty parts drops the piece behind the last line break, and trimming removes
        // the indentation pfctl puts before each entry.
        QStringList entries = pfctl(args).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString &entry : entries)
            entry = entry.trimmed();
        return entries;
    }
};

TEST_F(ListTablesE2E, ListFilesFillTablesAndEntriesAreDeleted)
{
    // "persist" makes PF keep the table although no rule refers to it; without it the table could
    // vanish while it is empty.
    const QString rules = root.writeFile(QStringLiteral("/etc/test.conf"),
                                         "table <my_list> persist\nanchor \"tarvo.knocking\"\n");
    pfctl({QStringLiteral("-f"), rules});
    // An entry that the list file does not contain: its absence afterwards shows that loading
    // replaces the table's content and does not add to it.
    pfctl({QStringLiteral("-t"), QStringLiteral("my_list"), QStringLiteral("-T"), QStringLiteral("add"),
           QStringLiteral("203.0.113.1")});

    const QString list = root.writeFile(QStringLiteral("/Users/me/blocked.txt"),
                                        "10.0.0.0/8\r\n# office\r\nhost 192.168.1.10 gateway\r\nfe80::1\r\n300.1.1.1\r\n");
    send(QStringLiteral("readListFileWithPath:tableName:"), {list, QStringLiteral("my_list")}, QStringLiteral("ss"));
    EXPECT_EQ(table(QStringLiteral("my_list")), (QStringList{"10.0.0.0", "192.168.1.10"}));

    // An empty file leaves the table; a missing one too, and a damaged one
    // (zeroed, another format).
    const QString empty = root.writeFile(QStringLiteral("/Users/me/empty.txt"), "");
    send(QStringLiteral("readListFileWithPath:tableName:"), {empty, QStringLiteral("my_list")}, QStringLiteral("ss"));
    send(QStringLiteral("readListFileWithPath:tableName:"), {empty + QStringLiteral(".gone"), QStringLiteral("my_list")},
         QStringLiteral("ss"));
    // The second sample needs its length spelled out because it contains zero bytes: 8 bytes of
    // signature, 4 of length and 4 of "IHDR" make 16, while a length taken from the string would
    // stop after 8.
    for (const QByteArray &damaged : {QByteArray(64, '\0'), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)}) {
        const QString file = root.writeFile(QStringLiteral("/Users/me/damaged.txt"), damaged);
        send(QStringLiteral("readListFileWithPath:tableName:"), {file, QStringLiteral("my_list")}, QStringLiteral("ss"));
    }
    // Still the two entries of the first load, after four requests that could each have emptied
    // the table.
    EXPECT_EQ(table(QStringLiteral("my_list")).size(), 2);
    // Both damaged samples are written to the same path, so one name is counted twice. The empty
    // and the missing file have other names and are not part of this count.
    EXPECT_EQ(helperLog().filter(QStringLiteral("Users/me/damaged.txt is damaged")).size(), 2)
        << helperLog().join('\n').toStdString();

    send(QStringLiteral("emptyTableWithTableName:"), {QStringLiteral("my_list")}, QStringLiteral("s"));
    EXPECT_TRUE(table(QStringLiteral("my_list")).isEmpty());

    // Two of three knocking entries deleted; a request with a bad entry
    // deletes nothing.
    pfctl({QStringLiteral("-a"), QStringLiteral("tarvo.knocking"), QStringLiteral("-t"), QStringLiteral("authorized_ips"),
           QStringLiteral("-T"), QStringLiteral("add"), QStringLiteral("192.0.2.1"), QStringLiteral("192.0.2.2"),
           QStringLiteral("192.0.2.3")});
    send(QStringLiteral("removeAddressesFromPFTableWithAnchor:table:addresses:"),
         {QStringLiteral("/tarvo.knocking"), QStringLiteral("authorized_ips"),
          QVariantList{QStringLiteral("192.0.2.3"), QStringLiteral("192.0.2.4 192.0.2.1")}},
         QStringLiteral("ssa"));
    EXPECT_EQ(table(QStringLiteral("authorized_ips"), QStringLiteral("tarvo.knocking")).size(), 3);
    send(QStringLiteral("removeAddressesFromPFTableWithAnchor:table:addresses:"),
         {QStringLiteral("/tarvo.knocking"), QStringLiteral("authorized_ips"),
          QVariantList{QStringLiteral("192.0.2.1"), QStringLiteral("192.0.2.3")}},
         QStringLiteral("ssa"));
    EXPECT_EQ(table(QStringLiteral("authorized_ips"), QStringLiteral("tarvo.knocking")), QStringList{"192.0.2.2"});
    const QStringList log = helperLog();
    EXPECT_EQ(log.filter(QStringLiteral("TARVO2: (\"")).size(), 1) << log.join('\n').toStdString();
    // The refused request leaves exactly one line, naming the table it spared.
    EXPECT_EQ(log.filter(QStringLiteral("nothing deleted from table authorized_ips")).size(), 1);
}

TEST_F(ListTablesE2E, UrlListJobIsInstalledFromTheStagedFilesAndRemoved)
{
    // A loopback address: should the loaded job run during the test, it contacts no outside
    // server.
    const QUrl url(QStringLiteral("https://127.0.0.1:9/block.txt"));
    const QString table = QStringLiteral("badhosts");
    TRVList::Ptr list = TRVList::make(TRVList::RemoteURL);
    list->name = QStringLiteral("Bad hosts");
    list->tableName = table;
    // A choice of interval, not a number of hours or seconds: 1 becomes 3600 seconds in the job's
    // text below, while 0 becomes 84000 in the full-disk test.
    list->update = 1;
    list->url = url;
    root.makeDir(QStringLiteral("/tmp"));
    list->installUpdateJob(nullptr);   // the helper is asked below
    const QString stagedJob = sysPath(urlListJobPlistTempPath(table));
    // Checked before the request, so that its absence afterwards proves the helper took it away.
    ASSERT_TRUE(QFileInfo::exists(stagedJob));

    send(QStringLiteral("moveAndLoadPlistWithTableName:"), {table}, QStringLiteral("s"));
    const QString job = sysPath(listtables::installedListJobPath(table));
    const QString script = sysPath(listtables::installedListScriptPath(table));
    // Compared with the text generators themselves, so the installed pair must match to the last
    // character.
    EXPECT_EQ(QString::fromUtf8(readAll(job)), urlListJobPlistText(table, 3600));
    EXPECT_EQ(QString::fromUtf8(readAll(script)), urlListJobScriptText(url, table));
    // launchd only reads the job, but the script has to be executable; in both, only the owner may
    // write.
    EXPECT_EQ(fileStatus(job).st_mode & 07777, 0644u);
    EXPECT_EQ(fileStatus(script).st_mode & 07777, 0755u);
    // The helper runs as the user of the test here, so the owner is compared with the effective
    // ids and not with a fixed 0.
    EXPECT_EQ(fileStatus(job).st_uid, ::geteuid());
    EXPECT_EQ(fileStatus(script).st_gid, ::getegid());
    EXPECT_FALSE(QFileInfo::exists(stagedJob));
    EXPECT_FALSE(QFileInfo::exists(sysPath(urlListJobScriptTempPath(table))));
    // The label is written out instead of built with urlListJobLabel(), which pins the name
    // launchd knows the job by.
    EXPECT_TRUE(jobListed(QStringLiteral("tarvoapp.urllist.badhosts")));

    send(QStringLiteral("removeAndUnloadPlistWithTableName:"), {table}, QStringLiteral("s"));
    EXPECT_FALSE(QFileInfo::exists(job));
    EXPECT_FALSE(QFileInfo::exists(script));
    EXPECT_FALSE(jobListed(QStringLiteral("tarvoapp.urllist.badhosts")));
}

// The job and its script cannot be written on a full disk: the installed
// pair stays loaded as it was, the log says why, and the same request
// installs the new pair once there is room.
TEST_F(ListTablesE2E, OnAFullDiskTheInstalledListJobStaysUntilThereIsRoom)
{
    // Mounted before anything is installed, so that the first script already lies on this disk and
    // fill() later takes away the room for its successor.
    FullDisk disk(sysPath(QStringLiteral("/Library/Application Support/Tarvo/Scripts")), 0755);
    if (!disk.mounted())
        GTEST_SKIP() << disk.problem().toStdString();
    root.makeDir(QStringLiteral("/tmp"));
    const QString table = QStringLiteral("badhosts");
    TRVList::Ptr list = TRVList::make(TRVList::RemoteURL);
    list->name = QStringLiteral("Bad hosts");
    list->tableName = table;
    list->update = 1;
    list->url = QUrl(QStringLiteral("https://127.0.0.1:9/block.txt"));
    list->installUpdateJob(nullptr);
    send(QStringLiteral("moveAndLoadPlistWithTableName:"), {table}, QStringLiteral("s"));
    const QString job = sysPath(listtables::installedListJobPath(table));
    const QString script = sysPath(listtables::installedListScriptPath(table));
    const QByteArray jobBefore = readAll(job);
    const QByteArray scriptBefore = readAll(script);
    // Makes sure there is a real job to preserve. Had the first install failed, the comparisons
    // below would only find two empty contents equal.
    ASSERT_EQ(QString::fromUtf8(jobBefore), urlListJobPlistText(table, 3600));

    ASSERT_TRUE(disk.fill());
    // Interval and address both change, so the new job and the new script each differ from the
    // installed ones and a half-replaced pair would be noticed.
    list->update = 0;
    list->url = QUrl(QStringLiteral("https://127.0.0.1:9/other.txt"));
    list->installUpdateJob(nullptr);
    send(QStringLiteral("moveAndLoadPlistWithTableName:"), {table}, QStringLiteral("s"));
    EXPECT_EQ(readAll(job), jobBefore);
    EXPECT_EQ(readAll(script), scriptBefore);
    EXPECT_TRUE(jobListed(urlListJobLabel(table)));
    const QStringList said = helperLog().filter(QStringLiteral("the list job of badhosts was left as it was: "));
    // An ASSERT because the next line reads said[0].
    ASSERT_EQ(said.size(), 1) << helperLog().join('\n').toStdString();
    // The system's own wording for ENOSPC is looked up at run time, since it depends on platform
    // and locale.
    EXPECT_TRUE(said[0].contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << said[0].toStdString();
    // Hidden files are listed too, because a temporary file may have a name starting with a dot.
    // Only the script itself may carry the job's label.
    EXPECT_EQ(QDir(sysPath(QStringLiteral("/Library/Application Support/Tarvo/Scripts")))
                  .entryList(QDir::Files | QDir::Hidden)
                  .filter(urlListJobLabel(table)),
              QStringList{urlListJobLabel(table) + QStringLiteral(".sh")})
        << "no temporary file stays";

    disk.free();
    // Staged afresh before asking again. The pair now installed is the one refused above: 84000
    // seconds for update 0, and the address of other.txt.
    list->installUpdateJob(nullptr);
    send(QStringLiteral("moveAndLoadPlistWithTableName:"), {table}, QStringLiteral("s"));
    EXPECT_EQ(QString::fromUtf8(readAll(job)), urlListJobPlistText(table, 84000));
    EXPECT_EQ(QString::fromUtf8(readAll(script)), urlListJobScriptText(*list->url, table));
    EXPECT_TRUE(jobListed(urlListJobLabel(table)));
}

TEST_F(ListTablesE2E, StagedFilesThatAreNotExactlyAListJobInstallNothing)
{
    const QUrl url(QStringLiteral("https://127.0.0.1:9/block.txt"));
    root.makeDir(QStringLiteral("/tmp"));
    // No TRVList stages anything in this test, so the folder that would hold its files has to be
    // prepared here.
    ASSERT_TRUE(prepareStagingFolderOfUser());
    // Writes both files where the helper looks for them, with mode 0600 and owned by the test's
    // user, so a case differs from a genuine pair only in what it changes on purpose.
    auto stage = [&](const QString &table, const QString &jobText, const QString &scriptText) {
        EXPECT_TRUE(writeFileAtomically(sysPath(urlListJobPlistTempPath(table)), jobText.toUtf8(), nullptr, 0600));
        EXPECT_TRUE(writeFileAtomically(sysPath(urlListJobScriptTempPath(table)), scriptText.toUtf8(), nullptr, 0600));
    };
    struct Case {
        const char *what;
        QString table;
        std::function<void(const QString &)> prepare;
    };
    // Each case has a table name of its own, so what one leaves staged or installed cannot decide
    // the outcome of the next.
    const std::vector<Case> cases{
        {"a script with one added line", QStringLiteral("added"),
         [&](const QString &t) { stage(t, urlListJobPlistText(t, 3600), urlListJobScriptText(url, t) + "id\n"); }},
        {"a job of another interval", QStringLiteral("interval"),
         [&](const QString &t) { stage(t, urlListJobPlistText(t, 60), urlListJobScriptText(url, t)); }},
        {"a staged job that is a link", QStringLiteral("linked"),
         [&](const QString &t) {
             // A genuine pair is staged first and the job then swapped for a link to an identical
             // copy. The content stays right, which leaves the link as the only reason to refuse.
             stage(t, urlListJobPlistText(t, 3600), urlListJobScriptText(url, t));
             const QString staged = sysPath(urlListJobPlistTempPath(t));
             const QString elsewhere = root.writeFile(QStringLiteral("/Users/me/job.plist"), readAll(staged));
             QFile::remove(staged);
             EXPECT_TRUE(QFile::link(elsewhere, staged));
         }},
        {"files at the shared names another user could take first", QStringLiteral("shared"),
         [&](const QString &t) {
             // Both texts are genuine but lie directly in /tmp, and nothing is put at the staging
             // paths. Installing them would mean that the helper had looked in the shared place.
             for (const auto &[suffix, text] : {std::pair{".plist", urlListJobPlistText(t, 3600)},
                                                std::pair{".sh", urlListJobScriptText(url, t)}}) {
                 const QString path = QStringLiteral("/tmp/") + urlListJobLabel(t) + QLatin1String(suffix);
                 EXPECT_TRUE(writeFileAtomically(sysPath(path), text.toUtf8(), nullptr, 0600));
             }
         }},
        {"a name with a slash", QStringLiteral("a/b"), [](const QString &) {}},
        {"a name of ..", QStringLiteral(".."), [](const QString &) {}},
    };
    for (const Case &c : cases) {
        c.prepare(c.table);
        send(QStringLiteral("moveAndLoadPlistWithTableName:"), {c.table}, QStringLiteral("s"));
        EXPECT_FALSE(QFileInfo::exists(sysPath(listtables::installedListJobPath(c.table)))) << c.what;
        EXPECT_FALSE(QFileInfo::exists(sysPath(listtables::installedListScriptPath(c.table)))) << c.what;
    }
    const QStringList log = helperLog();
    // The counts separate the refusals by reason, with one link and two bad names among them; a
    // case turned down for a reason other than its own would shift them.
    EXPECT_EQ(log.filter(QStringLiteral("not installing the list job")).size(), 2) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter(QStringLiteral("is a symbolic link")).size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter(QStringLiteral("is not a PF table name")).size(), 2) << log.join('\n').toStdString();

    // Giving a file to another user takes root. The cases above have been checked by now, so the
    // skip leaves out only this last one.
    if (::geteuid() != 0)
        GTEST_SKIP() << "staging as another user needs root";
    const QString table = QStringLiteral("foreign");
    stage(table, urlListJobPlistText(table, 3600), urlListJobScriptText(url, table));
    // Only the script changes hands while the job still belongs to the test's user: one foreign
    // file is enough to refuse the pair.
    ASSERT_EQ(::chown(QFile::encodeName(sysPath(urlListJobScriptTempPath(table))).constData(), 65534, 65534), 0);
    send(QStringLiteral("moveAndLoadPlistWithTableName:"), {table}, QStringLiteral("s"));
    EXPECT_FALSE(QFileInfo::exists(sysPath(listtables::installedListJobPath(table))));
    EXPECT_FALSE(QFileInfo::exists(sysPath(listtables::installedListScriptPath(table))));
    EXPECT_EQ(helperLog().filter(QStringLiteral("not by the client's user")).size(), 1);
}

} // namespace
