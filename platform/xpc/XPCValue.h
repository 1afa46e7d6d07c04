#pragma once
#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

// How argument and reply values cross a connection. Each value travels as a
// property-list value plus a one-letter type tag, so the receiver can refuse
// a value of the wrong type instead of guessing, and an absent string is
// told apart from an empty one:
//   n absent (nil string or data, invalid QVariant)   b Boolean
//   i 32-bit signed   u 32-bit unsigned   q 64-bit signed   d double
//   s string   D data   a array   m dictionary   p any property-list value
namespace PropertyList {
class BinaryObjects;
}

namespace xpc_detail {

template <class T, class Enable = void>
struct Codec;   // only the types below may cross

// Integers come back from a property list as qlonglong (or qulonglong for
// values past its range); anything out of the declared type's range is a
// type error, not a silent wrap.
template <class I>
std::optional<I> integerFrom(const QVariant &v)
{
    const int type = v.typeId();
    if (type == QMetaType::ULongLong || type == QMetaType::ULong || type == QMetaType::UInt) {
        const qulonglong u = v.toULongLong();
        if (u > static_cast<qulonglong>(std::numeric_limits<I>::max()))
            return std::nullopt;
        return static_cast<I>(u);
    }
    if (type == QMetaType::LongLong || type == QMetaType::Long || type == QMetaType::Int
        || type == QMetaType::Short || type == QMetaType::UShort || type == QMetaType::Char
        || type == QMetaType::UChar || type == QMetaType::SChar) {
        const qlonglong s = v.toLongLong();
        if constexpr (std::is_signed_v<I>) {
            if (s < static_cast<qlonglong>(std::numeric_limits<I>::min())
                || s > static_cast<qlonglong>(std::numeric_limits<I>::max()))
                return std::nullopt;
        } else {
            if (s < 0 || static_cast<qulonglong>(s) > std::numeric_limits<I>::max())
                return std::nullopt;
        }
        return static_cast<I>(s);
    }
    return std::nullopt;
}

template <>
struct Codec<bool> {
    static QVariant encode(bool v, char &tag) { tag = 'b'; return v; }
    static bool decode(char tag, const QVariant &v, bool &out)
    {
        if (tag != 'b' || v.typeId() != QMetaType::Bool)
            return false;
        out = v.toBool();
        return true;
    }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static_assert(sizeof(I) == 4 || (sizeof(I) == 8 && std::is_signed_v<I>),
                  "32-bit integers and signed 64-bit integers cross; use those");
    static constexpr char kTag = sizeof(I) == 8 ? 'q' : (std::is_signed_v<I> ? 'i' : 'u');
    static QVariant encode(I v, char &tag)
    {
        tag = kTag;
        return QVariant::fromValue(static_cast<qlonglong>(v));
    }
    static bool decode(char tag, const QVariant &v, I &out)
    {
        if (tag != kTag)
            return false;
        const auto value = integerFrom<I>(v);
        if (!value)
            return false;
        out = *value;
        return true;
    }
};

template <>
struct Codec<double> {
    static QVariant encode(double v, char &tag) { tag = 'd'; return v; }
    static bool decode(char tag, const QVariant &v, double &out)
    {
        if (tag != 'd')
            return false;
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
            out = v.toDouble();
            return true;
        }
        // A whole double may have been written as an integer by the encoder.
        if (auto i = integerFrom<qlonglong>(v)) {
            out = static_cast<double>(*i);
            return true;
        }
        return false;
    }
};

template <>
struct Codec<QString> {
    static QVariant encode(const QString &v, char &tag)
    {
        if (v.isNull()) {
            tag = 'n';
            return QString();
        }
        tag = 's';
        return v;
    }
    static bool decode(char tag, const QVariant &v, QString &out)
    {
        if (tag == 'n') {
            out = QString();
            return true;
        }
        if (tag != 's' || v.typeId() != QMetaType::QString)
            return false;
        out = v.toString();
        if (out.isNull())
            out = QLatin1String("");   // present but empty stays non-nil
        return true;
    }
};

template <>
struct Codec<QByteArray> {
    static QVariant encode(const QByteArray &v, char &tag)
    {
        if (v.isNull()) {
            tag = 'n';
            return QString();
        }
        tag = 'D';
        return v;
    }
    static bool decode(char tag, const QVariant &v, QByteArray &out)
    {
        if (tag == 'n') {
            out = QByteArray();
            return true;
        }
        if (tag != 'D' || v.typeId() != QMetaType::QByteArray)
            return false;
        out = v.toByteArray();
        if (out.isNull())
            out = QByteArray("");
        return true;
    }
};

template <>
struct Codec<QVariantList> {
    static QVariant encode(const QVariantList &v, char &tag) { tag = 'a'; return v; }
    static bool decode(char tag, const QVariant &v, QVariantList &out)
    {
        if (tag != 'a' || v.typeId() != QMetaType::QVariantList)
            return false;
        out = v.toList();
        return true;
    }
};

template <>
struct Codec<QStringList> {
    static QVariant encode(const QStringList &v, char &tag)
    {
        tag = 'a';
        QVariantList list;
        list.reserve(v.size());
        for (const QString &s : v)
            list.append(s);
        return list;
    }
    static bool decode(char tag, const QVariant &v, QStringList &out)
    {
        if (tag != 'a' || v.typeId() != QMetaType::QVariantList)
            return false;
        out.clear();
        const QVariantList items = v.toList();
        for (const QVariant &item : items) {
            if (item.typeId() != QMetaType::QString)
                return false;
            out.append(item.toString());
        }
        return true;
    }
};

template <>
struct Codec<QVariantMap> {
    static QVariant encode(const QVariantMap &v, char &tag) { tag = 'm'; return v; }
    static bool decode(char tag, const QVariant &v, QVariantMap &out)
    {
        if (tag != 'm' || v.typeId() != QMetaType::QVariantMap)
            return false;
        out = v.toMap();
        return true;
    }
};

template <>
struct Codec<QVariant> {
    static QVariant encode(const QVariant &v, char &tag)
    {
        tag = v.isValid() ? 'p' : 'n';
        return v.isValid() ? v : QVariant(QString());
    }
    static bool decode(char tag, const QVariant &v, QVariant &out)
    {
        if (tag == 'n') {
            out = QVariant();
            return true;
        }
        if (tag != 'p')
            return false;
        out = v;
        return true;
    }
};

// The encoded arguments of one message. The tags are kept as the text the
// message carries them in.
struct EncodedValues {
    QString tags;
    QVariantList values;
    // A reply left where it lies in the message, for a reply block that
    // reads it itself: the message's objects and its arguments' array
    // (values then stays empty).
    std::shared_ptr<const PropertyList::BinaryObjects> objects;
    quint64 argsObject = 0;

    template <class T>
    void append(const T &value)
    {
        char tag = 0;
        values.append(Codec<std::decay_t<T>>::encode(value, tag));
        tags.append(QLatin1Char(tag));
    }
};

template <class T>
bool decodeValue(const EncodedValues &in, qsizetype index, T &out)
{
    // A tag outside Latin-1 is no tag of ours: '?' matches no codec.
    const char16_t tag = in.tags.at(index).unicode();
    return Codec<T>::decode(tag < 0x100 ? char(tag) : '?', in.values.at(index), out);
}

} // namespace xpc_detail
