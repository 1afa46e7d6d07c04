#pragma once
// One read of a kernel socket list ("net.inet.tcp.pcblist" and kin) and the
// walk over its records, shared by the port lists, the connection snapshot
// and the in-use test.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

class PcbListReader {
public:
    using Sysctl = std::function<int(const char *name, void *oldp, size_t *oldlenp)>;

    enum class Outcome { Ok, LengthFailed, AllocationFailed, ReadFailed };
    struct Result {
        Outcome outcome = Outcome::Ok;
        QByteArray list;          // the whole list when Ok
        size_t requested = 0;     // bytes asked for when the allocation failed
        int returned = 0;         // the failing call's answer
        int error = 0;            // its errno
    };

    // A list of this many bytes or fewer holds no socket record.
    static constexpr size_t kShortestList = 496;

    // The list grows between the length request and the read whenever a
    // socket opens meanwhile: the buffer gets a quarter more than announced,
    // and a read that still finds it too small starts over, three times at
    // most.
    static Result read(const char *name);

    // Calls `record` with each record's start and length, in list order.
    // Records reaching past the end stop the walk; so does a record of 24
    // bytes or less (the closing header).
    template <class F>
    static void forEachRecord(const QByteArray &list, F &&record)
    {
        const char *data = list.constData();
        const size_t size = size_t(list.size());
        if (size < sizeof(uint32_t))
            return;
        size_t offset = u32(data, 0);
        while (offset + sizeof(uint32_t) <= size) {
            const uint32_t length = u32(data, offset);
            if (length <= 24 || length > size - offset)
                return;
            record(data + offset, size_t(length));
            offset += length;
        }
    }

    template <class T>
    static T field(const char *record, size_t offset)
    {
        T value;
        std::memcpy(&value, record + offset, sizeof value);
        return value;
    }
    // A port field, from network to host order.
    static int port(const char *record, size_t offset);

    // Where the lists come from; tests hand in their own (nullptr restores
    // the platform's sysctlbyname).
    static void setSysctl(Sysctl sysctl);

private:
    static uint32_t u32(const char *data, size_t offset) { return field<uint32_t>(data, offset); }
};
