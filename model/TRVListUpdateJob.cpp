#include "TRVListUpdateJob.h"

#include "NameValidators.h"
#include "TRVList.h"
#include "model/state/ModelEffects.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

namespace {

bool isURLCharacter(QChar c)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    static const QString others = QStringLiteral("-._~:/?#[]@!$&'()*+,;=%");
    return others.contains(c);
}

// Single quotes keep every character literal in the shell; a quote itself
// is closed, escaped and reopened.
QString shellQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

bool writeJobFile(const QString &path, const QString &text)
{
    QString error;
    if (writeFileAtomically(sysPath(path), text.toUtf8(), &error))
        return true;
    systemLog(LOG_ERR, QStringLiteral("Error saving file at ") + path + QStringLiteral(": ") + error);
    return false;
}

} // namespace

bool isSafeListURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString text = url.toString(QUrl::FullyEncoded);
    return text.startsWith(QLatin1String("https://")) && std::all_of(text.begin(), text.end(), isURLCharacter);
}

int urlListJobInterval(int update)
{
    return update == 1 ? 3600 : 84000;
}

QString urlListJobLabel(const QString &tableName)
{
    return QStringLiteral("tarvoapp.urllist.") + tableName;
}

QString urlListJobPlistTempPath(const QString &tableName)
{
    return QStringLiteral("/tmp/") + urlListJobLabel(tableName) + QStringLiteral(".plist");
}

QString urlListJobScriptTempPath(const QString &tableName)
{
    return QStringLiteral("/tmp/") + urlListJobLabel(tableName) + QStringLiteral(".sh");
}

QString urlListJobPlistText(const QString &tableName, int interval)
{
    const QStringList lines {
        QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>)"),
        QStringLiteral(R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)"),
        QStringLiteral(R"(<plist version="1.0">)"),
        QStringLiteral("<dict>"),
        QStringLiteral("<key>Label</key>"),
        QStringLiteral("<string>") + urlListJobLabel(tableName) + QStringLiteral("</string>"),
        QStringLiteral("<key>RunAtLoad</key>"),
        QStringLiteral("<true/>"),
        QStringLiteral("<key>ProgramArguments</key>"),
        QStringLiteral("<array>"),
        QStringLiteral("<string>/bin/sh</string>"),
        QStringLiteral("<string>-c</string>"),
        QStringLiteral(R"(<string>/Library/Application\ Support/Tarvo/Scripts/tarvoapp.urllist.)") + tableName
            + QStringLiteral(".sh</string>"),
        QStringLiteral("</array>"),
        QStringLiteral("<key>StartInterval</key>"),
        QStringLiteral("<integer>") + QString::number(interval) + QStringLiteral("</integer>"),
        QStringLiteral("<key>ExitTimeOut</key>"),
        QStringLiteral("<integer>1</integer>"),
        QStringLiteral("</dict>"),
        QStringLiteral("</plist>"),
    };
    return lines.join(QLatin1Char('\n'));
}

QString urlListJobScriptText(const QUrl &url, const QString &tableName)
{
    const QString &t = tableName;
    const QString failed = QStringLiteral(
        "syslog -s -l 1 Tarvo: Installation of URL-based banlist failed, remote server is busy or unavailable");
    const QStringList lines {
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("url=") + shellQuoted(url.toString(QUrl::FullyEncoded)),
        QStringLiteral("#"),
        QStringLiteral("# Define some basics"),
        QStringLiteral("#"),
        // A private folder in a root-only place: nobody else can plant or
        // swap the files the script reads back.
        QStringLiteral(R"(workdir=`/usr/bin/mktemp -d "/Library/Application Support/Tarvo/Scripts/)") + t
            + QStringLiteral(R"(.XXXXXX"` || exit 1)"),
        QStringLiteral(R"(tmpfile="$workdir/)") + t + QStringLiteral(R"(_download_file")"),
        QStringLiteral(R"(badIPs="$workdir/)") + t + QStringLiteral(R"(_bad_IPs")"),
        QStringLiteral("#"),
        QStringLiteral("# We need to trap on TERM signals, according to Apple's launchd docs"),
        QStringLiteral("#"),
        QStringLiteral(R"(trap 'rm -rf "$workdir"' 0)"),
        QStringLiteral("trap 'exit 1' 15"),
        QStringLiteral("#"),
        QStringLiteral(R"(# Use the "ipconfig waitall" command to wait for all the interfaces to come up)"),
        QStringLiteral("#"),
        QStringLiteral("ipconfig waitall"),
        QStringLiteral("#"),
        QStringLiteral("# Sleep a little to give the interface time to connect to the internet"),
        QStringLiteral("#"),
        QStringLiteral("sleep 10"),
        QString(),
        QStringLiteral("######################################"),
        QStringLiteral("### URL-BASED BAN LIST AUTO UPDATE ###"),
        QStringLiteral("######################################"),
        QString(),
        QStringLiteral("# please note: pf table ") + t + QStringLiteral(" is needed in the pf root."),
        QString(),
        QStringLiteral("# Download list"),
        QStringLiteral("#"),
        // An error answer or a failed transfer keeps the table as it is.
        QStringLiteral(R"(if ! curl -f --proto =https -- "$url" > "$tmpfile"; then)"),
        failed,
        QStringLiteral("exit 1"),
        QStringLiteral("fi"),
        QStringLiteral(R"(length=`wc -l "$tmpfile" | awk '{ print $1 }'`)"),
        QString(),
        QStringLiteral("if [ $length -lt 10 ]; then"),
        failed,
        QStringLiteral("exit 1"),
        QStringLiteral("fi"),
        QString(),
        QStringLiteral("#"),
        QStringLiteral("# Assemble the list of IPs"),
        QStringLiteral("#"),
        QStringLiteral("#OLD"),
        QStringLiteral(R"(#/usr/bin/sed -n '/^[0-9]\{1,3\}\.[0-9]\{1,3\}\.[0-9]\{1,3\}\.[0-9]\{1,3\}/p' $tmpfile | /usr/bin/tr "\n" " " > $badIPs)"),
        QStringLiteral(R"(/usr/bin/sed -rn '/\n/!s/[0-9.]+/\n&\n/;/^([0-9]{1,3}\.){3}[0-9]{1,3}\n/P;D' "$tmpfile" | /usr/bin/tr "\n" " " > "$badIPs")"),
        QStringLiteral(R"(if ! /usr/bin/grep -q '[0-9]' "$badIPs"; then)"),
        QStringLiteral("syslog -s -l 1 Tarvo: URL-based list ") + t
            + QStringLiteral(" holds no addresses, its table was left unchanged"),
        QStringLiteral("exit 1"),
        QStringLiteral("fi"),
        QStringLiteral("#"),
        QStringLiteral("# Replace the pf table with the new list of IPs in one step"),
        QStringLiteral("#"),
        QString(),
        QStringLiteral("/sbin/pfctl -t ") + t + QStringLiteral(R"( -T replace -f "$badIPs" || exit 1)"),
        QString(),
        QStringLiteral("#"),
        QStringLiteral("# Clean up and log"),
        QStringLiteral("#"),
        QString(),
        QStringLiteral(R"(rm -f "$badIPs" "$tmpfile")"),
        QStringLiteral("syslog -s -l 3 Tarvo: Successfully downloaded URL-based list ") + t,
        QStringLiteral("exit 0"),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void TRVList::installUpdateJob()
{
    if (!url)
        return;
    // Both texts run as root: refuse what validation would refuse.
    if (!isSafeListURL(*url) || !isValidName(tableName)) {
        systemLog(LOG_ERR, QStringLiteral("ERROR: the update job of list %1 was not installed: invalid URL or PF table name")
                               .arg(name));
        return;
    }
    const int interval = urlListJobInterval(update);
    if (!writeJobFile(urlListJobPlistTempPath(tableName), urlListJobPlistText(tableName, interval)))
        return;
    if (!writeJobFile(urlListJobScriptTempPath(tableName), urlListJobScriptText(*url, tableName)))
        return;
    if (const auto requests = listJobRequests())
        requests->installListJob(tableName);
}

void TRVList::removeUpdateJob()
{
    // The helper builds paths from the name: never hand it anything else.
    if (!isValidName(tableName))
        return;
    if (const auto requests = listJobRequests())
        requests->removeListJob(tableName);
}
