/*
 * Tests how a job's property list becomes a LaunchJob, when a calendar interval matches a time,
 * and whether a launch agent runs a given program at load. The parsing test is a table whose rows
 * all pass through LaunchJob::fromDictionary, with a further check of the parsed fields for
 * accepted rows. The calendar test fills intervals by hand and needs no parsing. The agent test
 * writes property lists into a private root, and they pile up there, so its expectations depend on
 * the order of the writes.
 */
#include "platform/launchd/LaunchJob.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestRoot.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// One row of the parsing table. When valid is false, the check is null and the loop asks for an
// error text instead.
struct JobCase {
    const char *name;
    QVariantMap plist;
    bool valid;
    std::function<void(const LaunchJob &)> check;
};

// The doubled backslash is C++ escaping: the string holds a single one before the space, which the
// shell started with "-c" reads as an escaped space.
const QVariantList kSh{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                       QStringLiteral("/Library/Application\\ Support/Tarvo/Scripts/tarvoapp.urllist.T.sh")};

TEST(LaunchJob, ReadsTheKeysJobsUse)
{
    const JobCase cases[] = {
        {"url list job",
         {{"Label", "tarvoapp.urllist.T"}, {"ProgramArguments", kSh}, {"RunAtLoad", true}, {"StartInterval", 3600},
          {"ExitTimeOut", 1}},
         true,
         [](const LaunchJob &j) {
             // This job has no Program key, so the program comes from the first of the
             // ProgramArguments. That element also stays in the list, hence three arguments.
             EXPECT_EQ(j.program, "/bin/sh");
             EXPECT_EQ(j.arguments.size(), 3);
             EXPECT_EQ(j.arguments[2], kSh[2].toString());   // the backslash stays, one word for the shell
             EXPECT_TRUE(j.runAtLoad);
             EXPECT_EQ(j.startInterval, 3600);
             EXPECT_EQ(j.exitTimeOut, 1);
         }},
        {"program without arguments",
         {{"Label", "tarvoapp.pf.helper"}, {"Program", "/Library/PrivilegedHelperTools/tarvoapp.pf.helper"},
          {"MachServices", QVariantMap{{"tarvoapp.pf.helper.tarvo", true}, {"tarvoapp.pf.helper.dorsk", true}}}},
         true,
         [](const LaunchJob &j) {
             // With Program alone, the argument list is filled with the program itself, so it
             // still has a first element.
             EXPECT_EQ(j.arguments, QStringList{j.program});
             EXPECT_FALSE(j.runAtLoad);
             EXPECT_EQ(j.machServices.size(), 2);
             // The row sets no ExitTimeOut, so 20 is the default; the row above shows a given
             // value of 1 replacing it.
             EXPECT_EQ(j.exitTimeOut, 20);
         }},
        {"zero interval is none", {{"Label", "a"}, {"Program", "/bin/true"}, {"StartInterval", 0}}, true,
         [](const LaunchJob &j) { EXPECT_EQ(j.startInterval, 0); }},
        {"negative interval is none", {{"Label", "a"}, {"Program", "/bin/true"}, {"StartInterval", -600}}, true,
         [](const LaunchJob &j) { EXPECT_EQ(j.startInterval, 0); }},
        {"calendar entry and array",
         {{"Label", "a"}, {"Program", "/bin/true"},
          {"StartCalendarInterval", QVariantList{QVariantMap{{"Hour", 3}, {"Minute", 15}}, QVariantMap{{"Weekday", 0}}}}},
         true, [](const LaunchJob &j) { EXPECT_EQ(j.calendarIntervals.size(), 2); }},
        {"no label", {{"Program", "/bin/true"}}, false, nullptr},
        {"label with a slash", {{"Label", "../x"}, {"Program", "/bin/true"}}, false, nullptr},
        {"no program", {{"Label", "a"}}, false, nullptr},
        {"program walking out of the root", {{"Label", "a"}, {"Program", "/../../../../bin/sh"}}, false, nullptr},
        {"program arguments walking out", {{"Label", "a"}, {"ProgramArguments", QVariantList{"/bin/../../sh"}}}, false,
         nullptr},
        {"relative program", {{"Label", "a"}, {"ProgramArguments", QVariantList{"sh", "-c", "true"}}}, false, nullptr},
        {"arguments not strings", {{"Label", "a"}, {"ProgramArguments", QVariantList{1}}}, false, nullptr},
        {"interval as text", {{"Label", "a"}, {"Program", "/bin/true"}, {"StartInterval", "60"}}, false, nullptr},
        {"service name leaving the folder",
         {{"Label", "a"}, {"Program", "/bin/true"}, {"MachServices", QVariantMap{{"../x", true}}}}, false, nullptr},
        {"calendar hour out of range",
         {{"Label", "a"}, {"Program", "/bin/true"}, {"StartCalendarInterval", QVariantMap{{"Hour", 24}}}}, false,
         nullptr},
    };
    for (const JobCase &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const auto job = LaunchJob::fromDictionary(c.plist, &error);
        // A mismatch ends the whole test, so the rows after it are not tried. The trace above
        // names the row that failed.
        ASSERT_EQ(job.has_value(), c.valid) << qPrintable(error);
        if (job && c.check) {
            c.check(*job);
        } else if (!job) {
            // A rejected job must say why, whichever rule refused it.
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

TEST(LaunchJob, CalendarIntervalMatching)
{
    // 2026-12-13 is a Sunday.
    const QDateTime sunday(QDate(2026, 12, 13), QTime(3, 15));
    // The fields are minute, hour, day, weekday and month, in that order, and -1 matches any
    // value. This one means 03:15 on every day.
    LaunchJob::CalendarInterval hourMinute{15, 3, -1, -1, -1};
    LaunchJob::CalendarInterval sunday0{-1, -1, -1, 0, -1};
    // Sunday may be written as 0 or as 7; both must match the same date.
    LaunchJob::CalendarInterval sunday7{-1, -1, -1, 7, -1};
    LaunchJob::CalendarInterval monday{-1, -1, -1, 1, -1};
    LaunchJob::CalendarInterval december14{-1, -1, 14, -1, 12};
    EXPECT_TRUE(hourMinute.matches(sunday));
    // One minute later it is 03:16: the hour still fits, but the minute does not.
    EXPECT_FALSE(hourMinute.matches(sunday.addSecs(60)));
    EXPECT_TRUE(sunday0.matches(sunday));
    EXPECT_TRUE(sunday7.matches(sunday));
    EXPECT_FALSE(monday.matches(sunday));
    // A day later is 14 December, still at 03:15. The interval leaves the time open, so only day
    // and month decide.
    EXPECT_TRUE(december14.matches(sunday.addDays(1)));
    EXPECT_FALSE(december14.matches(sunday));
}

TEST(LaunchAgents, TheOnesThatRunAProgramAtLoad)
{
    TestRoot root;
    // The full path including the root, as the lookup receives it, whereas the agents below name
    // the program without the root.
    const QString program = root.path() + QStringLiteral("/Tools/Tarvo Menulet.app/Contents/MacOS/Tarvo");
    root.writeFile(QStringLiteral("/Tools/Tarvo Menulet.app/Contents/MacOS/Tarvo"), "program");
    EXPECT_FALSE(launchAgentRunsAtLoad(program));
    const auto agent = [&](const char *file, const QString &path, bool runAtLoad) {
        QDir().mkpath(root.path() + QStringLiteral("/Library/LaunchAgents"));
        // The label is the file name without its last part, so "tarvoapp.menulet.plist" gives
        // "tarvoapp.menulet".
        PropertyList::writeFile(root.path() + QStringLiteral("/Library/LaunchAgents/") + QLatin1String(file),
                                QVariantMap{{"Label", QString::fromLatin1(file).section('.', 0, -2)},
                                            {"Program", path},
                                            {"RunAtLoad", runAtLoad}});
    };
    agent("other.plist", QStringLiteral("/Tools/Other"), true);
    agent("later.plist", QStringLiteral("/Tools/Tarvo Menulet.app/Contents/MacOS/Tarvo"), false);
    // Each agent meets just one condition: the first runs at load but names another program, the
    // second names this program but does not run at load. The two must not be combined into a
    // match.
    EXPECT_FALSE(launchAgentRunsAtLoad(program));
    // The job names the program by its system path.
    agent("tarvoapp.menulet.plist", QStringLiteral("/Tools/Tarvo Menulet.app/Contents/MacOS/Tarvo"), true);
    // The earlier agents are still in the folder, so a file that does not match must not hide one
    // that does.
    EXPECT_TRUE(launchAgentRunsAtLoad(program));
}

} // namespace
