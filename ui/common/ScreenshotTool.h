#pragma once
// The start every screenshot program shares: "<program> OUTDIR", drawn
// offscreen unless QT_QPA_PLATFORM names a platform, and HOME in a folder
// of its own, so that nothing of the user's own settings is read or touched.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

class ScreenshotTool {
public:
    // Made before the application object, which picks the platform.
    ScreenshotTool(int argc, char **argv, const char *program)
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (argc != 2) {
            std::fprintf(stderr, "usage: %s OUTDIR\n", program);
            m_status = 2;
            return;
        }
        m_out = QDir(QString::fromLocal8Bit(argv[1]));
        if (!QDir().mkpath(m_out.path())) {
            std::fprintf(stderr, "%s: cannot make %s\n", program, argv[1]);
            m_status = 1;
            return;
        }
        qputenv("HOME", QFile::encodeName(m_home.path()));
    }
    ScreenshotTool(const ScreenshotTool &) = delete;
    ScreenshotTool &operator=(const ScreenshotTool &) = delete;

    // 0 when the pictures can be drawn; otherwise the program's exit status.
    int status() const { return m_status; }
    const QDir &out() const { return m_out; }

private:
    QTemporaryDir m_home;
    QDir m_out;
    int m_status = 0;
};
