// The generator's sources: a faulty one is refused with the place of the
// fault and nothing is written; a good one gives a file the store loads back
// to the described model.
#include "ResourceTestSupport.h"

#include "configurator/app/tools/ConfigurationSource.h"
#include "model/TRVGroup.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVOutboundContainer.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestRoot.h"

#include <QProcess>
#include <QTemporaryDir>

using namespace restest;

namespace {

// The smallest valid source, which the cases extend.
const char kBase[] = R"({
  "preferences": { "pref_mainOutboundPassLAN": 1 },
  "baseRules": [
    { "name": "PF Options", "subtype": 0, "rules": [ { "kind": "include", "path": "/etc/tarvo/tarvo.tables" } ] },
    { "name": "Filtering", "subtype": 3, "rules": [] },
    { "name": "System", "subtype": 1, "rules": [] }
  ]
})";

// Gives its tests a private root, a guarded model and a temporary folder that already holds kBase
// as base.json, so a source saying "extends": "base.json" resolves without further setup. A test
// turns source text into property-list data with make() and adds more files to extend with
// writeSource().
class GeneratorSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test starts without its
        // folder and base file.
        ASSERT_TRUE(dir.isValid());
        QFile base(dir.filePath(QStringLiteral("base.json")));
        ASSERT_TRUE(base.open(QIODevice::WriteOnly));
        // The file is closed, and its buffer flushed, when base goes out of scope at the end of
        // SetUp. That must happen before make() reads base.json.
        base.write(kBase);
    }

    // The source is handed over as bytes, while names under "extends" are looked up in the
    // temporary folder. On a fault the result is empty and the message is in *error. Nothing is
    // written here: a test that wants a file writes the returned list itself.
    std::optional<QVariantList> make(const QByteArray &source, QString *error)
    {
        // Services such as SSH and DNS are found by name in the generated library, so the sources
        // below depend on it containing them.
        return ConfigurationSource::configurationFile(source, QDir(dir.path()), resource(QStringLiteral("servicesLibrary.plist")),
                                                      error);
    }

    QString writeSource(const QString &name, const QByteArray &text)
    {
        QFile f(dir.filePath(name));
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and so do not
        // compile in a function that returns one.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    }

    // Members are destroyed in reverse order: the folder goes first, then the guard, while the
    // root still exists. Keep the guard declared after the root.
    TestRoot root;
    ModelGuard guard;
    QTemporaryDir dir;
};

struct BadSource {
    const char *what;
    const char *source;
    const char *error;
};

// Places are written as a path with indexes from zero: in "bad port" the include rule is rules[0],
// so the filter with port 70000 is reported as baseRules[0].rules[1].toPorts.
TEST_F(GeneratorSource, FaultsAreNamedWithTheirPlace)
{
    // Where the fault lies inside the first container, the empty objects after it bring the count
    // to the required three, so that the count check does not answer instead. The range cases sit
    // one past the limit: subtype 4 for 0 to 3, preference 9 for 0 to 8, inbound policy 4 for 0 to
    // 3, outbound policy 2 for 0 to 1. A new case should hold one intended fault, or one that is
    // certain to be reported first.
    const BadSource cases[] = {
        {"not JSON", "{\n  \"baseRules\": [,", "line 2, column "},
        {"not an object", "[]", "the source is not a JSON object"},
        {"misspelt key", R"({"extends": "base.json", "inbund": []})", "unknown key \"inbund\""},
        {"no base rules", "{}", "baseRules: expected an array"},
        {"two base containers",
         R"({"baseRules": [{"name": "a", "subtype": 0, "rules": [{"kind": "include", "path": "/t"}]},
                           {"name": "b", "subtype": 1, "rules": []}]})",
         "baseRules: the ruleset needs at least three base-rule containers, found 2"},
        {"no include rule",
         R"({"baseRules": [{"name": "a", "subtype": 0, "rules": []}, {"name": "b", "subtype": 1, "rules": []},
                           {"name": "c", "subtype": 2, "rules": []}]})",
         "baseRules[0]: the PF options container needs the include rule"},
        {"unknown rule kind",
         R"({"baseRules": [{"name": "a", "subtype": 0, "rules": [{"kind": "include", "path": "/t"}]},
                           {"name": "b", "subtype": 1, "rules": [{"kind": "nat"}]}, {"name": "c", "subtype": 2, "rules": []}]})",
         "baseRules[1].rules[0].kind: expected filter, set, scrub, include, anchor or load-anchor"},
        {"subtype out of range",
         R"({"baseRules": [{"name": "a", "subtype": 4, "rules": []}, {}, {}]})",
         "baseRules[0].subtype: expected an integer from 0 to 3"},
        {"relative include",
         R"({"baseRules": [{"name": "a", "subtype": 0, "rules": [{"kind": "include", "path": "tarvo.tables"}]}, {}, {}]})",
         "baseRules[0].rules[0].path: expected an absolute path"},
        {"bad port",
         R"({"baseRules": [{"name": "a", "subtype": 0, "rules": [{"kind": "include", "path": "/t"},
             {"kind": "filter", "action": "pass", "toPorts": ["70000"]}]}, {}, {}]})",
         "baseRules[0].rules[1].toPorts: \"70000\" is no port or low:high range"},
        {"bad action",
         R"({"baseRules": [{"name": "a", "subtype": 0, "rules": [{"kind": "filter", "action": "allow"}]}, {}, {}]})",
         "baseRules[0].rules[0].action: expected pass, block, block drop or block return"},
        {"preference box out of range",
         R"({"baseRules": [{"name": "a", "subtype": 3, "rules": [{"kind": "filter", "action": "pass", "preference": 9}]}, {}, {}]})",
         "baseRules[0].rules[0].preference: expected an integer from 0 to 8"},
        {"bad address",
         R"({"baseRules": [{"name": "a", "subtype": 0, "rules": [{"kind": "filter", "action": "pass", "from": "10.0.0.300"}]}, {}, {}]})",
         "baseRules[0].rules[0].from: \"10.0.0.300\" is no address, block or any"},
        {"unknown service", R"({"extends": "base.json", "inbound": [{"service": "Gopherspace", "policy": 1}]})",
         "inbound[0].service: no service \"Gopherspace\""},
        {"hidden policy", R"({"extends": "base.json", "inbound": [{"service": "SSH", "policy": 4}]})",
         "inbound[0].policy: expected an integer from 0 to 3"},
        {"policy 2 without addresses", R"({"extends": "base.json", "inbound": [{"service": "SSH", "policy": 2}]})",
         "inbound[0].addresses: policies 2 and 3 need addresses"},
        {"addresses on policy 0",
         R"({"extends": "base.json", "inbound": [{"service": "SSH", "policy": 0, "addresses": ["10-net"]}]})",
         "inbound[0].addresses: only policies 2 and 3 take addresses"},
        {"unknown group",
         R"({"extends": "base.json", "inbound": [{"service": "SSH", "policy": 2, "addresses": ["nobody"]}]})",
         "inbound[0].addresses: no group \"nobody\""},
        {"service twice",
         R"({"extends": "base.json", "inbound": [{"service": "SSH", "policy": 1}, {"service": "SSH", "policy": 0}]})",
         "inbound[1].service: \"SSH\" has an inbound container already"},
        {"outbound custom policy", R"({"extends": "base.json", "outbound": [{"service": "DNS", "policy": 2}]})",
         "outbound[0].policy: expected an integer from 0 to 1"},
        {"group address", R"({"extends": "base.json", "groups": [{"name": "lab", "addresses": ["300.1.1.1"]}]})",
         "groups[0].addresses: \"300.1.1.1\" is no address or block"},
        {"built-in group name", R"({"extends": "base.json", "groups": [{"name": "Everyone", "addresses": []}]})",
         "groups[0].name: a group \"Everyone\" exists already"},
        {"group without a name", R"({"extends": "base.json", "groups": [{"name": "", "addresses": []}]})",
         "groups[0].name"},
        {"library service name", R"({"extends": "base.json", "services": [{"name": "SSH", "ports": ["2222"]}]})",
         "services[0].name: a service \"SSH\" exists already"},
        {"service without ports", R"({"extends": "base.json", "services": [{"name": "backup", "ports": []}]})",
         "services[0].ports: a service needs a port"},
        {"unknown preference", R"({"extends": "base.json", "preferences": {"pref_mainInboundPolicyy": 1}})",
         "preferences.pref_mainInboundPolicyy: not a preference"},
        {"preference of another kind", R"({"extends": "base.json", "preferences": {"pref_mainOutboundOnlySyn": true}})",
         "preferences.pref_mainOutboundOnlySyn: a value of the wrong kind"},
        {"required preference of another kind", R"({"extends": "base.json", "preferences": {"pref_NAT_enable": 1}})",
         "preferences: the preferences lack a valid \"pref_NAT_enable\""},
        {"missing base", R"({"extends": "nowhere.json"})", "extends: cannot read"},
        {"extends itself", R"({"extends": "loop.json"})", "sources extend each other in a loop"},
        {"empty profile name", R"({"extends": "base.json", "profile": {"name": "", "descr": "x"}})",
         "profile.name: expected a non-empty text"},
    };
    // The loop needs a real file: the case's text extends loop.json, which then extends itself.
    // Without this file the case would end in "cannot read", as "missing base" does.
    writeSource(QStringLiteral("loop.json"), R"({"extends": "loop.json"})");
    for (const BadSource &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop so that a message left by an earlier case cannot satisfy the
        // check of a later one.
        QString error;
        // A failed expectation does not stop the loop, so one run shows all the cases that fail.
        EXPECT_FALSE(make(c.source, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
    }
}

// A source extending another: preferences merge key by key, the rest of the
// described model comes back from the written file through the store.
TEST_F(GeneratorSource, DescribedModelLoadsBackThroughTheStore)
{
    // The source uses what it defines itself: "admins" is named as an address of the SSH entry,
    // and "backup agent" as an inbound service. SSH and DNS come from the library, the base rules
    // and the LAN preference from base.json.
    const QByteArray source = R"({
      "extends": "base.json",
      "profile": { "name": "Lab", "descr": "Lab machines" },
      "preferences": { "pref_mainInboundPolicyLogging": 1 },
      "groups": [ { "name": "admins", "addresses": ["192.0.2.0/24", "2001:db8::1"] } ],
      "services": [ { "name": "backup agent", "ports": ["9102", "9200:9210"], "protocols": ["tcp"] } ],
      "inbound": [ { "service": "SSH", "policy": 2, "addresses": ["admins"], "logging": 2,
                     "bruteForce": { "connections": 4, "seconds": 20 } },
                   { "service": "backup agent", "policy": 0 } ],
      "outbound": [ { "service": "DNS", "policy": 0, "logging": 1 } ]
    })";
    QString error;
    const std::optional<QVariantList> file = make(source, &error);
    ASSERT_TRUE(file) << error.toStdString();
    // The profile is stored in the first entry of the list. With an empty list, value(0) gives an
    // invalid variant, so the comparison fails instead of reading out of bounds.
    EXPECT_EQ(file->value(0).toMap().value(QStringLiteral("profileName")).toString(), QStringLiteral("Lab"));
    const QString path = dir.filePath(QStringLiteral("lab.conf"));
    ASSERT_TRUE(PropertyList::writeFile(path, *file));

    // Clears the lists and sets both preferences to 0, so that the values checked after the load
    // must come from the file and cannot be left over from generating it or from a default.
    emptyModelLists();
    prefMainOutboundPassLAN() = 0;
    prefMainInboundPolicyLogging() = 0;
    const std::optional<QString> loadError = configuration().load(path);
    ASSERT_FALSE(loadError) << loadError->toStdString();

    // This 1 comes from base.json and the next from the extending source. If the source's
    // "preferences" object replaced the base's instead of merging with it, this one would be
    // missing.
    EXPECT_EQ(prefMainOutboundPassLAN(), 1);
    EXPECT_EQ(prefMainInboundPolicyLogging(), 1);
    const QList<TRVGroup::Ptr> admins = groupsNamed(allGroups(), QStringLiteral("admins"));
    // Fatal, because first() below needs an element. The exact count also catches a group loaded
    // twice.
    ASSERT_EQ(admins.size(), 1);
    EXPECT_EQ(admins.first()->addresses.size(), 2);
    // The containers are then read by position, so this also checks that they keep the order of
    // the source: SSH first, "backup agent" second.
    ASSERT_EQ(allInboundContainers().list().size(), 2);
    const TRVInboundContainer::Ptr ssh = allInboundContainers().list().at(0);
    EXPECT_EQ(ssh->service->name, QStringLiteral("SSH"));
    // Policy 2 in the source comes back as passListed, which is why that entry has to name
    // addresses.
    EXPECT_EQ(ssh->policy, InboundPolicy::passListed);
    EXPECT_EQ(ssh->logging(), 2);
    // The "bruteForce" object has no on/off key of its own: giving it is what sets adaptive, and
    // its 4 connections and 20 seconds become the two limits.
    EXPECT_TRUE(ssh->adaptive);
    EXPECT_EQ(ssh->adaptive_conns, 4);
    EXPECT_EQ(ssh->adaptive_secs, 20);
    ASSERT_EQ(ssh->addressesContainers.size(), 1);
    EXPECT_EQ(ssh->addressesContainers.first()->name, QStringLiteral("admins"));
    const TRVInboundContainer::Ptr backup = allInboundContainers().list().at(1);
    // Tells a service defined in the source from one of the library's.
    EXPECT_TRUE(backup->service->isCustom);
    EXPECT_EQ(backup->service->ports, (QStringList{QStringLiteral("9102"), QStringLiteral("9200:9210")}));
    ASSERT_EQ(allOutboundContainers().list().size(), 1);
    EXPECT_EQ(allOutboundContainers().list().first()->logging(), 1);
}

// Here the error is the complete message and is compared for equality, unlike in BadSource.
struct BadPorts {
    const char *text;
    const char *error;
};

TEST(PortNamesSource, ReadsEntriesAndRefusesFaults)
{
    QString error;
    // Covers what the format lets through: a comment line, an empty line, leading spaces, a
    // comment after an entry, and a tab as separator. The name runs to the end of the entry, so
    // "8080\thttp alt" gives "http alt", while "80 http # the web" gives just "http".
    const auto names = ConfigurationSource::portNames("# names\n\n  80 http # the web\n8080\thttp alt\n", &error);
    ASSERT_TRUE(names) << error.toStdString();
    EXPECT_EQ(*names, (QVariantMap{{"80", "http"}, {"8080", "http alt"}}));

    // Lines are counted from 1. The ports 0 and 65536 lie directly outside the accepted range, and
    // a second name for port 22 is refused rather than replacing the first.
    const BadPorts cases[] = {
        {"22 ssh\n22 secure-shell\n", "line 2: port 22 is listed twice"},
        {"0 zero\n", "line 1: port 0 is outside 1 to 65535"},
        {"65536 big\n", "line 1: port 65536 is outside 1 to 65535"},
        {"ssh 22\n", "line 1: expected \"<port> <name>\""},
        {"443\n", "line 1: expected \"<port> <name>\""},
    };
    for (const BadPorts &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(ConfigurationSource::portNames(c.text, &error));
        EXPECT_EQ(error, QLatin1String(c.error));
    }
}

// Status 1 is expected for an input that cannot be used, 64 for a command the tool does not know.
// The message is a fragment looked for in the tool's error output.
struct ToolCase {
    const char *what;
    QStringList arguments;   // "@" stands for the temporary folder
    int status;
    const char *message;
};

// The tool as the build runs it: a faulty input leaves no output behind.
TEST(GeneratorTool, FaultyInputWritesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // ASSERT is allowed in this lambda because it returns nothing. A failure leaves only the
    // lambda, not the test.
    auto put = [&](const char *name, const QByteArray &text) {
        QFile f(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    put("bad.json", R"({"baseRules": []})");
    put("bad-ports.txt", "22 ssh\nx\n");
    // Same text as bad.json, but read by the "presets" command, which is expected to complain of
    // the missing profile and not of the empty base rules.
    put("noprofile.json", R"({"baseRules": []})");
    const QString library = resource(QStringLiteral("servicesLibrary.plist"));
    // All output paths lie in "@/out", a folder the test never creates. The "missing library" case
    // also names the faulty bad.json, so it passes only if the library's failure is the one
    // reported.
    const ToolCase cases[] = {
        {"faulty source", {"conf", "--library", library, "@/bad.json", "@/out/x.conf"}, 1,
         "bad.json: baseRules: the ruleset needs at least three base-rule containers, found 0"},
        {"missing source", {"conf", "--library", library, "@/none.json", "@/out/x.conf"}, 1, "none.json: "},
        {"missing library", {"conf", "--library", "@/none.plist", "@/bad.json", "@/out/x.conf"}, 1, "none.plist"},
        {"preset without profile", {"presets", "@/out/x.plist", "@/noprofile.json"}, 1,
         "noprofile.json: a preset needs a \"profile\""},
        {"faulty ports", {"ports", "@/bad-ports.txt", "@/out/x.plist"}, 1, "bad-ports.txt: line 2: expected"},
        {"unknown command", {"make", "@/bad.json"}, 64, "usage: tarvo-mkconf"},
    };
    for (const ToolCase &c : cases) {
        SCOPED_TRACE(c.what);
        QStringList args;
        // Taken by value because replace() changes the string in place and the case is const.
        // "@/bad.json" becomes the temporary folder's path followed by "/bad.json".
        for (QString a : c.arguments)
            args << a.replace(QLatin1Char('@'), dir.path());
        QProcess tool;
        tool.start(QStringLiteral(TARVO_MKCONF), args);
        // Also false when the tool could not be started. It has to come before the exit code and
        // the error output are read, as both are complete only once the process has ended.
        ASSERT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), c.status);
        const QString stderrText = QString::fromUtf8(tool.readAllStandardError());
        EXPECT_TRUE(stderrText.contains(QLatin1String(c.message))) << stderrText.toStdString();
        // Looks for the folder and not the output file, so a folder made before the input was
        // checked counts as a failure too. The temporary folder is shared by the cases, so
        // anything one of them leaves there makes the later ones fail as well.
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out")))) << "something was written";
    }
}

} // namespace
