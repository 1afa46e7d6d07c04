#pragma once
#include <unistd.h>
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// The launchd job of a remote address list: its property list and the shell
// script it runs as root, both named after the list's PF table.

// Whether an address may go into a list's update script: an absolute
// https URL with a host, written only with the characters a URL may hold.
bool isSafeListURL(const QUrl &url);

// Seconds between two runs: hourly for update 1, else daily (84000).
int urlListJobInterval(int update);

// "tarvoapp.urllist." + table.
QString urlListJobLabel(const QString &tableName);
// Where the configurator leaves the two files for the helper: the staging
// folder of the configurator's user (system paths).
QString urlListJobPlistTempPath(const QString &tableName, uid_t user = ::getuid());
QString urlListJobScriptTempPath(const QString &tableName, uid_t user = ::getuid());

// The job's property list text (no line feed after "</plist>").
QString urlListJobPlistText(const QString &tableName, int interval);
// The script text for a URL that isSafeListURL accepts and a table name
// that isValidName accepts (each line ends with a line feed).
QString urlListJobScriptText(const QUrl &url, const QString &tableName);

// What a staged job and script were rendered from. The helper installs the
// two files only when rendering these values again gives back exactly the
// staged bytes, so nothing but a job of this form ever runs as root.
struct UrlListJob {
    QString tableName;
    int interval = 0;
    QUrl url;
};

// Recovers the table name, interval and URL from the two staged texts, or
// nothing (reason in *error) when they are not exactly what the renderers
// above give for a PF table name, an interval of urlListJobInterval and a
// URL that isSafeListURL accepts.
std::optional<UrlListJob> parseUrlListJob(const QByteArray &plistText, const QByteArray &scriptText,
                                          QString *error = nullptr);
