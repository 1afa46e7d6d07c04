// The stored form of the rule containers, byte for byte: the archive of a
// set of containers covering every policy, logging level and rule kind must
// equal the archive kept in tests/data, both when written from new
// containers and when read back from that archive and written again.
// Configuration files written by any version must stay readable and equal.
#include "model/TRVCustomContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVNATContainer.h"
#include "model/TRVOutboundContainer.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/KeyedArchive.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

// Both tests end in the same byte comparison but reach it from different sides: one builds every
// container through the make functions, the other starts from the dictionaries in the kept
// archive. If only the first fails, building has changed; if only the second fails, look at
// reading.
class StoredContainers : public ::testing::Test {
protected:
    // GoogleTest constructs a new fixture object for each test, so these objects are made afresh
    // and changes to them do not carry over.
    TRVService::Ptr ssh = TRVService::make("SSH", {"22"}, QStringList{"tcp"}, QString("Secure shell"), std::nullopt, false);
    TRVService::Ptr web = TRVService::make("Web", {"80", "8000:8080"}, QStringList{"tcp", "udp"}, QString("Web"),
                                           std::nullopt, false);
    TRVGroup::Ptr office = TRVGroup::make(firewallModel(), "office", QStringList{"192.168.7.0/24"}, false, std::nullopt);

    void SetUp() override
    {
        // Both lists are assigned whole, so earlier entries do not reach the test. This must come
        // before containers() and readAndWriteAgain(), which hand the model to buildRules and
        // fromDictionary.
        allServices() = {ssh, web};
        allGroups() = {office};
    }
    void TearDown() override { firewallModel().clearConfiguration(); }

    // Every kind of container and every stored code, in the forms the
    // configuration file holds.
    QVariantList containers() const
    {
        // The order of appending is part of the compared bytes. The list holds 44 elements: 24
        // inbound, 2 from the hidden container, 8 outbound, 5 NAT and 5 custom. Adding a value to
        // a loop or swapping two blocks therefore changes the archive.
        QVariantList out;
        for (qlonglong policy : {0, 1, 2, 3, 5, 7}) {
            for (qlonglong logging : {0, 1, 2, 3}) {
                // Odd policies take the service with two ports and two protocols, even ones the
                // single-port service.
                TRVInboundContainer::Ptr c = TRVInboundContainer::make(policy % 2 ? web : ssh);
                c->policy = static_cast<InboundPolicy>(policy);
                c->setLogging(logging);
                c->logNotifications = logging;
                // Varies the field without another loop: policies 0, 1, 2, 3, 5, 7 give 0, 1, 2,
                // 0, 2, 1.
                c->filteringType = policy % 3;
                c->traffic = logging == 2;
                if (policy == 2 || policy == 3)
                    c->addressesContainers = {office};
                // SetUp registers only "office", so this entry names a group the model does not
                // have.
                if (policy == 3)
                    c->unresolvedAddressContainers = {{{"tarvoClassName", "TRVGroup"}, {"name", "gone"}}};
                // Rules come last, after the fields above are set, because buildRules is called on
                // the container itself. Policy 5 gets a fixed option rule instead.
                if (policy == 5)
                    c->rules = {TRVRule::makeOptionRule(TargetAnchor::inbound, "skip on lo0", false)};
                else
                    c->rules = c->buildRules(firewallModel());
                out << c->toDictionary();
            }
        }
        TRVInboundContainer::Ptr hidden = TRVInboundContainer::makeHidden(ssh);
        hidden->download = 2;
        hidden->upload = -4;
        // One container is written in two forms, giving two neighbouring elements of the list.
        out << hidden->hiddenToDictionary() << hidden->toDictionary();

        for (qlonglong policy : {0, 1, 2, 4}) {
            for (qlonglong logging : {0, 3}) {
                TRVOutboundContainer::Ptr c = TRVOutboundContainer::make(web);
                c->policy = static_cast<OutboundPolicy>(policy);
                c->setLogging(logging);
                c->filteringType = 2;
                if (policy == 2)
                    c->rules = {TRVRule::makeOptionRule(TargetAnchor::outbound, "skip on lo0", false)};
                else
                    c->rules = c->buildRules(firewallModel());
                out << c->toDictionary();
            }
        }

        for (qlonglong policy : {0, 1, 2, 3, 8}) {
            // The policy number goes into the name, so the five entries differ there too, as in
            // "Clients 0" and "Clients 8".
            TRVNATContainer::Ptr c = TRVNATContainer::makeClients(QString("Clients %1").arg(policy), policy);
            c->descr = "Lab";
            c->addressesContainers = {office};
            c->services = {ssh, web};
            out << c->toDictionary();
        }

        for (qlonglong subtype : {0, 1, 2, 3, 6}) {
            TRVCustomContainer::Ptr c = TRVCustomContainer::make(subtype);
            c->rules = {TRVRule::makeOptionRule(TargetAnchor::custom, "block-policy drop", false)};
            out << c->toDictionary();
        }
        return out;
    }

    // Each stored dictionary read into its container and written again.
    static QVariantList readAndWriteAgain(const QVariantList &stored)
    {
        QVariantList out;
        for (const QVariant &element : stored) {
            const QVariantMap d = element.toMap();
            const QString className = d.value("tarvoClassName").toString();
            // Both class names are read by the same function into the same type, so the name has
            // to be consulted again below to pick the matching writer.
            if (className == "TRVInboundContainer" || className == "TRVHiddenContainer") {
                const TRVInboundContainer::Ptr c = TRVInboundContainer::fromDictionary(d, firewallModel());
                // ASSERT_TRUE cannot be used in a function that returns a value. A failed read is
                // recorded and its element left out, which the caller then sees as a shorter list.
                EXPECT_TRUE(c) << className.toStdString();
                if (c)
                    out << (className == "TRVHiddenContainer" ? c->hiddenToDictionary() : c->toDictionary());
            } else if (className == "TRVOutboundContainer") {
                const TRVOutboundContainer::Ptr c = TRVOutboundContainer::fromDictionary(d, firewallModel());
                EXPECT_TRUE(c);
                if (c)
                    out << c->toDictionary();
            } else if (className == "TRVNATContainer") {
                const TRVNATContainer::Ptr c = TRVNATContainer::fromDictionary(d, firewallModel());
                EXPECT_TRUE(c);
                if (c)
                    out << c->toDictionary();
            } else {
                // Every other class name lands here, including an empty one from a dictionary
                // without the key.
                const TRVCustomContainer::Ptr c = TRVCustomContainer::fromDictionary(d);
                EXPECT_TRUE(c);
                if (c)
                    out << c->toDictionary();
            }
        }
        return out;
    }

    static QByteArray fixture()
    {
        QFile file(QStringLiteral(TARVO_TEST_DATA "/stored-containers.archive"));
        // If the file cannot be opened, the failure is recorded and an empty array is returned.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        return file.readAll();
    }

    // On a difference, the bytes written go beside the build for a look.
    static void expectFixtureBytes(const QByteArray &written, const char *what)
    {
        const QByteArray expected = fixture();
        if (written == expected)
            return;
        // Both tests use this one path, so when both fail the later one overwrites the bytes of
        // the earlier.
        const QString path = QDir(QStringLiteral(TARVO_BINARY_DIR)).filePath(QStringLiteral("stored-containers.written"));
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            out.write(written);
        ADD_FAILURE() << what << ": the archive differs from the kept one (" << written.size() << " against "
                      << expected.size() << " bytes); written to " << path.toStdString();
    }
};

TEST_F(StoredContainers, NewContainersWriteTheKeptArchive)
{
    QString error;
    const QByteArray written = KeyedArchive::archive(containers(), &error);
    // An empty result is taken as failure to archive, and stopping here reports the archiver's own
    // message instead of a byte difference.
    ASSERT_FALSE(written.isEmpty()) << error.toStdString();
    expectFixtureBytes(written, "new containers");
}

TEST_F(StoredContainers, TheKeptArchiveReadsAndWritesBackUnchanged)
{
    QString error;
    const std::optional<QVariant> stored = KeyedArchive::unarchive(fixture(), &error);
    // Has to be fatal, since the optional is dereferenced below.
    ASSERT_TRUE(stored) << error.toStdString();
    const QVariantList again = readAndWriteAgain(stored->toList());
    // Checked before the bytes, so a container that failed to read shows up as a wrong count.
    ASSERT_EQ(again.size(), stored->toList().size());
    expectFixtureBytes(KeyedArchive::archive(again, &error), "read and written again");
}

} // namespace
