/*
 * Captures packets from pflog0 through libpcap and hands each decoded record to the configured
 * sinks. startlogging() repeats captureOnce(), whose pcap loop enters handlePacket() through the
 * static callback on the same thread. stop() reaches that loop through m_handle, which the mutex
 * guards together with the stop request.
 */
#include "pflogger.h"

#include "platform/system/SystemInterfaces.h"
#include "platform/pf/PfLog.h"
#include "platform/foundation/SystemLog.h"
#include "TextLog.h"
#include "model/logdb/LogWriter.h"

#include <algorithm>
#include <cstring>
#include <net/if.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

void createPflogInterface()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ifreq request{};
    std::strncpy(request.ifr_name, "pflog0", 15);
    // Fails when the interface exists already, which is what we want.
    interfaceCreateRequest(fd, SIOCIFCREATE, &request);
    close(fd);
}

pflogger::pflogger(Sinks sinks)
    : m_sinks(std::move(sinks)),
      m_skipped(QStringLiteral("pfrecordd: skipped a malformed log record"))
{
}

pflogger::~pflogger() = default;

// Decodes into the one m_decoded member, so calls must not overlap.
void pflogger::handlePacket(const uint8_t *bytes, size_t capturedLength, timeval now)
{
    m_handled.fetch_add(1, std::memory_order_relaxed);
    // The time stamp piece advances on every packet, decoded or not.
    std::string stamp = m_sinks.textLog ? m_sinks.textLog->elapsed(now) : std::string();
    const char *reason = nullptr;
    // A malformed packet reaches no sink, yet has moved the text log's clock: after packets at
    // 10.0, 10.4 (malformed) and 11.0, the last line shows 0.6 s.
    if (!decodePflogPacket(bytes, capturedLength, int64_t(now.tv_sec), &m_decoded, &reason)) {
        m_skipped.note();
        return;
    }
    if (m_sinks.writer)
        m_sinks.writer->enqueue(m_decoded.record);
    if (m_sinks.push)
        m_sinks.push(m_decoded.record);
    if (m_sinks.textLog && m_sinks.textLog->enabled())
        m_sinks.textLog->write(stamp + m_decoded.textLine, now.tv_sec);
}

void pflogger::callback(unsigned char *user, const pcap_pkthdr *header, const unsigned char *bytes)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    // caplen is the number of bytes really present; the packet's length on the wire may be
    // greater.
    reinterpret_cast<pflogger *>(user)->handlePacket(bytes, header->caplen, now);
}

bool pflogger::captureOnce()
{
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t *handle = pflog_pcap_open_live("pflog0", kPflogSnapLen, 1, 500, errbuf);
    if (!handle) {
        printLine(QStringLiteral("Failed to initialize:"));
        systemLog(LOG_ERR, QStringLiteral("pfrecordd: cannot open pflog0: ") + QString::fromLocal8Bit(errbuf));
        return false;
    }
    if (pcap_datalink(handle) != DLT_PFLOG_LINKTYPE) {
        std::fputs("Invalid datalink type", stdout);
        std::fflush(stdout);
        pcap_close(handle);
        return false;
    }
    // Failures here are only printed: an empty filter accepts every packet, so the capture works
    // without it.
    bpf_program filter{};
    if (pcap_compile(handle, &filter, "", 1, 0) == -1) {
        printLine(QString::fromLocal8Bit(pcap_geterr(handle)));
    } else {
        if (pcap_setfilter(handle, &filter) == -1)
            printLine(QString::fromLocal8Bit(pcap_geterr(handle)));
        pcap_freecode(&filter);
    }
    {
        // A stop() that came before the handle was published found nothing to break, so the flag
        // is checked under the same lock.
        std::lock_guard lock(m_mutex);
        m_handle = handle;
        if (m_stopping)
            pcap_breakloop(handle);
    }
    pcap_loop(handle, -1, &pflogger::callback, reinterpret_cast<unsigned char *>(this));
    {
        // Cleared before the close, so stop() cannot reach a closed handle.
        std::lock_guard lock(m_mutex);
        m_handle = nullptr;
    }
    pcap_close(handle);
    return true;
}

// Failed opens wait 1, 2, 4, 8, 16 and then 30 s each time; a capture that ran resets the wait to
// 1 s.
void pflogger::startlogging()
{
    createPflogInterface();
    auto delay = std::chrono::seconds(1);
    while (!m_stopping) {
        if (captureOnce()) {
            if (m_stopping)
                break;
            systemLog(LOG_WARNING, QStringLiteral("pfrecordd: the pflog0 stream ended, capturing again"));
            delay = std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(delay);
        delay = std::min(delay * 2, std::chrono::seconds(30));
        // The interface may have gone with the ended stream, so it is requested before each new
        // try.
        createPflogInterface();
    }
}

// Only requests the end and does not wait for the capture thread.
void pflogger::stop()
{
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    if (m_handle)
        pcap_breakloop(m_handle);
}
