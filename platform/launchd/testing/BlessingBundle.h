#pragma once
// An application bundle whose signed program asks launchd to bless a helper
// it carries, as the suite's applications do: any client program (xpc-probe
// for the tests) is the bundle's program, signed as a bundle, so its
// signature seals the bundle's information list and the carried files.
#include "platform/codesign/SecBase.h"
#include "platform/codesign/SigningIdentity.h"
#include "platform/foundation/PropertyList.h"
#include "platform/launchd/LaunchdProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace blessingtest {

inline const QString kBlessSelector = QStringLiteral("blessHelperWithLabel:password:reply:");

// Lays out `bundle` (".../X.app"): its information list, `program` copied
// as its program "Contents/MacOS/<executable>", and each (bundle-relative
// path, source file) of `carried`; then signs the program as the bundle's
// with the hardened runtime and no entitlements. Empty, or what failed.
inline QString makeBundle(const SigningIdentity &identity, const QString &bundle, const QString &program,
                          const QString &identifier, QVariantMap info,
                          const std::vector<std::pair<QString, QString>> &carried)
{
    const QString executable = QFileInfo(program).fileName();
    info.insert(QStringLiteral("CFBundleExecutable"), executable);
    info.insert(QStringLiteral("CFBundleIdentifier"), identifier);
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    if (!PropertyList::writeFile(bundle + QStringLiteral("/Contents/Info.plist"), info))
        return QStringLiteral("cannot write the information list");
    const QString exe = bundle + QStringLiteral("/Contents/MacOS/") + executable;
    QFile::remove(exe);
    if (!QFile::copy(program, exe) || !QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                       | QFile::ReadOther | QFile::ExeOther))
        return QStringLiteral("cannot copy ") + program;
    for (const auto &[relative, source] : carried) {
        const QString target = bundle + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        if (!QFile::copy(source, target))
            return QStringLiteral("cannot copy ") + source;
    }
    SigningIdentity::SignOptions options;
    options.identifier = identifier;
    options.flags = kSecCodeSignatureRuntime;
    options.entitlements = QVariantMap();
    QString error;
    if (!identity.signCode(exe, options, &error))
        return error;
    return {};
}

// xpc-probe (or a bundle's copy of it) started as `program` with these
// arguments; `prepare` sets the process up (its user, for one).
inline void startProbe(QProcess &probe, const QString &program, const QStringList &arguments,
                       const std::function<void(QProcess &)> &prepare)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A hardened client started with these is refused.
    for (const char *name : {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "QT_PLUGIN_PATH"})
        env.remove(QString::fromLatin1(name));
    probe.setProcessEnvironment(env);
    if (prepare)
        prepare(probe);
    probe.start(program, arguments);
}

// The answer a line of the probe's output tells: launchd's text ("" when
// installed), or the probe's outcome in brackets; nullopt for a line that
// tells none.
inline std::optional<QString> answerOf(const QByteArray &line)
{
    const QJsonObject event = QJsonDocument::fromJson(line).object();
    if (event.value(QStringLiteral("outcome")).toString() == QLatin1String("reply"))
        return event.value(QStringLiteral("values")).toArray().at(0).toString();
    if (event.contains(QStringLiteral("outcome")))
        return QLatin1Char('[') + event.value(QStringLiteral("outcome")).toString() + QLatin1Char(']');
    return std::nullopt;
}

// What launchd answered a blessing asked by `program` (xpc-probe) of
// LABEL with PASSWORD: its text ("" when installed), or the probe's outcome
// in brackets when there was no answer.
inline QString askToBless(const QString &program, const QString &label, const QByteArray &password,
                          const std::function<void(QProcess &)> &prepare = {},
                          const QString &selector = kBlessSelector, QVariantList arguments = {})
{
    if (arguments.isEmpty())
        arguments = {label, password};
    QProcess probe;
    startProbe(probe, program,
               {QStringLiteral("--reply"), QStringLiteral("--timeout"), QStringLiteral("60"), QStringLiteral("--args"),
                QString::fromUtf8(PropertyList::toXml(arguments)), LaunchdControlProtocol::serviceName(), selector},
               prepare);
    if (!probe.waitForFinished(120000))
        return QStringLiteral("[the probe did not end]");
    const QByteArray out = probe.readAllStandardOutput();
    for (const QByteArray &line : out.split('\n'))
        if (const auto answer = answerOf(line))
            return *answer;
    return QStringLiteral("[no outcome: %1]").arg(QString::fromUtf8(out + probe.readAllStandardError()));
}

// Blessings of LABEL, one for each password, sent one after the other on
// one connection by `program` before any answer came. The probe prints
// each answer as it comes (see answerOf) and ends after the last.
inline void startBlessings(QProcess &probe, const QString &program, const QString &label,
                           const QList<QByteArray> &passwords, const std::function<void(QProcess &)> &prepare)
{
    QVariantList requests;
    for (const QByteArray &password : passwords)
        requests.append(QVariantMap{{QStringLiteral("sel"), kBlessSelector},
                                    {QStringLiteral("args"), QVariantList{label, password}},
                                    {QStringLiteral("reply"), true}});
    startProbe(probe, program,
               {QStringLiteral("--timeout"), QStringLiteral("60"), QStringLiteral("--batch"), QStringLiteral("-"),
                LaunchdControlProtocol::serviceName()},
               prepare);
    probe.write(PropertyList::toXml(requests));
    probe.closeWriteChannel();
}

} // namespace blessingtest
