// tarvo-mkconf: makes the configurator's carried resources from their
// readable sources at build time.
//
//   tarvo-mkconf conf --library servicesLibrary.plist SOURCE.json OUT.conf
//   tarvo-mkconf presets OUT.plist SOURCE0.json [SOURCE1.json ...]
//   tarvo-mkconf ports PORTS.txt OUT.plist
//   tarvo-mkconf ruleset --library servicesLibrary.plist FILE.conf
//   tarvo-mkconf apply --library servicesLibrary.plist FILE.conf
//
// "conf" writes a configuration file (a profile file when the source has a
// "profile"); "presets" writes the assistant's preset list, one {"name",
// "descr"} per source in the order given; "ports" writes the port-name
// table; "ruleset" loads a configuration file as the configurator does and
// writes its PF files where the helper would (inside TARVO_ROOT), for the
// demo and for looking at what a configuration gives; "apply" loads it the
// same way and sends it to the privileged helper with the configurator's own
// apply, printing the answer as the configurator reads it (the build signs
// this tool as the configurator, so the helper serves it). A faulty input
// writes nothing and exits with status 1.
#include "ConfigurationSource.h"
#include "RulesetFiles.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/apply/TRVRulesLogic.h"
#include "configurator/engine/store/EngineModelEffects.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "platform/foundation/DispatchQueue.h"

#include "platform/foundation/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdio>

namespace {

int usage()
{
    std::fputs("usage: tarvo-mkconf conf --library LIBRARY SOURCE OUT\n"
               "       tarvo-mkconf presets OUT SOURCE...\n"
               "       tarvo-mkconf ports TEXT OUT\n"
               "       tarvo-mkconf ruleset --library LIBRARY FILE\n"
               "       tarvo-mkconf apply --library LIBRARY FILE\n",
               stderr);
    return 64;
}

int failure(const QString &subject, const QString &reason)
{
    std::fprintf(stderr, "tarvo-mkconf: %s: %s\n", qPrintable(subject), qPrintable(reason));
    return 1;
}

std::optional<QByteArray> readInput(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    return file.readAll();
}

int write(const QString &path, const QVariant &value)
{
    QString error;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return failure(path, QStringLiteral("cannot create its folder"));
    if (!PropertyList::writeFile(path, value, PropertyList::Format::XML, &error))
        return failure(path, error);
    // Resources are read by whoever runs the application.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return 0;
}

int makeConfiguration(const QStringList &args)
{
    if (args.size() != 4 || args[0] != QLatin1String("--library"))
        return usage();
    const QString &library = args[1], &sourcePath = args[2], &out = args[3];
    QString error;
    const auto source = readInput(sourcePath, &error);
    if (!source)
        return failure(sourcePath, error);
    const auto root = ConfigurationSource::configurationFile(*source, QFileInfo(sourcePath).dir(), library, &error);
    if (!root)
        return failure(sourcePath, error);
    return write(out, *root);
}

int makePresets(const QStringList &args)
{
    if (args.size() < 2)
        return usage();
    QVariantList presets;
    for (const QString &sourcePath : args.mid(1)) {
        QString error;
        const auto source = readInput(sourcePath, &error);
        if (!source)
            return failure(sourcePath, error);
        const auto entry = ConfigurationSource::presetEntry(*source, QFileInfo(sourcePath).dir(), &error);
        if (!entry)
            return failure(sourcePath, error);
        presets << *entry;
    }
    return write(args[0], presets);
}

int makePorts(const QStringList &args)
{
    if (args.size() != 2)
        return usage();
    QString error;
    const auto text = readInput(args[0], &error);
    if (!text)
        return failure(args[0], error);
    const auto names = ConfigurationSource::portNames(*text, &error);
    if (!names)
        return failure(args[0], error);
    return write(args[1], *names);
}

// "--library LIBRARY FILE": loads the file as the configurator does. The
// exit status of a failure, or nothing.
std::optional<int> loadConfiguration(const QStringList &args)
{
    if (args.size() != 3 || args[0] != QLatin1String("--library"))
        return usage();
    servicesLibraryPathOverride() = args[1];
    // Lists read as in the configurator; nothing else of its program runs.
    // Only here: the download session's thread would otherwise start as a
    // short command ends, after the application has gone.
    installListReading();
    // Nobody follows the model here: its changes are not announced.
    const ModelChanges::Hold quiet = firewallModel().modified().hold();
    if (const std::optional<QString> error = configuration().load(args[2]))
        return failure(args[2], *error);
    return std::nullopt;
}

int makeRuleset(const QStringList &args)
{
    if (const std::optional<int> failed = loadConfiguration(args))
        return *failed;
    QString error;
    QStringList warnings;
    if (!writeRulesetFiles(&error, &warnings))
        return failure(args[2], error);
    for (const QString &warning : warnings)
        std::fprintf(stderr, "tarvo-mkconf: %s: warning: %s\n", qPrintable(args[2]), qPrintable(warning));
    return 0;
}

int applyRuleset(const QStringList &args)
{
    if (const std::optional<int> failed = loadConfiguration(args))
        return *failed;
    // The outcome may come on a helper queue; the program ends on the main one.
    std::atomic<bool> loaded = false;
    DispatchQueue::main().async([&loaded] {
        rulesLogic().applyRuleset([&loaded](const ApplyOutcome &outcome) {
            loaded = outcome.loaded();
            DispatchQueue::main().async([] { QCoreApplication::exit(0); });
        });
    });
    QCoreApplication::exec();
    return loaded ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    if (command == QLatin1String("conf"))
        return makeConfiguration(args);
    if (command == QLatin1String("presets"))
        return makePresets(args);
    if (command == QLatin1String("ports"))
        return makePorts(args);
    if (command == QLatin1String("ruleset"))
        return makeRuleset(args);
    if (command == QLatin1String("apply"))
        return applyRuleset(args);
    return usage();
}
