// Live-push latency of the logging daemon: pfrecordd under launchd, with its
// database writer running, captures a pflog stream that this program serves
// at a fixed rate; this program is also the log viewer (signed as
// "tarvoapp.pflogviewer") that asked for live records. Each record carries
// its sequence number in its source address; the feeder notes when it sent
// each one and the viewer when it arrived, on the same clock.
#include "model/logdb/LogQueries.h"
#include "protocols/PFRecorddHelperProtocol.h"
#include "platform/pf/PfLog.h"
#include "logd/tests/PflogPacketBuilder.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestRoot.h"
#include "platform/xpc/XPCConnection.h"
#include "RecorddRoot.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Fits the 24 bits that the last three octets of a 10.x.y.z address can hold, so each sequence
// number has an address of its own.
constexpr int kRecords = 100000;

struct Timeline {
    // Both vectors are indexed by sequence number and sized up front, so storing a time never
    // reallocates. A default time_point in `received` means the record has not arrived.
    std::vector<Clock::time_point> sent = std::vector<Clock::time_point>(kRecords);
    std::vector<Clock::time_point> received = std::vector<Clock::time_point>(kRecords);
    std::atomic<int> count{0};
};

class Viewer : public PFRecorddAgentProtocol {
public:
    explicit Viewer(Timeline &t) : m_t(t) {}
    void realTimeLogWithInfo(QVariantMap info) override
    {
        // Taken before the address is parsed, so that the viewer's own work on a record stays out
        // of its latency.
        const auto now = Clock::now();
        const QStringList octets = info.value(QStringLiteral("SRCIP")).toString().split(QLatin1Char('.'));
        if (octets.size() != 4 || octets[0] != QLatin1String("10"))
            return;
        const int seq = octets[1].toInt() << 16 | octets[2].toInt() << 8 | octets[3].toInt();
        // Only the first arrival of a number is kept. A repeat changes neither its time nor
        // `count`, which therefore counts distinct records and can end the benchmark's wait at
        // kRecords.
        if (seq >= 0 && seq < kRecords && m_t.received[size_t(seq)] == Clock::time_point()) {
            m_t.received[size_t(seq)] = now;
            ++m_t.count;
        }
    }
    void sendLogUserNotificationWithInfo(QVariantMap) override {}

private:
    // Not owned: the timeline is declared before the viewer in the benchmark, so it is destroyed
    // after it.
    Timeline &m_t;
};

// Spreads the number over the last three octets, high bits first: 70000 becomes 10.1.17.112. The
// source port, here 11024, stays between 1024 and 61023 and so fits 16 bits.
PflogPacket packetFor(int seq)
{
    PflogPacket p;
    p.src = QStringLiteral("10.%1.%2.%3").arg((seq >> 16) & 255).arg((seq >> 8) & 255).arg(seq & 255).toStdString();
    p.sport = uint16_t(1024 + seq % 60000);
    return p;
}

// Serves the pflog stream where pf-kernel would; the daemon connects to it.
class Feeder {
public:
    // Binds and listens at construction, so a feeder made before launchd starts already has its
    // socket waiting when the daemon connects.
    Feeder()
    {
        QDir().mkpath(QFileInfo(pflogSocketPath()).path());
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(pflogSocketPath());
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        listen(m_fd, 4);
    }
    ~Feeder()
    {
        if (m_client >= 0)
            close(m_client);
        close(m_fd);
    }
    // Blocks until a reader connects, then sends the pcap file header, which has to precede the
    // first record of the stream.
    bool waitForReader()
    {
        m_client = accept(m_fd, nullptr, nullptr);
        const QByteArray header = pflogPcapFileHeader();
        return m_client >= 0 && write(m_client, header.constData(), size_t(header.size())) == header.size();
    }
    void send(const QByteArray &bytes)
    {
        // A stream socket may take only part of the bytes, so the loop goes on from where the last
        // write stopped.
        for (qsizetype off = 0; off < bytes.size();) {
            const ssize_t n = write(m_client, bytes.constData() + off, size_t(bytes.size() - off));
            if (n <= 0)
                return;
            off += n;
        }
    }
    // Records [from, to) at `rate` per second, noting each send time.
    void feed(Timeline &t, int rate)
    {
        const auto start = Clock::now();
        int next = 0;
        while (next < kRecords) {
            // The number of records that should be out by now, counted from the start rather than
            // from the last pass, so a long sleep is made up by a larger chunk. At 50,000 per
            // second, 200 microseconds give 10 + 1 = 11; the 1 sends the first record at once.
            const int due = std::min(kRecords, int((Clock::now() - start) / std::chrono::microseconds(1) * rate / 1000000) + 1);
            QByteArray chunk;
            const int first = next;
            for (; next < due; ++next) {
                const PflogPacket p = packetFor(next);
                const QByteArray ip = p.ipPacket();
                chunk += pflogPcapRecord(p.header(), ip, uint32_t(ip.size()), 0, 0);
            }
            // Read before the write, so time spent blocked in it counts as latency. All records of
            // a chunk share this time.
            const auto now = Clock::now();
            send(chunk);
            for (int i = first; i < next; ++i)
                t.sent[size_t(i)] = now;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

private:
    int m_fd = -1;
    int m_client = -1;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void BM_LivePushLatency(benchmark::State &state)
{
    const int rate = int(state.range(0));
    for (auto _ : state) {
        TestRoot root;
        const QString daemon = installRecordd(root);

        Feeder feeder;
        QProcess launchd;
        launchd.start(QStringLiteral(LAUNCHD_BIN), {});
        if (!feeder.waitForReader()) {
            state.SkipWithError("the daemon never opened pflog0");
            break;
        }
        Timeline timeline;
        auto viewer = std::make_shared<Viewer>(timeline);
        auto connection = XPCConnection::create(QStringLiteral("tarvoapp.pflogviewer"), XPCConnection::Privileged);
        connection->setRemoteObjectInterface(XPCInterface::withProtocol<PFRecorddHelperProtocol>());
        connection->setExportedInterface(XPCInterface::withProtocol<PFRecorddAgentProtocol>());
        connection->setExportedObject(viewer);
        connection->resume();
        QString version, error;
        // A synchronous round trip before any record is fed: a version that stays empty means the
        // daemon did not answer this viewer, and the run is skipped.
        connection->synchronousRemoteObjectProxyWithErrorHandler<PFRecorddHelperProtocol>(
            [&](const XPCError &e) { error = e.description(); })
            ->getVersionWithReply([&](QString v) { version = v; });
        if (version.isEmpty()) {
            state.SkipWithError(("the viewer was not accepted: " + error).toStdString().c_str());
        } else {
            connection->remoteObjectProxy<PFRecorddHelperProtocol>()->startSendingLog();
            // startSendingLog gives no reply to wait for, so this pause lets the daemon act on it
            // before the first record is sent.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            feeder.feed(timeline, rate);
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (timeline.count < kRecords && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::vector<double> ms;
            // Records that never arrived are left out, so the percentiles describe only the number
            // given in "received".
            for (int i = 0; i < kRecords; ++i)
                if (timeline.received[size_t(i)] != Clock::time_point())
                    ms.push_back(std::chrono::duration<double, std::milli>(timeline.received[size_t(i)]
                                                                           - timeline.sent[size_t(i)])
                                     .count());
            state.counters["received"] = double(ms.size());
            state.counters["p50_ms"] = percentile(ms, 0.50);
            state.counters["p99_ms"] = percentile(ms, 0.99);
            state.counters["max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
            // Gives the daemon's database writer time to store the last records before the rows
            // are counted.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            state.counters["rows"] = double(LogQueries(logDatabasePath(), true).countRows());
        }
        connection->invalidate();
        launchd.terminate();
        launchd.waitForFinished(10000);
        // launchd leaves its job running; end the daemon of this root.
        for (const pid_t pid : processesOf(daemon))
            kill(pid, SIGTERM);
    }
}
// One iteration feeds for about 10 s at the lower rate and 2 s at the higher. The benchmark's own
// time also covers startup and the pauses; the latencies are in the counters.
BENCHMARK(BM_LivePushLatency)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
