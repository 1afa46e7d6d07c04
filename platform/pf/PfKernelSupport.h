#pragma once
// What the parts of PfKernel (one source file per concern) share: fixed
// limits, clocks and the copying of the device's fixed-size records.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace pfkernel {

inline constexpr int kMaxAnchorDepth = 32;
inline constexpr uint32_t kUnknownUid = 2147483647u;

inline int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline int64_t wallSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

template <typename T>
inline bool readRecord(const QByteArray &record, T *out)
{
    if (size_t(record.size()) != sizeof(T))
        return false;
    std::memcpy(out, record.constData(), sizeof(T));
    return true;
}

template <typename T>
inline void writeRecord(QByteArray &record, const T &value)
{
    record = QByteArray(reinterpret_cast<const char *>(&value), sizeof(T));
}

inline QString boundedText(const char *s, size_t size)
{
    return QString::fromUtf8(s, qsizetype(strnlen(s, size)));
}

inline bool sameInterface(const QString &rule, const QString &actual)
{
    if (rule == actual)
        return true;
    // The loopback is "lo0" to the suite and "lo" to Linux.
    const auto isLo = [](const QString &n) { return n == QLatin1String("lo0") || n == QLatin1String("lo"); };
    return isLo(rule) && isLo(actual);
}

inline bool validTableName(const QString &name)
{
    return !name.isEmpty() && name.size() < 32;
}

} // namespace pfkernel
