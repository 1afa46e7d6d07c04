/*
 * Exercises stored preferences against real files: where they lie, which values survive, how typed
 * reads convert, and what happens with damaged files, refused writes, rival writers and a held
 * lock. Many tests change a value through one UserDefaults object and then look through a fresh
 * object of the same domain, through PropertyList or through plain system calls, so that memory
 * and disk are judged apart. HOME is the state they share: the fixture points it at a temporary
 * folder and puts it back afterwards. Other processes are played by a probe program, or by a
 * forked child that holds locks.
 */
#include "platform/foundation/UserDefaults.h"
#include "ProbeRunner.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/testing/FullDisk.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QTemporaryDir>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

const QString kShared = QStringLiteral("tarvoapp.shared");

// Gives a marker text when the file cannot be opened. An empty result would look the same as an
// empty file, which is one of the damaged contents compared below.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Every test gets a home folder of its own; preferences never reach the
// real user's.
class UserDefaultsTest : public ::testing::Test {
protected:
    // HOME belongs to the whole process, so the old value is kept for TearDown. Whether it was set
    // is kept apart, because qgetenv gives an empty array both for an empty variable and for a
    // missing one.
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_hadHome = qEnvironmentVariableIsSet("HOME");
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(m_home.path()));
    }
    // Runs before the members are destroyed, so HOME no longer names the temporary folder by the
    // time m_home deletes it. It also undoes the changes of tests that point HOME somewhere else
    // themselves.
    void TearDown() override
    {
        if (m_hadHome)
            qputenv("HOME", m_oldHome);
        else
            qunsetenv("HOME");
    }

    // Spells the expected path out from the fixture's own folder and asks neither UserDefaults nor
    // HOME. It therefore goes on naming the first home after a test has changed HOME, and can
    // contradict a wrong filePath().
    QString prefsFile(const QString &domain) const
    {
        return m_home.path() + QStringLiteral("/Library/Preferences/") + domain + QStringLiteral(".plist");
    }

    // Another writer replacing the file the way every writer here does.
    void replaceFile(const QString &domain, const QVariantMap &values)
    {
        QDir().mkpath(QFileInfo(prefsFile(domain)).absolutePath());
        ASSERT_TRUE(PropertyList::writeFile(prefsFile(domain), values));
    }

    // The folder is made with the fixture and deleted with it, so each test starts without a
    // preferences file.
    QTemporaryDir m_home;
    bool m_hadHome = false;
    QByteArray m_oldHome;
};

TEST_F(UserDefaultsTest, FileLivesUnderHomePreferences)
{
    UserDefaults shared(kShared);
    EXPECT_EQ(shared.domain(), kShared);
    EXPECT_EQ(shared.filePath(), prefsFile(kShared));
    // Not inside an application bundle and without an embedded dictionary,
    // the standard domain is the program's name.
    EXPECT_EQ(UserDefaults::standard().domain(), QStringLiteral("tarvo_foundation_tests"));
    EXPECT_EQ(UserDefaults::standard().filePath(), prefsFile(QStringLiteral("tarvo_foundation_tests")));
}

TEST_F(UserDefaultsTest, InsideASystemRootTheFileStaysInTheRoot)
{
    TestRoot root;
    UserDefaults shared(kShared);
    ASSERT_TRUE(shared.setObject(QStringLiteral("k"), 1));
    EXPECT_TRUE(shared.filePath().startsWith(root.path() + QStringLiteral("/Users/"))) << qPrintable(shared.filePath());
    EXPECT_TRUE(QFile::exists(shared.filePath()));
    EXPECT_FALSE(QFile::exists(prefsFile(kShared))) << "nothing reaches the home outside the root";

    // A home inside the root is the home.
    const QString inside = root.makeDir(QStringLiteral("/home/me"));
    // The object made before this change answers with the new path, so the path is worked out at
    // the call and is not fixed at construction.
    qputenv("HOME", QFile::encodeName(inside));
    EXPECT_EQ(shared.filePath(), inside + QStringLiteral("/Library/Preferences/") + kShared + QStringLiteral(".plist"));
}

TEST_F(UserDefaultsTest, ValuesSurviveTheFileInEveryType)
{
    // Whole seconds in UTC, because a date in an XML property list carries nothing finer and no
    // other zone.
    const QDateTime when(QDate(2026, 3, 1), QTime(12, 30, 5), Qt::UTC);
    // The expected value stands apart from the one stored because an integer comes back in the
    // wide type: int 7 is expected as qlonglong 7, both from the writer and from the file.
    struct {
        const char *key;
        QVariant value;
        QVariant readBack;
    } const cases[] = {
        {"bool", true, true},
        {"int", 7, qlonglong(7)},
        {"negative", qlonglong(-42), qlonglong(-42)},
        {"big", std::numeric_limits<qlonglong>::max(), std::numeric_limits<qlonglong>::max()},
        {"real", 2.5, 2.5},
        {"text", QStringLiteral("Grüße ✓"), QStringLiteral("Grüße ✓")},
        {"empty text", QString(""), QString("")},
        {"data", QByteArray("\x00\x01\xff", 3), QByteArray("\x00\x01\xff", 3)},
        {"date", when, when},
        {"list", QVariantList{qlonglong(1), QStringLiteral("two")}, QVariantList{qlonglong(1), QStringLiteral("two")}},
        {"map", QVariantMap{{QStringLiteral("22"), true}}, QVariantMap{{QStringLiteral("22"), true}}},
        {"empty list", QVariantList(), QVariantList()},
    };
    UserDefaults writer(kShared);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(writer.setObject(QString::fromLatin1(c.key), c.value));
        // The writer itself holds what a reader of the file gets.
        EXPECT_EQ(writer.object(QString::fromLatin1(c.key)), c.readBack);
    }
    // A second object has seen none of the calls above, so what it answers has to come from the
    // file.
    UserDefaults reader(kShared);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(reader.object(QString::fromLatin1(c.key)), c.readBack);
    }

    QFile file(prefsFile(kShared));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("<?xml"));
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(prefsFile(kShared)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UserDefaultsTest, TypedGettersConvertLikeThePlatform)
{
    struct Case {
        const char *what;
        QVariant value;
        bool asBool;
        qlonglong asInteger;
        double asDouble;
        QString asString;
    };
    // Text counts for the number it begins with: " 42 seconds" gives 42, "1.5e3" gives 1500 and
    // "abc" gives 0. "YES" is true although its number is 0. Reals are cut toward zero, so -2.75
    // gives -2, and 1e300 is held at the largest qlonglong instead of overflowing. stringForKey
    // does not turn numbers into text: the integer 42 gives an empty string.
    const Case cases[] = {
        {"absent", QVariant(), false, 0, 0, QString()},
        {"true", true, true, 1, 1, QString()},
        {"false", false, false, 0, 0, QString()},
        {"integer", qlonglong(42), true, 42, 42, QString()},
        {"zero", qlonglong(0), false, 0, 0, QString()},
        {"real", 2.75, true, 2, 2.75, QString()},
        {"negative real", -2.75, true, -2, -2.75, QString()},
        {"huge real", 1e300, true, std::numeric_limits<qlonglong>::max(), 1e300, QString()},
        {"huge negative real", -1e300, true, std::numeric_limits<qlonglong>::min(), -1e300, QString()},
        {"YES", QStringLiteral("YES"), true, 0, 0, QStringLiteral("YES")},
        {"true text", QStringLiteral("true"), true, 0, 0, QStringLiteral("true")},
        {"no", QStringLiteral("no"), false, 0, 0, QStringLiteral("no")},
        {"number text", QStringLiteral(" 42 seconds"), true, 42, 42, QStringLiteral(" 42 seconds")},
        {"real text", QStringLiteral("1.5e3"), true, 1500, 1500, QStringLiteral("1.5e3")},
        {"zero text", QStringLiteral("0"), false, 0, 0, QStringLiteral("0")},
        {"word", QStringLiteral("abc"), false, 0, 0, QStringLiteral("abc")},
        {"list", QVariantList{1}, false, 0, 0, QString()},
        {"data", QByteArray("1"), false, 0, 0, QString()},
    };
    UserDefaults defaults(kShared);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString key = QString::fromLatin1(c.what);
        // An invalid value would ask for a removal, so the "absent" row is never passed on and its
        // key stays untouched.
        if (c.value.isValid()) {
            ASSERT_TRUE(defaults.setObject(key, c.value));
        }
        EXPECT_EQ(defaults.contains(key), c.value.isValid());
        EXPECT_EQ(defaults.boolForKey(key), c.asBool);
        EXPECT_EQ(defaults.integerForKey(key), c.asInteger);
        EXPECT_DOUBLE_EQ(defaults.doubleForKey(key), c.asDouble);
        EXPECT_EQ(defaults.stringForKey(key), c.asString);
    }
    ASSERT_TRUE(defaults.setObject(QStringLiteral("ports"), QVariantList{qlonglong(22), qlonglong(80)}));
    ASSERT_TRUE(defaults.setObject(QStringLiteral("byPort"), QVariantMap{{QStringLiteral("22"), QStringLiteral("ssh")}}));
    EXPECT_EQ(defaults.arrayForKey(QStringLiteral("ports")), (QVariantList{qlonglong(22), qlonglong(80)}));
    // A container of the other kind is not converted: asking for a list where a dictionary is
    // stored gives an empty list, and the reverse below gives an empty dictionary.
    EXPECT_TRUE(defaults.arrayForKey(QStringLiteral("byPort")).isEmpty());
    EXPECT_EQ(defaults.dictionaryForKey(QStringLiteral("byPort")).value(QStringLiteral("22")), QStringLiteral("ssh"));
    EXPECT_TRUE(defaults.dictionaryForKey(QStringLiteral("ports")).isEmpty());
}

TEST_F(UserDefaultsTest, RegisteredDefaultsFillInButAreNeverStored)
{
    UserDefaults defaults(kShared);
    defaults.registerDefaults({{QStringLiteral("checkForTarvoUpdates"), true},
                               {QStringLiteral("purgeDays"), qlonglong(30)}});
    defaults.registerDefaults({{QStringLiteral("purgeDays"), qlonglong(60)}});   // later ones win
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("checkForTarvoUpdates")));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("purgeDays")), 60);

    // A stored value covers the registered one even when it is false, so false must not be taken
    // for missing. Removing it uncovers the registered true again.
    ASSERT_TRUE(defaults.setObject(QStringLiteral("checkForTarvoUpdates"), false));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("checkForTarvoUpdates")));
    ASSERT_TRUE(defaults.removeObject(QStringLiteral("checkForTarvoUpdates")));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("checkForTarvoUpdates")));

    QFile file(prefsFile(kShared));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto stored = PropertyList::parse(file.readAll());
    ASSERT_TRUE(stored.has_value());
    // The file exists by now, because a value was stored and then removed, but it holds an empty
    // dictionary: neither registered key was written along with the change.
    EXPECT_TRUE(stored->toMap().isEmpty());
    // A fresh object of the same domain knows nothing of them.
    EXPECT_FALSE(UserDefaults(kShared).contains(QStringLiteral("purgeDays")));
}

TEST_F(UserDefaultsTest, RemovingAndRefusedValues)
{
    UserDefaults defaults(kShared);
    // Removing what was never there writes nothing.
    EXPECT_TRUE(defaults.removeObject(QStringLiteral("useRemoteSecurity")));
    EXPECT_FALSE(QFileInfo::exists(prefsFile(kShared)));

    ASSERT_TRUE(defaults.setObject(QStringLiteral("useRemoteSecurity"), true));
    // A value a property list cannot hold is refused and changes nothing.
    EXPECT_FALSE(defaults.setObject(QStringLiteral("useRemoteSecurity"), QPoint(1, 2)));
    // Asked of a fresh object, so the refused QPoint must have left the earlier true in the file
    // and not only in memory.
    EXPECT_TRUE(UserDefaults(kShared).boolForKey(QStringLiteral("useRemoteSecurity")));
    // Setting no value removes the key.
    ASSERT_TRUE(defaults.setObject(QStringLiteral("useRemoteSecurity"), QVariant()));
    EXPECT_FALSE(defaults.contains(QStringLiteral("useRemoteSecurity")));
    // The first object has dropped the key from memory; this one shows that it is gone from the
    // file as well.
    EXPECT_FALSE(UserDefaults(kShared).contains(QStringLiteral("useRemoteSecurity")));
}

TEST_F(UserDefaultsTest, FailedWritesAreReportedAndLeaveNothingBehind)
{
    UserDefaults defaults(kShared);
    ASSERT_TRUE(defaults.setObject(QStringLiteral("kept"), qlonglong(1)));

    // The preferences folder is a link (to a folder of the user's): never
    // written through, so nothing can be saved.
    const QString folder = QFileInfo(prefsFile(kShared)).absolutePath();
    // The real folder is moved and a link to it takes its name. Following the link would still
    // reach a writable folder, so a refusal here comes from the link and not from missing
    // permissions.
    ASSERT_TRUE(QFile::rename(folder, folder + QStringLiteral(".real")));
    ASSERT_TRUE(QFile::link(folder + QStringLiteral(".real"), folder));
    {
        testhelpers::PrintCapture capture;
        // Two failed changes in a row, with different values, are needed to show that the same
        // trouble is logged once and not at every attempt.
        EXPECT_FALSE(defaults.setObject(QStringLiteral("lost"), qlonglong(2)));
        EXPECT_FALSE(defaults.setObject(QStringLiteral("lost"), qlonglong(3)));
        // A change that could not be saved must not linger in memory either, or this process would
        // see a value that no other one can read.
        EXPECT_FALSE(defaults.contains(QStringLiteral("lost")));
        // Said once, with the file and the reason.
        const QStringList said = capture.logs().filter(QStringLiteral("cannot save preferences"));
        ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
        // Takes what follows the file's path and ": " in the line. It is empty both when the
        // reason is missing and when the path is not named, so the one check covers both.
        EXPECT_FALSE(said[0].section(prefsFile(kShared) + QStringLiteral(": "), 1).isEmpty()) << said[0].toStdString();
    }

    // No preferences folder can be made when "Library" is a file.
    QTemporaryDir otherHome;
    // A second home is used because the first one already has its Library folder. TearDown still
    // restores the original HOME, as it was saved before either of them.
    qputenv("HOME", QFile::encodeName(otherHome.path()));
    QFile blocker(otherHome.path() + QStringLiteral("/Library"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    UserDefaults blocked(kShared);
    EXPECT_FALSE(blocked.setObject(QStringLiteral("x"), true));
    EXPECT_FALSE(blocked.contains(QStringLiteral("x")));
}

TEST_F(UserDefaultsTest, DamagedFileReadsAsEmptyAndIsKeptAsideAtTheNextChange)
{
    const QByteArray good = PropertyList::toXml(QVariantMap{{QStringLiteral("a"), qlonglong(1)}});
    // Six ways to be unusable: cut short near the end, cut in half, zero bytes at full length, the
    // binary format's opening followed by junk, a well-formed list where a dictionary is needed,
    // and no bytes at all. The list shows that being parseable is not enough.
    const QByteArray damaged[] = {
        good.left(good.size() - 10),
        good.left(good.size() / 2),
        QByteArray(good.size(), '\0'),
        QByteArrayLiteral("bplist00garbage"),
        PropertyList::toXml(QVariantList{1, 2, 3}),
        QByteArray(),
    };
    for (const QByteArray &bytes : damaged) {
        SCOPED_TRACE(bytes.left(20).toStdString());
        QDir().mkpath(QFileInfo(prefsFile(kShared)).absolutePath());
        QFile f(prefsFile(kShared));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        testhelpers::PrintCapture capture;
        UserDefaults defaults(kShared);
        EXPECT_FALSE(defaults.contains(QStringLiteral("a")));
        // Reading leaves the file alone.
        EXPECT_EQ(bytesOf(prefsFile(kShared)), bytes);
        // The first change is what replaces the file. The damaged bytes have to be moved away
        // before that, or the checks below would find no copy of them.
        ASSERT_TRUE(defaults.setObject(QStringLiteral("a"), qlonglong(5)));
        EXPECT_EQ(UserDefaults(kShared).integerForKey(QStringLiteral("a")), 5);
        // The damaged bytes lie beside it under a name that says so, and the
        // log says where.
        const QStringList aside = QDir(QFileInfo(prefsFile(kShared)).absolutePath())
                                      .entryList({kShared + QStringLiteral(".plist.damaged-*")}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(aside.size(), 1);
        const QString copy = QFileInfo(prefsFile(kShared)).absolutePath() + QLatin1Char('/') + aside[0];
        EXPECT_EQ(bytesOf(copy), bytes);
        const QStringList said = capture.logs().filter(QStringLiteral("were damaged"));
        ASSERT_EQ(said.size(), 1) << capture.logs().join('\n').toStdString();
        EXPECT_TRUE(said[0].contains(prefsFile(kShared)) && said[0].contains(copy)) << said[0].toStdString();
        // Both files go, so that the next round starts clean and its count of exactly one copy set
        // aside refers to its own damage.
        QFile::remove(copy);
        QFile::remove(prefsFile(kShared));
    }
}

// Whatever stands at the file's name and is not a plain file of the user's
// is moved aside as itself (never followed) at the next change, said in the
// log, and the change is saved.
TEST_F(UserDefaultsTest, WhateverStandsAtTheFilesNameIsMovedAsideAtTheNextChange)
{
    const QString file = prefsFile(kShared);
    const QByteArray name = QFile::encodeName(file);
    // A good file with a = 1 stands next to the preferences. If the link to it were followed, "a"
    // would show up in the read below, or the next change would alter this file.
    const QString elsewhere = QFileInfo(file).absolutePath() + QStringLiteral("/elsewhere.plist");
    struct Kind {
        const char *name;
        std::function<void()> make;
        mode_t type;
    };
    // Each entry makes one thing at the file's name and gives the type that lstat must still
    // report after the move. A FIFO also shows that reading does not hang, since a plain open for
    // reading would wait for a writer.
    const Kind kinds[] = {
        {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/inside"))); }, S_IFDIR},
        {"a link to a good file", [&] { ASSERT_TRUE(QFile::link(elsewhere, file)); }, S_IFLNK},
        {"a dangling link", [&] { ASSERT_EQ(::symlink("/no/such/file", name.constData()), 0); }, S_IFLNK},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(name.constData(), 0600), 0); }, S_IFIFO},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        QDir().mkpath(QFileInfo(file).absolutePath());
        {
            QFile good(elsewhere);
            ASSERT_TRUE(good.open(QIODevice::WriteOnly | QIODevice::Truncate));
            good.write(PropertyList::toXml(QVariantMap{{QStringLiteral("a"), qlonglong(1)}}));
        }
        const QByteArray goodBytes = bytesOf(elsewhere);
        // An ASSERT inside the lambda leaves only the lambda. This wrapper ends the test too, so
        // the checks do not go on without the entry they are about.
        ASSERT_NO_FATAL_FAILURE(k.make());
        struct stat before {};
        // lstat describes the entry itself and not what a link points to. The inode number noted
        // here is compared after the move.
        ASSERT_EQ(::lstat(name.constData(), &before), 0);
        testhelpers::PrintCapture capture;
        UserDefaults defaults(kShared);
        // Nothing is read through it.
        EXPECT_FALSE(defaults.contains(QStringLiteral("a")));
        ASSERT_TRUE(defaults.setObject(QStringLiteral("b"), qlonglong(5)));
        EXPECT_EQ(UserDefaults(kShared).integerForKey(QStringLiteral("b")), 5);
        // QDir leaves out FIFOs and dangling links unless QDir::System is asked for, and folders
        // need AllEntries; without these flags some kinds would seem not to have been kept.
        const QStringList aside = QDir(QFileInfo(file).absolutePath())
                                      .entryList({kShared + QStringLiteral(".plist.damaged-*")},
                                                 QDir::AllEntries | QDir::Hidden | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        const QString copy = QFileInfo(file).absolutePath() + QLatin1Char('/') + aside[0];
        struct stat kept {};
        ASSERT_EQ(::lstat(QFile::encodeName(copy).constData(), &kept), 0);
        EXPECT_EQ(kept.st_mode & S_IFMT, k.type);
        // The same inode shows that the entry was renamed and not copied or made anew, which for a
        // link or a FIFO could otherwise look just alike.
        EXPECT_EQ(kept.st_ino, before.st_ino);
        EXPECT_EQ(bytesOf(elsewhere), goodBytes);
        const QStringList said = capture.logs().filter(QStringLiteral("were damaged"));
        ASSERT_EQ(said.size(), 1) << capture.logs().join('\n').toStdString();
        EXPECT_TRUE(said[0].contains(copy)) << said[0].toStdString();
        // A folder needs the recursive removal and the other kinds the plain one. The call that
        // does not fit has nothing to do, so both are made for every kind.
        QDir(copy).removeRecursively();
        QFile::remove(copy);
        QFile::remove(file);
    }
}

TEST_F(UserDefaultsTest, OnAFullDiskAChangeFailsInWordsKeepsTheFileAndIsSavedOnceThereIsRoom)
{
    // The limited disk stands at the preferences folder itself, so filling it affects the files
    // under test. Where it cannot be mounted, the test is skipped with the reason.
    FullDisk disk(QFileInfo(prefsFile(kShared)).absolutePath());
    if (!disk.mounted())
        GTEST_SKIP() << disk.problem().toStdString();
    UserDefaults defaults(kShared);
    // Saved while there is still room, so that there is a good file to lose when the next change
    // fails.
    ASSERT_TRUE(defaults.setObject(QStringLiteral("kept"), qlonglong(1)));
    const QByteArray before = bytesOf(prefsFile(kShared));
    ASSERT_TRUE(disk.fill());
    {
        testhelpers::PrintCapture capture;
        // The value is 8192 characters long, so the new file cannot fit into the room that the old
        // one takes up.
        EXPECT_FALSE(defaults.setObject(QStringLiteral("big"), QString(8192, QLatin1Char('x'))));
        const QStringList said = capture.logs().filter(QStringLiteral("cannot save preferences"));
        ASSERT_EQ(said.size(), 1) << capture.logs().join('\n').toStdString();
        // The log must carry the system's own words for ENOSPC, so that the user learns the disk
        // is full and not just that saving failed.
        EXPECT_TRUE(said[0].contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << said[0].toStdString();
    }
    EXPECT_EQ(bytesOf(prefsFile(kShared)), before);
    // Hidden entries are listed too: a partly written copy left under a name containing the domain
    // would make the count two.
    EXPECT_EQ(QDir(QFileInfo(prefsFile(kShared)).absolutePath()).entryList(QDir::Files | QDir::Hidden).filter(kShared).size(), 1);
    EXPECT_FALSE(defaults.contains(QStringLiteral("big")));

    disk.free();
    // The same object repeats the change that failed. One failure must not stop later saves, and
    // the older key has to survive beside the new one.
    EXPECT_TRUE(defaults.setObject(QStringLiteral("big"), QString(8192, QLatin1Char('x'))));
    EXPECT_EQ(UserDefaults(kShared).stringForKey(QStringLiteral("big")).size(), 8192);
    EXPECT_EQ(UserDefaults(kShared).integerForKey(QStringLiteral("kept")), 1);
}

TEST_F(UserDefaultsTest, SeesFilesReplacedBehindItsBack)
{
    UserDefaults defaults(kShared);
    ASSERT_TRUE(defaults.setObject(QStringLiteral("portsNotifications"), QStringLiteral("a")));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("portsNotifications")), QStringLiteral("a"));

    // Same size, written in the same instant: only the new file identity tells.
    replaceFile(kShared, {{QStringLiteral("portsNotifications"), QStringLiteral("b")}});
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("portsNotifications")), QStringLiteral("b"));

    // With the file gone the values read before must go too. The file put back after that has to
    // be noticed in its turn, so a missing file is not remembered for good.
    QFile::remove(prefsFile(kShared));
    EXPECT_FALSE(defaults.contains(QStringLiteral("portsNotifications")));

    replaceFile(kShared, {{QStringLiteral("portsNotifications"), QStringLiteral("c")}});
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("portsNotifications")), QStringLiteral("c"));
}

TEST_F(UserDefaultsTest, SynchronizeRereadsAFileRewrittenInPlace)
{
    UserDefaults defaults(kShared);
    ASSERT_TRUE(defaults.setObject(QStringLiteral("k"), QStringLiteral("a")));
    ASSERT_EQ(defaults.stringForKey(QStringLiteral("k")), QStringLiteral("a"));

    // An editor overwriting the same file with the same size: the clock may
    // not have moved, so only an explicit synchronize is sure to see it.
    const QByteArray next = PropertyList::toXml(QVariantMap{{QStringLiteral("k"), QStringLiteral("z")}});
    QFile f(prefsFile(kShared));
    // ReadWrite neither truncates the file nor replaces it, so the file keeps its identity and
    // only its bytes change. Opening it with Truncate or writing through replaceFile would test
    // something else.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The new text has to be exactly as long as the old: a longer file would give the change away
    // by its size, and a shorter text would leave old bytes at the end.
    ASSERT_EQ(f.size(), next.size());
    f.write(next);
    // QFile buffers what is written, so the file is closed before synchronize() reads it again.
    f.close();
    defaults.synchronize();
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("k")), QStringLiteral("z"));
}

TEST_F(UserDefaultsTest, SeesChangesOfAnotherProcess)
{
    UserDefaults defaults(kShared);
    ASSERT_TRUE(defaults.setObject(QStringLiteral("mine"), true));
    // This read also makes the object look at the file while the key is missing, so the answer
    // after the probe cannot come from a first look.
    ASSERT_FALSE(defaults.contains(QStringLiteral("portsNotifications")));

    ProbeResult r = runProbe(kProbe, {QStringLiteral("defaults-set"), kShared,
                                      QStringLiteral("portsNotifications"), QStringLiteral("22,80")});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("portsNotifications")), QStringLiteral("22,80"));
    // The other process kept what this one had written.
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("mine")));

    r = runProbe(kProbe, {QStringLiteral("defaults-remove"), kShared, QStringLiteral("mine")});
    ASSERT_EQ(r.exitCode, 0);
    // The key was set through this very object, so its own earlier write must not outweigh a
    // removal made elsewhere.
    EXPECT_FALSE(defaults.contains(QStringLiteral("mine")));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("portsNotifications")), QStringLiteral("22,80"));
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNoKey)
{
    // Separate objects stand for separate processes: each re-reads, changes
    // and writes the shared file; one shared object is used from several
    // threads at once.
    constexpr int kThreads = 6;
    // Six threads with 15 keys each give 90 keys, and the two processes below add three each, so
    // 96 must be in the file at the end.
    constexpr int kKeys = 15;
    UserDefaults shared(kShared);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &shared] {
            UserDefaults own(kShared);
            for (int k = 0; k < kKeys; ++k) {
                // Even keys go through the thread's own object and odd ones through the shared
                // object: 8 and 7 of the 15. Both kinds of rivalry, between objects and inside
                // one, thus happen at the same time.
                UserDefaults &target = (k % 2 == 0) ? own : shared;
                // The value tells its writer: thread 3 with key 7 stores 307. With fewer than 100
                // keys to a thread no two values are equal, so a mixed-up write shows as well as a
                // lost one.
                EXPECT_TRUE(target.setObject(QStringLiteral("t%1-k%2").arg(t).arg(k), qlonglong(t * 100 + k)));
                (void)shared.integerForKey(QStringLiteral("t0-k0"));
            }
        });
    }
    // Two more processes join in.
    std::vector<std::thread> processes;
    for (int p = 0; p < 2; ++p) {
        processes.emplace_back([p] {
            for (int k = 0; k < 3; ++k) {
                const ProbeResult r = runProbe(kProbe, {QStringLiteral("defaults-set"), kShared,
                                                        QStringLiteral("p%1-k%2").arg(p).arg(k),
                                                        QStringLiteral("v")});
                EXPECT_EQ(r.exitCode, 0);
            }
        });
    }
    // Threads and processes all have to be finished before the file is judged, and the threads use
    // shared by reference, so it must outlive them.
    for (auto &t : threads)
        t.join();
    for (auto &p : processes)
        p.join();

    UserDefaults check(kShared);
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k)
            EXPECT_EQ(check.integerForKey(QStringLiteral("t%1-k%2").arg(t).arg(k)), t * 100 + k) << t << " " << k;
    }
    for (int p = 0; p < 2; ++p) {
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(check.stringForKey(QStringLiteral("p%1-k%2").arg(p).arg(k)), QStringLiteral("v"));
    }
}

// What is at `path` itself, a link not followed; st_mode 0 when nothing is.
struct stat entryAt(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    // Callers can compare st_mode at once: a missing entry has mode 0, which matches no file type.
    return st;
}

// Reads the file directly, without the owner and mode checks UserDefaults makes, so a test can see
// what is really stored. A file that is missing, unreadable or not a dictionary gives an empty
// map.
QVariantMap storedValues(const QString &file)
{
    const std::optional<QVariant> stored = PropertyList::readFile(file);
    return stored ? stored->toMap() : QVariantMap();
}

// The client programs run set-group-ID to a group that every user running
// them holds, and users whose group is their own keep umask 002: what they
// make for their user must still be that user's alone, with the user's own
// group, in a new home and in one an earlier version left open.
TEST_F(UserDefaultsTest, FoldersAndFilesArePrivateToTheUserWhateverTheUmaskAndGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running as another user needs root";
    const ProbeUser user{65534, 65534, 002};
    // Looks downward from 60999 for a group number that no group on this machine has, so that the
    // borrowed group cannot be one the user belongs to. The search ends at 1000 at the latest.
    gid_t borrowed = 60999;
    while (borrowed > 1000 && ::getgrgid(borrowed))
        --borrowed;
    // The probe installed set-group-ID, as the client programs are.
    QTemporaryDir programs;
    // QTemporaryDir makes its folder for the owner alone. The other user has to pass through it to
    // start the probe.
    ASSERT_EQ(::chmod(QFile::encodeName(programs.path()).constData(), 0755), 0);
    const QString probe = programs.path() + QStringLiteral("/probe");
    ASSERT_TRUE(QFile::copy(kProbe, probe));
    ASSERT_EQ(::chown(QFile::encodeName(probe).constData(), 0, borrowed), 0);
    // The mode is set after the owner, because changing the owner or group of a program can clear
    // its set-group-ID bit.
    ASSERT_EQ(::chmod(QFile::encodeName(probe).constData(), 02755), 0);

    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "folders an earlier version left open" : "a new home");
        QTemporaryDir home;
        const QByteArray rawHome = QFile::encodeName(home.path());
        ASSERT_EQ(::chown(rawHome.constData(), user.uid, user.gid), 0);
        ASSERT_EQ(::chmod(rawHome.constData(), 0755), 0);
        qputenv("HOME", rawHome);
        // Used for its paths only, and made after HOME was changed. The test itself stores nothing
        // through it, as that would create the folders as root.
        const UserDefaults defaults(kShared);
        const QString file = defaults.filePath();
        const QString preferences = QFileInfo(file).absolutePath();
        const QString library = QFileInfo(preferences).absolutePath();
        if (earlier) {
            // Open to the group, with the borrowed group; the file was
            // always 0600, with that group too.
            for (const QString &folder : {library, preferences}) {
                ASSERT_TRUE(QDir().mkdir(folder));
                ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), user.uid, borrowed), 0);
                // The mode is set explicitly because mkdir's result depends on the test's own
                // umask, which could take the group's write bit away.
                ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0775), 0);
            }
            // Written by root and then handed to the user, so this round also shows that
            // tightening the modes does not lose the values already there.
            ASSERT_TRUE(PropertyList::writeFile(file, QVariantMap{{QStringLiteral("kept"), QStringLiteral("yes")}}));
            ASSERT_EQ(::chown(QFile::encodeName(file).constData(), user.uid, borrowed), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
        }
        const ProbeResult r = runProbeAs(user, probe,
                                         {QStringLiteral("defaults-set"), kShared, QStringLiteral("ignoredPorts"),
                                          QStringLiteral("22")},
                                         home.path());
        ASSERT_EQ(r.exitCode, 0);
        const std::pair<QString, mode_t> expected[] = {
            {library, S_IFDIR | 0700},
            {preferences, S_IFDIR | 0700},
            {file, S_IFREG | 0600},
            {defaults.lockFilePath(), S_IFREG | 0600},
        };
        for (const auto &[path, mode] : expected) {
            SCOPED_TRACE(path.toStdString());
            const struct stat st = entryAt(path);
            // The mask takes in the set-ID and sticky bits besides the type, so a folder that is
            // 0700 but still set-group-ID would fail.
            EXPECT_EQ(st.st_mode & (S_IFMT | 07777), mode);
            EXPECT_EQ(st.st_uid, user.uid);
            EXPECT_EQ(st.st_gid, user.gid) << "the group the program borrowed is " << borrowed;
        }
        const QVariantMap stored = storedValues(file);
        EXPECT_EQ(stored.value(QStringLiteral("ignoredPorts")), QStringLiteral("22"));
        EXPECT_EQ(stored.value(QStringLiteral("kept")), earlier ? QVariant(QStringLiteral("yes")) : QVariant());
    }
}

// A file there that the user does not own, or that others may change, or a
// link to elsewhere, is not read, and the user's next change saves none of
// it as the user's own.
TEST_F(UserDefaultsTest, OnlyAFileOfTheUsersOwnThatNobodyElseMayChangeIsRead)
{
    const QVariantMap planted{{QStringLiteral("ignoredPorts"), QStringLiteral("22")}};
    const QString file = prefsFile(kShared);
    const QString elsewhere = m_home.path() + QStringLiteral("/elsewhere.plist");
    // Returns a function to be run later, when the round has cleared the old files. The mode is
    // captured by value because this call's parameter is gone by then; file and planted live as
    // long as the test.
    const auto plantedWithMode = [&](mode_t mode) {
        return [&, mode] {
            return PropertyList::writeFile(file, planted) && ::chmod(QFile::encodeName(file).constData(), mode) == 0;
        };
    };
    struct Case {
        const char *name;
        std::function<bool()> plant;
        bool read;
    };
    std::vector<Case> cases = {
        {"the user's own file", plantedWithMode(0600), true},
        {"the user's file, open to the group", plantedWithMode(0660), false},
        {"the user's file, open to everyone", plantedWithMode(0646), false},
        {"a link to a file of the user's elsewhere",
         [&] {
             return PropertyList::writeFile(elsewhere, planted)
                 && ::chmod(QFile::encodeName(elsewhere).constData(), 0600) == 0
                 && QFile::link(elsewhere, file);
         },
         false},
    };
    // Only root can give a file away. Mode 0644 lets nobody but the owner write, so in this case
    // the owner is the one thing wrong.
    if (::geteuid() == 0)
        cases.push_back({"another user's file",
                         [&] {
                             return plantedWithMode(0644)()
                                 && ::chown(QFile::encodeName(file).constData(), 65534, 65534) == 0;
                         },
                         false});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a link takes away the link and not its target, so elsewhere.plist is removed
        // separately. A leftover would make the last check of the next round run for the wrong
        // case.
        QFile::remove(file);
        QFile::remove(elsewhere);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        ASSERT_TRUE(c.plant());
        testhelpers::PrintCapture capture;
        UserDefaults defaults(kShared);
        EXPECT_EQ(defaults.stringForKey(QStringLiteral("ignoredPorts")), c.read ? QStringLiteral("22") : QString());
        // The two must agree: a file that is read causes no log line naming it, and one that is
        // passed over must cause one, so the user can learn why the settings are missing.
        EXPECT_EQ(capture.logs().filter(file).isEmpty(), c.read) << capture.logs().join('\n').toStdString();

        ASSERT_TRUE(defaults.setObject(QStringLiteral("mine"), true));
        const struct stat st = entryAt(file);
        EXPECT_EQ(st.st_mode & (S_IFMT | 07777), S_IFREG | 0600);
        EXPECT_EQ(st.st_uid, ::geteuid());
        // The planted key stays only where the file was acceptable. In the other cases the change
        // must not write foreign values into a file that now counts as the user's own.
        EXPECT_EQ(storedValues(file).contains(QStringLiteral("ignoredPorts")), c.read);
        // Only the link case makes this file. Its contents must be as planted, so the change
        // replaced the link and did not write through it.
        if (QFileInfo::exists(elsewhere)) {
            EXPECT_EQ(storedValues(elsewhere), planted);
        }
    }
}

// A process that holds what it can of the preferences lock (the folder and
// the lock file, whichever it can open), as another user or as the test's
// own, until it is released.
class LockHolder {
public:
    LockHolder(const QStringList &paths, std::optional<uid_t> uid)
    {
        // The paths are encoded before the fork, so the child has nothing left to do but system
        // calls on ready bytes.
        std::vector<QByteArray> raw;
        for (const QString &path : paths)
            raw.push_back(QFile::encodeName(path));
        // The child sends its count of locks through ready. Nothing is ever written to release:
        // the parent closes its end to let the child go. Close-on-exec keeps programs started
        // meanwhile from inheriting an end and holding it open.
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        // The child closes its copy of release's writing end straight away. If it kept it, its own
        // read below would never see the end of the pipe and it would never exit.
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // Groups go first and the user last, since after setuid the process may no longer
            // change its groups. On failure the child leaves without reporting, the parent's read
            // finds the pipe closed, and held() stays -1.
            if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0))
                ::_exit(2);
            char held = 0;
            for (const QByteArray &path : raw) {
                // The descriptor is left open on purpose: the flock lasts as long as it does.
                // Read-only is enough for flock and is the only way to open a folder.
                const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                // Adds one for each path both opened and locked. LOCK_NB makes a lock that is
                // already taken count as not held instead of blocking the child.
                held += fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            }
            [[maybe_unused]] ssize_t n = ::write(ready[1], &held, 1);
            char c;
            // Sleeps until the parent closes its end, or dies, and read returns 0. Leaving then
            // drops the locks.
            while (::read(release[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char held = 0;
        // Waits for the child's count, so the locks are in place once the constructor returns and
        // a test need not guess how long that takes.
        if (m_pid > 0 && ::read(ready[0], &held, 1) == 1)
            m_held = held;
        ::close(ready[0]);
    }
    ~LockHolder() { release(); }
    // A copy would close the same descriptor and wait for the same process a second time.
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    // How many of the paths it holds a lock on; -1 when it did not start.
    int held() const { return m_held; }
    void release()
    {
        // Each member is set back to -1 as it is used, so the destructor can call this again after
        // a test has already released the holder.
        if (m_release >= 0)
            ::close(std::exchange(m_release, -1));
        // Waits until the child is gone, so its locks are surely free when release() returns. The
        // pipe is closed first; otherwise both sides would wait for each other.
        if (m_pid > 0)
            ::waitpid(std::exchange(m_pid, -1), nullptr, 0);
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    int m_held = -1;
};

// Nobody holding the lock stalls the user's programs: another user cannot
// hold it at all, and a process of the user's own delays a change and a
// read by the lock's bound at most.
TEST_F(UserDefaultsTest, AHeldLockDelaysNothingPastItsBound)
{
    // The home as other users can pass through it.
    ASSERT_EQ(::chmod(QFile::encodeName(m_home.path()).constData(), 0755), 0);
    UserDefaults first(kShared);
    ASSERT_TRUE(first.setObject(QStringLiteral("k"), qlonglong(0)));
    // Both the folder and the lock file are tried, because holding either one might be enough to
    // stall a change.
    const QStringList lockable{QFileInfo(first.filePath()).absolutePath(), first.lockFilePath()};
    struct Case {
        const char *name;
        // No value means that the child stays the user the test runs as.
        std::optional<uid_t> uid;
    };
    std::vector<Case> cases = {{"a process of the user's own", std::nullopt}};
    // Becoming another user takes root, so without it only the first case runs.
    if (::geteuid() == 0)
        cases.push_back({"another user", 65534});
    qlonglong value = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LockHolder holder(lockable, c.uid);
        // Exactly 0 is wanted for the other user, since -1 would mean that the holder never
        // started. For the user's own process at least one lock is required, or the rest would
        // prove nothing.
        if (c.uid)
            EXPECT_EQ(holder.held(), 0) << "another user holds the lock";
        else
            ASSERT_GT(holder.held(), 0);
        testhelpers::PrintCapture capture;
        // A new number each round, 1 and then 2, so the value left by the round before cannot pass
        // for a successful save.
        ++value;
        std::promise<bool> done;
        // The change runs on a thread of its own, so that the test can give up waiting and still
        // release the holder. It also reads the value back, which puts reading under the same
        // bound.
        std::thread change([&] {
            UserDefaults defaults(kShared);
            const bool saved = defaults.setObject(QStringLiteral("k"), value);
            done.set_value(saved && UserDefaults(kShared).integerForKey(QStringLiteral("k")) == value);
        });
        std::future<bool> result = done.get_future();
        // A generous bound past the lock's, against a change that waits
        // for as long as the lock is held.
        const bool inTime =
            result.wait_for(std::chrono::milliseconds(UserDefaults::kLockWait + 10000)) == std::future_status::ready;
        // Released before the join: a change that does wait for the lock can then finish, and the
        // test fails with a message instead of hanging.
        holder.release();
        change.join();
        EXPECT_TRUE(inTime) << "the change waited for the holder";
        EXPECT_TRUE(result.get());
        // The count is still there after release(), which does not reset it. Where a lock was
        // really held, the change went ahead without it, and the log has to say so.
        if (holder.held() > 0) {
            EXPECT_FALSE(capture.logs().filter(QStringLiteral("without their lock")).isEmpty());
        }
    }
}

} // namespace
