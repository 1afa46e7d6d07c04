#pragma once
#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

// The payload that carries a configuration file to the privileged helper:
// a keyed archive of [{"tarvoConfiguration": [file dictionary]}]. The helper
// takes the inner array and writes it as the file. Both sides live here so
// that the configurator's tests save through the very code the helper runs.

// What a save of the working configuration expects to replace: the file as
// the configurator last read or wrote it, or the one a person agreed to
// replace. Carried in the payload beside the configuration
// ("expectedFingerprint", "expectedLoadable"), where a helper that does not
// know them passes them by; a payload without them (an older configurator)
// is saved without the comparison, as that configurator compared before it
// sent.
struct ExpectedConfigurationFile {
    // configurationFileFingerprint of the file; none: no file there.
    std::optional<QByteArray> fingerprint;
    // The configurator loaded or wrote that very file, so it loads: the
    // helper need not judge it before replacing it.
    bool loadable = false;
};

// The payload around the root array of a configuration file.
QByteArray configurationPayload(const QVariantList &fileRootArray,
                                const std::optional<ExpectedConfigurationFile> &expected = std::nullopt);

// What stands at `path`, as the helper (root) and every configurator (its
// user) see it alike, for telling whether it changed: none when nothing is
// there; for a plain file everyone may read, the SHA-256 of its bytes with
// its identity and modification time (each save under the lock makes the
// latter later than the file it replaces, so no two saves look alike); for
// anything else (a link, a folder, a file not everyone may read), its kind,
// identity and times, which need no reading.
std::optional<QByteArray> configurationFileFingerprint(const QString &path);
// The part of that fingerprint that these bytes give.
QByteArray configurationBytesFingerprint(const QByteArray &fileBytes);
// Is `fingerprint` that of a file holding the bytes of `bytesFingerprint`?
bool isFingerprintOfBytes(const QByteArray &fingerprint, const QByteArray &bytesFingerprint);

// The helper's side of a payload: the file it writes and what the save
// expects to replace. None for a payload that is no configuration, after
// logging the helper's line ("error 87" for a payload that is no array,
// "error 84" for a first element that is no dictionary, "error 81" for a
// missing, empty or non-array "tarvoConfiguration"), with the reason for
// the user in *error.
struct UnwrappedConfiguration {
    QByteArray file;   // an XML property list
    std::optional<ExpectedConfigurationFile> expected;
};
std::optional<UnwrappedConfiguration> unwrapConfigurationPayload(const QByteArray &payload, QString *error = nullptr);

// The reason a save of the working configuration ends with when the file
// is not the one the save expected to replace: someone saved it since.
// Words for the person; the outcome itself is told by value.
QString savedSinceReason();

// How a save of the working configuration that was not written ended, as
// the helper's failed reply carries it (XPCError::serviceCode): the
// configurator tells "saved since" from any other failure by this value,
// never by the reason's words.
enum class ConfigurationSaveFailure : qint64 {
    other = 0,
    savedSince = 1,   // the file there is not the one the save expected to replace
};

// The helper's side: writes the payload's file at `path`, atomically and
// one save at a time, removing what a save killed before its rename left
// (replaceFileExclusively). True when the file was written; else the
// reason, in words for the user, in *error. `beforeReplace` runs as
// replaceFileExclusively's, given what the payload expects to replace.
bool saveConfigurationPayload(
    const QByteArray &payload, const QString &path, QString *error = nullptr,
    const std::function<bool(const std::optional<ExpectedConfigurationFile> &expected, QString *error)>
        &beforeReplace = {});
