#include "model/store/ConfigurationPayload.h"

#include "platform/codesign/CodeSignCrypto.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SystemLog.h"

#include <QFile>
#include <QVariantMap>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kPayloadKey = QStringLiteral("tarvoConfiguration");
const QString kExpectedFingerprintKey = QStringLiteral("expectedFingerprint");
const QString kExpectedLoadableKey = QStringLiteral("expectedLoadable");

// Other kinds than a readable file: what lstat tells, the same for root
// and for a user.
QByteArray statFingerprint(const struct stat &st)
{
    return QByteArrayLiteral("stat:") + QByteArray::number(quint64(st.st_mode)) + ':' +
           QByteArray::number(quint64(st.st_ino)) + ':' + QByteArray::number(qint64(st.st_size)) + ':' +
           QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec)) +
           ':' + QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.' + QByteArray::number(qint64(st.st_ctim.tv_nsec));
}
} // namespace

QByteArray configurationPayload(const QVariantList &fileRootArray,
                                const std::optional<ExpectedConfigurationFile> &expected)
{
    QVariantMap wrapper;
    wrapper.insert(kPayloadKey, fileRootArray);
    if (expected) {
        // An empty fingerprint stands for "no file there".
        wrapper.insert(kExpectedFingerprintKey, expected->fingerprint.value_or(QByteArray()));
        wrapper.insert(kExpectedLoadableKey, expected->loadable);
    }
    return KeyedArchive::archive(QVariantList{wrapper});
}

QByteArray configurationBytesFingerprint(const QByteArray &fileBytes)
{
    return QByteArrayLiteral("sha256:") + CodeSignCrypto::sha256(fileBytes).toHex();
}

std::optional<QByteArray> configurationFileFingerprint(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT ? std::nullopt : std::optional<QByteArray>(QByteArrayLiteral("unreachable"));
    // Root could read a file its configurators cannot: judged by its mode,
    // both see the same.
    if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IROTH))
        return statFingerprint(st);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return statFingerprint(st);
    const std::optional<QByteArray> digest = CodeSignCrypto::sha256OfDescriptor(fd);
    struct stat read {};
    const bool same = ::fstat(fd, &read) == 0 && read.st_ino == st.st_ino && read.st_dev == st.st_dev;
    ::close(fd);
    if (!digest || !same)
        return statFingerprint(st);
    // Bytes alone cannot tell two saves of the same configuration in the
    // same second apart (the file's date has whole seconds): the file's
    // identity and time, which every save under the lock makes later than
    // the last, can.
    return QByteArrayLiteral("sha256:") + digest->toHex() + ':' + QByteArray::number(quint64(read.st_ino)) + ':' +
           QByteArray::number(qint64(read.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(read.st_mtim.tv_nsec));
}

bool isFingerprintOfBytes(const QByteArray &fingerprint, const QByteArray &bytesFingerprint)
{
    return !bytesFingerprint.isEmpty() && fingerprint.startsWith(bytesFingerprint + ':');
}

QString savedSinceReason()
{
    return QStringLiteral("the configuration file was saved again since this Tarvo Configurator read it");
}

std::optional<UnwrappedConfiguration> unwrapConfigurationPayload(const QByteArray &payload, QString *error)
{
    const auto refuse = [error](const QString &line) -> std::optional<UnwrappedConfiguration> {
        systemLog(LOG_ERR, line);
        if (error)
            *error = QStringLiteral("what was sent to be saved is not a configuration");
        return std::nullopt;
    };
    const std::optional<QVariant> root = KeyedArchive::unarchive(payload);
    if (!root || root->typeId() != QMetaType::QVariantList)
        return refuse(QStringLiteral("TARVO: can't save file, error 87"));
    const QVariantList array = root->toList();
    // An empty array has no first element: refused like any other wrong shape.
    if (array.isEmpty() || array.first().typeId() != QMetaType::QVariantMap)
        return refuse(QStringLiteral("TARVO: can't save file, error 84"));
    const QVariantMap wrapper = array.first().toMap();
    const QVariant inner = wrapper.value(kPayloadKey);
    // An empty configuration would replace a good file with one that never loads.
    if (inner.typeId() != QMetaType::QVariantList || inner.toList().isEmpty())
        return refuse(QStringLiteral("TARVO: can't save file, error 81"));
    UnwrappedConfiguration unwrapped;
    unwrapped.file = PropertyList::toXml(inner);
    if (unwrapped.file.isEmpty())
        return refuse(QStringLiteral("TARVO: can't save file, it cannot be written as a property list"));
    const QVariant fingerprint = wrapper.value(kExpectedFingerprintKey);
    if (fingerprint.typeId() == QMetaType::QByteArray) {
        ExpectedConfigurationFile expected;
        if (!fingerprint.toByteArray().isEmpty())
            expected.fingerprint = fingerprint.toByteArray();
        expected.loadable = wrapper.value(kExpectedLoadableKey).toBool();
        unwrapped.expected = expected;
    }
    return unwrapped;
}

bool saveConfigurationPayload(
    const QByteArray &payload, const QString &path, QString *error,
    const std::function<bool(const std::optional<ExpectedConfigurationFile> &expected, QString *error)>
        &beforeReplace)
{
    systemLog(LOG_NOTICE, QStringLiteral("Saving Tarvo configuration..."));
    const std::optional<UnwrappedConfiguration> unwrapped = unwrapConfigurationPayload(payload, error);
    if (!unwrapped)
        return false;
    systemLog(LOG_NOTICE, QStringLiteral("Writing file to ") + path + QStringLiteral("..."));
    const auto check = [&](QString *why) { return beforeReplace(unwrapped->expected, why); };
    QString why;
    // Readable by everyone: the configurator, running as its user, loads what
    // the helper saved as root.
    if (replaceFileExclusively(path, unwrapped->file, &why, 0644,
                               beforeReplace ? std::function<bool(QString *)>(check) : nullptr))
        return true;
    systemLog(LOG_ERR, QStringLiteral("TARVO: can't save file at %1: %2").arg(path, why));
    if (error)
        *error = why;
    return false;
}
