// Linked into every GoogleTest program: each test process gets a home folder
// of its own, and a Qt platform, before main() runs. User defaults and other
// per-user files live under $HOME, and the processes of one program's test
// cases run side by side, so they would otherwise read and write each other's
// settings. Children a test starts inherit the same home.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

namespace {

struct PrivateTestHome {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/tarvo-test-home-XXXXXX")};
    PrivateTestHome()
    {
        if (dir.isValid())
            qputenv("HOME", QFile::encodeName(dir.path()));
    }
};

const PrivateTestHome privateHome;

// Widget tests draw offscreen, as the test command runs them, unless the run
// names a platform: ctest lists a program's cases by starting it, and an
// application object with no display to open would abort the listing.
struct OffscreenByDefault {
    OffscreenByDefault()
    {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
};

const OffscreenByDefault offscreenByDefault;

} // namespace
