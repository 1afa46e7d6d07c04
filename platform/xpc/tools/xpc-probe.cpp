// xpc-probe: a client of any Mach service that speaks the wire itself, so a
// test can send one request of any protocol, well formed or not, and see
// exactly what comes back.
//
//   xpc-probe [options] SERVICE SELECTOR
//     --args PLIST     the arguments: an array as property-list text ("<array>…"),
//                      or a file holding one ("-" for standard input)
//     --tags TAGS      the arguments' type tags (one letter each: n b i u q d s D a m p);
//                      by default taken from the values (string s, integer q,
//                      Boolean b, real d, data D, array a, dictionary m)
//     --reply          ask for an answer and wait for it
//     --timeout SECS   how long to wait for the answer (10)
//     --listen SECS    stay connected afterwards and print the peer's calls
//     --callbacks N    stop listening after N calls of the peer
//     --raw FILE       send the file's bytes as one message instead (no SELECTOR)
//     --batch PLIST    send several requests in order on one connection (no
//                      SELECTOR): an array of dictionaries with "sel", "args",
//                      optional "tags" and "reply"; each outcome names its "selector"
//
// Each event is one JSON line on standard output:
//   {"outcome":"reply","tags":"s","values":["616"]}
//   {"outcome":"error","error":"…"}            the service answered with an error
//   {"outcome":"no reply"}                      nothing came before the timeout
//   {"outcome":"dropped"}                       the service let the reply block go unanswered
//   {"outcome":"refused"}                       the service refused the connection
//   {"outcome":"closed"}                        the connection ended before an answer
//   {"outcome":"sent"}                          a request without reply was written
//   {"callback":"sel:","tags":"b","values":[true]}
// Exit status: 0 reply or sent, 1 error or dropped, 2 no reply, 3 refused or
// closed or not connected, 64 bad usage.
#include "platform/xpc/XPCAuditToken.h"
#include "platform/xpc/XPCWire.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr qint64 kMaxMessage = 64LL * 1024 * 1024;

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "xpc-probe: %s\n"
                 "usage: xpc-probe [--args PLIST] [--tags TAGS] [--reply] [--timeout SECS] [--listen SECS] "
                 "[--callbacks N] SERVICE SELECTOR\n"
                 "       xpc-probe [--timeout SECS] [--listen SECS] --raw FILE SERVICE\n",
                 why);
    std::exit(64);
}

void report(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

QByteArray readInput(const QString &name)
{
    QFile file;
    const bool ok = name == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                               : (file.setFileName(name), file.open(QIODevice::ReadOnly));
    if (!ok)
        usage(qPrintable(QStringLiteral("cannot read %1").arg(name)));
    return file.readAll();
}

char tagFor(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString: return 's';
    case QMetaType::Bool: return 'b';
    case QMetaType::Double: return 'd';
    case QMetaType::QByteArray: return 'D';
    case QMetaType::QVariantList: return 'a';
    case QMetaType::QVariantMap: return 'm';
    default: return PropertyList::isIntegerType(value.typeId()) ? 'q' : 'p';
    }
}

QJsonArray jsonValues(const QVariantList &values)
{
    QJsonArray out;
    for (const QVariant &v : values)
        out.append(QJsonValue::fromVariant(v));
    return out;
}

// Frames from the service, read on a thread of their own so the main thread
// can wait with a deadline.
class Inbox {
public:
    explicit Inbox(int fd) : m_thread([this, fd] { run(fd); }) {}
    ~Inbox() { m_thread.join(); }

    // The next message, or nullopt when the stream ended or the deadline passed
    // (*ended tells which).
    std::optional<QVariantMap> next(std::chrono::steady_clock::time_point deadline, bool *ended)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait_until(lock, deadline, [&] { return !m_messages.empty() || m_ended; });
        *ended = m_messages.empty() && m_ended;
        if (m_messages.empty())
            return std::nullopt;
        QVariantMap message = std::move(m_messages.front());
        m_messages.pop_front();
        return message;
    }

private:
    void run(int fd)
    {
        XPCWire::FrameReader reader(fd, kMaxMessage);
        for (;;) {
            QByteArray body;
            const auto result = reader.next(&body);
            if (result == XPCWire::FrameReader::Result::Closed)
                break;
            if (result == XPCWire::FrameReader::Result::Oversized)
                continue;
            QString error;
            auto message = XPCWire::decodeMessage(body, &error);
            if (!message) {
                std::fprintf(stderr, "xpc-probe: undecodable message: %s\n", qPrintable(error));
                continue;
            }
            std::lock_guard lock(m_mutex);
            m_messages.push_back(std::move(*message));
            m_ready.notify_all();
        }
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_ready.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<QVariantMap> m_messages;
    bool m_ended = false;
    std::thread m_thread;
};

int connectTo(const QString &service)
{
    if (service.isEmpty() || service.contains(QLatin1Char('/')) || service.startsWith(QLatin1Char('.')))
        usage("invalid service name");
    const QByteArray path = QFile::encodeName(sysPath(QStringLiteral("/var/run/xpc/") + service));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof addr.sun_path)
        usage("socket path too long");
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // As the library's clients do: a service that starts on demand finds
    // the sender on what was sent before it accepted.
    if (fd >= 0)
        passCredentials(fd);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList positional;
    QString argsText;
    QString tags;
    bool haveTags = false;
    bool wantReply = false;
    QString rawFile;
    QString batchFile;
    double timeout = 10;
    double listen = 0;
    int callbacksWanted = -1;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        auto value = [&]() -> QString {
            if (i + 1 >= argc)
                usage(qPrintable(a + QStringLiteral(" needs a value")));
            return QString::fromLocal8Bit(argv[++i]);
        };
        auto seconds = [&]() {
            bool ok = false;
            const double s = value().toDouble(&ok);
            if (!ok || s < 0)
                usage(qPrintable(a + QStringLiteral(" needs a number of seconds")));
            return s;
        };
        if (a == QLatin1String("--args"))
            argsText = value();
        else if (a == QLatin1String("--tags")) {
            tags = value();
            haveTags = true;
        } else if (a == QLatin1String("--reply"))
            wantReply = true;
        else if (a == QLatin1String("--timeout"))
            timeout = seconds();
        else if (a == QLatin1String("--listen"))
            listen = seconds();
        else if (a == QLatin1String("--callbacks")) {
            bool ok = false;
            callbacksWanted = value().toInt(&ok);
            if (!ok || callbacksWanted < 1)
                usage("--callbacks needs a count");
        } else if (a == QLatin1String("--raw"))
            rawFile = value();
        else if (a == QLatin1String("--batch"))
            batchFile = value();
        else if (a.startsWith(QLatin1String("--")))
            usage(qPrintable(QStringLiteral("unknown option ") + a));
        else
            positional << a;
    }
    const bool raw = !rawFile.isEmpty();
    const bool batch = !batchFile.isEmpty();
    if (positional.size() != (raw || batch ? 1 : 2))
        usage(raw || batch ? "--raw and --batch take SERVICE only" : "SERVICE and SELECTOR are needed");

    // The frames to send, and the selectors of the requests that wait for an
    // answer, by id.
    QList<QByteArray> frames;
    std::map<qlonglong, QString> waiting;
    auto addRequest = [&](const QString &selector, const QVariantList &values, QString requestTags, bool reply) {
        if (requestTags.isNull())
            for (const QVariant &v : values)
                requestTags += QLatin1Char(tagFor(v));
        const qlonglong id = reply ? qlonglong(frames.size() + 1) : 0;
        QVariantMap message;
        message.insert(QStringLiteral("sel"), selector);
        message.insert(QStringLiteral("id"), id);
        message.insert(QStringLiteral("tags"), requestTags);
        message.insert(QStringLiteral("args"), values);
        QString error;
        const QByteArray body = XPCWire::encodeMessage(message, &error);
        if (body.isEmpty())
            usage(qPrintable(QStringLiteral("cannot encode the request: ") + error));
        frames.append(body);
        if (reply)
            waiting.emplace(id, selector);
    };
    if (raw) {
        frames.append(readInput(rawFile));
    } else if (batch) {
        QString error;
        const auto parsed = PropertyList::parse(readInput(batchFile), &error);
        if (!parsed || parsed->typeId() != QMetaType::QVariantList)
            usage(qPrintable(QStringLiteral("the batch must be a property-list array: ") + error));
        for (const QVariant &entry : parsed->toList()) {
            const QVariantMap request = entry.toMap();
            const QVariant requestTags = request.value(QStringLiteral("tags"));
            addRequest(request.value(QStringLiteral("sel")).toString(), request.value(QStringLiteral("args")).toList(),
                       requestTags.isValid() ? requestTags.toString() : QString(),
                       request.value(QStringLiteral("reply")).toBool());
        }
    } else {
        QVariantList values;
        if (!argsText.isEmpty()) {
            const QByteArray text = argsText.startsWith(QLatin1Char('<')) ? argsText.toUtf8() : readInput(argsText);
            QString error;
            const auto parsed = PropertyList::parse(text, &error);
            if (!parsed || parsed->typeId() != QMetaType::QVariantList)
                usage(qPrintable(QStringLiteral("the arguments must be a property-list array: ") + error));
            values = parsed->toList();
        }
        addRequest(positional.at(1), values, haveTags ? tags : QString(), wantReply);
    }

    const int fd = connectTo(positional.at(0));
    if (fd < 0) {
        report({{QStringLiteral("outcome"), QStringLiteral("closed")}});
        return 3;
    }
    Inbox inbox(fd);
    // A service that refuses may close before the request is written; its
    // refusal is still waiting to be read.
    bool writeFailed = false;
    for (const QByteArray &frame : frames) {
        if (!XPCWire::writeFrame(fd, frame)) {
            writeFailed = true;
            break;
        }
    }

    using Clock = std::chrono::steady_clock;
    auto after = [](double s) { return Clock::now() + std::chrono::milliseconds(qint64(s * 1000)); };
    int status = 0;
    bool ended = false;
    int callbacksSeen = 0;
    auto enoughCallbacks = [&] { return callbacksWanted > 0 && callbacksSeen >= callbacksWanted; };
    const bool sentOnly = waiting.empty();
    if (sentOnly && !writeFailed)
        report({{QStringLiteral("outcome"), QStringLiteral("sent")}});
    // Until every answer (or the timeout) and the listening time are over.
    const auto deadline = after(timeout);
    const auto listenEnd = after(listen);
    auto outcome = [&](const QString &kind, const QString &selector, int code) {
        QJsonObject event{{QStringLiteral("outcome"), kind}};
        if (batch)
            event.insert(QStringLiteral("selector"), selector);
        status = std::max(status, code);
        return event;
    };
    while (!ended) {
        const bool answered = waiting.empty() && !(sentOnly && writeFailed);
        auto message = inbox.next(answered ? listenEnd : deadline, &ended);
        if (!message) {
            if (!ended && !answered) {
                for (const auto &[id, selector] : waiting)
                    report(outcome(QStringLiteral("no reply"), selector, 2));
                waiting.clear();
                if (Clock::now() < listenEnd)
                    continue;
            }
            break;
        }
        if (message->value(QStringLiteral("refused")).toBool()) {
            report({{QStringLiteral("outcome"), QStringLiteral("refused")}});
            waiting.clear();
            status = 3;
            break;
        }
        if (message->contains(QStringLiteral("sel"))) {
            report({{QStringLiteral("callback"), message->value(QStringLiteral("sel")).toString()},
                    {QStringLiteral("tags"), message->value(QStringLiteral("tags")).toString()},
                    {QStringLiteral("values"), jsonValues(message->value(QStringLiteral("args")).toList())}});
            ++callbacksSeen;
            if (waiting.empty() && enoughCallbacks())
                break;
            continue;
        }
        const auto it = waiting.find(message->value(QStringLiteral("re")).toLongLong());
        if (it == waiting.end())
            continue;   // an answer nobody waits for
        const QString selector = it->second;
        waiting.erase(it);
        if (message->value(QStringLiteral("dropped")).toBool()) {
            report(outcome(QStringLiteral("dropped"), selector, 1));
        } else if (message->contains(QStringLiteral("error"))) {
            QJsonObject event = outcome(QStringLiteral("error"), selector, 1);
            event.insert(QStringLiteral("error"), message->value(QStringLiteral("error")).toString());
            report(event);
        } else {
            QJsonObject event = outcome(QStringLiteral("reply"), selector, 0);
            event.insert(QStringLiteral("tags"), message->value(QStringLiteral("tags")).toString());
            event.insert(QStringLiteral("values"), jsonValues(message->value(QStringLiteral("args")).toList()));
            report(event);
        }
        if (waiting.empty() && (Clock::now() >= listenEnd || enoughCallbacks()))
            break;
    }
    if (!waiting.empty()) {
        // The service went away before answering.
        for (const auto &[id, selector] : waiting)
            report(outcome(QStringLiteral("closed"), selector, 3));
    } else if (status != 3 && sentOnly && writeFailed) {
        report({{QStringLiteral("outcome"), QStringLiteral("closed")}});
        status = 3;
    } else if (ended && listen > 0) {
        // A listener whose service went away says so after the calls it saw.
        report({{QStringLiteral("outcome"), QStringLiteral("closed")}});
    }
    ::shutdown(fd, SHUT_RDWR);
    return status;
}
