// The resources the build generates, read the way the configurator reads
// them: every configuration loads through the store and gives a ruleset the
// PF parser accepts; the tables and job files have the shapes their readers
// expect.
#include "ResourceTestSupport.h"

#include "model/TRVBaseRuleContainer.h"
#include "model/TRVRule.h"
#include "platform/codesign/SecCode.h"
#include "platform/codesign/SigningIdentity.h"
#include "platform/codesign/TrustStore.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestRoot.h"
#include "platform/launchd/LaunchJob.h"

#include <QRegularExpression>
#include <QTemporaryDir>

using namespace restest;

namespace {

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class GeneratedConfiguration : public ::testing::TestWithParam<const char *> {
protected:
    TestRoot root;
    ModelGuard guard;
};

TEST_P(GeneratedConfiguration, LoadsAndGivesARulesetThePfParserAccepts)
{
    const QString path = resource(QString::fromLatin1(GetParam()));
    const std::optional<QString> error = configuration().load(path);
    ASSERT_FALSE(error) << error->toStdString();

    // The generator reads three base-rule containers by position; the first
    // loads the tables file.
    ASSERT_GE(allBaseRuleContainers().size(), 3);
    QStringList options;
    for (const TRVRule::Ptr &rule : allBaseRuleContainers().first()->rules)
        options << rule->string;
    EXPECT_TRUE(options.contains(QStringLiteral("include '/etc/tarvo/tarvo.tables'"))) << options.join('\n').toStdString();

    // Every rule of the filtering preferences belongs to one of the pane's
    // boxes, which then shows ticked; an untagged rule would show no box and
    // be dropped by the next change of any box.
    for (const auto &base : allBaseRuleContainers()) {
        if (base->subtype != BaseRulesSubType::filteringpreferences)
            continue;
        for (const TRVRule::Ptr &rule : base->rules)
            EXPECT_TRUE(rule->tag && *rule->tag >= 0 && *rule->tag <= 8) << rule->string.toStdString();
    }

    ASSERT_TRUE(writeRuleset());
    int status = -1;
    const QString output = pfctl({QStringLiteral("-n"), QStringLiteral("-f"), QStringLiteral("/etc/tarvo/pf.conf")}, &status);
    EXPECT_EQ(status, 0) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Resources, GeneratedConfiguration,
                         ::testing::Values("default.conf", "preset0.conf", "preset1.conf", "preset2.conf"));

// What the factory configuration promises the user: inbound blocked except
// what the base rules pass, outbound passed.
TEST(FactoryConfiguration, BlocksInboundAndPassesOutbound)
{
    TestRoot root;
    ModelGuard guard;
    ASSERT_FALSE(configuration().load(resource(QStringLiteral("default.conf"))));
    EXPECT_TRUE(allInboundContainers().list().isEmpty());
    EXPECT_TRUE(allOutboundContainers().list().isEmpty());
    ASSERT_TRUE(writeRuleset());
    EXPECT_EQ(readText(sysPath(QStringLiteral("/etc/tarvo/tarvo.inbound"))),
              QStringLiteral("block in proto {tcp, udp}\nblock in quick from <bruteforce>\n"));
    EXPECT_TRUE(readText(sysPath(QStringLiteral("/etc/tarvo/tarvo.outbound")))
                    .startsWith(QStringLiteral("pass out proto {tcp, udp} flags any\n")));
    // Loopback is passed unfiltered, ahead of every anchor.
    EXPECT_TRUE(readText(sysPath(QStringLiteral("/etc/tarvo/pf.conf"))).contains(QStringLiteral("\npass quick on lo0 no state\n")));
}

// The slider's list and the preset files agree: entry i names preset<i>.conf,
// and no preset file is left without an entry.
TEST(AssistantPresets, ListNamesEveryPresetFileInOrder)
{
    const std::optional<QVariant> list = PropertyList::readFile(resource(QStringLiteral("assistantPresets.plist")));
    ASSERT_TRUE(list && list->typeId() == QMetaType::QVariantList);
    const QVariantList presets = list->toList();
    ASSERT_FALSE(presets.isEmpty());
    for (qsizetype i = 0; i < presets.size(); ++i) {
        const QVariantMap entry = presets[i].toMap();
        ASSERT_EQ(entry.keys(), (QStringList{QStringLiteral("descr"), QStringLiteral("name")}));
        EXPECT_FALSE(entry.value(QStringLiteral("descr")).toString().isEmpty());
        const auto file = PropertyList::readFile(resource(QStringLiteral("preset%1.conf").arg(i)));
        ASSERT_TRUE(file && file->typeId() == QMetaType::QVariantList) << i;
        const QVariantMap header = file->toList().value(0).toMap();
        EXPECT_EQ(header.value(QStringLiteral("profileName")), entry.value(QStringLiteral("name")));
        EXPECT_EQ(header.value(QStringLiteral("profileDescription")), entry.value(QStringLiteral("descr")));
    }
    EXPECT_FALSE(QFileInfo::exists(resource(QStringLiteral("preset%1.conf").arg(presets.size()))));
}

TEST(CarriedTables, PortNamesAndNationsHaveTheirReadersShapes)
{
    const auto ports = PropertyList::readFile(resource(QStringLiteral("ports.plist")));
    ASSERT_TRUE(ports && ports->typeId() == QMetaType::QVariantMap);
    const QVariantMap names = ports->toMap();
    EXPECT_EQ(names.value(QStringLiteral("22")).toString(), QStringLiteral("ssh"));
    EXPECT_EQ(names.value(QStringLiteral("443")).toString(), QStringLiteral("https"));
    static const QRegularExpression number(QStringLiteral("^[1-9][0-9]{0,4}$"));
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        EXPECT_TRUE(number.match(it.key()).hasMatch() && it.key().toInt() <= 65535) << it.key().toStdString();
        EXPECT_EQ(it.value().typeId(), QMetaType::QString);
    }

    // No registry data is carried: the nations database starts empty.
    const auto nations = PropertyList::readFile(resource(QStringLiteral("worldCIDR.plist")));
    ASSERT_TRUE(nations && nations->typeId() == QMetaType::QVariantMap);
    EXPECT_TRUE(nations->toMap().isEmpty());
}

struct JobCase {
    const char *file;
    const char *label;
    const char *program;
    QStringList machServices;
    bool keepAlive;   // the logging daemon is started again when it dies
};

TEST(CarriedJobs, ReadAsLaunchdReadsThem)
{
    const JobCase cases[] = {
        {"tarvoapp.pfstartup.plist", "tarvoapp.pfstartup", "/Library/Application Support/Tarvo/Scripts/pfstartup.sh", {}, false},
        {"pfrecordd.plist", "tarvoapp.pfrecordd", "/usr/local/bin/pfrecordd",
         {"tarvoapp.pflogmenulet", "tarvoapp.pflogtarvo", "tarvoapp.pflogviewer"}, true},
        {"tarvoapp.menulet.plist", "tarvoapp.menulet",
         "/Library/Application Support/Tarvo/Tools/Tarvo Menulet.app/Contents/MacOS/Tarvo", {}, false},
        {"tarvoapp.tarvo.plist", "tarvoapp.Tarvo", "/Applications/Tarvo.app/Contents/MacOS/Tarvo", {}, false},
    };
    for (const JobCase &c : cases) {
        SCOPED_TRACE(c.file);
        QString error;
        const std::optional<LaunchJob> job = LaunchJob::fromFile(resource(QString::fromLatin1(c.file)), &error);
        ASSERT_TRUE(job) << error.toStdString();
        EXPECT_EQ(job->label, QLatin1String(c.label));
        EXPECT_EQ(job->program, QLatin1String(c.program));
        EXPECT_EQ(job->arguments, QStringList{QLatin1String(c.program)});
        EXPECT_TRUE(job->runAtLoad);
        EXPECT_EQ(job->keepAlive, c.keepAlive);
        QStringList services = job->machServices;
        services.sort();
        EXPECT_EQ(services, c.machServices);
    }
    EXPECT_TRUE(QFileInfo(resource(QStringLiteral("pfstartup.sh"))).isExecutable());
}

// What the helper installs as root carries the build's signature, which
// holds for the file as carried and fails for a changed copy.
TEST(CarriedJobs, InstalledFilesAreSignedByTheTeam)
{
    TestRoot root;
    QString error;
    const auto identity = SigningIdentity::load(QStringLiteral(TARVO_CODESIGN_IDENTITY_FILE), &error);
    ASSERT_TRUE(identity) << error.toStdString();
    ASSERT_TRUE(TrustStore::addAnchor(identity->anchor(), &error)) << error.toStdString();
    SecRequirementRef team;
    ASSERT_EQ(SecRequirementCreateWithString(
                  QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = " TARVO_TEAM_IDENTIFIER),
                  kSecCSDefaultFlags, &team),
              errSecSuccess);
    QTemporaryDir changed;
    for (const char *name :
         {"pfstartup.sh", "tarvoapp.pfstartup.plist", "pfrecordd.plist", "tarvoapp.menulet.plist", "tarvoapp.tarvo.plist"}) {
        SCOPED_TRACE(name);
        const QString file = resource(QString::fromLatin1(name));
        SecStaticCodeRef code;
        ASSERT_EQ(SecStaticCodeCreateWithPath(file, kSecCSDefaultFlags, &code), errSecSuccess);
        EXPECT_EQ(SecStaticCodeCheckValidity(code, kSecCSDefaultFlags, team), errSecSuccess);
        QVariantMap info;
        ASSERT_EQ(SecCodeCopySigningInformation(code, kSecCSSigningInformation, &info), errSecSuccess);
        EXPECT_EQ(info.value(kSecCodeInfoIdentifier).toString(), QStringLiteral("tarvoapp.") + QLatin1String(name));

        const QString copy = changed.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(QFile::copy(file, copy));
        ASSERT_TRUE(QFile::copy(file + QStringLiteral(".codesig"), copy + QStringLiteral(".codesig")));
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("\n# added\n");
        f.close();
        ASSERT_EQ(SecStaticCodeCreateWithPath(copy, kSecCSDefaultFlags, &code), errSecSuccess);
        EXPECT_EQ(SecStaticCodeCheckValidity(code, kSecCSDefaultFlags, team), errSecCSSignatureFailed);
    }
}

// The build tool's "apply" skips the configurator's password. Where the
// suite is installed (the build's anchor trusted) it is not the suite's
// code, so the helper does not serve it; the demo's root, which trusts the
// tools' identity too, does.
TEST(BuildToolSignature, TheToolIsTheSuitesCodeOnlyWhereTheToolsIdentityIsTrusted)
{
    TestRoot root;
    SecRequirementRef team;
    ASSERT_EQ(SecRequirementCreateWithString(
                  QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = " TARVO_TEAM_IDENTIFIER),
                  kSecCSDefaultFlags, &team),
              errSecSuccess);
    auto trust = [](const char *identityFile) {
        QString error;
        const auto identity = SigningIdentity::load(QString::fromUtf8(identityFile), &error);
        ASSERT_TRUE(identity) << error.toStdString();
        ASSERT_TRUE(TrustStore::addAnchor(identity->anchor(), &error)) << error.toStdString();
    };
    auto check = [&] {
        SecStaticCodeRef code;
        EXPECT_EQ(SecStaticCodeCreateWithPath(QStringLiteral(TARVO_MKCONF), kSecCSDefaultFlags, &code), errSecSuccess);
        return SecStaticCodeCheckValidity(code, kSecCSDefaultFlags, team);
    };
    trust(TARVO_CODESIGN_IDENTITY_FILE);
    EXPECT_NE(check(), errSecSuccess);
    trust(TARVO_CODESIGN_TOOLS_IDENTITY_FILE);
    EXPECT_EQ(check(), errSecSuccess);
}

} // namespace
