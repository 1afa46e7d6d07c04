// Linked into every GoogleTest program: each test process gets a home folder
// of its own before main() runs. User defaults and other per-user files live
// under $HOME, and the processes of one program's test cases run side by side,
// so they would otherwise read and write each other's settings. Children a
// test starts inherit the same home.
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

} // namespace
