// A small program the foundation tests run as a second process: it reports
// what its own bundle looks like from the inside, and changes user defaults
// behind the back of the test process.
#include "platform/foundation/testing/LeakCheckWhenDumpable.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"

#include <QFile>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

void put(const char *key, const QString &value)
{
    std::printf("%s=%s\n", key, value.toLocal8Bit().constData());
}

int usage()
{
    std::fprintf(stderr, "usage: probe bundle | defaults-set SUITE KEY VALUE | defaults-remove SUITE KEY | "
                         "end-at-work MARKS STATUS\n");
    return 2;
}

QString &marksPath()
{
    static QString *path = new QString;
    return *path;
}

void mark(const char *what)
{
    QFile marks(marksPath());
    if (marks.open(QIODevice::Append))
        marks.write(QByteArray(what) + '\n');
}

// Ends with threads still logging and saving preferences, as a program's
// end meets its platform threads: the steps given to atEnd run, no static
// object is destroyed.
[[noreturn]] void endAtWork(const QString &marks, int status)
{
    marksPath() = marks;
    static struct Destroyed {
        ~Destroyed() { mark("destroyed"); }
    } destroyed;
    ProcessEnd::atEnd([] { mark("step"); });
    std::atomic<int> started{0};
    for (int i = 0; i < 4; ++i)
        std::thread([&started, i] {
            ++started;
            for (int n = 0;; ++n) {
                systemLog(LOG_NOTICE, QStringLiteral("still at work %1").arg(n));
                UserDefaults::standard().setObject(QStringLiteral("thread%1").arg(i), n);
            }
        }).detach();
    while (started.load() < 4)
        std::this_thread::yield();
    ProcessEnd::end(status);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    if (std::strcmp(argv[1], "bundle") == 0 && argc == 2) {
        const Bundle &b = Bundle::main();
        put("bundlePath", b.bundlePath());
        put("executablePath", b.executablePath());
        put("resourcePath", b.resourcePath());
        put("identifier", b.bundleIdentifier());
        put("version", b.objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString());
        put("shortVersion",
            b.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).toString());
        put("defaultsDomain", UserDefaults::standard().domain());
        return 0;
    }
    if (std::strcmp(argv[1], "defaults-set") == 0 && argc == 5) {
        UserDefaults defaults(QString::fromLocal8Bit(argv[2]));
        return defaults.setObject(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4])) ? 0 : 1;
    }
    if (std::strcmp(argv[1], "defaults-remove") == 0 && argc == 4) {
        UserDefaults defaults(QString::fromLocal8Bit(argv[2]));
        return defaults.removeObject(QString::fromLocal8Bit(argv[3])) ? 0 : 1;
    }
    if (std::strcmp(argv[1], "end-at-work") == 0 && argc == 4)
        endAtWork(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    return usage();
}
