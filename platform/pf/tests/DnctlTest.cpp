/*
 * Runs the dnctl tool in-process against the kernel fixture and checks its exit code, error text
 * and "show" listing. One test follows a configuration from file to listing through later changes
 * and both kinds of flush; the other feeds faulty lines behind a good one. State lasts between the
 * runs within a test, so the order of the steps matters.
 */
#include "platform/pf/DnctlTool.h"
#include "PfTestSupport.h"

namespace {

// Each run gets fresh buffers, so r.out and r.err hold the text of that run alone.
ToolRun runDnctl(const QStringList &args)
{
    ToolOutput io;
    ToolRun r;
    r.rc = dnctlMain(args, &io);
    r.out = QString::fromUtf8(io.out);
    r.err = QString::fromUtf8(io.err);
    return r;
}

// What the helper keeps of "show" and how it labels the lines.
QStringList helperView(const QString &show)
{
    // Only lines starting with a pipe number or with "q" survive the filter; the leading "q"
    // decides the label.
    QStringList kept;
    for (const QString &line : show.split(QLatin1Char('\n'))) {
        if (line.isEmpty() || line.startsWith(QLatin1String("    mask:")) || line.startsWith(QLatin1String("ipfw"))
            || line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1String("BKT")))
            continue;
        kept << (line.startsWith(QLatin1Char('q')) ? QStringLiteral("Queue ") : QStringLiteral("Pipe ")) + line;
    }
    return kept;
}

using DnctlTest = PfKernelFixture;

} // namespace

TEST_F(DnctlTest, CommandFileRoundTripsThroughShow)
{
    // The last line has no newline, so the tool must also accept a final line that is not
    // terminated.
    root->writeFile(QStringLiteral("/etc/tarvo/tarvo.dummynet"),
                    "pipe 1 config bw 10Mbit/s queue 50 delay 0 plr 0\nqueue 1 config pipe 1 weight 50 queue 50 plr 0");
    ToolRun r = runDnctl({QStringLiteral("/etc/tarvo/tarvo.dummynet")});
    ASSERT_EQ(r.rc, 0) << r.err.toStdString();
    r = runDnctl({QStringLiteral("show")});
    EXPECT_EQ(r.out, QStringLiteral("00001:  10.000 Mbit/s    0 ms   50 sl. 0 queues (1 buckets) droptail\n"
                                    "    mask: 0x00 0x00000000/0x0000 -> 0x00000000/0x0000\n"
                                    "q00001: weight 50 pipe 1   50 sl. 0 queues (1 buckets) droptail\n"
                                    "    mask: 0x00 0x00000000/0x0000 -> 0x00000000/0x0000\n"));
    EXPECT_EQ(helperView(r.out),
              QStringList({QStringLiteral("Pipe 00001:  10.000 Mbit/s    0 ms   50 sl. 0 queues (1 buckets) droptail"),
                           QStringLiteral("Queue q00001: weight 50 pipe 1   50 sl. 0 queues (1 buckets) droptail")}));

    // A second file changes only what it names; an empty file changes nothing.
    root->writeFile(QStringLiteral("/tmp/p"), "pipe 2 config bw +512Kbit/s queue 20 delay 15 plr 0.05\n");
    // This file uses a signed bandwidth and a loss rate: "+512Kbit/s" must be listed as 512.000
    // Kbit/s and 0.05 as 0.050000.
    ASSERT_EQ(runDnctl({QStringLiteral("/tmp/p")}).rc, 0);
    root->writeFile(QStringLiteral("/tmp/empty"), "");
    ASSERT_EQ(runDnctl({QStringLiteral("/tmp/empty")}).rc, 0);
    r = runDnctl({QStringLiteral("show")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("00002: 512.000 Kbit/s   15 ms   20 sl. plr 0.050000 0 queues")))
        << r.out.toStdString();
    // Pipe 1 keeps its values although neither later file mentions it.
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("00001:  10.000 Mbit/s ")));

    // Flushing PF leaves the pipes alone.
    ASSERT_EQ(runPfctl({QStringLiteral("-Fa"), QStringLiteral("-d")}).rc, 1);   // PF was not enabled
    EXPECT_TRUE(runDnctl({QStringLiteral("show")}).out.startsWith(QStringLiteral("00001:")));
    // The pipes go only through dnctl's own flush, after which the listing is empty.
    ASSERT_EQ(runDnctl({QStringLiteral("-f"), QStringLiteral("pipe"), QStringLiteral("flush")}).rc, 0);
    EXPECT_EQ(runDnctl({QStringLiteral("show")}).out, QString());
}

TEST_F(DnctlTest, FaultyLinesAreReportedAndTheRestApplies)
{
    // In the first case the pipe number is left out, so the next word, "weight", is taken for it
    // and named in the error.
    struct Case {
        const char *line;
        const char *error;
    } cases[] = {
        {"queue 3 config pipe  weight 50 queue 50 plr 0", "bad pipe number weight"},
        {"pipe 0 config bw 1Mbit/s", "bad pipe number 0"},
        {"pipe 4 config bw fastMbit/s", "bad bandwidth fastMbit/s"},
        {"pipe 4 config bw 1Mbit/s plr 2", "bad plr 2"},
        {"pipe 4 config bw 1Mbit/s jitter 5", "unrecognised option jitter"},
        {"queue 4 config weight 5", "queue needs a pipe"},
        {"flow 4 config", "unrecognised command"},
    };
    for (const Case &c : cases) {
        root->writeFile(QStringLiteral("/tmp/f"), QByteArray("pipe 9 config bw 1Mbit/s queue 50 delay 0 plr 0\n") + c.line);
        const ToolRun r = runDnctl({QStringLiteral("/tmp/f")});
        EXPECT_EQ(r.rc, 1) << c.line;
        EXPECT_EQ(r.err, QStringLiteral("dnctl: line 2: %1\n").arg(QString::fromLatin1(c.error))) << c.line;
    }
    EXPECT_TRUE(runDnctl({QStringLiteral("show")}).out.startsWith(QStringLiteral("00009:   1.000 Mbit/s")));
}
