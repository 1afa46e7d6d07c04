#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/foundation/testing/LeakCheckWhenDumpable.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

// "--post NAME OBJECT STATUS" posts once from a second process, prints how
// many folder entries the post looked at and exits; OBJECT "-" stands for
// nil, STATUS "-" for no userInfo.
int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--post") == 0) {
        const QString object = std::strcmp(argv[3], "-") == 0 ? QString() : QString::fromUtf8(argv[3]);
        std::optional<QVariantMap> userInfo;
        if (std::strcmp(argv[4], "-") != 0)
            userInfo = QVariantMap{{QStringLiteral("status"), std::strcmp(argv[4], "true") == 0}};
        DistributedNotificationCenter center;
        const bool posted = center.postNotificationName(QString::fromUtf8(argv[2]), object, userInfo,
                                                        DistributedNotificationCenter::DeliverImmediately
                                                            | DistributedNotificationCenter::PostToAllSessions);
        std::printf("visited %llu\n", static_cast<unsigned long long>(center.entriesVisited()));
        return posted ? 0 : 1;
    }
    // "--post-then-exec NAME PROGRAM" posts, waits for a line on standard
    // input, then becomes PROGRAM (run with the argument "30").
    if (argc == 4 && std::strcmp(argv[1], "--post-then-exec") == 0) {
        {
            DistributedNotificationCenter center;
            if (!center.postNotificationName(QString::fromUtf8(argv[2])))
                return 1;
        }
        char c;
        while (::read(0, &c, 1) == 1 && c != '\n') {
        }
        char *const args[] = {argv[3], const_cast<char *>("30"), nullptr};
        ::execv(argv[3], args);
        return 127;
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
