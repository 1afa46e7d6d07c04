// codesign: signs the suite's executables with the build's development
// identity, and verifies and displays signatures for people.
//
//   codesign --create-identity FILE [--team TEAMID] [--name NAME]
//   codesign --install-anchor FILE
//   codesign -s FILE [-i IDENTIFIER] [-o runtime] [--entitlements PLIST] PATH...
//   codesign -v [-R REQUIREMENT] PATH...
//   codesign -d [--entitlements] [-r] PATH...
#include "platform/foundation/PropertyList.h"
#include "platform/codesign/SecCode.h"
#include "platform/codesign/SigningIdentity.h"
#include "platform/codesign/TrustStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace {

enum Exit { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitRequirement = 3 };

void err(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

void out(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
}

int usage()
{
    err(QStringLiteral("usage: codesign --create-identity FILE [--team TEAMID] [--name NAME]\n"
                       "       codesign --install-anchor FILE\n"
                       "       codesign -s FILE [-i IDENTIFIER] [-o runtime] [--entitlements PLIST] PATH...\n"
                       "       codesign -v [-R REQUIREMENT] PATH...\n"
                       "       codesign -d [--entitlements] [-r] PATH..."));
    return ExitUsage;
}

struct Arguments {
    QString mode;
    QString identityFile;
    QString team = QStringLiteral("A1B2C3D4E5");
    QString name = QStringLiteral("Tarvo Developer");
    QString identifier;
    QString requirement;
    QString entitlementsFile;
    bool runtime = false;
    bool showEntitlements = false;
    bool showRequirement = false;
    QStringList paths;
};

bool setMode(Arguments &a, const QString &mode)
{
    if (!a.mode.isEmpty() && a.mode != mode)
        return false;
    a.mode = mode;
    return true;
}

std::optional<Arguments> parse(const QStringList &args)
{
    Arguments a;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        auto value = [&](QString *into) {
            if (i + 1 >= args.size())
                return false;
            *into = args.at(++i);
            return true;
        };
        bool ok = true;
        if (arg == QLatin1String("--create-identity"))
            ok = setMode(a, arg) && value(&a.identityFile);
        else if (arg == QLatin1String("--install-anchor"))
            ok = setMode(a, arg) && value(&a.identityFile);
        else if (arg == QLatin1String("-s") || arg == QLatin1String("--sign"))
            ok = setMode(a, QStringLiteral("--sign")) && value(&a.identityFile);
        else if (arg == QLatin1String("-v") || arg == QLatin1String("--verify"))
            ok = setMode(a, QStringLiteral("--verify"));
        else if (arg == QLatin1String("-d") || arg == QLatin1String("--display"))
            ok = setMode(a, QStringLiteral("--display"));
        else if (arg == QLatin1String("--team"))
            ok = value(&a.team);
        else if (arg == QLatin1String("--name"))
            ok = value(&a.name);
        else if (arg == QLatin1String("-i") || arg == QLatin1String("--identifier"))
            ok = value(&a.identifier);
        else if (arg == QLatin1String("-R") || arg == QLatin1String("--test-requirement"))
            ok = value(&a.requirement);
        else if (arg == QLatin1String("-o") || arg == QLatin1String("--options")) {
            QString options;
            ok = value(&options);
            for (const QString &o : options.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                if (o == QLatin1String("runtime"))
                    a.runtime = true;
                else
                    ok = false;
            }
        } else if (arg == QLatin1String("--entitlements")) {
            // With -s it names a property list to sign in; with -d it asks to show them.
            if (a.mode == QLatin1String("--sign"))
                ok = value(&a.entitlementsFile);
            else
                a.showEntitlements = true;
        } else if (arg == QLatin1String("-r"))
            a.showRequirement = true;
        else if (arg.startsWith(QLatin1Char('-')))
            ok = false;
        else
            a.paths.append(arg);
        if (!ok)
            return std::nullopt;
    }
    if (a.mode.isEmpty())
        return std::nullopt;
    const bool takesPaths = a.mode == QLatin1String("--sign") || a.mode == QLatin1String("--verify")
        || a.mode == QLatin1String("--display");
    if (takesPaths == a.paths.isEmpty())
        return std::nullopt;
    return a;
}

int createIdentity(const Arguments &a)
{
    // Made once per build folder: an existing identity is kept.
    if (QFileInfo::exists(a.identityFile)) {
        QString error;
        if (SigningIdentity::load(a.identityFile, &error))
            return ExitOk;
        err(error);
        return ExitFailed;
    }
    QString error;
    SigningIdentity::Options o;
    o.teamIdentifier = a.team;
    o.name = a.name;
    auto identity = SigningIdentity::create(o, &error);
    if (!identity || !identity->save(a.identityFile, &error)) {
        err(QStringLiteral("codesign: ") + error);
        return ExitFailed;
    }
    return ExitOk;
}

int installAnchor(const Arguments &a)
{
    QString error;
    auto identity = SigningIdentity::load(a.identityFile, &error);
    if (!identity || !TrustStore::addAnchor(identity->anchor(), &error)) {
        err(QStringLiteral("codesign: ") + error);
        return ExitFailed;
    }
    return ExitOk;
}

int signPaths(const Arguments &a)
{
    QString error;
    auto identity = SigningIdentity::load(a.identityFile, &error);
    if (!identity) {
        err(QStringLiteral("codesign: ") + error);
        return ExitFailed;
    }
    SigningIdentity::SignOptions o;
    o.identifier = a.identifier;
    o.flags = a.runtime ? kSecCodeSignatureRuntime : 0;
    o.entitlements = QVariantMap();
    if (!a.entitlementsFile.isEmpty()) {
        auto plist = PropertyList::readFile(a.entitlementsFile, &error);
        if (!plist || plist->typeId() != QMetaType::QVariantMap) {
            err(QStringLiteral("codesign: %1: not a dictionary property list %2").arg(a.entitlementsFile, error));
            return ExitFailed;
        }
        o.entitlements = plist->toMap();
    }
    int result = ExitOk;
    for (const QString &path : a.paths) {
        if (!identity->signCode(path, o, &error)) {
            err(QStringLiteral("codesign: ") + error);
            result = ExitFailed;
        }
    }
    return result;
}

int verifyPaths(const Arguments &a)
{
    SecRequirementRef requirement;
    if (!a.requirement.isEmpty()) {
        QString error;
        if (SecRequirementCreateWithStringAndErrors(a.requirement, 0, &error, &requirement) != errSecSuccess) {
            err(QStringLiteral("codesign: invalid requirement: ") + error);
            return ExitUsage;
        }
    }
    int result = ExitOk;
    for (const QString &path : a.paths) {
        SecStaticCodeRef code;
        std::optional<SecCSError> error;
        OSStatus status = SecStaticCodeCreateWithPath(path, 0, &code);
        if (status == errSecSuccess)
            status = SecStaticCodeCheckValidityWithErrors(code, 0, requirement, &error);
        if (status == errSecSuccess) {
            out(path + QStringLiteral(": valid on disk"));
            if (requirement)
                out(path + QStringLiteral(": satisfies its requirement"));
            continue;
        }
        err(QStringLiteral("%1: %2 (%3)").arg(path, SecCSError{status, {}}.description()).arg(status));
        if (error) {
            for (const QString &key : {kSecCFErrorResourceAltered, kSecCFErrorResourceAdded, kSecCFErrorResourceMissing}) {
                for (const QString &file : error->userInfo.value(key).toStringList())
                    err(QStringLiteral("  %1: %2").arg(key, file));
            }
        }
        if (status == errSecCSReqFailed && result == ExitOk)
            result = ExitRequirement;
        else
            result = ExitFailed;
    }
    return result;
}

int displayPaths(const Arguments &a)
{
    int result = ExitOk;
    for (const QString &path : a.paths) {
        SecStaticCodeRef code;
        if (SecStaticCodeCreateWithPath(path, 0, &code) != errSecSuccess) {
            err(path + QStringLiteral(": no such code"));
            result = ExitFailed;
            continue;
        }
        const QVariantMap info = code->signingInformation();
        out(QStringLiteral("Executable=") + info.value(kSecCodeInfoMainExecutable).toString());
        if (!info.contains(kSecCodeInfoIdentifier)) {
            err(path + QStringLiteral(": ") + (code->hasSignatureFile() ? code->signatureProblem()
                                                                       : QStringLiteral("code object is not signed at all")));
            result = ExitFailed;
            continue;
        }
        out(QStringLiteral("Identifier=") + info.value(kSecCodeInfoIdentifier).toString());
        out(QStringLiteral("Format=") + info.value(kSecCodeInfoFormat).toString());
        const quint32 flags = quint32(info.value(kSecCodeInfoFlags).toLongLong());
        out(QStringLiteral("flags=0x%1%2").arg(flags, 0, 16).arg(flags & kSecCodeSignatureRuntime ? QStringLiteral("(runtime)") : QString()));
        out(QStringLiteral("CDHash=") + QString::fromLatin1(info.value(kSecCodeInfoUnique).toByteArray().toHex()));
        for (const QVariant &c : info.value(kSecCodeInfoCertificates).toList())
            out(QStringLiteral("Authority=") + SecCertificateCopySubjectSummary(c.value<SecCertificateRef>()));
        out(QStringLiteral("Signed Time=") + info.value(kSecCodeInfoTimestamp).toDateTime().toString(Qt::ISODate));
        out(QStringLiteral("TeamIdentifier=") + info.value(kSecCodeInfoTeamIdentifier, QStringLiteral("not set")).toString());
        if (a.showEntitlements) {
            const QVariant ent = info.value(kSecCodeInfoEntitlementsDict);
            if (ent.isValid())
                std::fputs(PropertyList::toXml(ent).constData(), stdout);
            else
                out(QStringLiteral("(no entitlements)"));
        }
        if (a.showRequirement) {
            SecRequirementRef designated;
            if (SecCodeCopyDesignatedRequirement(code, 0, &designated) == errSecSuccess)
                out(QStringLiteral("designated => ") + designated->text());
        }
    }
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const auto a = parse(app.arguments());
    if (!a)
        return usage();
    if (a->mode == QLatin1String("--create-identity"))
        return createIdentity(*a);
    if (a->mode == QLatin1String("--install-anchor"))
        return installAnchor(*a);
    if (a->mode == QLatin1String("--sign"))
        return signPaths(*a);
    if (a->mode == QLatin1String("--verify"))
        return verifyPaths(*a);
    return displayPaths(*a);
}
