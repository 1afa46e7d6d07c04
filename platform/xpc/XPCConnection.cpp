#include "XPCConnection.h"

#include "XPCPoller.h"
#include "XPCWire.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/RateLimitedReport.h"
#include "platform/foundation/SystemLog.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <vector>
#include <unistd.h>
#include <utility>

namespace {

// The keys a message may carry, in the order a map sorts them (so that a
// message is written as the map of its fields would be).
enum Field { Args, Code, Denied, Dropped, RemoteError, Id, ReplyTo, Refused, Selector, Tags, kFieldCount };
const QString kFieldKeys[kFieldCount] = {
    QStringLiteral("args"), QStringLiteral("code"),    QStringLiteral("denied"),  QStringLiteral("dropped"),
    QStringLiteral("error"), QStringLiteral("id"),     QStringLiteral("re"),      QStringLiteral("refused"),
    QStringLiteral("sel"),  QStringLiteral("tags"),
};

// A message of the usual shape read where its bytes lie, with none of the
// general reader's tables: a top dictionary of our keys whose values are
// ASCII texts, integers, data, Booleans, or (the arguments) an array of
// those. Any other message, and anything damaged, is left to the general
// reader, which reads or refuses it; so this one answers only for what that
// one would read, and reads it alike.
class SmallFrameReader {
public:
    // Past this many objects a message is not small.
    static constexpr quint64 kMostObjects = 64;

    explicit SmallFrameReader(const QByteArray &body)
        : m_base(reinterpret_cast<const uchar *>(body.constData())), m_size(quint64(body.size()))
    {
    }

    // The fields, or false for a message to leave to the general reader.
    // With `args` the arguments are not read but their object is named
    // there (still to be read by readArgs(), or where they lie).
    bool read(QVariant *fields, quint64 *args)
    {
        if (!open())
            return false;
        quint64 pos = 0, n = 0;
        if (!container(m_top, 0xD, &pos, &n) || n > Field::kFieldCount)
            return false;
        for (quint64 i = 0; i < n; ++i) {
            const int which = key(ref(pos, i));
            if (which < 0)
                return false;
            const quint64 value = ref(pos, n + i);
            if (which == Args && args) {
                // Checked as the general reader checks it: a real array.
                quint64 itemsPos = 0, items = 0;
                if (!container(value, 0xA, &itemsPos, &items))
                    return false;
                *args = value;
                fields[Args] = QVariant();
                continue;
            }
            // Selectors and tags come again and again: each is made once.
            const bool recurring = which == Selector || which == Tags;
            if (which == Args ? !readArray(value, &fields[Args]) : !scalar(value, &fields[which], recurring))
                return false;
        }
        return true;
    }

    // The arguments named by read().
    bool readArgs(quint64 args, QVariant *out) { return open() && readArray(args, out); }

private:
    bool open()
    {
        if (m_size < 8 + 32 || std::memcmp(m_base, "bplist00", 8) != 0)
            return false;
        const uchar *t = m_base + m_size - 32;
        m_offsetSize = t[6];
        m_refSize = t[7];
        const quint64 count = bigEndian(t + 8, 8);
        m_top = bigEndian(t + 16, 8);
        m_table = bigEndian(t + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || count == 0
            || count > kMostObjects || m_top >= count || m_table < 8 || m_table >= m_size - 32
            || count > (m_size - 32 - m_table) / quint64(m_offsetSize))
            return false;
        m_count = count;
        return true;
    }

    static quint64 bigEndian(const uchar *p, int width)
    {
        quint64 v = 0;
        for (int i = 0; i < width; ++i)
            v = (v << 8) | p[i];
        return v;
    }

    quint64 ref(quint64 pos, quint64 i) const { return bigEndian(m_base + pos + i * quint64(m_refSize), m_refSize); }

    // Where object `index` begins; 0 when it does not.
    quint64 offsetOf(quint64 index) const
    {
        if (index >= m_count)
            return 0;
        const quint64 off = bigEndian(m_base + m_table + index * quint64(m_offsetSize), m_offsetSize);
        return off >= 8 && off < m_table ? off : 0;
    }

    bool fits(quint64 pos, quint64 count, quint64 unit) const
    {
        return pos <= m_table && count <= (m_table - pos) / unit;
    }

    // The count of an object whose marker may say "see the integer that
    // follows"; *pos moves past it.
    bool length(uchar marker, quint64 *pos, quint64 *n) const
    {
        *n = marker & 0x0F;
        if (*n != 0x0F)
            return true;
        if (*pos >= m_table || (m_base[*pos] >> 4) != 0x1)
            return false;
        const int bytes = 1 << (m_base[*pos] & 0x0F);
        if (bytes > 8 || *pos + 1 + quint64(bytes) > m_table)
            return false;
        *n = bigEndian(m_base + *pos + 1, bytes);
        *pos += 1 + quint64(bytes);
        return true;
    }

    // An array's or dictionary's references: where they begin, and how many
    // entries.
    bool container(quint64 index, int kind, quint64 *pos, quint64 *n) const
    {
        const quint64 off = offsetOf(index);
        if (off == 0 || (m_base[off] >> 4) != kind)
            return false;
        *pos = off + 1;
        if (!length(m_base[off], pos, n))
            return false;
        const quint64 refs = kind == 0xD ? 2 * *n : *n;
        return *n <= kMostObjects && fits(*pos, refs, quint64(m_refSize));
    }

    // Which field a key names, when it is one of ours written in ASCII.
    int key(quint64 index) const
    {
        const quint64 off = offsetOf(index);
        if (off == 0 || (m_base[off] >> 4) != 0x5)
            return -1;
        quint64 pos = off + 1, n = 0;
        if (!length(m_base[off], &pos, &n) || !fits(pos, n, 1))
            return -1;
        for (int k = 0; k < kFieldCount; ++k)
            if (sameText(kFieldKeys[k], m_base + pos, n))
                return k;
        return -1;
    }

    // Is `text` the n Latin-1 characters at `bytes`?
    static bool sameText(const QString &text, const uchar *bytes, quint64 n)
    {
        if (quint64(text.size()) != n)
            return false;
        const char16_t *u = reinterpret_cast<const char16_t *>(text.constData());
        quint64 i = 0;
        while (i < n && u[i] == bytes[i])
            ++i;
        return i == n;
    }

    // A text that recurs, shared with the last messages this thread read
    // that held it.
    static QString recurringText(const uchar *bytes, quint64 n)
    {
        constexpr int kKept = 8;
        constexpr quint64 kLongest = 64;
        thread_local QString kept[kKept];
        thread_local int next = 0;
        for (const QString &text : kept)
            if (!text.isNull() && sameText(text, bytes, n))
                return text;
        QString text = QString::fromLatin1(reinterpret_cast<const char *>(bytes), qsizetype(n));
        if (n <= kLongest) {
            kept[next] = text;
            next = (next + 1) % kKept;
        }
        return text;
    }

    bool readArray(quint64 index, QVariant *out) const
    {
        quint64 pos = 0, n = 0;
        if (!container(index, 0xA, &pos, &n))
            return false;
        QVariantList list(static_cast<qsizetype>(n));
        QVariant *items = list.data();
        for (quint64 i = 0; i < n; ++i)
            if (!scalar(ref(pos, i), &items[i]))
                return false;
        *out = QVariant(std::move(list));
        return true;
    }

    bool scalar(quint64 index, QVariant *out, bool recurring = false) const
    {
        const quint64 off = offsetOf(index);
        if (off == 0)
            return false;
        const uchar marker = m_base[off];
        quint64 pos = off + 1;
        switch (marker >> 4) {
        case 0x0:
            if (marker != 0x08 && marker != 0x09)
                return false;
            *out = QVariant(marker == 0x09);
            return true;
        case 0x1: {
            const int bytes = 1 << (marker & 0x0F);
            if (bytes > 8 || !fits(pos, quint64(bytes), 1))
                return false;
            *out = QVariant(qlonglong(bigEndian(m_base + pos, bytes)));
            return true;
        }
        case 0x4:
        case 0x5: {
            quint64 n = 0;
            if (!length(marker, &pos, &n) || !fits(pos, n, 1))
                return false;
            const char *bytes = reinterpret_cast<const char *>(m_base + pos);
            if ((marker >> 4) == 0x4)
                *out = QVariant(QByteArray(bytes, qsizetype(n)));
            else if (recurring)
                *out = QVariant(recurringText(m_base + pos, n));
            else
                *out = QVariant(QString::fromLatin1(bytes, qsizetype(n)));
            return true;
        }
        default:
            return false;
        }
    }

    const uchar *m_base;
    const quint64 m_size;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_count = 0;
    quint64 m_top = 0;
    quint64 m_table = 0;
};

} // namespace

// One message's fields; an absent one is an invalid value. A message is a
// dictionary on the wire, but only these keys mean anything here: others
// are read past.
struct XPCConnection::Message {
    QVariant fields[kFieldCount];

    bool has(Field f) const { return fields[f].isValid(); }
    const QVariant &operator[](Field f) const { return fields[f]; }
    QVariant &operator[](Field f) { return fields[f]; }

    static Message withValues(xpc_detail::EncodedValues values)
    {
        Message message;
        message[Tags] = std::move(values.tags);
        message[Args] = std::move(values.values);
        return message;
    }

    // The arguments; left where they lie in the message when `inPlace` and
    // the message was read so.
    std::optional<xpc_detail::EncodedValues> values(bool inPlace = false) const
    {
        const QVariant &tags = fields[Tags];
        const QVariant &args = fields[Args];
        if (inPlace && argsObjects) {
            if (tags.typeId() != QMetaType::QString)
                return std::nullopt;
            xpc_detail::EncodedValues values;
            values.tags = *static_cast<const QString *>(tags.constData());
            values.objects = argsObjects;
            values.argsObject = argsObject;
            return values;
        }
        if (tags.typeId() != QMetaType::QString || args.typeId() != QMetaType::QVariantList)
            return std::nullopt;
        xpc_detail::EncodedValues values;
        values.tags = *static_cast<const QString *>(tags.constData());
        values.values = *static_cast<const QVariantList *>(args.constData());
        if (values.tags.size() != values.values.size())
            return std::nullopt;
        return values;
    }

    std::optional<qint64> integer(Field f) const
    {
        if (!has(f))
            return std::nullopt;
        return xpc_detail::integerFrom<qint64>(fields[f]);
    }

    QByteArray encode(QString *error) const
    {
        return XPCWire::encodeFields(kFieldKeys, fields, kFieldCount, error);
    }

    static std::optional<Message> decode(const QByteArray &body, QString *error)
    {
        Message message;
        if (SmallFrameReader(body).read(message.fields, nullptr))
            return message;
        for (QVariant &field : message.fields)
            field = QVariant();
        if (!XPCWire::decodeFields(body, kFieldKeys, kFieldCount, message.fields, error))
            return std::nullopt;
        return message;
    }

    // The same, the arguments left where they lie until resolveArgs() or a
    // reply block that reads them in place: a large reply is read once, by
    // whoever needs it.
    static std::optional<Message> decodeLeavingArgs(const QByteArray &body, QString *error)
    {
        {
            Message message;
            quint64 args = kNoArgs;
            if (SmallFrameReader(body).read(message.fields, &args)) {
                if (args != kNoArgs) {
                    message.argsBody = body;
                    message.argsObject = args;
                }
                return message;
            }
        }
        auto objects = std::make_shared<PropertyList::BinaryObjects>();
        if (!objects->open(body, error))
            return std::nullopt;
        PropertyList::BinaryObjects::Refs top;
        bool isDictionary = false;
        if (!objects->dictionary(objects->top(), &top, &isDictionary) || !isDictionary) {
            *error = isDictionary ? objects->errorString() : QStringLiteral("the property list is not a dictionary");
            return std::nullopt;
        }
        Message message;
        const quint64 n = top.size();
        for (quint64 i = 0; i < n; ++i) {
            QString key;
            bool isText = false;
            if (!objects->text(top[i], &key, &isText) || !isText) {
                *error = isText ? objects->errorString()
                                : QStringLiteral("binary property list: a dictionary key is not a string");
                return std::nullopt;
            }
            const int which = int(std::find(kFieldKeys, kFieldKeys + kFieldCount, key) - kFieldKeys);
            if (which == Args) {
                message.argsObjects = objects;
                message.argsObject = top[n + i];
                message.fields[Args] = QVariant();
                continue;
            }
            QVariant value;
            if (!objects->value(top[n + i], &value)) {
                *error = objects->errorString();
                return std::nullopt;
            }
            if (which < kFieldCount)
                message.fields[which] = std::move(value);
        }
        return message;
    }

    // Reads arguments left in place as values (with argsInPlace: makes them
    // readable where they lie).
    bool resolveArgs(QString *error)
    {
        if (argsInPlace)
            return argsBody.isNull() || openArgs(std::exchange(argsBody, QByteArray()), error);
        if (!argsBody.isNull()) {
            const QByteArray body = std::exchange(argsBody, QByteArray());
            if (SmallFrameReader(body).readArgs(argsObject, &fields[Args]))
                return true;
            // Arguments of more than texts and numbers.
            if (!openArgs(body, error))
                return false;
        }
        if (!argsObjects)
            return true;
        QVariant args;
        if (!argsObjects->value(argsObject, &args)) {
            *error = argsObjects->errorString();
            return false;
        }
        fields[Args] = std::move(args);
        argsObjects.reset();
        return true;
    }

    bool openArgs(const QByteArray &body, QString *error)
    {
        auto objects = std::make_shared<PropertyList::BinaryObjects>();
        if (!objects->open(body, error))
            return false;
        argsObjects = std::move(objects);
        return true;
    }

    static constexpr quint64 kNoArgs = ~quint64(0);

    std::shared_ptr<PropertyList::BinaryObjects> argsObjects;   // when the arguments are left in place
    // A small message's bytes, while its arguments (argsObject) are not read.
    QByteArray argsBody;
    quint64 argsObject = 0;
    bool argsInPlace = false;   // for a reply block that reads its arguments itself
};

namespace {

thread_local std::shared_ptr<XPCConnection> t_currentConnection;

// Work a poller thread found for an idle queue while reading a socket. The
// thread runs it as the queue once it has let go of the socket, which spares
// waking the queue's own thread; the claim keeps anything queued meanwhile
// behind it.
struct InPlaceWork {
    DispatchQueue::Claim claim;
    DispatchQueue::Block block;
};

// Set while a poller thread reads and may take on one piece of work.
thread_local InPlaceWork *t_inPlace = nullptr;

// Hands a block to the queue: kept for the reading thread when it may take
// it and the queue is idle, queued otherwise.
void deliverOn(const std::shared_ptr<DispatchQueue> &queue, DispatchQueue::Block block)
{
    if (t_inPlace && !t_inPlace->block) {
        if (auto claim = DispatchQueue::tryClaim(queue)) {
            t_inPlace->claim = std::move(claim);
            t_inPlace->block = std::move(block);
            return;
        }
    }
    queue->async(std::move(block));
}

// Sets the calling thread's current connection for one call, and restores
// the previous one (a call handled inside another) afterwards.
class CurrentConnectionScope {
public:
    explicit CurrentConnectionScope(std::shared_ptr<XPCConnection> connection)
        : m_previous(std::exchange(t_currentConnection, std::move(connection)))
    {
    }
    ~CurrentConnectionScope() { t_currentConnection = std::move(m_previous); }
    CurrentConnectionScope(const CurrentConnectionScope &) = delete;
    CurrentConnectionScope &operator=(const CurrentConnectionScope &) = delete;

private:
    std::shared_ptr<XPCConnection> m_previous;
};

} // namespace

std::shared_ptr<XPCConnection> XPCConnection::currentConnection()
{
    return t_currentConnection;
}

QString XPCError::description() const
{
    return QStringLiteral("Error Domain=NSCocoaErrorDomain Code=%1 \"%2\"").arg(code).arg(reason);
}

// One socket of a connection's life. The shared poller reads it; any thread
// writes to it without blocking: what the peer cannot take at once waits in
// a bounded queue that the poller sends on as the peer reads.
struct XPCConnection::Session : XPCPoller::Client, std::enable_shared_from_this<XPCConnection::Session> {
    int fd = -1;
    quint64 id = 0;
    quint64 pollId = 0;
    QString serviceName;
    std::shared_ptr<XPCPeerSlot> slot;   // a listener's connection: its user's share
    // A listener's connection: whose bytes may be read as the peer's.
    std::shared_ptr<const XPCSenderCheck> sender;

    ~Session() override
    {
        if (fd >= 0)
            ::close(fd);
        if (slot)
            slot->release(m_reserved);
    }

    void start(std::shared_ptr<XPCConnection> connection)
    {
        m_owner = std::move(connection);
        // A poller thread changes what is watched only once it knows the id.
        std::lock_guard lock(m_mutex);
        m_watched = interestLocked();
        pollId = XPCPoller::shared().add(fd, m_watched, shared_from_this());
    }

    enum class SendResult { Sent, PeerGone, Dropped };

    // Any thread. PeerGone when the peer closed its end: the session then
    // ends through reading what the peer sent before it went.
    SendResult send(const QByteArray &body)
    {
        const quint32 n = quint32(body.size());
        const char header[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return m_peerGone ? SendResult::PeerGone : SendResult::Dropped;
        qsizetype headerSent = 0, bodySent = 0;
        if (m_out.empty()) {
            iovec iov[2] = {{const_cast<char *>(header), 4}, {const_cast<char *>(body.constData()), size_t(n)}};
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = 2;
            ssize_t sent;
            do
                sent = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
            while (sent < 0 && errno == EINTR);
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                peerGoneLocked();
                return SendResult::PeerGone;
            }
            const qsizetype done = qMax<ssize_t>(sent, 0);
            if (done == 4 + qsizetype(n))
                return SendResult::Sent;   // the usual case: no queue, no copy, no other thread
            headerSent = qMin<qsizetype>(done, 4);
            bodySent = done - headerSent;
        }
        const qsizetype queued = (4 - headerSent) + (qsizetype(n) - bodySent);
        if (m_queued + queued > kMaxQueuedOutput || (slot && !slot->reserve(queued))) {
            peerLog("xpc-not-reading", LOG_WARNING, QStringLiteral("XPC %1: peer is not reading its messages (%2 bytes waiting); "
                                                  "connection dropped")
                                       .arg(serviceName)
                                       .arg(m_queued + queued));
            shutdownLocked();
            return SendResult::Dropped;
        }
        if (slot)
            m_reserved += queued;
        if (headerSent < 4)
            m_out.emplace_back(QByteArray(header + headerSent, 4 - headerSent), 0);
        m_out.emplace_back(body, bodySent);   // shares the bytes, no copy
        m_queued += queued;
        updateInterestLocked();
        return SendResult::Sent;
    }

    // Pauses reading while the connection has too many requests in flight.
    // The count is read under the lock: the reader and the queue both call
    // this, and whichever runs last must see the latest count, or reading
    // could stay paused with nothing left in flight to resume it.
    void refreshReading(const std::atomic<int> &inFlight, int limit)
    {
        std::lock_guard lock(m_mutex);
        const bool paused = inFlight.load() >= limit;
        if (m_closed || m_readPaused == paused)
            return;
        m_readPaused = paused;
        updateInterestLocked();
    }

    // Wakes the poller into ending the session (invalidate).
    void shutdown()
    {
        std::lock_guard lock(m_mutex);
        shutdownLocked();
    }

    void onEvents(uint32_t events, bool lastInBatch) override
    {
        if (events & EPOLLOUT)
            flush();
        InPlaceWork work;
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            // A synchronous caller may be reading for itself.
            // It hears of the socket again when it lets go of it.
            std::unique_lock role(m_readRole, std::try_to_lock);
            if (role) {
                InPlaceWork *previous = std::exchange(t_inPlace, lastInBatch ? &work : nullptr);
                const bool leftSome = readAvailable(events, nullptr);
                t_inPlace = previous;
                // Whoever reads next hears of what was left before the work
                // runs: a request handled here may wait for an answer on it.
                if (leftSome) {
                    std::lock_guard lock(m_mutex);
                    updateInterestLocked(true);
                }
            }
        }
        if (work.block) {
            XPCPoller::shared().beginLongWork();
            work.claim.run(std::move(work.block));
            XPCPoller::shared().endLongWork();
        }
    }

    // A synchronous caller reads the socket itself, so its reply needs no
    // other thread to wake it. It takes the reading over before its request
    // goes out, or a poller thread could be woken by the reply. Nothing is
    // held when another thread is reading: that one delivers the reply.
    class CallerRead {
    public:
        explicit CallerRead(Session &session) : m_session(session), m_held(session.m_readRole.try_lock())
        {
            if (m_held)
                m_session.setCallerReading(true);
        }
        ~CallerRead()
        {
            if (!m_held)
                return;
            // Only the reader ends the session, so the owner is read while
            // reading is still held.
            std::shared_ptr<XPCConnection> owner = m_session.m_owner;
            // Let go of reading before the socket is watched again, so that
            // a poller thread woken by it finds the role free.
            m_session.m_readRole.unlock();
            m_session.callerDone(owner.get(), m_leftSome);
        }
        CallerRead(const CallerRead &) = delete;
        CallerRead &operator=(const CallerRead &) = delete;

        // Reads until done() holds or the session ends. The caller's reads
        // wait in the kernel for what they expect.
        void readUntil(const std::function<bool()> &done)
        {
            while (m_held && m_session.m_owner && !done())
                m_leftSome = m_session.readAvailable(0, &done);
        }

    private:
        Session &m_session;
        const bool m_held;
        bool m_leftSome = false;
    };

    // Input is watched by the poller again: something other than a
    // synchronous caller now waits for it.
    void watch()
    {
        std::lock_guard lock(m_mutex);
        if (!m_resting)
            return;
        m_resting = false;
        updateInterestLocked();
    }

private:
    struct Pending {
        QByteArray bytes;
        qsizetype offset = 0;
        Pending(QByteArray b, qsizetype o) : bytes(std::move(b)), offset(o) {}
    };

    void shutdownLocked()
    {
        if (m_shutdown)
            return;
        m_shutdown = true;
        ::shutdown(fd, SHUT_RDWR);
        // Make sure the poller hears of it.
        m_readPaused = false;
        m_resting = false;
        updateInterestLocked(true);
    }

    // Writing failed because the peer closed its end. Only our sending side
    // closes: what the peer sent before it went (a refusal, a last reply)
    // is still read, and the end of that input ends the session.
    void peerGoneLocked()
    {
        if (m_closed)
            return;
        m_closed = true;
        m_peerGone = true;
        ::shutdown(fd, SHUT_WR);
        m_out.clear();
        m_queued = 0;
        if (slot) {
            slot->release(m_reserved);
            m_reserved = 0;
        }
        m_readPaused = false;
        m_resting = false;
        updateInterestLocked();
    }

    // What the socket is to be watched for now. A session that names each
    // message's sender hears of unread input at every wait (level-
    // triggered): its reads stop where another sender's bytes begin, and
    // those are then read (and refused) on the next turn without asking the
    // socket what is left. While a caller reads for itself the poller hears
    // of changes only, or it would be told over and over of input it must
    // leave alone.
    uint32_t interestLocked() const
    {
        const bool quiet = m_callerReading || m_resting;
        const bool level = sender && !quiet;
        return (m_readPaused || quiet ? 0u : uint32_t(EPOLLIN)) | (quiet ? uint32_t(EPOLLRDHUP) : 0u)
            | (m_out.empty() ? 0u : uint32_t(EPOLLOUT)) | (level ? 0u : uint32_t(EPOLLET));
    }

    // Watches the socket for what is wanted now. again: the socket may hold
    // input nobody has read, to be reported even though nothing changed.
    void updateInterestLocked(bool again = false)
    {
        const uint32_t events = interestLocked();
        if (!pollId || m_ended || (events == m_watched && !again))
            return;
        m_watched = events;
        XPCPoller::shared().modify(pollId, fd, events);
    }

    void flush()
    {
        std::lock_guard lock(m_mutex);
        while (!m_out.empty() && !m_shutdown) {
            iovec iov[16];
            int count = 0;
            for (auto it = m_out.begin(); it != m_out.end() && count < 16; ++it, ++count)
                iov[count] = {const_cast<char *>(it->bytes.constData() + it->offset),
                              size_t(it->bytes.size() - it->offset)};
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = size_t(count);
            const ssize_t sent = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    peerGoneLocked();
                break;
            }
            qsizetype left = sent;
            m_queued -= left;
            if (slot) {
                slot->release(left);
                m_reserved -= left;
            }
            while (left > 0) {
                Pending &front = m_out.front();
                const qsizetype take = qMin(left, front.bytes.size() - front.offset);
                front.offset += take;
                left -= take;
                if (front.offset == front.bytes.size())
                    m_out.pop_front();
            }
        }
        updateInterestLocked();
    }

    void setCallerReading(bool reading)
    {
        std::lock_guard lock(m_mutex);
        m_callerReading = reading;
        updateInterestLocked();
    }

    // A synchronous caller has stopped reading. While nothing but the
    // answers of synchronous callers (who read them themselves) can come,
    // the socket rests: only a hang-up is watched for, which spares changing
    // the watch twice per call. That holds for a client connection with no
    // request of others pending, nothing exported and nothing left unread;
    // whatever starts to wait for input watches the socket again (watch()),
    // under the connection's lock, so no change is missed in between.
    void callerDone(XPCConnection *owner, bool leftSome)
    {
        std::unique_lock<std::mutex> ownerLock;
        bool rest = false;
        if (owner && !leftSome && !owner->m_serverSide) {
            ownerLock = std::unique_lock(owner->m_mutex);
            rest = owner->m_pending.empty() && !owner->m_exportedObject && !owner->m_exportedInterface;
        }
        std::lock_guard lock(m_mutex);
        m_callerReading = false;
        m_resting = rest;
        updateInterestLocked();
    }

    // The holder of the read role only from here on. A synchronous caller
    // passes its condition: its reads wait for input, and it stops reading
    // as soon as the condition holds, sparing a read that would only find
    // the socket empty. True when reading stopped with input perhaps left in
    // the socket (a read filled all the room it had: a shorter one empties a
    // stream socket, unless it ended at another sender's bytes, which a
    // session that names senders hears of again anyway).
    bool readAvailable(uint32_t events, const std::function<bool()> *callerDone)
    {
        const bool caller = callerDone != nullptr;
        thread_local std::vector<char> chunk(64 * 1024);
        qint64 budget = 4 * 1024 * 1024;   // then give the other connections a turn
        bool full = false;
        while (budget > 0 && m_owner) {
            // Resuming watches the socket again. Set under the lock, the
            // flag is read without it: the lock was let go before the read
            // anyway.
            if (!caller && m_readPaused.load() && !(events & (EPOLLHUP | EPOLLERR)))
                return false;
            // A large body is read straight into its own buffer.
            const bool direct = m_inBody && m_skip == 0 && m_body.size() - m_bodyFill >= qsizetype(chunk.size());
            char *into = direct ? m_body.data() + m_bodyFill : chunk.data();
            const size_t room = direct ? size_t(m_body.size() - m_bodyFill) : chunk.size();
            const ssize_t got = receive(into, room, caller);
            if (got == kRefusedSender) {
                end(true);
                return false;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return false;
            if (got <= 0) {
                end(false);
                return false;
            }
            budget -= got;
            full = size_t(got) == room;
            if (direct) {
                m_bodyFill += got;
                if (m_bodyFill == m_body.size())
                    frameDone();
            } else {
                consume(chunk.data(), got);
            }
            if (caller && (*callerDone)())
                return full;
            // Work taken on for this thread runs once the socket is let go.
            if (t_inPlace && t_inPlace->block)
                return full;
        }
        return m_owner != nullptr;   // out of budget: the other connections' turn
    }

    static constexpr ssize_t kRefusedSender = -2;

    // One read; it waits for input only when asked (the socket itself
    // blocks). On a listener's connection the kernel names the sender of
    // what it returns, and never returns bytes of two senders together:
    // bytes of anyone but the checked peer end the connection unread
    // (kRefusedSender).
    ssize_t receive(char *into, size_t room, bool wait)
    {
        const int flags = wait ? 0 : MSG_DONTWAIT;
        if (!sender)
            return ::recv(fd, into, room, flags);
        std::optional<ucred> from;
        const ssize_t got = receiveWithSender(fd, into, room, flags, &from);
        if (got <= 0)
            return got;
        // Looked at after the read: whatever was read was sent before, so
        // a program the peer runs now ran when it was sent, or the peer
        // changed program since and is refused anyway.
        const QString problem = sender->problem(from ? from->pid : 0);
        if (problem.isEmpty())
            return got;
        peerLog("xpc-sender", LOG_WARNING, QStringLiteral("XPC %1: %2; connection closed").arg(serviceName, problem));
        return kRefusedSender;
    }

    void consume(const char *data, qsizetype size)
    {
        while (size > 0 && m_owner) {
            if (m_skip > 0) {
                const qsizetype take = qsizetype(qMin<qint64>(m_skip, size));
                m_skip -= take;
                data += take;
                size -= take;
                continue;
            }
            if (!m_inBody) {
                const qsizetype take = qMin<qsizetype>(4 - m_headerFill, size);
                std::memcpy(m_header + m_headerFill, data, size_t(take));
                m_headerFill += int(take);
                data += take;
                size -= take;
                if (m_headerFill < 4)
                    continue;
                m_headerFill = 0;
                const auto *h = reinterpret_cast<const unsigned char *>(m_header);
                const quint32 n = (quint32(h[0]) << 24) | (quint32(h[1]) << 16) | (quint32(h[2]) << 8) | quint32(h[3]);
                if (qint64(n) > kMaxMessageSize) {
                    peerLog("xpc-too-large", LOG_ERR, QStringLiteral("XPC %1: dropped a message of %2 bytes (limit %3)")
                                           .arg(serviceName).arg(n).arg(kMaxMessageSize));
                    m_skip = n;
                    continue;
                }
                if (slot && !slot->reserve(n)) {
                    peerLog("xpc-held", LOG_WARNING, QStringLiteral("XPC %1: user %2 holds too many bytes in unread messages; "
                                                          "connection dropped")
                                               .arg(serviceName).arg(slot->uid()));
                    end(false);
                    return;
                }
                m_bodyReserved = slot ? n : 0;
                m_body = QByteArray(qsizetype(n), Qt::Uninitialized);
                m_bodyFill = 0;
                m_inBody = true;
            } else {
                const qsizetype take = qMin<qsizetype>(m_body.size() - m_bodyFill, size);
                std::memcpy(m_body.data() + m_bodyFill, data, size_t(take));
                m_bodyFill += take;
                data += take;
                size -= take;
            }
            if (m_inBody && m_bodyFill == m_body.size())
                frameDone();
        }
    }

    void frameDone()
    {
        m_inBody = false;
        QByteArray body = std::move(m_body);
        m_body = QByteArray();
        const qint64 reserved = std::exchange(m_bodyReserved, 0);
        if (!m_owner->frameArrived(shared_from_this(), std::move(body), reserved))
            end(true);
    }

    void end(bool refused)
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            m_ended = true;
            m_shutdown = true;
            m_out.clear();
            if (slot) {
                slot->release(m_reserved + m_bodyReserved);
                m_reserved = 0;
                m_bodyReserved = 0;
            }
        }
        m_body = QByteArray();
        XPCPoller::shared().remove(pollId, fd);
        auto owner = std::move(m_owner);
        owner->sessionEnded(id, refused);
    }

    std::shared_ptr<XPCConnection> m_owner;   // held while the socket is open

    std::mutex m_readRole;   // held by whoever reads: the poller or a synchronous caller
    std::mutex m_mutex;   // the output side and the flags
    std::deque<Pending> m_out;
    qint64 m_queued = 0;
    qint64 m_reserved = 0;   // output bytes counted against the peer's user
    std::atomic<bool> m_readPaused{false};
    bool m_callerReading = false;
    bool m_resting = false;   // see callerDone()
    uint32_t m_watched = 0;   // what the poller watches the socket for
    bool m_closed = false;
    bool m_peerGone = false;
    bool m_shutdown = false;
    bool m_ended = false;

    char m_header[4] = {};
    int m_headerFill = 0;
    bool m_inBody = false;
    QByteArray m_body;
    qsizetype m_bodyFill = 0;
    qint64 m_bodyReserved = 0;
    qint64 m_skip = 0;
};

struct SyncWait {
    std::mutex mutex;
    std::condition_variable done;
    // Set under the mutex once the outcome is in; a caller reading for
    // itself looks at it without taking the mutex.
    std::atomic<bool> finished{false};
    std::optional<xpc_detail::EncodedValues> values;
    std::optional<XPCError> error;
};

XPCConnection::XPCConnection(const QString &name, unsigned options, bool serverSide)
    : m_serviceName(name), m_options(options), m_serverSide(serverSide),
      m_queue(DispatchQueue::create(QStringLiteral("xpc.connection.") + name))
{
}

XPCConnection::~XPCConnection()
{
    if (m_acceptedFd >= 0)
        ::close(m_acceptedFd);
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

std::shared_ptr<XPCConnection> XPCConnection::create(const QString &machServiceName, unsigned options)
{
    return std::shared_ptr<XPCConnection>(new XPCConnection(machServiceName, options, false));
}

std::shared_ptr<XPCConnection> XPCConnection::createAccepted(const QString &serviceName, int fd,
                                                             const XPCAuditToken &token, int pidfd,
                                                             std::shared_ptr<XPCPeerSlot> slot,
                                                             std::shared_ptr<const XPCSenderCheck> sender)
{
    std::shared_ptr<XPCConnection> c(new XPCConnection(serviceName, 0, true));
    c->m_peerSlot = std::move(slot);
    c->m_sender = std::move(sender);
    c->m_acceptedFd = fd;
    c->m_token = token;
    c->m_pidfd = pidfd;
    return c;
}

void XPCConnection::setExportedInterface(const XPCInterface &interface)
{
    std::lock_guard lock(m_mutex);
    m_exportedInterface = &interface;
    if (m_session)
        m_session->watch();   // the peer's requests are read as they come
}

void XPCConnection::setExportedObject(std::shared_ptr<XPCProtocol> object)
{
    std::lock_guard lock(m_mutex);
    m_exportedObject = std::move(object);
    if (m_session)
        m_session->watch();
}

void XPCConnection::setRemoteObjectInterface(const XPCInterface &interface)
{
    std::lock_guard lock(m_mutex);
    m_remoteInterface = &interface;
}

const XPCInterface *XPCConnection::exportedInterface() const
{
    std::lock_guard lock(m_mutex);
    return m_exportedInterface;
}

const XPCInterface *XPCConnection::remoteObjectInterface() const
{
    std::lock_guard lock(m_mutex);
    return m_remoteInterface;
}

void XPCConnection::setInvalidationHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_invalidationHandler = std::move(handler);
}

void XPCConnection::setRequestFilter(RequestFilter filter)
{
    m_requestFilter = std::move(filter);
}

void XPCConnection::setInterruptionHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_interruptionHandler = std::move(handler);
}

pid_t XPCConnection::processIdentifier() const
{
    std::lock_guard lock(m_mutex);
    return m_token.processIdentifier();
}

XPCAuditToken XPCConnection::auditToken() const
{
    std::lock_guard lock(m_mutex);
    return m_token;
}

bool XPCConnection::isInvalidated() const
{
    std::lock_guard lock(m_mutex);
    return m_invalidated;
}

void XPCConnection::resume()
{
    std::lock_guard lock(m_mutex);
    if (m_resumed || m_invalidated)
        return;
    m_resumed = true;
    // A listener's connection starts reading only now, once the server has
    // set its exported object.
    if (m_acceptedFd >= 0) {
        const int fd = m_acceptedFd;
        m_acceptedFd = -1;
        startSessionLocked(fd);
    }
}

void XPCConnection::invalidate()
{
    std::map<qint64, Pending> pending;
    std::shared_ptr<Session> session;
    std::function<void()> handler;
    std::shared_ptr<XPCProtocol> exported;
    {
        std::lock_guard lock(m_mutex);
        if (m_invalidated)
            return;
        m_invalidated = true;
        pending.swap(m_pending);
        session = std::move(m_session);
        handler = std::move(m_invalidationHandler);
        m_interruptionHandler = nullptr;
        // The exported object often holds its connection; letting go of it
        // here breaks that cycle.
        exported = std::move(m_exportedObject);
        if (m_acceptedFd >= 0) {
            ::close(m_acceptedFd);
            m_acceptedFd = -1;
        }
    }
    if (session)
        session->shutdown();   // the poller ends it and closes the socket
    failPending(std::move(pending), makeError(XPCError::ConnectionInvalid));
    if (handler)
        m_queue->async(std::move(handler));
    // The exported object is released on the queue, after anything already
    // queued for it has run.
    if (exported)
        m_queue->async([exported = std::move(exported)]() mutable { exported.reset(); });
}

XPCError XPCConnection::makeError(int code) const
{
    XPCError error;
    error.code = code;
    const QString what = m_serverSide ? QStringLiteral("The connection from a client of service named %1")
                                      : QStringLiteral("The connection to service named %1");
    switch (code) {
    case XPCError::ConnectionInterrupted:
        error.reason = what.arg(m_serviceName) + QStringLiteral(" was interrupted.");
        break;
    case XPCError::ReplyInvalid:
        error.reason = QStringLiteral("The reply from service named %1 could not be used.").arg(m_serviceName);
        break;
    default:
        error.reason = what.arg(m_serviceName) + QStringLiteral(" was invalidated.");
        error.refused = m_refusedByService.load();
        break;
    }
    return error;
}

bool XPCConnection::connectLocked(XPCError *error)
{
    *error = makeError(XPCError::ConnectionInvalid);
    // The name becomes a file name: nothing that could leave the folder.
    if (m_serviceName.isEmpty() || m_serviceName.contains(QLatin1Char('/'))
        || m_serviceName.startsWith(QLatin1Char('.'))) {
        systemLog(LOG_ERR, QStringLiteral("XPC: invalid service name \"%1\"").arg(m_serviceName));
        return false;
    }
    const QByteArray path = QFile::encodeName(sysPath(QStringLiteral("/var/run/xpc/") + m_serviceName));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof addr.sun_path) {
        systemLog(LOG_ERR, QStringLiteral("XPC: socket path too long for service %1").arg(m_serviceName));
        return false;
    }
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Everything sent carries our credentials even to a service that has
    // not accepted yet, which would otherwise find no sender on it.
    passCredentials(fd);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    int pidfd = -1;
    if (auto token = auditTokenForSocket(fd, &pidfd)) {
        m_token = *token;
        if (m_pidfd >= 0)
            ::close(m_pidfd);
        m_pidfd = pidfd;
    }
    startSessionLocked(fd);
    return true;
}

void XPCConnection::startSessionLocked(int fd)
{
    // The socket blocks: every read and write names MSG_DONTWAIT but a
    // synchronous caller's read, which so waits for its reply in the kernel.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags & O_NONBLOCK)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    auto session = std::make_shared<Session>();
    session->fd = fd;
    session->id = ++m_sessionCounter;
    session->serviceName = m_serviceName;
    session->slot = m_peerSlot;
    session->sender = m_sender;
    m_session = session;
    session->start(shared_from_this());
}

bool XPCConnection::frameArrived(const std::shared_ptr<Session> &session, QByteArray body, qint64 reserved)
{
    // Decoded by the reading thread, in arrival order: a reply must reach a
    // synchronous caller even while the caller holds the connection's queue.
    // A client leaves a reply's arguments in place until its request is known.
    auto message = decodeFrame(body, !m_serverSide);
    body = QByteArray();
    if (message && message->has(Selector) && !resolveArgs(*message))
        message.reset();
    const bool request = message && message->has(Selector);
    if (!request && session->slot)
        session->slot->release(reserved);
    if (!message)
        return true;
    if (!m_serverSide && (*message)[Refused].toBool())
        return false;
    if (request) {
        // A request read and not yet handled still counts against its user.
        beginRequest(session);
        // What the server exported when the request arrived: a client that
        // sends and then closes still has its request served, though the
        // connection is invalidated before the request's turn on the queue.
        const XPCInterface *interface = nullptr;
        std::shared_ptr<XPCProtocol> object;
        {
            std::lock_guard lock(m_mutex);
            interface = m_exportedInterface;
            object = m_exportedObject;
        }
        deliverOn(m_queue, [self = shared_from_this(), session, message = std::move(*message), reserved, interface,
                            object] {
            self->handleRequest(message, interface, object);
            if (session->slot)
                session->slot->release(reserved);
            self->endRequest();
        });
        return true;
    }
    handleReply(*message, session->id);
    return true;
}

std::optional<XPCConnection::Message> XPCConnection::decodeFrame(const QByteArray &body, bool leaveArgs) const
{
    QString error;
    auto message = leaveArgs ? Message::decodeLeavingArgs(body, &error) : Message::decode(body, &error);
    if (!message)
        peerLog("xpc-malformed", LOG_ERR, QStringLiteral("XPC %1: dropped a malformed message: %2").arg(m_serviceName, error));
    return message;
}

bool XPCConnection::resolveArgs(Message &message) const
{
    QString error;
    if (message.resolveArgs(&error))
        return true;
    peerLog("xpc-malformed", LOG_ERR, QStringLiteral("XPC %1: dropped a malformed message: %2").arg(m_serviceName, error));
    return false;
}

void XPCConnection::beginRequest(const std::shared_ptr<Session> &session)
{
    if (++m_inFlight >= kMaxRequestsInFlight)
        session->refreshReading(m_inFlight, kMaxRequestsInFlight);
}

void XPCConnection::endRequest()
{
    if (--m_inFlight != kMaxRequestsInFlight - 1)
        return;
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(m_mutex);
        session = m_session;
    }
    if (session)
        session->refreshReading(m_inFlight, kMaxRequestsInFlight);
}

void XPCConnection::handleReply(Message &message, quint64 session)
{
    const auto id = message.integer(ReplyTo);
    if (!id) {
        peerLog("xpc-unknown-kind", LOG_ERR, QStringLiteral("XPC %1: dropped a message of unknown kind").arg(m_serviceName));
        return;
    }
    bool inPlace = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_pending.find(*id);
        inPlace = it != m_pending.end() && it->second.reply && it->second.reply->readsInPlace;
    }
    // Arguments for a block that wants values are read before the request
    // is taken, so that a malformed reply is dropped as it arrives.
    message.argsInPlace = inPlace;
    if (!resolveArgs(message))
        return;
    Pending pending;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_pending.find(*id);
        if (it == m_pending.end() || it->second.session != session) {
            peerLog("xpc-unknown-reply", LOG_WARNING, QStringLiteral("XPC %1: reply to unknown request %2").arg(m_serviceName).arg(*id));
            return;
        }
        pending = std::move(it->second);
        m_pending.erase(it);
    }
    if (message[Dropped].toBool()) {
        finishPending(std::move(pending), nullptr, nullptr);
        return;
    }
    if (message.has(RemoteError)) {
        XPCError error = makeError(XPCError::ReplyInvalid);
        error.reason = message[RemoteError].toString();
        error.denied = message[Denied].toBool();
        error.serviceCode = message.integer(Code).value_or(0);
        finishPending(std::move(pending), nullptr, &error);
        return;
    }
    const auto values = message.values(pending.reply && pending.reply->readsInPlace);
    if (!values) {
        peerLog("xpc-malformed-reply", LOG_ERR, QStringLiteral("XPC %1: malformed reply to request %2").arg(m_serviceName).arg(*id));
        const XPCError error = makeError(XPCError::ReplyInvalid);
        finishPending(std::move(pending), nullptr, &error);
        return;
    }
    finishPending(std::move(pending), &*values, nullptr);
}

void XPCConnection::handleRequest(const Message &message, const XPCInterface *interface,
                                  const std::shared_ptr<XPCProtocol> &object)
{
    const QString selector = message[Selector].toString();
    const qint64 id = message.integer(Id).value_or(0);
    QString error;
    bool denied = false;
    const XPCInterface::Operation *op = interface ? interface->operationForSelector(selector) : nullptr;
    const auto values = message.values();
    if (!op || !object) {
        error = QStringLiteral("unknown selector %1").arg(selector);
    } else if (!values || id < 0) {
        error = QStringLiteral("malformed arguments");
    } else if (m_requestFilter && !(error = m_requestFilter(selector)).isEmpty()) {
        // Refused below, like a request that cannot be carried out, and
        // marked as this service's no to this client, which its user reads.
        denied = true;
    } else {
        xpc_detail::IncomingCall call{weak_from_this(), id, selector};
        const CurrentConnectionScope current(shared_from_this());
        if (op->invoke(*object, *values, call, &error))
            return;
    }
    peerLog("xpc-dropped", LOG_ERR, QStringLiteral("XPC %1: dropped %2: %3").arg(m_serviceName, selector, error));
    if (id > 0) {
        Message reply;
        reply[ReplyTo] = id;
        reply[RemoteError] = QStringLiteral("%1 was refused by the peer: %2").arg(selector, error);
        if (denied)
            reply[Denied] = true;
        sendReply(id, reply);
    }
}

void XPCConnection::sessionEnded(quint64 session, bool refused)
{
    if (refused || m_serverSide) {
        // A server's peer never comes back; a refusal is final.
        if (refused && !m_serverSide)
            m_refusedByService = true;
        bool current;
        {
            std::lock_guard lock(m_mutex);
            current = m_session && m_session->id == session;
        }
        if (current) {
            invalidate();
            return;
        }
        // An older session: its own requests still get their outcome below.
    }
    std::map<qint64, Pending> failed;
    std::function<void()> interrupted;
    {
        std::lock_guard lock(m_mutex);
        if (m_session && m_session->id == session) {
            m_session.reset();
            if (!refused && !m_invalidated)
                interrupted = m_interruptionHandler;
        }
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->second.session == session) {
                failed.insert(std::move(*it));
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    failPending(std::move(failed), makeError(refused ? XPCError::ConnectionInvalid : XPCError::ConnectionInterrupted));
    if (interrupted)
        m_queue->async(std::move(interrupted));
}

void XPCConnection::failPending(std::map<qint64, Pending> pending, const XPCError &error)
{
    for (auto &entry : pending)
        finishPending(std::move(entry.second), nullptr, &error);
}

void XPCConnection::finishPending(Pending pending, const xpc_detail::EncodedValues *values, const XPCError *error)
{
    if (pending.wait) {
        std::lock_guard lock(pending.wait->mutex);
        if (values)
            pending.wait->values = *values;
        if (error)
            pending.wait->error = *error;
        pending.wait->finished.store(true, std::memory_order_release);
        pending.wait->done.notify_all();
        return;
    }
    if (!values && !error)
        return;   // the server dropped the reply block: no outcome
    std::optional<xpc_detail::EncodedValues> v;
    if (values)
        v = *values;
    std::optional<XPCError> e;
    if (error)
        e = *error;
    deliverOn(m_queue, [self = shared_from_this(), p = std::make_shared<Pending>(std::move(pending)), v, e] {
        if (v) {
            if (p->reply && p->reply->deliver(*v))
                return;
            systemLog(LOG_ERR, QStringLiteral("XPC %1: a reply did not match its reply block").arg(self->m_serviceName));
            if (p->errorHandler)
                p->errorHandler(self->makeError(XPCError::ReplyInvalid));
        } else if (e && p->errorHandler) {
            p->errorHandler(*e);
        }
    });
}

bool XPCConnection::writeMessage(const Message &message, quint64 *sessionId, XPCError *error, bool *sessionEnds,
                                 bool *peerGone)
{
    QString encodeError;
    const QByteArray body = message.encode(&encodeError);
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(m_mutex);
        session = m_session;
    }
    if (body.isEmpty() || body.size() > kMaxMessageSize) {
        systemLog(LOG_ERR, QStringLiteral("XPC %1: message not sent: %2")
                               .arg(m_serviceName, body.isEmpty() ? encodeError : QStringLiteral("too large")));
        *error = makeError(XPCError::ReplyInvalid);
        return false;
    }
    if (!session || (sessionId && session->id != *sessionId)) {
        *error = makeError(XPCError::ConnectionInterrupted);
        return false;
    }
    const auto sent = session->send(body);
    if (sent == Session::SendResult::Sent)
        return true;
    // Either way the session is ending, and its end reports the requests
    // still pending on it.
    if (sessionEnds)
        *sessionEnds = sent == Session::SendResult::PeerGone || sent == Session::SendResult::Dropped;
    if (peerGone)
        *peerGone = sent == Session::SendResult::PeerGone;
    *error = makeError(XPCError::ConnectionInterrupted);
    return false;
}

bool XPCConnection::sendReply(qint64, const Message &message, XPCError *error)
{
    XPCError why;
    if (writeMessage(message, nullptr, &why))
        return true;
    systemLog(LOG_WARNING, QStringLiteral("XPC %1: reply not delivered: %2").arg(m_serviceName, why.reason));
    if (error)
        *error = why;
    return false;
}

void XPCConnection::sendRequest(const QString &selector, xpc_detail::EncodedValues values,
                                std::unique_ptr<xpc_detail::PendingReply> reply, const ErrorHandler &errorHandler,
                                bool synchronous)
{
    // Reports a failure before the request was registered: on the caller's
    // thread for a synchronous proxy, on the queue otherwise.
    auto failNow = [&](const XPCError &error) {
        if (!errorHandler)
            return;
        if (synchronous)
            errorHandler(error);
        else
            m_queue->async([errorHandler, error] { errorHandler(error); });
    };

    Message message = Message::withValues(std::move(values));
    message[Selector] = selector;
    std::shared_ptr<SyncWait> wait;
    std::shared_ptr<Session> session;
    qint64 id = 0;
    quint64 sessionId = 0;
    XPCError error;
    // Takes the request's entry back out of the table: whoever does reports
    // its outcome.
    auto takePending = [&]() -> std::optional<Pending> {
        std::lock_guard lock(m_mutex);
        auto it = m_pending.find(id);
        if (it == m_pending.end())
            return std::nullopt;
        std::optional<Pending> pending = std::move(it->second);
        m_pending.erase(it);
        return pending;
    };
    // A request without reply block sent with an error handler is numbered
    // too: the service answers it at once with its refusal or with nothing
    // (see invokeOperation), so a refused change reaches the handler instead
    // of a log line of the service. A synchronous proxy's does not wait.
    const bool wantsOutcome = reply || (errorHandler && !synchronous);
    std::optional<Session::CallerRead> reading;
    for (bool retried = false;; retried = true) {
        bool invalidateNow = false;
        bool fresh = false;
        sessionId = 0;
        {
            std::lock_guard lock(m_mutex);
            fresh = !m_session;
            if (m_invalidated) {
                error = makeError(XPCError::ConnectionInvalid);
            } else if (!m_session && (m_serverSide || !connectLocked(&error))) {
                // An unknown service or one that is not listening: the
                // connection is of no further use.
                invalidateNow = !m_serverSide;
                if (m_serverSide)
                    error = makeError(XPCError::ConnectionInvalid);
            } else {
                sessionId = m_session->id;
                session = m_session;
                if (wantsOutcome) {
                    id = m_nextId++;
                    Pending pending;
                    pending.session = sessionId;
                    pending.errorHandler = errorHandler;
                    if (synchronous) {
                        wait = std::make_shared<SyncWait>();
                        pending.wait = wait;
                    } else {
                        pending.reply = std::move(reply);
                        session->watch();   // the poller reads the reply
                    }
                    m_pending.emplace(id, std::move(pending));
                }
            }
        }
        if (sessionId == 0) {
            if (invalidateNow) {
                systemLog(LOG_NOTICE, QStringLiteral("XPC: no service named %1").arg(m_serviceName));
                invalidate();
            }
            failNow(error);
            return;
        }
        message[Id] = id;
        if (wait)
            reading.emplace(*session);
        // When the service has just closed its end, or the session is already
        // ending (a refusal read by another thread), the request stays pending:
        // how the session ends (a refusal or a plain close) decides its error.
        bool sessionEnds = false;
        bool peerGone = false;
        if (writeMessage(message, &sessionId, &error, &sessionEnds, &peerGone))
            break;
        // A service that ended before the request went out (the poller may
        // not have heard yet) is reached once more through a new socket; the
        // old one still delivers what the service sent before it ended. A
        // socket opened for this request is not: a service that closes at
        // once has refused it, and the end of that socket says so.
        if (peerGone && !fresh && !retried && !m_serverSide) {
            std::optional<Pending> pending;
            if (id)
                pending = takePending();
            if (!id || pending) {
                reading.reset();
                if (pending && pending->reply)
                    reply = std::move(pending->reply);
                std::lock_guard lock(m_mutex);
                if (m_session && m_session->id == sessionId)
                    m_session.reset();
                continue;
            }
        }
        if (sessionEnds && id)
            break;
        reading.reset();   // the error handler may call again
        std::optional<Pending> pending;
        if (id)
            pending = takePending();
        if (pending && !wait)
            finishPending(std::move(*pending), nullptr, &error);
        else if (pending && wait)
            failNow(error);
        else if (!id)
            failNow(error);
        if (!wait || pending)
            return;
        break;
    }
    if (!wait)
        return;
    if (reading) {
        reading->readUntil([&] { return wait->finished.load(std::memory_order_acquire); });
        reading.reset();
    }
    std::unique_lock lock(wait->mutex);
    wait->done.wait(lock, [&] { return wait->finished.load(std::memory_order_relaxed); });
    if (wait->values) {
        if (reply && reply->deliver(*wait->values))
            return;
        systemLog(LOG_ERR, QStringLiteral("XPC %1: a reply did not match its reply block").arg(m_serviceName));
        if (errorHandler)
            errorHandler(makeError(XPCError::ReplyInvalid));
    } else if (wait->error && errorHandler) {
        errorHandler(*wait->error);
    }
}

namespace xpc_detail {

void ProxyBinding::send(const QString &selector, EncodedValues values, std::unique_ptr<PendingReply> reply) const
{
    connection->sendRequest(selector, std::move(values), std::move(reply), errorHandler, synchronous);
}

ReplySlot::ReplySlot(std::weak_ptr<XPCConnection> connection, qint64 id, QString selector)
    : m_connection(std::move(connection)), m_id(id), m_selector(std::move(selector))
{
    // An answer owed counts as a request in flight until it is given.
    if (auto c = m_connection.lock())
        ++c->m_inFlight;
}

ReplySlot::~ReplySlot()
{
    if (m_sent.exchange(true))
        return;
    // The block was dropped unanswered: a synchronous caller must not wait
    // for it forever.
    if (auto c = m_connection.lock()) {
        XPCConnection::Message message;
        message[ReplyTo] = m_id;
        message[Dropped] = true;
        c->sendReply(m_id, message);
        c->endRequest();
    }
}

void ReplySlot::send(EncodedValues values)
{
    if (m_sent.exchange(true)) {
        systemLog(LOG_WARNING, QStringLiteral("XPC: the reply block of %1 was called again; ignored").arg(m_selector));
        return;
    }
    if (auto c = m_connection.lock()) {
        XPCConnection::Message message = XPCConnection::Message::withValues(std::move(values));
        message[ReplyTo] = m_id;
        XPCError error;
        // A reply that cannot travel (too large, or not a property list)
        // still ends the request, so its caller does not wait for ever.
        if (!c->sendReply(m_id, message, &error) && error.code == XPCError::ReplyInvalid) {
            XPCConnection::Message failure;
            failure[ReplyTo] = m_id;
            failure[RemoteError] = QStringLiteral("the reply of %1 could not be sent").arg(m_selector);
            c->sendReply(m_id, failure);
        }
        c->endRequest();
    }
}

bool ReplySlot::fail(const QString &reason, qint64 serviceCode)
{
    if (m_sent.exchange(true))
        return false;
    if (auto c = m_connection.lock()) {
        XPCConnection::Message message;
        message[ReplyTo] = m_id;
        message[RemoteError] = reason;
        if (serviceCode != 0)
            message[Code] = serviceCode;
        c->sendReply(m_id, message);
        c->endRequest();
    }
    return true;
}

void logUnimplemented(const char *what)
{
    peerLog("xpc-not-served", LOG_ERR, QStringLiteral("XPC: a message for %1 was dropped: the method is not served")
                           .arg(QString::fromLatin1(what)));
}

} // namespace xpc_detail
