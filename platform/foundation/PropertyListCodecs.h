#pragma once
// The property-list codecs behind PropertyList.h; not for use elsewhere.
#include "ErrorText.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <optional>

namespace PropertyList::detail {

// Seconds between 1970-01-01 and 2001-01-01, the epoch of property-list dates.
inline constexpr qint64 kEpoch2001 = 978307200;

// Milliseconds since 2001 that a 32-bit count of seconds holds without
// clamping (the two end values are what clamping produces, so they are left
// out). Writing and reading refuse the same dates.
inline bool dateInRange(qint64 msSince2001)
{
    qint64 sec = msSince2001 / 1000;
    if (msSince2001 % 1000 < 0)
        --sec;
    return sec > INT32_MIN && sec < INT32_MAX;
}

// Readers keep the reason they give up for in the caller's string.
class ReasonKeeper {
protected:
    explicit ReasonKeeper(QString *error) : m_error(error) {}
    std::nullopt_t fail(const QString &why)
    {
        setError(m_error, why);
        return std::nullopt;
    }
    bool failed(const QString &why)
    {
        setError(m_error, why);
        return false;
    }
    QString *m_error;
};

// A date as files store it: whole seconds since 2001 and the microseconds
// past them. Refuses (nullopt, reason in *error) what cannot be stored.
struct StoredDate {
    qint64 seconds;
    qint64 microseconds;
};
inline std::optional<StoredDate> storedDate(const QDateTime &dt, QString *error)
{
    if (!dt.isValid()) {
        setError(error, QStringLiteral("invalid date"));
        return std::nullopt;
    }
    const qint64 ms = dt.toMSecsSinceEpoch() - kEpoch2001 * 1000;
    qint64 sec = ms / 1000;
    qint64 rem = ms % 1000;
    if (rem < 0) {
        rem += 1000;
        --sec;
    }
    if (!dateInRange(ms)) {
        setError(error, QStringLiteral("date out of the range a property list can store: ") + dt.toString(Qt::ISODate));
        return std::nullopt;
    }
    return StoredDate{sec, rem * 1000};
}

// Writes a "bplist00" file. Empty result and a reason on refusal.
QByteArray writeBinary(const QVariant &value, QString *error);
QByteArray writeBinaryDictionary(const QString *keys, const QVariant *values, qsizetype count, QString *error);

// Reads an XML property list (anything not binary).
std::optional<QVariant> readXml(const QByteArray &data, QString *error);

} // namespace PropertyList::detail
