// The helper installs a staged list job only when it is exactly what the
// renderers make: the parser gives the values back for rendered texts and
// refuses every change.
#include "model/TRVListUpdateJob.h"

#include <gtest/gtest.h>

namespace {

// The query and the single quotes make the address awkward to embed: the script holds it in a
// single-quoted shell string, so the renderer has to escape it and the parser has to undo exactly
// that escaping.
const QUrl kUrl(QStringLiteral("https://lists.example.org/block.txt?set=1&o='x'"));

TEST(ListUpdateJobParser, GivesBackWhatWasRendered)
{
    // Both intervals the renderer can be asked for through urlListJobInterval go round, since the
    // parser accepts only certain intervals.
    for (const int interval : {urlListJobInterval(1), urlListJobInterval(0)}) {
        const QByteArray plist = urlListJobPlistText(QStringLiteral("bad-hosts_2"), interval).toUtf8();
        const QByteArray script = urlListJobScriptText(kUrl, QStringLiteral("bad-hosts_2")).toUtf8();
        QString error;
        const std::optional<UrlListJob> job = parseUrlListJob(plist, script, &error);
        // This has to be an assertion that ends the test, because the lines below dereference the
        // optional.
        ASSERT_TRUE(job) << error.toStdString();
        EXPECT_EQ(job->tableName, QStringLiteral("bad-hosts_2"));
        EXPECT_EQ(job->interval, interval);
        EXPECT_EQ(job->url, kUrl);
    }
}

TEST(ListUpdateJobParser, RefusesAnythingElse)
{
    const QString table = QStringLiteral("badhosts");
    const QByteArray plist = urlListJobPlistText(table, 3600).toUtf8();
    const QByteArray script = urlListJobScriptText(kUrl, table).toUtf8();
    const QByteArray otherScript = urlListJobScriptText(kUrl, QStringLiteral("other")).toUtf8();
    // QByteArray::replace edits in place, so each variant starts as its own copy of the rendered
    // script. If the text it looks for were no longer rendered, the variant would stay equal to
    // the script and its case would fail by being accepted.
    QByteArray withUnsafeUrl = script;
    withUnsafeUrl.replace("url='https://", "url='http://");
    QByteArray withQuotedCommand = script;
    // The new text closes the quoted string at once, leaves $(id) outside the quotes where a shell
    // would run it, then opens the quotes again for the rest of the address.
    withQuotedCommand.replace("url='https://lists", "url=''$(id)'https://lists");
    struct Case {
        const char *what;
        QByteArray plist;
        QByteArray script;
    };
    // Each row alters one side and pairs it with the rendered other side, so a refusal points at
    // that one change. In the row with another table both texts are well formed, and only
    // comparing their table names can refuse them.
    const Case cases[] = {
        {"a script with one added line", plist, script + "rm -rf /\n"},
        {"a line added inside the script", plist, QByteArray(script).replace("exit 0\n", "id\nexit 0\n")},
        {"another interval", urlListJobPlistText(table, 60).toUtf8(), script},
        {"a daily job of 86400", urlListJobPlistText(table, 86400).toUtf8(), script},
        {"a job of another table than its script", plist, otherScript},
        {"a table name with a slash", urlListJobPlistText(QStringLiteral("a/b"), 3600).toUtf8(), script},
        {"a table name of ..", urlListJobPlistText(QStringLiteral(".."), 3600).toUtf8(), script},
        {"an http address", plist, withUnsafeUrl},
        {"an address outside the quotes", plist, withQuotedCommand},
        {"a job with a key added", QByteArray(plist).replace("<key>RunAtLoad</key>",
                                                            "<key>UserName</key><string>root</string><key>RunAtLoad</key>"),
         script},
        {"the job in binary form", QByteArray("bplist00"), script},
        {"an empty job", QByteArray(), script},
        {"an empty script", plist, QByteArray()},
    };
    for (const Case &c : cases) {
        // A fresh error for each case keeps a message left by the case before from passing the
        // second check.
        QString error;
        EXPECT_FALSE(parseUrlListJob(c.plist, c.script, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
}

} // namespace
