/*
 * Opens the built pfrecordd binary and checks the two property lists embedded in it: the bundle
 * information with the clients it authorizes, and the launchd job with its Mach services.
 */
#include "platform/foundation/Bundle.h"
#include "platform/codesign/SecRequirement.h"

#include <gtest/gtest.h>

TEST(PfrecorddEmbeddedInfo, CarriesTheVersionClientsAndJob)
{
    const std::optional<QVariantMap> info = Bundle::embeddedInfoDictionary(QStringLiteral(PFRECORDD_BIN));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->value("CFBundleIdentifier").toString(), "tarvoapp.pfrecordd");
    EXPECT_EQ(info->value("CFBundleShortVersionString").toString(), "2.6");
    EXPECT_EQ(info->value("CFBundleVersion").toString(), "1");
    const QVariantList clients = info->value("SMAuthorizedClients").toList();
    // The loop below indexes this list up to 2, so a shorter one has to end the test here.
    ASSERT_EQ(clients.size(), 3);
    const char *identifiers[] = {"tarvoapp.Tarvo-Menulet", "tarvoapp.Tarvo", "tarvoapp.pflogviewer"};
    for (int i = 0; i < 3; ++i) {
        const QString requirement = clients[i].toString();
        EXPECT_TRUE(requirement.contains(QStringLiteral("identifier \"%1\" and").arg(identifiers[i]))) << i;
        // The text match alone would accept a malformed requirement, so each one must also
        // compile.
        SecRequirementRef parsed;
        EXPECT_EQ(SecRequirementCreateWithString(requirement, kSecCSDefaultFlags, &parsed), errSecSuccess)
            << requirement.toStdString();
    }

    const std::optional<QVariantMap> job = Bundle::embeddedLaunchdDictionary(QStringLiteral(PFRECORDD_BIN));
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->value("Label").toString(), "tarvoapp.pfrecordd");
    EXPECT_TRUE(job->value("RunAtLoad").toBool());
    // QMap::keys() comes sorted, so this compares the exact set of names, whatever order the job
    // lists them in.
    EXPECT_EQ(job->value("MachServices").toMap().keys(),
              QStringList({"tarvoapp.pflogmenulet", "tarvoapp.pflogtarvo", "tarvoapp.pflogviewer"}));
}
