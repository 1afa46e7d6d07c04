// Round trips of a small request and reply over the XPC stand-in, beside a
// bare Unix-socket echo of the same bytes, in one run; and a reply of
// 200,000 records (a large state or port listing) beside the same bytes
// sent over a bare socket and decoded.
#include "platform/xpc/XPCConnection.h"
#include "platform/xpc/XPCListener.h"
#include "platform/xpc/XPCWire.h"
#include "ReplyRecords.h"
#include "platform/foundation/TestRoot.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class BenchEchoProtocol : public XPCProtocol {
public:
    virtual void echoText(const QString &text, std::function<void(QString)> reply)
        XPC_FORWARD(echoText, text, std::move(reply))
    virtual void recordsWithCount(qlonglong count, std::function<void(QVariantList)> reply)
        XPC_FORWARD(recordsWithCount, count, std::move(reply))
};

XPC_INTERFACE(BenchEchoProtocol, XPC_SELECTOR(echoText, "echoText:reply:"),
              XPC_SELECTOR(recordsWithCount, "recordsWithCount:reply:"))

namespace {

constexpr int kRecords = 200000;

const QVariantList &records()
{
    static const QVariantList list = replyRecords(kRecords);
    return list;
}

class EchoService : public BenchEchoProtocol {
public:
    void echoText(const QString &text, std::function<void(QString)> reply) override { reply(text); }
    void recordsWithCount(qlonglong count, std::function<void(QVariantList)> reply) override
    {
        reply(count == kRecords ? ::records() : replyRecords(int(count)));
    }
};

class Accept : public XPCListenerDelegate {
public:
    bool shouldAcceptNewConnection(XPCListener &, const std::shared_ptr<XPCConnection> &c) override
    {
        c->setExportedInterface(XPCInterface::withProtocol<BenchEchoProtocol>());
        c->setExportedObject(std::make_shared<EchoService>());
        c->resume();
        return true;
    }
};

const QString kPayload = QStringLiteral("tarvoapp.pf.helper status request");

void reportLatency(benchmark::State &state, std::vector<double> &micros)
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["round_trips_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_XPCRoundTrip(benchmark::State &state)
{
    TestRoot root;
    Accept delegate;
    XPCListener listener(QStringLiteral("bench.echo"));
    listener.setDelegate(&delegate);
    if (!listener.resume()) {
        state.SkipWithError("cannot listen");
        return;
    }
    auto connection = XPCConnection::create(QStringLiteral("bench.echo"));
    connection->setRemoteObjectInterface(XPCInterface::withProtocol<BenchEchoProtocol>());
    connection->resume();
    auto proxy = connection->synchronousRemoteObjectProxyWithErrorHandler<BenchEchoProtocol>([](const XPCError &) {});
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QString answer;
        proxy->echoText(kPayload, [&](QString s) { answer = s; });
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(answer);
    }
    reportLatency(state, micros);
    connection->invalidate();
}

void BM_BareSocketEcho(benchmark::State &state)
{
    // The same bytes the XPC request puts on the wire, framed the same way.
    const QByteArray body = XPCWire::encodeMessage(
        {{"sel", "echoText:reply:"}, {"id", 1}, {"tags", "s"}, {"args", QVariantList{kPayload}}});
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    std::thread echo([fd = fds[1]] {
        XPCWire::FrameReader reader(fd, 1 << 20);
        QByteArray frame;
        while (reader.next(&frame) == XPCWire::FrameReader::Result::Frame)
            XPCWire::writeFrame(fd, frame);
    });
    XPCWire::FrameReader reader(fds[0], 1 << 20);
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QByteArray frame;
        XPCWire::writeFrame(fds[0], body);
        reader.next(&frame);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(frame);
    }
    reportLatency(state, micros);
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

// The large reply: the service hands over its records, the caller gets them
// decoded as values.
void BM_XPCLargeReply(benchmark::State &state)
{
    TestRoot root;
    Accept delegate;
    XPCListener listener(QStringLiteral("bench.large"));
    listener.setDelegate(&delegate);
    if (!listener.resume()) {
        state.SkipWithError("cannot listen");
        return;
    }
    records();   // made once, outside the timing
    auto connection = XPCConnection::create(QStringLiteral("bench.large"));
    connection->setRemoteObjectInterface(XPCInterface::withProtocol<BenchEchoProtocol>());
    connection->resume();
    auto proxy = connection->synchronousRemoteObjectProxyWithErrorHandler<BenchEchoProtocol>([](const XPCError &) {});
    qsizetype count = 0;
    for (auto _ : state) {
        proxy->recordsWithCount(kRecords, [&](QVariantList list) { count = list.size(); });
        if (count != kRecords) {
            state.SkipWithError("short reply");
            break;
        }
    }
    state.counters["records"] = double(count);
    connection->invalidate();
}

// The same reply's bytes, framed the same way: written by one thread, read
// and decoded by the other, with the encoding done per message as the
// service does.
void BM_BareLargeReply(benchmark::State &state)
{
    const QVariantMap reply{{"re", 1}, {"tags", "a"}, {"args", QVariantList{QVariant(records())}}};
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    std::thread server([fd = fds[1], &reply] {
        XPCWire::FrameReader reader(fd, 1 << 20);
        QByteArray frame;
        while (reader.next(&frame) == XPCWire::FrameReader::Result::Frame)
            XPCWire::writeFrame(fd, XPCWire::encodeMessage(reply));
    });
    const QByteArray request = XPCWire::encodeMessage(
        {{"sel", "recordsWithCount:reply:"}, {"id", 1}, {"tags", "q"}, {"args", QVariantList{qlonglong(kRecords)}}});
    XPCWire::FrameReader reader(fds[0], XPCConnection::kMaxMessageSize);
    qsizetype count = 0;
    for (auto _ : state) {
        QByteArray frame;
        XPCWire::writeFrame(fds[0], request);
        reader.next(&frame);
        const auto message = XPCWire::decodeMessage(frame);
        count = message ? message->value("args").toList().value(0).toList().size() : 0;
        if (count != kRecords) {
            state.SkipWithError("short reply");
            break;
        }
    }
    state.counters["records"] = double(count);
    ::shutdown(fds[0], SHUT_RDWR);
    server.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace

// CPU is the whole process's (both ends' threads): on a shared machine it
// compares the two where the time taken also counts waiting for a turn.
BENCHMARK(BM_BareSocketEcho)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_XPCRoundTrip)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_BareLargeReply)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XPCLargeReply)->UseRealTime()->Unit(benchmark::kMillisecond);
