#pragma once
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <array>
#include <optional>

// The five regional registries whose delegation files make the nations
// database, in the order everything handles them.
struct NationsRegistry {
    const char *name;            // "RIPE NCC"
    const char *whois;           // "ripe"
    const char *path;            // path of its file on its statistics server
    const char *serverSetting;   // user default holding scheme, host and port
    const char *defaultServer;
};
const std::array<NationsRegistry, 5> &nationsRegistries();
// The index of a whois name, or none.
std::optional<int> nationsRegistryIndex(const QString &whois);

// The server of the setting (or the built-in one) with the registry's path.
QUrl nationsRegistryAddress(const NationsRegistry &registry);

// The folder the downloads are saved in: "tarvo-nations" in this user's
// temporary folder, which no other user can write, so nobody can plant or
// swap a registry file there. Where that folder cannot be had, a new folder
// of a unique name in the system's temporary folder, made 0700 for this
// download alone: *temporary says so, and its maker removes it when the
// download ends. None (the reason in *error) when neither can be made.
std::optional<QString> nationsDownloadFolder(QString *error = nullptr, bool *temporary = nullptr);
// "delegated-<whois>-extended-latest" in that folder.
QString nationsDownloadFile(const QString &folder, const QString &whois);

// Where the helper installs the database.
inline const QString kInstalledNationsDatabase =
    QStringLiteral("/Library/Application Support/Tarvo/NationsDB/worldCIDR.plist");

// The database handed to the helper, which installs it for the rules and
// the log viewer: "worldCIDR.plist" in this user's staging folder
// ("/var/folders/<uid>/tarvo-staging/" in the root).
QString stagedNationsDatabasePath();
// Writes it afresh: our own earlier file is removed, then the file is made
// exclusively, without following a link, mode 0644. A file of someone else
// in its place stays and makes the write fail.
bool writeStagedNationsDatabase(const QByteArray &data, QString *error = nullptr);

// The database of this run: lower-case code -> block texts. Each build
// replaces it whole.
QVariantMap &worldCIDR();
