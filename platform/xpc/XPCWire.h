#pragma once
#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>

// Framing of the message stream: a 4-byte big-endian length, then that many
// bytes of binary property list (a dictionary).
namespace XPCWire {

// Writes one frame, retrying short writes; false when the peer has gone.
bool writeFrame(int fd, const QByteArray &body);

class FrameReader {
public:
    enum class Result { Frame, Oversized, Closed };
    FrameReader(int fd, qint64 maxSize) : m_fd(fd), m_maxSize(maxSize) {}
    // Blocks for the next frame. An oversized frame is read past and
    // discarded, so the stream stays in step; Closed covers end of stream,
    // a read error and a frame cut short.
    Result next(QByteArray *body, quint32 *announcedSize = nullptr);

private:
    bool fill(qsizetype wanted);
    int m_fd;
    qint64 m_maxSize;
    QByteArray m_buffer;
    qsizetype m_start = 0;
};

QByteArray encodeMessage(const QVariantMap &message, QString *error = nullptr);
// nullopt with a reason for anything but a binary property-list dictionary.
std::optional<QVariantMap> decodeMessage(const QByteArray &body, QString *error = nullptr);

// The same with no map on the way: a message as the values of known keys
// (an invalid value: the key is absent). Keys in sorted order give the bytes
// of encodeMessage(); decoding keeps only the keys asked for.
QByteArray encodeFields(const QString *keys, const QVariant *values, qsizetype count, QString *error = nullptr);
bool decodeFields(const QByteArray &body, const QString *keys, qsizetype count, QVariant *values,
                  QString *error = nullptr);

} // namespace XPCWire
