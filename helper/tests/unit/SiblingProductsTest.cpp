// What the sibling products' services share: staged pipes files taken over
// as the product's own and checked line by line before dnctl sees them,
// and the shape of the per-application tables they send.
#include "platform/pf/DnctlTool.h"
#include "platform/pf/tests/PfTestSupport.h"
#include "helper/core/HelperFiles.h"
#include "helper/services/SiblingProducts.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// pipesFileProblem() gives an empty string for an accepted text and the reason otherwise. One bad
// line refuses the whole text, even after a valid one, as the "pipe flush" row shows.
TEST(PipesFile, EveryLineMustBeAPipeOrQueueConfiguration)
{
    struct Case {
        QByteArray text;
        bool accepted;
    };
    // Pipe 65535 is accepted, 0 and 65536 are refused. The last row passes its length, 25, to keep
    // the zero byte after the 24 visible characters; built from the literal alone, the text would
    // end before it and be a valid line.
    const Case cases[] = {
        {"", true},
        {"\n\n", true},
        {"pipe 1 config bw 10Mbit/s\nqueue 2 config pipe 1 weight 10\n", true},
        {"pipe 1 config bw 512 Kbit/s queue 50 delay 20 plr 0.1\r\n", true},
        {"pipe 65535 config bw 1Mbit/s", true},
        {"pipe 65536 config bw 1Mbit/s", false},
        {"pipe 0 config bw 1Mbit/s", false},
        {"queue 2 config weight 10", false},   // a queue needs its pipe
        {"pipe 1 config bw 1Mbit/s\npipe flush\n", false},
        {"pipe 1 config bw 1Mbit/s # slow\n", false},
        {"dnctl pipe 1 config bw 1Mbit/s", false},
        {"-f\n", false},
        {"pipe 1 config bw 1Mbit/s\n\xff\n", false},
        {QByteArray("pipe 1 config bw 1Mbit/s\0", 25), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString problem = siblings::pipesFileProblem(c.text);
        EXPECT_EQ(problem.isEmpty(), c.accepted) << problem.toStdString();
    }
}

TEST(AppPipeTable, OnlyTextToInAndOutWholeNumbers)
{
    const auto pipes = [](const QVariant &in) { return QVariantMap{{QStringLiteral("in"), in}}; };
    struct Case {
        const char *what;
        QVariantMap table;
        bool accepted;
    };
    // The large values catch a narrowing before the range check: cut to 32 bits, 2^40 becomes 0
    // and 2^31 becomes INT32_MIN, both within the accepted bounds. The text "3" is refused
    // although QVariant could convert it to a number.
    const Case cases[] = {
        {"empty", {}, true},
        {"in and out", {{QStringLiteral("/bin/a"), QVariantMap{{QStringLiteral("in"), 1}, {QStringLiteral("out"), 2}}}}, true},
        {"no pipes", {{QStringLiteral("/bin/a"), QVariantMap{}}}, true},
        {"32-bit bounds", {{QStringLiteral("a"), pipes(qlonglong(INT32_MAX))}, {QStringLiteral("b"), pipes(qlonglong(INT32_MIN))}}, true},
        {"a string for the entry", {{QStringLiteral("/bin/a"), QStringLiteral("fast")}}, false},
        {"a list for the entry", {{QStringLiteral("/bin/a"), QVariantList{1}}}, false},
        {"2^40", {{QStringLiteral("/bin/a"), pipes(qlonglong(1) << 40)}}, false},
        {"2^31", {{QStringLiteral("/bin/a"), pipes(qulonglong(1) << 31)}}, false},
        {"a text pipe", {{QStringLiteral("/bin/a"), pipes(QStringLiteral("3"))}}, false},
        {"a real pipe", {{QStringLiteral("/bin/a"), pipes(3.5)}}, false},
        {"another key", {{QStringLiteral("/bin/a"), QVariantMap{{QStringLiteral("both"), 1}}}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(siblings::appPipeTableProblem(c.table).isEmpty(), c.accepted);
    }
    // QVariantMap keeps its keys sorted, so the text has a fixed order: "/bin/a" before "b", "in"
    // before "out".
    EXPECT_EQ(siblings::appPipeTableText({{QStringLiteral("/bin/a"), QVariantMap{{QStringLiteral("in"), 1}, {QStringLiteral("out"), 2}}},
                                          {QStringLiteral("b"), QVariantMap{}}}),
              QStringLiteral("{\"/bin/a\" = {in = 1; out = 2;}; \"b\" = {};}"));
}

class StagedPipesTest : public PfKernelFixture {
protected:
    void SetUp() override
    {
        PfKernelFixture::SetUp();
        const QString dnctl = sysPath(QStringLiteral("/usr/sbin/dnctl"));
        root->makeDir(QStringLiteral("/usr/sbin"));
        root->makeDir(QStringLiteral("/tmp"));
        // The link can only be made once its directory exists, hence makeDir() first.
        ASSERT_TRUE(QFile::link(QStringLiteral(TARVO_DNCTL), dnctl));
        ASSERT_TRUE(prepareStagingFolder());
        setLogSink([](int, const QString &, bool) {});
    }
    void TearDown() override
    {
        setLogSink(nullptr);
        PfKernelFixture::TearDown();
    }
    // Runs dnctl's "show" within the test process and returns what it printed, so a row is judged
    // by the pipes actually configured and not just by the loader's return value.
    static QString pipesShown()
    {
        ToolOutput io;
        dnctlMain({QStringLiteral("show")}, &io);
        return QString::fromUtf8(io.out);
    }
    QString staged() const { return sysPath(siblings::kCorvelPipes); }
    // The mode is set outright so that it does not depend on the umask. writeFile() takes the path
    // as seen inside the root, chmod the real one from staged().
    void stage(const QByteArray &text) const
    {
        root->writeFile(siblings::kCorvelPipes, text);
        ::chmod(QFile::encodeName(staged()).constData(), 0644);
    }
};

TEST_F(StagedPipesTest, OnlyTheProductsOwnValidFileIsLoaded)
{
    const QByteArray valid = "pipe 7 config bw 2Mbit/s\n";
    struct Case {
        const char *what;
        std::function<void()> prepare;
        std::optional<uid_t> client;
        bool loaded;
        bool stays;   // the staged file is left where it is
    };
    // Files staged here belong to the effective user, so me + 1 cannot match their owner.
    const uid_t me = ::geteuid();
    // A refusal over the client, the link or the mode leaves the file in place; a refusal over its
    // text removes it, as loading does. The valid row comes last: nothing in the loop deletes pipe
    // 7, so a refused row after it would still find the pipe.
    const Case cases[] = {
        {"missing", [] {}, me, false, false},
        {"no client", [&] { stage(valid); }, std::nullopt, false, true},
        {"another user's", [&] { stage(valid); }, me + 1, false, true},
        {"a link", [&] {
             root->writeFile(QStringLiteral("/tmp/elsewhere"), valid);
             QFile::link(sysPath(QStringLiteral("/tmp/elsewhere")), staged());
         }, me, false, true},
        {"group-writable", [&] {
             stage(valid);
             ::chmod(QFile::encodeName(staged()).constData(), 0664);
         }, me, false, true},
        {"a line that is no configuration", [&] { stage(valid + "pipe 7 delete\n"); }, me, false, false},
        {"valid", [&] { stage(valid); }, me, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        EXPECT_EQ(siblings::loadStagedPipes(siblings::kCorvelPipes, c.client), c.loaded);
        // dnctl pads the number to five digits, so pipe 7 is listed as "00007:".
        EXPECT_EQ(pipesShown().contains(QStringLiteral("00007:")), c.loaded) << pipesShown().toStdString();
        // exists() follows links and is false for a dangling one, so the link itself is asked
        // about as well.
        EXPECT_EQ(QFileInfo(staged()).isSymLink() || QFileInfo::exists(staged()), c.stays);
        // Clears what a refused row left, since QFile::link() fails on a name already taken. For
        // the link row this removes the link, not its target.
        QFile::remove(staged());
    }
    // The private copy dnctl read is gone too.
    EXPECT_TRUE(QDir(helperStagingFolder()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

} // namespace
