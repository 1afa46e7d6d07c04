/*
 * Follows the pflog0 interface through its life: it is listed only after a create request and only
 * while the log stream's file exists.
 */
#include "platform/system/SystemInterfaces.h"

#include "platform/pf/PfLog.h"
#include "platform/pf/PfRecords.h"
#include "platform/foundation/TestRoot.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

TEST(SystemInterfaces, PflogShowsOnceCreatedWhileTheLogStreamExists)
{
    TestRoot root;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ifreq request{};
    // Copying one byte less than the field leaves its zeroed last byte as terminator.
    std::strncpy(request.ifr_name, "pflog0", IFNAMSIZ - 1);

    // A failed listing counts as empty here and would look like an absent interface, so the next
    // line first makes sure that listing works.
    auto listed = [] { return systemInterfaceEntryNames().value_or(QStringList()).contains("pflog0"); };
    ASSERT_TRUE(systemInterfaceEntryNames().has_value());
    EXPECT_FALSE(listed());

    root.writeFile(QStringLiteral("/dev/pflog0"), {});   // pf-kernel's log stream
    EXPECT_FALSE(listed()) << "not before the create request";
    EXPECT_EQ(interfaceCreateRequest(fd, SIOCIFCREATE, &request), 0);
    EXPECT_TRUE(listed());
    EXPECT_EQ(interfaceCreateRequest(fd, SIOCIFCREATE, &request), -1);
    EXPECT_EQ(errno, EEXIST);

    QFile::remove(pflogSocketPath());
    EXPECT_FALSE(listed()) << "gone with pf-kernel's log stream";

    ifreq other{};
    std::strncpy(other.ifr_name, "pflog1", IFNAMSIZ - 1);
    EXPECT_EQ(interfaceCreateRequest(fd, SIOCIFCREATE, &other), -1);
    EXPECT_EQ(errno, EINVAL);
    // The name is valid this time; the unknown request number alone causes the refusal.
    EXPECT_EQ(interfaceCreateRequest(fd, 0x1234, &request), -1);
    close(fd);
}
