// Feeds arbitrary bytes to the property-list reader (XML and binary). The
// reader takes what the home platform writes, texts with a NUL included; the
// writers either give back exactly what was read or refuse with a message
// (binary lists store C strings, XML carries no control characters).
#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QDebug>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Equal as a property list: numbers by value (NaN equals NaN), dates to the
// millisecond, or to the second when `wholeSeconds` (XML keeps seconds).
bool same(const QVariant &a, const QVariant &b, bool wholeSeconds)
{
    const int ta = a.typeId();
    const int tb = b.typeId();
    if (ta == QMetaType::QVariantMap) {
        if (tb != QMetaType::QVariantMap)
            return false;
        const QVariantMap ma = a.toMap(), mb = b.toMap();
        if (ma.size() != mb.size())
            return false;
        for (auto ia = ma.cbegin(), ib = mb.cbegin(); ia != ma.cend(); ++ia, ++ib)
            if (ia.key() != ib.key() || !same(ia.value(), ib.value(), wholeSeconds))
                return false;
        return true;
    }
    if (ta == QMetaType::QVariantList || ta == QMetaType::QStringList) {
        if (tb != QMetaType::QVariantList && tb != QMetaType::QStringList)
            return false;
        const QVariantList la = a.toList(), lb = b.toList();
        if (la.size() != lb.size())
            return false;
        for (qsizetype i = 0; i < la.size(); ++i)
            if (!same(la[i], lb[i], wholeSeconds))
                return false;
        return true;
    }
    if (ta == QMetaType::Double || ta == QMetaType::Float) {
        if (tb != QMetaType::Double && tb != QMetaType::Float)
            return false;
        const double da = a.toDouble(), db = b.toDouble();
        return (std::isnan(da) && std::isnan(db)) || da == db;
    }
    if (ta == QMetaType::QDateTime) {
        if (tb != QMetaType::QDateTime)
            return false;
        const qint64 diff = a.toDateTime().toMSecsSinceEpoch() - b.toDateTime().toMSecsSinceEpoch();
        return wholeSeconds ? std::abs(diff) < 1000 : diff == 0;
    }
    if (a.metaType() == QMetaType::fromType<PlistUID>() && b.metaType() == QMetaType::fromType<PlistUID>())
        return a.value<PlistUID>().value == b.value<PlistUID>().value;
    // XML has no references: they are written as {"CF$UID": n}.
    if (wholeSeconds && a.metaType() == QMetaType::fromType<PlistUID>() && tb == QMetaType::QVariantMap) {
        const QVariantMap mb = b.toMap();
        const QVariant n = mb.value(QStringLiteral("CF$UID"));
        return mb.size() == 1 && PropertyList::isIntegerType(n.typeId())
               && n.toULongLong() == a.value<PlistUID>().value;
    }
    if (PropertyList::isIntegerType(ta))
        return PropertyList::isIntegerType(tb) && a.toLongLong() == b.toLongLong()
               && a.toULongLong() == b.toULongLong();
    return ta == tb && a == b;
}

// The write gives back what was read, or is refused with its message.
void checkRoundTrip(const QVariant &value, PropertyList::Format format)
{
    QString error;
    const QByteArray written = PropertyList::serialize(value, format, &error);
    const char *name = format == PropertyList::Format::XML ? "XML" : "binary";
    if (written.isEmpty()) {
        if (!error.isEmpty())
            return;
        std::fprintf(stderr, "%s write refused without a message\n", name);
        abort();
    }
    const std::optional<QVariant> back = PropertyList::parse(written, &error);
    if (!back) {
        std::fprintf(stderr, "%s written could not be read back: %s\n", name, qPrintable(error));
        abort();
    }
    if (!same(value, *back, format == PropertyList::Format::XML)) {
        std::fprintf(stderr, "%s written reads back changed\n", name);
        if (value.metaType() == QMetaType::fromType<PlistUID>())
            std::fprintf(stderr, "UID %llu -> %llu\n", (unsigned long long)value.value<PlistUID>().value,
                         (unsigned long long)back->value<PlistUID>().value);
        qWarning() << "read:" << value << "\nback:" << *back;
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto value = PropertyList::parse(input, &error);
    if (!value)
        return 0;
    checkRoundTrip(*value, PropertyList::Format::Binary);
    checkRoundTrip(*value, PropertyList::Format::XML);
    return 0;
}
