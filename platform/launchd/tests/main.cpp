#include "platform/launchd/LaunchdClient.h"
#include "platform/launchd/testing/PlatformFixture.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/xpc/tests/TestServer.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

// "--serve NAME": a service that launchd starts on demand; it checks in
// the socket launchd passed and serves until told to quit or terminated.
static int serve(const char *name)
{
    TestServer server;
    XPCListener listener(QString::fromUtf8(name));
    listener.setDelegate(&server);
    if (!listener.resume() || !listener.isCheckedIn()) {
        std::fprintf(stderr, "not started by launchd: %s\n", qPrintable(listener.errorString()));
        return 2;
    }
    for (;;)
        ::pause();
}

// "--observe NAME": a program of a user's that observes NAME as the
// suite's programs do, asking launchd for its folders; prints "heard" at
// each post it takes.
static int observe(const char *name)
{
    askLaunchdForUserFolders();
    DistributedNotificationCenter::defaultCenter().addObserver(QString::fromUtf8(name), QString(),
                                                               [](const DistributedNotification &) {
        std::printf("heard\n");
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}

namespace {

// A test that has brought its platform up, as the fixture does for each.
class HeldPlatform : public PlatformFixture {
public:
    void TestBody() override {}
    void bringUp() { SetUp(); }
    QString rootPath() const { return root.path(); }
};

} // namespace

// "--hold-platform": a test's process with its platform up; prints the
// root and waits to be killed.
static int holdPlatform()
{
    HeldPlatform held;
    held.bringUp();
    std::printf("%s\n", qPrintable(held.rootPath()));
    std::fflush(stdout);
    for (;;)
        ::pause();
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0)
        return serve(argv[2]);
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--observe") == 0)
        return observe(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "--hold-platform") == 0)
        return holdPlatform();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
