// Round trips of a small request and reply over the XPC stand-in, beside a
// bare Unix-socket echo of the same bytes, in one run.
#include "XPCConnection.h"
#include "XPCListener.h"
#include "XPCWire.h"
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
};

XPC_INTERFACE(BenchEchoProtocol, XPC_SELECTOR(echoText, "echoText:reply:"))

namespace {

class EchoService : public BenchEchoProtocol {
public:
    void echoText(const QString &text, std::function<void(QString)> reply) override { reply(text); }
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

} // namespace

BENCHMARK(BM_BareSocketEcho)->UseRealTime();
BENCHMARK(BM_XPCRoundTrip)->UseRealTime();
