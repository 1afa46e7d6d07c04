// The configurator's apply through the real helper under launchd, with the
// PF stand-in: the files land in /etc/tarvo/ of the root, dnctl and pfctl
// run on them, and pfctl's answer comes back. Requests naming any other
// place, or that cannot be written whole, change nothing and run nothing.
#include "helper/testing/HelperFixture.h"
#include "model/RulesetRenderer.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVRule.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/PropertyList.h"
#include "platform/pf/tests/PfInjectSupport.h"
#include "platform/foundation/testing/FullDisk.h"

#include <cerrno>
#include <functional>
#include <cstring>

using namespace helpertest;

namespace {

// Sends sets of files to the helper's apply selector and then compares the two reply texts, the
// files under the root's /etc/tarvo/, the tools that were run and what PF holds. SetUp puts
// recording scripts in place of pfctl and dnctl, and marker files in the root make these scripts
// fail or kill the helper. The fixture's own pfctl method calls the real tool directly, so looking
// at PF leaves no trace in the record. Much of the checking is about failure: an apply that is
// refused has to leave the earlier files and rules as they were.
const QString kApply = QStringLiteral("updateTarvoPFFilesAndRuntimeRulesWithPath:filesDict:clean:reply:");

// The tests read the reply by position: text 0 is the output text and is empty when the files are
// refused, text 1 holds the error text, which is also where pfctl's "pf enabled" arrives.
class RulesetApplyTest : public BlessedHelperFixture {
protected:
    void SetUp() override
    {
        BlessedHelperFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the scripts would be written into a root that was never set up.
        if (HasFatalFailure())
            return;
        // pfctl and dnctl note how they were called, then do their work.
        for (const auto &[name, path, real] : {std::tuple{"pfctl", "/sbin/pfctl", TARVO_PFCTL},
                                               std::tuple{"dnctl", "/usr/sbin/dnctl", TARVO_DNCTL}}) {
            const QString target = sysPath(QString::fromLatin1(path));
            // The fixture has put links to the real tools at these names. The link goes first, as
            // writing through it would reach the real binary instead of creating a script in the
            // root.
            QFile::remove(target);
            // With "pf-down" in the root the tools find no PF, as with
            // pf-kernel down; with "kill-helper" pfctl ends the helper that
            // runs it before the ruleset's load (once).
            root.writeFile(QString::fromLatin1(path),
                           QStringLiteral("#!/bin/sh\nprintf '%1 %s\\n' \"$*\" >> \"$TARVO_ROOT/tools.record\"\n"
                                          "if [ -e \"$TARVO_ROOT/pf-down\" ]; then echo '%1: /dev/pf: Connection refused' >&2; exit 1; fi\n"
                                          "if [ -e \"$TARVO_ROOT/kill-helper\" ] && [ \"$1\" = -ef ]; then\n"
                                          "  rm -f \"$TARVO_ROOT/kill-helper\"; kill -9 $PPID; exit 1\nfi\n"
                                          "exec '%2' \"$@\"\n")
                               .arg(QLatin1String(name), QString::fromLocal8Bit(real))
                               .toUtf8());
            // The helper runs the script directly by its path, so it needs the execute bit besides
            // its #! line.
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // The system's own anchor, which every generated ruleset loads.
        root.writeFile(QStringLiteral("/etc/pf.anchors/com.apple"), {});
    }

    // The apply as the configurator sends it; the reply's two texts.
    QStringList apply(const QVariantMap &files, const QString &folder = QStringLiteral("/etc/tarvo/"),
                      bool clean = false)
    {
        // The three values follow the order of the selector's parts: the folder, the dictionary
        // from full path to text, and the clean flag. The reply block is not part of the list.
        const ProbeRun run = ask(kConfiguratorService, kApply, QString::fromUtf8(PropertyList::toXml(QVariantList{folder, files, clean})));
        EXPECT_EQ(run.outcome(), QStringLiteral("reply")) << run.output.toStdString();
        QStringList texts;
        // The reply is one value that is itself an array, so the texts sit one level down: the
        // outcome's values, their first element, then its entries. A missing reply gives an empty
        // list, which the callers' size check catches.
        for (const QJsonValue &v : run.first(QStringLiteral("outcome")).value(QStringLiteral("values")).toArray().first().toArray())
            texts.append(v.toString());
        return texts;
    }

    // Loads a stored ruleset in the form the apply takes: a file pf.conf in the named folder
    // becomes the key /etc/tarvo/pf.conf with the file's text as its value.
    static QVariantMap golden(const QString &name)
    {
        QVariantMap files;
        const QDir dir(QStringLiteral(TARVO_GOLDEN_RULESETS "/") + name);
        for (const QString &file : dir.entryList(QDir::Files)) {
            QFile f(dir.filePath(file));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            files.insert(QStringLiteral("/etc/tarvo/") + file, QString::fromUtf8(f.readAll()));
        }
        return files;
    }

    // The tools the requests ran: the helper's own PF status poll (every few
    // seconds, "pfctl -si") is no part of them.
    QString toolsRecord() const
    {
        QStringList lines = QString::fromUtf8(readAll(root.path() + QStringLiteral("/tools.record"))).split(QLatin1Char('\n'));
        // Whole lines are removed, so "pfctl -ef ..." stays. The empty piece after the last
        // newline stays too, which gives the joined text its final newline again and lets it equal
        // toolRuns exactly; with no record at all the result is empty.
        lines.removeAll(QStringLiteral("pfctl -si"));
        return lines.join(QLatin1Char('\n'));
    }
    QString pfFile(const QString &name) const
    {
        return QString::fromUtf8(readAll(sysPath(QStringLiteral("/etc/tarvo/")) + name));
    }
    QString pfctl(const QStringList &args) const
    {
        QProcess p;
        p.start(QStringLiteral(TARVO_PFCTL), args);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    // The record of one complete apply: dnctl first, then pfctl. The paths carry the root's prefix
    // because the helper hands the tools the real location of the files. Tests build longer
    // expectations by adding this text to itself.
    QString toolRuns() const
    {
        const QString folder = sysPath(QStringLiteral("/etc/tarvo/"));
        return QStringLiteral("dnctl %1tarvo.dummynet\npfctl -ef %1pf.conf\n").arg(folder);
    }
};

TEST_F(RulesetApplyTest, GeneratedRulesetIsWrittenLoadedAndAnswered)
{
    const QVariantMap files = golden(QStringLiteral("desktop"));
    ASSERT_TRUE(files.contains(QStringLiteral("/etc/tarvo/pf.conf")));
    // The first apply in a fresh root, so PF goes from disabled to enabled and pfctl says "pf
    // enabled"; a later successful apply says "pf already enabled".
    const QStringList reply = apply(files);
    ASSERT_EQ(reply.size(), 2);
    EXPECT_TRUE(reply[1].contains(QStringLiteral("pf enabled"))) << reply[1].toStdString();
    // Leaving out the first letter matches both "Error" and "error".
    EXPECT_FALSE(reply[1].contains(QStringLiteral("rror"))) << reply[1].toStdString();
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        EXPECT_EQ(pfFile(QFileInfo(it.key()).fileName()), it.value().toString()) << it.key().toStdString();
    EXPECT_EQ(toolsRecord(), toolRuns());
    // Asks PF itself through the real tool, so the test does not depend on the reply alone to know
    // that the rules were loaded.
    EXPECT_TRUE(pfctl({QStringLiteral("-si")}).contains(QStringLiteral("Status: Enabled")));
    EXPECT_TRUE(pfctl({QStringLiteral("-sr")}).contains(QStringLiteral("tarvo.inbound")));
    const QStringList log = helperLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Tarvo 2: writing pf configuration files at /etc/tarvo/...")));
    EXPECT_TRUE(log.contains(QStringLiteral("Tarvo 2: updating pf runtime rules and dummynet pipes. Path: /etc/tarvo/...")));

    // A syntax error comes back in the error text; the files in force are
    // put back, and the pipes loaded from them again.
    QVariantMap broken = files;
    // Just pf.conf is broken; the other files keep their text. The refusal must come from pfctl's
    // parser after the files were written, which is the case that needs them put back.
    broken.insert(QStringLiteral("/etc/tarvo/pf.conf"), QStringLiteral("pass in bogus words\n"));
    const QStringList refused = apply(broken);
    ASSERT_EQ(refused.size(), 2);
    EXPECT_TRUE(refused[1].contains(QStringLiteral("Syntax error"))) << refused[1].toStdString();
    EXPECT_EQ(pfFile(QStringLiteral("pf.conf")), files.value(QStringLiteral("/etc/tarvo/pf.conf")).toString());
    // pfctl's refusal leaves the old rules standing, but dnctl had already run on the new files by
    // then. That is why the recovery adds a second dnctl line and no second pfctl line.
    const QString dummynetAgain = QStringLiteral("dnctl %1tarvo.dummynet\n").arg(sysPath(QStringLiteral("/etc/tarvo/")));

    // An empty dictionary writes nothing and still runs both tools on what
    // the folder holds.
    EXPECT_EQ(apply({}).size(), 2);
    // The record grows over the whole test: a full run for the first apply, a full run plus one
    // dnctl for the refused one, and a full run for the empty dictionary.
    EXPECT_EQ(toolsRecord(), toolRuns() + toolRuns() + dummynetAgain + toolRuns());

    // A file that cannot be written (a folder where it is staged): nothing
    // is replaced and no tool runs.
    const QString blocked = QStringLiteral(".tarvo.dummynet.tarvo-staged");
    // Each file is first written under a hidden staging name beside its target. A folder already
    // at that name makes the staging of tarvo.dummynet fail before any target has been replaced.
    QDir().mkpath(sysPath(QStringLiteral("/etc/tarvo/")) + blocked);
    const QStringList failed = apply(files);
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(failed[0], QString());
    EXPECT_TRUE(failed[1].startsWith(QStringLiteral("Error saving file at /etc/tarvo/: cannot write ")))
        << failed[1].toStdString();
    EXPECT_EQ(pfFile(QStringLiteral("pf.conf")), files.value(QStringLiteral("/etc/tarvo/pf.conf")).toString());
    // The same record as before the failed apply, which shows that neither tool was started for
    // it.
    EXPECT_EQ(toolsRecord(), toolRuns() + toolRuns() + dummynetAgain + toolRuns());
    // No temporary file is left behind.
    QStringList names = QDir(sysPath(QStringLiteral("/etc/tarvo/"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(blocked);
    QStringList expected;
    for (const QString &key : files.keys())
        expected.append(QFileInfo(key).fileName());
    names.sort();
    expected.sort();
    EXPECT_EQ(names, expected);
}

TEST_F(RulesetApplyTest, RequestsForOtherPlacesChangeNothingAndRunNothing)
{
    root.writeFile(QStringLiteral("/etc/hosts"), "hosts\n");
    root.writeFile(QStringLiteral("/outside/target"), "target\n");
    QDir().mkpath(sysPath(QStringLiteral("/etc/tarvo")));
    const QString notOurs = QStringLiteral(": not a file of /etc/tarvo/");
    struct Case {
        const char *what;
        QString folder;
        QString key;
    };
    // Each case breaks one rule: the key must be a full path directly in /etc/tarvo/, with no ".."
    // and no folder below, and the folder must be written exactly as "/etc/tarvo/". In the last
    // two cases the folder itself is what is refused.
    const Case cases[] = {
        {"a key outside the folder", QStringLiteral("/etc/tarvo/"), QStringLiteral("/etc/hosts")},
        {"a key climbing out", QStringLiteral("/etc/tarvo/"), QStringLiteral("/etc/tarvo/../hosts")},
        {"a key in a folder below", QStringLiteral("/etc/tarvo/"), QStringLiteral("/etc/tarvo/sub/pf.conf")},
        {"a relative key", QStringLiteral("/etc/tarvo/"), QStringLiteral("pf.conf")},
        {"another folder", QStringLiteral("/etc/"), QStringLiteral("/etc/hosts")},
        {"the folder without its slash", QStringLiteral("/etc/tarvo"), QStringLiteral("/etc/tarvo/pf.conf")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A valid pf.conf goes along with the bad key. As it must not appear on disk either, this
        // shows that the request is checked as a whole before the first write. In the last case
        // both keys are the same, and the map holds one entry.
        const QStringList reply = apply({{QStringLiteral("/etc/tarvo/pf.conf"), QStringLiteral("pass all\n")},
                                         {c.key, QStringLiteral("changed\n")}},
                                        c.folder);
        // The error names the folder when the folder is wrong, and the key otherwise. For the
        // folder "/etc/" it reads "Error saving file at /etc/: not a file of /etc/tarvo/".
        const QString named = c.folder == QStringLiteral("/etc/tarvo/") ? c.key : c.folder;
        EXPECT_EQ(reply, QStringList({QString(), QStringLiteral("Error saving file at ") + named + notOurs}));
    }
    EXPECT_EQ(readAll(sysPath(QStringLiteral("/etc/hosts"))), QByteArray("hosts\n"));
    EXPECT_EQ(readAll(sysPath(QStringLiteral("/outside/target"))), QByteArray("target\n"));
    EXPECT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/etc/tarvo/pf.conf"))));
    EXPECT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/etc/tarvo/sub"))));
    // The tools are not run for a refused request, not even on the files already in the folder,
    // unlike an apply with an empty dictionary.
    EXPECT_EQ(toolsRecord(), QString());

    // clean removes the PF files folder and nothing else, after the load.
    const QStringList cleaned = apply({{QStringLiteral("/etc/tarvo/pf.conf"), QStringLiteral("pass all\n")}},
                                      QStringLiteral("/etc/tarvo/"), true);
    ASSERT_EQ(cleaned.size(), 2);
    EXPECT_TRUE(cleaned[1].contains(QStringLiteral("pf enabled"))) << cleaned[1].toStdString();
    // The folder goes after the tools have read it, so PF reports itself enabled although the
    // files it was loaded from are gone.
    EXPECT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/etc/tarvo"))));
    EXPECT_EQ(readAll(sysPath(QStringLiteral("/etc/hosts"))), QByteArray("hosts\n"));
    EXPECT_EQ(readAll(sysPath(QStringLiteral("/outside/target"))), QByteArray("target\n"));
}

// A link, a dangling link or a folder at a file's name is moved aside as
// itself and the apply goes on; what a link pointed to is neither read nor
// changed.
TEST_F(RulesetApplyTest, WhatIsNotAFileAtAFilesNameIsMovedAsideAndTheApplyGoesOn)
{
    root.writeFile(QStringLiteral("/outside/target"), "table <banned> persist { 203.0.113.9 }\n");
    QDir().mkpath(sysPath(QStringLiteral("/etc/tarvo")));
    const QString tables = sysPath(QStringLiteral("/etc/tarvo/tarvo.tables"));
    const QVariantMap files{{QStringLiteral("/etc/tarvo/pf.conf"),
                             QStringLiteral("include \"/etc/tarvo/tarvo.tables\"\npass all no state\n")},
                            {QStringLiteral("/etc/tarvo/tarvo.tables"), QStringLiteral("table <banned> persist { 192.0.2.7 }\n")}};
    const std::pair<const char *, std::function<bool()>> kinds[] = {
        {"a link", [&] { return QFile::link(sysPath(QStringLiteral("/outside/target")), tables); }},
        {"a dangling link", [&] { return QFile::link(sysPath(QStringLiteral("/outside/gone")), tables); }},
        {"a folder", [&] { return QDir().mkpath(tables + QStringLiteral("/inside")); }},
    };
    for (const auto &[what, make] : kinds) {
        SCOPED_TRACE(what);
        // Clears the regular file that the previous round's apply left at this name, as neither a
        // link nor a folder can be made over it. In the first round there is nothing to remove.
        QFile::remove(tables);
        ASSERT_TRUE(make());
        const QStringList reply = apply(files);
        ASSERT_EQ(reply.size(), 2);
        // The first round answers "pf enabled" and the later ones "pf already enabled"; the shared
        // start "pf " accepts both.
        EXPECT_TRUE(reply[1].contains(QStringLiteral("pf "))) << reply[1].toStdString();
        EXPECT_EQ(pfFile(QStringLiteral("tarvo.tables")), files.value(QStringLiteral("/etc/tarvo/tarvo.tables")).toString());
        // QDir::System is needed for the dangling link, because Qt leaves links without a target
        // out of a listing that does not ask for system entries.
        const QStringList aside = QDir(sysPath(QStringLiteral("/etc/tarvo"))).entryList(
            {QStringLiteral("tarvo.tables.damaged-*")}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
        const QString moved = sysPath(QStringLiteral("/etc/tarvo/")) + aside.first();
        // The entry must have been moved as it was: a link stays a link, whether its target exists
        // or not, and the folder stays a folder. The kind is read from the case's name, so a new
        // link case needs "link" in it.
        EXPECT_EQ(QFileInfo(moved).isSymLink(), QString::fromLatin1(what).contains(QLatin1String("link")));
        EXPECT_TRUE(helperLog().join('\n').contains(QStringLiteral("was not a file; it was moved aside as ") + moved));
        // The first call removes a link or file without touching its target, the second removes a
        // folder with its contents. Together they leave no moved entry behind, so the next round
        // again expects exactly one.
        QFile::remove(moved);
        QDir(moved).removeRecursively();
    }
    EXPECT_EQ(readAll(sysPath(QStringLiteral("/outside/target"))), QByteArray("table <banned> persist { 203.0.113.9 }\n"));
    EXPECT_TRUE(pfctl({QStringLiteral("-t"), QStringLiteral("banned"), QStringLiteral("-T"), QStringLiteral("show")})
                    .contains(QStringLiteral("192.0.2.7")));
}

// After an apply that fails (PF not answering, a ruleset refused) or a
// helper killed between writing the files and loading them, the files on
// disk are the rules in force: the old ones put back, or the new ones loaded
// at the helper's next start.
TEST_F(RulesetApplyTest, TheFilesOnDiskAreTheRulesInForceAfterAFailedOrCutShortApply)
{
    // The label serves as the rule's label in pf.conf and as the table's name in tarvo.tables, so
    // either file shows which apply it came from, and "pfctl -sr" shows which one is loaded.
    const auto ruleset = [](const char *label) {
        return QVariantMap{{QStringLiteral("/etc/tarvo/pf.conf"),
                            QStringLiteral("include \"/etc/tarvo/tarvo.tables\"\npass all no state label \"%1\"\n")
                                .arg(QLatin1String(label))},
                           {QStringLiteral("/etc/tarvo/tarvo.tables"),
                            QStringLiteral("table <%1> persist { 192.0.2.7 }\n").arg(QLatin1String(label))}};
    };
    // Compares texts and then the number of entries. The texts alone would miss a leftover: if
    // tarvo.extra stayed after a failed apply, both old files would still match, but the folder
    // would hold three entries instead of two.
    const auto onDisk = [&](const QVariantMap &files) {
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            if (pfFile(QFileInfo(it.key()).fileName()) != it.value().toString())
                return false;
        QStringList names = QDir(sysPath(QStringLiteral("/etc/tarvo"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        return names.size() == files.size();
    };
    const QVariantMap old = ruleset("old");
    ASSERT_EQ(apply(old).size(), 2);
    ASSERT_TRUE(pfctl({QStringLiteral("-sr")}).contains(QStringLiteral("old")));

    QVariantMap added = ruleset("new");
    // A file with no earlier version cannot be put back; undoing the apply means removing it. This
    // extra file covers that case.
    added.insert(QStringLiteral("/etc/tarvo/tarvo.extra"), QStringLiteral("# new\n"));
    root.writeFile(QStringLiteral("/pf-down"), {});
    const QStringList down = apply(added);
    ASSERT_EQ(down.size(), 2);
    EXPECT_TRUE(down[1].contains(QStringLiteral("Connection refused"))) << down[1].toStdString();
    EXPECT_TRUE(onDisk(old));
    EXPECT_TRUE(helperLog().join('\n').contains(QStringLiteral("the new pf files were not loaded")));
    // The marker lasts until it is removed, and while it exists the scripts fail every call, so it
    // has to go before the next apply.
    QFile::remove(sysPath(QStringLiteral("/pf-down")));

    QVariantMap refused = ruleset("new");
    refused.insert(QStringLiteral("/etc/tarvo/pf.conf"), QStringLiteral("pass in bogus words\n"));
    EXPECT_TRUE(apply(refused).value(1).contains(QStringLiteral("Syntax error")));
    EXPECT_TRUE(onDisk(old));
    // The refused set carried the label "new" in its tables file, so seeing "old" here means the
    // load had no effect on the rules PF holds.
    EXPECT_TRUE(pfctl({QStringLiteral("-sr")}).contains(QStringLiteral("old")));

    root.writeFile(QStringLiteral("/kill-helper"), {});
    const qsizetype starts = helperStarts().size();
    // The reply is left unchecked because the helper dies while serving this request. The script
    // acts on "-ef" alone, so neither dnctl nor the status poll sets it off, and by then the files
    // have been written.
    ask(kConfiguratorService, kApply, QString::fromUtf8(PropertyList::toXml(QVariantList{QStringLiteral("/etc/tarvo/"), added, false})));
    // The script deletes the marker just before the kill, so its absence proves that this path was
    // taken. Without this check the rest could pass after a perfectly ordinary apply.
    ASSERT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/kill-helper")))) << "the helper was not killed in its apply";
    // The next request starts the helper, which loads what the apply wrote.
    EXPECT_EQ(ask(kConfiguratorService, QStringLiteral("pfIsEnabledWithReply:")).outcome(), QStringLiteral("reply"));
    EXPECT_GT(helperStarts().size(), starts);
    // The killed apply never reached the real pfctl, as the script exits before its exec line. The
    // new rules can therefore have come from the helper's restart and not from the apply.
    EXPECT_TRUE(pfctl({QStringLiteral("-sr")}).contains(QStringLiteral("new")));
    EXPECT_TRUE(onDisk(added));
}

// A ruleset pfctl refuses after one it loaded leaves the loaded one whole,
// its tables included: the banned address stays blocked.
TEST_F(RulesetApplyTest, ARefusedApplyKeepsTheTablesInForce)
{
    const QString good = QStringLiteral("table <banned> persist { 203.0.113.9 }\n"
                                        "block in quick from <banned>\n"
                                        "pass all no state\n");
    // Sends one inbound TCP packet from the banned address to port 22 and returns PF's decision as
    // text. If the injection itself fails, the error text is returned instead, so the assertion
    // prints the cause.
    auto verdict = [] {
        QString error;
        const auto result = pftest::injectPacket(QStringLiteral("-d in -p tcp -f S 203.0.113.9:40000 192.0.2.1:22")
                                                     .split(QLatin1Char(' ')),
                                                 &error);
        return result ? pfInjectResultText(*result) : error;
    };
    const QStringList loaded = apply({{QStringLiteral("/etc/tarvo/pf.conf"), good}});
    ASSERT_EQ(loaded.size(), 2);
    ASSERT_TRUE(loaded[1].contains(QStringLiteral("pf enabled"))) << loaded[1].toStdString();
    ASSERT_TRUE(verdict().startsWith(QStringLiteral("block"))) << verdict().toStdString();

    // The bad line comes after the table and the rules, so pfctl has read a valid definition of
    // the same table before it fails. That half-read ruleset must not replace or empty the table
    // in force.
    const QStringList refused = apply({{QStringLiteral("/etc/tarvo/pf.conf"), good + QStringLiteral("pass in bogus words\n")}});
    ASSERT_EQ(refused.size(), 2);
    EXPECT_TRUE(refused[1].contains(QStringLiteral("Syntax error"))) << refused[1].toStdString();
    EXPECT_TRUE(verdict().startsWith(QStringLiteral("block"))) << verdict().toStdString();
    // Reads the table besides the verdict, so the check covers the stored address itself and not
    // just the rule's effect on one packet.
    EXPECT_TRUE(pfctl({QStringLiteral("-t"), QStringLiteral("banned"), QStringLiteral("-T"), QStringLiteral("show")})
                    .contains(QStringLiteral("203.0.113.9")));
}

// On a full disk the apply is refused with its cause: the tables file and
// the rules in force stay as they were, nothing half-written is left, and
// the same apply goes through once there is room.
TEST_F(RulesetApplyTest, OnAFullDiskTheTablesFileAndTheTablesInForceStayUntilThereIsRoom)
{
    // Puts a small file system of its own on the folder the helper writes to, so filling it does
    // not touch the rest of the disk. Where it cannot be mounted the test is skipped with the
    // reason.
    FullDisk disk(sysPath(QStringLiteral("/etc/tarvo")), 0755);
    if (!disk.mounted())
        GTEST_SKIP() << disk.problem().toStdString();
    const QString pfConf = QStringLiteral("include \"/etc/tarvo/tarvo.tables\"\n"
                                          "block in quick from <banned>\n"
                                          "pass all no state\n");
    const auto files = [&](const QString &addresses) {
        return QVariantMap{{QStringLiteral("/etc/tarvo/pf.conf"), pfConf},
                           {QStringLiteral("/etc/tarvo/tarvo.tables"),
                            QStringLiteral("table <banned> persist { %1 }\n").arg(addresses)}};
    };
    // pfctl prints one address a line, so the number of non-empty lines is the number of entries
    // PF holds, independent of the file on disk.
    const auto banned = [&] {
        return pfctl({QStringLiteral("-t"), QStringLiteral("banned"), QStringLiteral("-T"), QStringLiteral("show")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .size();
    };
    const QStringList loaded = apply(files(QStringLiteral("203.0.113.9")));
    ASSERT_EQ(loaded.size(), 2);
    ASSERT_TRUE(loaded[1].contains(QStringLiteral("pf enabled"))) << loaded[1].toStdString();
    const QString tables = pfFile(QStringLiteral("tarvo.tables"));
    ASSERT_EQ(banned(), 1);

    ASSERT_TRUE(disk.fill());
    QStringList many;
    for (int i = 0; i < 2000; ++i)
        many << QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250);
    const QVariantMap larger = files(many.join(QStringLiteral(", ")));
    const QStringList refused = apply(larger);
    ASSERT_EQ(refused.size(), 2);
    EXPECT_EQ(refused[0], QString());
    EXPECT_TRUE(refused[1].startsWith(QStringLiteral("Error saving file at /etc/tarvo/"))) << refused[1].toStdString();
    // The system's own text for "no space" must reach the caller, so the user learns the cause and
    // not just that the saving failed.
    EXPECT_TRUE(refused[1].contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << refused[1].toStdString();
    // Comparing inside EXPECT_TRUE keeps a failure short, where EXPECT_EQ would print both texts
    // in full.
    EXPECT_TRUE(pfFile(QStringLiteral("tarvo.tables")) == tables) << "the tables file changed";
    EXPECT_EQ(banned(), 1);
    QStringList left = QDir(sysPath(QStringLiteral("/etc/tarvo"))).entryList(QDir::Files | QDir::Hidden);
    // The filler that took up the space lies in the same folder and is not the helper's, so it is
    // left out before the listing is compared.
    left.removeAll(QStringLiteral("full-disk-filler"));
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("pf.conf"), QStringLiteral("tarvo.tables")}));

    disk.free();
    // Sends the identical map again, so nothing but the freed space separates the refusal from the
    // success.
    const QStringList again = apply(larger);
    ASSERT_EQ(again.size(), 2);
    EXPECT_TRUE(again[1].contains(QStringLiteral("pf already enabled"))) << again[1].toStdString();
    EXPECT_TRUE(pfFile(QStringLiteral("tarvo.tables")) == larger.value(QStringLiteral("/etc/tarvo/tarvo.tables")).toString());
    EXPECT_EQ(banned(), 2000);
}

// A ruleset may name files of the suite's folders only: anything else is
// refused before pfctl runs, nothing is written, and no word of the file
// comes back.
TEST_F(RulesetApplyTest, ARulesetNamingAFileOutsideTheSuiteIsRefusedUnread)
{
    // The marker word in this file is what the loop searches for in replies and in the log. A
    // pfctl error that quoted the line it could not parse would give it away.
    root.writeFile(QStringLiteral("/etc/shadow"), "root:$6$secrethash:19000::::::\n");
    root.writeFile(QStringLiteral("/Library/Application Support/Tarvo/blocked.txt"), "198.51.100.7\n");
    QDir().mkpath(sysPath(QStringLiteral("/etc/tarvo")));
    ASSERT_TRUE(QFile::link(sysPath(QStringLiteral("/etc/shadow")), sysPath(QStringLiteral("/etc/tarvo/linked"))));
    struct Case {
        const char *what;
        QString ruleset;
        QString named;   // empty: loaded
    };
    // The ways of naming a file are table files, includes and anchor loads; the paths are plain,
    // climbing, linked and relative. One case splits the statement over two lines and another
    // hides the name in an included file, so the check has to follow both. The accepted file has a
    // space in its path.
    const Case cases[] = {
        {"a table file", QStringLiteral("table <t> persist file \"/etc/shadow\"\n"), QStringLiteral("/etc/shadow")},
        {"an include", QStringLiteral("include \"/etc/shadow\"\n"), QStringLiteral("/etc/shadow")},
        {"an anchor file", QStringLiteral("anchor \"a\"\nload anchor \"a\" from \"/etc/shadow\"\n"),
         QStringLiteral("/etc/shadow")},
        {"a climb out", QStringLiteral("table <t> persist file '/etc/tarvo/../shadow'\n"),
         QStringLiteral("/etc/tarvo/../shadow")},
        {"a link out", QStringLiteral("table <t> persist \\\n  file \"/etc/tarvo/linked\"\n"),
         QStringLiteral("/etc/tarvo/linked")},
        {"a relative path", QStringLiteral("include \"etc/shadow\"\n"), QStringLiteral("etc/shadow")},
        {"an include of a file naming one", QStringLiteral("include \"/etc/tarvo/inner.conf\"\n"),
         QStringLiteral("/etc/shadow")},
        {"a file of the suite", QStringLiteral("table <t> persist file \"/Library/Application Support/Tarvo/blocked.txt\"\n"
                                               "block in quick from <t>\npass all no state\n"),
         QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // inner.conf is sent in every case but matters just where pf.conf includes it. The
        // accepted case sends it too and still loads, so a file that the ruleset does not reach
        // does not cause a refusal.
        const QStringList reply = apply({{QStringLiteral("/etc/tarvo/pf.conf"), c.ruleset},
                                         {QStringLiteral("/etc/tarvo/inner.conf"),
                                          QStringLiteral("table <u> persist file \"/etc/shadow\"\n")}});
        ASSERT_EQ(reply.size(), 2);
        EXPECT_FALSE(reply.join(' ').contains(QStringLiteral("secrethash"))) << reply.join(' ').toStdString();
        EXPECT_FALSE(helperLog().join(' ').contains(QStringLiteral("secrethash")));
        if (c.named.isEmpty()) {
            EXPECT_TRUE(reply[1].contains(QStringLiteral("pf enabled"))) << reply[1].toStdString();
            continue;
        }
        EXPECT_EQ(reply[0], QString());
        // The message starts with the file of the ruleset that holds the reference and goes on to
        // the path as written there, so the climbing path appears unresolved.
        EXPECT_TRUE(reply[1].startsWith(QStringLiteral("/etc/tarvo/")) && reply[1].contains(c.named))
            << reply[1].toStdString();
        EXPECT_NE(pfFile(QStringLiteral("pf.conf")), c.ruleset);
    }
    // Of all the cases just the accepted one may have started the tools, so the record holds a
    // single run.
    EXPECT_EQ(toolsRecord(), toolRuns());
}

// A configuration of `groups` groups of 10,000 addresses, whose base rules
// include the tables file, rendered as the configurator renders it.
QVariantMap groupsConfigurationFiles(int groups)
{
    FirewallModel model;
    // The rules are set up with three base containers, and the include goes into the first.
    // Without it pf.conf would not bring in the tables file, and the groups would not reach PF.
    for (int i = 0; i < 3; ++i)
        model.baseRuleContainers.append(std::make_shared<TRVBaseRuleContainer>());
    auto include = std::make_shared<TRVRule>();
    include->type = RuleType::include;
    include->include = workingDirectory + QStringLiteral("tarvo.tables");
    include->refreshText();
    model.baseRuleContainers.first()->rules.append(include);
    for (int g = 0; g < groups; ++g) {
        QStringList addresses;
        addresses.reserve(10000);
        for (quint32 a = 0; a < 10000; ++a) {
            const quint32 n = 0x0c000000u + quint32(g) * 10000 + a;
            addresses << QStringLiteral("%1.%2.%3.%4").arg(n >> 24).arg((n >> 16) & 255).arg((n >> 8) & 255).arg(n & 255);
        }
        model.groups.append(TRVGroup::make(model, QStringLiteral("group%1").arg(g), addresses, false, std::nullopt));
    }
    RulesetSystem system;
    // Answers each interface lookup with an empty string, so the rendered files do not depend on
    // the addresses of the machine running the test.
    system.interfaceAddress = [](const QString &) { return QString(); };
    const RulesetFiles ruleset = renderRuleset(model, system);
    QVariantMap files;
    for (auto it = ruleset.files.cbegin(); it != ruleset.files.cend(); ++it)
        files.insert(it.key(), it.value());
    return files;
}

// A million addresses apply, and apply again over themselves: PF holds the
// old tables beside the new ones while it swaps them. A smaller
// configuration applies after them too, its limit below what PF holds.
TEST_F(RulesetApplyTest, AMillionAddressesApplyTwiceInARowAndASmallerConfigurationAfterThem)
{
    // The apply's reply, asked with room for the time a million addresses take.
    const auto applyLarge = [&](const QVariantMap &files) {
        // The files go in as the probe's input and not on its command line, since Linux allows a
        // single argument no more than 128 KiB and a million addresses need far more. The timeout
        // rises from the two minutes used elsewhere to ten.
        const QVariantList batch{QVariantMap{
            {QStringLiteral("sel"), kApply},
            {QStringLiteral("args"), QVariantList{QStringLiteral("/etc/tarvo/"), files, false}},
            {QStringLiteral("reply"), true}}};
        const ProbeRun run = probe(kConfiguratorIdentifier,
                                   {QStringLiteral("--batch"), QStringLiteral("-"), QStringLiteral("--timeout"),
                                    QStringLiteral("600"), kConfiguratorService},
                                   PropertyList::toXml(batch));
        // The output can echo very long texts, so a failure message shows its first 2000
        // characters.
        EXPECT_EQ(run.outcome(), QStringLiteral("reply")) << run.output.left(2000).toStdString();
        QStringList texts;
        for (const QJsonValue &v : run.replyValue().toArray())
            texts.append(v.toString());
        return texts;
    };
    const auto entriesOf = [&](const QString &table) {
        return pfctl({QStringLiteral("-t"), table, QStringLiteral("-T"), QStringLiteral("show")})
            .count(QLatin1Char('\n'));
    };
    const QVariantMap million = groupsConfigurationFiles(100);
    const QString pfConf = million.value(QStringLiteral("/etc/tarvo/pf.conf")).toString();
    // The limit has to stand before the tables that need it, hence the check on the very start of
    // pf.conf. For 100 groups of 10,000 addresses it is 1,100,000, a little above the million
    // entries.
    ASSERT_TRUE(pfConf.startsWith(QStringLiteral("set limit table-entries 1100000\n"))) << pfConf.left(200).toStdString();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const QStringList reply = applyLarge(million);
        ASSERT_EQ(reply.size(), 2);
        EXPECT_FALSE(reply[1].contains(QStringLiteral("rror"))) << reply[1].toStdString();
        // The second round applies the same files over the loaded ones. "pf already enabled"
        // confirms that PF was not switched off in between, so the old tables were really there
        // during the load.
        EXPECT_TRUE(reply[1].contains(round == 0 ? QStringLiteral("pf enabled") : QStringLiteral("pf already enabled")))
            << reply[1].toStdString();
        // The first and the last group stand for the rest: a load cut off by the entry limit would
        // leave a later table short or missing.
        EXPECT_EQ(entriesOf(QStringLiteral("group0")), 10000);
        EXPECT_EQ(entriesOf(QStringLiteral("group99")), 10000);
    }

    const QVariantMap smaller = groupsConfigurationFiles(18);
    // 18 groups make 180,000 addresses under a limit of 300,000, while PF still holds a million
    // from before. The load has to succeed even though the new limit is lower than the entries
    // present.
    ASSERT_TRUE(smaller.value(QStringLiteral("/etc/tarvo/pf.conf")).toString().startsWith(
        QStringLiteral("set limit table-entries 300000\n")));
    const QStringList reply = applyLarge(smaller);
    ASSERT_EQ(reply.size(), 2);
    EXPECT_FALSE(reply[1].contains(QStringLiteral("rror"))) << reply[1].toStdString();
    EXPECT_EQ(entriesOf(QStringLiteral("group17")), 10000);
    // The tables it no longer names stay, as PF keeps persistent tables.
    EXPECT_EQ(entriesOf(QStringLiteral("group18")), 10000);
}

} // namespace
