/*
 * Turns one list read into a status with the list attached, and reports failures on the way.
 */
#include "PcbListSupport.h"

#include "platform/foundation/SystemLog.h"

PcbList64 readPcbList64(const char *name)
{
    // Starts out as Failed with an empty list, so the error branches return it untouched.
    PcbList64 out;
    PcbListReader::Result r = PcbListReader::read(name);
    switch (r.outcome) {
    case PcbListReader::Outcome::Ok:
        break;
    case PcbListReader::Outcome::LengthFailed:
    case PcbListReader::Outcome::ReadFailed:
        systemLogf(LOG_NOTICE, "sysctlbyname(%s ..) failed %d \n", name, r.returned);
        return out;
    case PcbListReader::Outcome::AllocationFailed:
        printLine(QStringLiteral("sysctl_buf len %1 ").arg(qulonglong(r.requested)));
        return out;
    }
    // The limit itself is too short: 496 bytes are refused, 497 pass.
    if (size_t(r.list.size()) <= PcbListReader::kShortestList) {
        systemLogf(LOG_NOTICE, "Did not get enough data (%zu bytes)\n", size_t(r.list.size()));
        out.status = PcbList64::TooShort;
        return out;
    }
    out.status = PcbList64::Ok;
    out.list = std::move(r.list);
    return out;
}
