#pragma once
#include "PflogDecoder.h"
#include "platform/foundation/RateLimitedReport.h"

#include <QByteArray>
#include <atomic>
#include <functional>
#include <mutex>

class LogWriter;
class TextLog;
typedef struct pcap pcap_t;

// The capture of pflog0. Every packet becomes one record, handed in order to
// the database writer, to the live push and to the text log. The capture
// thread never waits for any of them: the writer takes records through its
// bounded queue.
class pflogger {
public:
    struct Sinks {
        LogWriter *writer = nullptr;                          // when rows are written
        std::function<void(const LogRecordInfo &)> push;      // live push, may be empty
        TextLog *textLog = nullptr;
    };

    explicit pflogger(Sinks sinks);
    ~pflogger();

    // Makes sure pflog0 exists, then captures for the life of the process. A
    // capture that cannot be opened, or whose stream ends (pf-kernel
    // restarted), is logged and opened again after a delay that doubles from
    // 1 s to 30 s. Returns only after stop().
    void startlogging();
    // One capture: opens pflog0 and loops until the stream ends. False when
    // it could not be opened.
    bool captureOnce();
    void stop();

    // One captured packet, handled at wall-clock time `now`.
    void handlePacket(const uint8_t *bytes, size_t capturedLength, timeval now);

    quint64 skipped() const { return m_skipped.total(); }
    quint64 handled() const { return m_handled.load(); }

private:
    static void callback(unsigned char *user, const struct pcap_pkthdr *header, const unsigned char *bytes);

    Sinks m_sinks;
    DecodedPflog m_decoded;
    RateLimitedReport m_skipped;
    std::atomic<quint64> m_handled{0};
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    pcap_t *m_handle = nullptr;
};

// Asks for the pflog0 interface (an existing one is fine).
void createPflogInterface();
