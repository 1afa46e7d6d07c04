#include "platform/foundation/tests/ProbeRunner.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A program ends with threads of its own still logging and saving: it ends
// with the status it was given, its end steps run once, and nothing static
// is destroyed under the threads (a log line after the log file's path was
// gone crashed at exit).
TEST(ProcessEndTest, EndsWithItsStatusRunningItsStepsAndDestroyingNothingUnderItsThreads)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArrayList environment = environmentWithHome(dir.path());
    environment.append("TARVO_LOG_FILE=" + QFile::encodeName(dir.filePath(QStringLiteral("log"))));
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE(run);
        const QString marks = dir.filePath(QStringLiteral("marks-%1").arg(run));
        const ProbeResult r =
            runProbeWith(kProbe, {QStringLiteral("end-at-work"), marks, QString::number(3 + run)}, environment, {});
        EXPECT_EQ(r.exitCode, 3 + run);
        QFile file(marks);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("step\n"));
    }
}
