/*
 * Moves messages over a socket as length-prefixed frames and turns their bodies into property
 * lists and back. Writing sends header and body together until both are out. Reading goes through
 * one buffer kept between calls, where m_start marks the first byte not yet consumed. The encode
 * and decode functions touch no socket, so a caller joins them to the framing by passing the body
 * along.
 */
#include "XPCWire.h"

#include "platform/foundation/PropertyList.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace XPCWire {

bool writeFrame(int fd, const QByteArray &body)
{
    const quint32 n = static_cast<quint32>(body.size());
    // Most significant byte first: a 300-byte body gets the header 00 00 01 2C.
    const unsigned char header[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                     static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    iovec iov[2] = {{const_cast<unsigned char *>(header), 4},
                    {const_cast<char *>(body.constData()), static_cast<size_t>(body.size())}};
    int first = 0;
    while (first < 2) {
        msghdr msg{};
        msg.msg_iov = iov + first;
        msg.msg_iovlen = static_cast<size_t>(2 - first);
        // MSG_NOSIGNAL makes a closed peer an error return here; without it SIGPIPE could end the
        // process.
        const ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        size_t left = static_cast<size_t>(sent);
        // Steps over what was sent in full, then trims the rest. With a 10-byte body and 6 bytes
        // sent, the header uses 4, and the body resumes 2 bytes in with 8 left. An empty body is
        // passed over at once, as 0 >= 0.
        while (first < 2 && left >= iov[first].iov_len) {
            left -= iov[first].iov_len;
            ++first;
        }
        if (first < 2) {
            iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return true;
}

// Makes at least `wanted` unconsumed bytes available. A read may bring more, even the start of
// later frames, and those stay buffered for the next call.
bool FrameReader::fill(qsizetype wanted)
{
    while (m_buffer.size() - m_start < wanted) {
        // Consumed bytes are dropped only when nothing follows them or they exceed 1 MiB, so a run
        // of small frames doesn't shift the buffer each time.
        if (m_start > 0 && (m_start == m_buffer.size() || m_start > (1 << 20))) {
            m_buffer.remove(0, m_start);
            m_start = 0;
        }
        char chunk[65536];
        const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        m_buffer.append(chunk, got);
    }
    return true;
}

FrameReader::Result FrameReader::next(QByteArray *body, quint32 *announcedSize)
{
    if (!fill(4))
        return Result::Closed;
    const auto *p = reinterpret_cast<const unsigned char *>(m_buffer.constData() + m_start);
    const quint32 n = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    m_start += 4;
    if (announcedSize)
        *announcedSize = n;
    // The limit is inclusive: a body of exactly m_maxSize bytes is still delivered.
    if (qint64(n) > m_maxSize) {
        // Skip the body without holding it.
        qint64 left = n;
        while (left > 0) {
            const qsizetype have = m_buffer.size() - m_start;
            // Asks for a single byte, not the whole remainder, so that the buffer never has to
            // grow to the announced size.
            if (have == 0 && !fill(1))
                return Result::Closed;
            const qsizetype take = qsizetype(qMin<qint64>(left, m_buffer.size() - m_start));
            m_start += take;
            left -= take;
        }
        return Result::Oversized;
    }
    if (!fill(qsizetype(n)))
        return Result::Closed;
    *body = m_buffer.mid(m_start, qsizetype(n));
    m_start += qsizetype(n);
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    }
    return Result::Frame;
}

QByteArray encodeMessage(const QVariantMap &message, QString *error)
{
    return PropertyList::toBinary(message, error);
}

std::optional<QVariantMap> decodeMessage(const QByteArray &body, QString *error)
{
    // Checked before parsing, so that input without the binary signature is refused here with its
    // own reason.
    if (!body.startsWith("bplist00")) {
        if (error)
            *error = QStringLiteral("not a binary property list");
        return std::nullopt;
    }
    const auto value = PropertyList::parse(body, error);
    if (!value)
        return std::nullopt;
    if (value->typeId() != QMetaType::QVariantMap) {
        if (error)
            *error = QStringLiteral("the message is not a dictionary");
        return std::nullopt;
    }
    return value->toMap();
}

QByteArray encodeFields(const QString *keys, const QVariant *values, qsizetype count, QString *error)
{
    return PropertyList::toBinaryDictionary(keys, values, count, error);
}

bool decodeFields(const QByteArray &body, const QString *keys, qsizetype count, QVariant *values, QString *error)
{
    return PropertyList::parseBinaryDictionary(body, keys, count, values, error);
}

} // namespace XPCWire
