/*
 * Fetches a kernel list by name in two steps, a length request and then the read, and starts again
 * when the list has outgrown its buffer in between. Both requests go through callSysctl, which
 * uses a replaceable function shared by all readers, or the platform's sysctlbyname when none is
 * set.
 */
#include "PcbListReader.h"

#include "platform/system/SocketLists.h"

#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <new>

namespace {

std::mutex g_sysctlMutex;
PcbListReader::Sysctl g_sysctl;

int callSysctl(const char *name, void *oldp, size_t *oldlenp)
{
    PcbListReader::Sysctl sysctl;
    {
        // Copied under the lock but called after its release, so a slow call never holds up
        // setSysctl.
        std::lock_guard lock(g_sysctlMutex);
        sysctl = g_sysctl;
    }
    return sysctl ? sysctl(name, oldp, oldlenp) : ::sysctlbyname(name, oldp, oldlenp, nullptr, 0);
}

} // namespace

void PcbListReader::setSysctl(Sysctl sysctl)
{
    std::lock_guard lock(g_sysctlMutex);
    g_sysctl = std::move(sysctl);
}

int PcbListReader::port(const char *record, size_t offset)
{
    return ntohs(field<uint16_t>(record, offset));
}

PcbListReader::Result PcbListReader::read(const char *name)
{
    Result result;
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        size_t length = 0;
        int rc = callSysctl(name, nullptr, &length);
        if (rc != 0) {
            result.outcome = Outcome::LengthFailed;
            result.returned = rc;
            result.error = errno;
            return result;
        }
        const size_t capacity = length + length / 4;
        QByteArray buffer;
        try {
            buffer = QByteArray(qsizetype(capacity), Qt::Uninitialized);
        } catch (const std::bad_alloc &) {
            result.outcome = Outcome::AllocationFailed;
            result.requested = capacity;
            return result;
        }
        size_t filled = capacity;
        rc = callSysctl(name, buffer.data(), &filled);
        if (rc == 0) {
            // `filled` now holds the bytes written; cutting there keeps uninitialized headroom out
            // of the list.
            buffer.truncate(qsizetype(std::min(filled, capacity)));
            result.list = std::move(buffer);
            return result;
        }
        result.returned = rc;
        result.error = errno;
        // ENOMEM means the buffer was too small; another error would not be cured by a larger one.
        if (result.error != ENOMEM)
            break;
    }
    result.outcome = Outcome::ReadFailed;
    return result;
}
