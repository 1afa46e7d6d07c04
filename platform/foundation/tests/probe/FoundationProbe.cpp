// A small program the foundation tests run as a second process: it reports
// what its own bundle looks like from the inside, and changes user defaults
// behind the back of the test process.
#include "platform/foundation/testing/LeakCheckWhenDumpable.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"

#include <cstdio>
#include <cstring>

namespace {

void put(const char *key, const QString &value)
{
    std::printf("%s=%s\n", key, value.toLocal8Bit().constData());
}

int usage()
{
    std::fprintf(stderr, "usage: probe bundle | defaults-set SUITE KEY VALUE | defaults-remove SUITE KEY\n");
    return 2;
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
    return usage();
}
