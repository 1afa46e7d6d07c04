#include "AddressEntries.h"

#include <algorithm>
#include <limits>

TVAddress::Ptr AddressEntries::at(qsizetype i) const
{
    if (i >= m_read.size())
        return m_typed.at(i - m_read.size());
    QLatin1StringView text;
    readText(i, &text);
    return TVAddress::make(QString(text), bounds(i));
}

QString AddressEntries::text(qsizetype i) const
{
    QLatin1StringView read;
    if (readText(i, &read))
        return QString(read);
    return m_typed.at(i - m_read.size())->address;
}

bool AddressEntries::readText(qsizetype i, QLatin1StringView *text) const
{
    if (i >= m_read.size())
        return false;
    const Read &r = m_read.at(i);
    *text = QLatin1StringView(m_texts.constData() + r.textStart, r.textLength);
    return true;
}

const TVAddress *AddressEntries::typedEntry(qsizetype i) const
{
    return i >= m_read.size() ? m_typed.at(i - m_read.size()).get() : nullptr;
}

AddressBounds AddressEntries::bounds(qsizetype i) const
{
    AddressBounds b;
    if (const TVAddress *entry = typedEntry(i)) {
        b.version = entry->version;
        b.isRange = entry->isRange;
        b.min4 = entry->min4;
        b.max4 = entry->max4;
        b.min6 = entry->min6.value_or(IPv6Groups{});
        b.max6 = entry->max6.value_or(IPv6Groups{});
        return b;
    }
    const Read &r = m_read.at(i);
    b.version = r.version;
    b.isRange = r.isRange;
    if (r.version == 6) {
        const Bounds6 &six = m_bounds6.at(r.low);
        b.min6 = six.first;
        b.max6 = six.last;
    } else {
        b.min4 = r.low;
        b.max4 = r.high;
    }
    return b;
}

bool AddressEntries::holds(qsizetype i, const TVAddress &query) const
{
    if (const TVAddress *entry = typedEntry(i))
        return entry->holds(query);
    const Read &r = m_read.at(i);
    if (query.version != r.version || (query.isRange && !r.isRange))
        return false;
    if (r.version == 4)
        return query.min4 >= r.low && query.max4 <= r.high;
    if (!query.min6 || !query.max6)
        return false;
    const Bounds6 &six = m_bounds6.at(r.low);
    return six.first <= *query.min6 && *query.max6 <= six.last;
}

void AddressEntries::appendRead(QStringView text, const AddressBounds &b)
{
    // Texts are kept one byte a character, behind 32-bit offsets and 16-bit
    // lengths: a text past that (none the parser takes) is kept typed.
    const qsizetype start = m_textsUsed;
    const qsizetype length = text.size();
    bool fits = m_typed.isEmpty() && length <= std::numeric_limits<quint16>::max()
                && start + length <= qsizetype(std::numeric_limits<quint32>::max());
    if (fits) {
        if (m_texts.size() < start + length)
            m_texts.resize(std::max<qsizetype>(start + length, 2 * m_texts.size() + 4096));
        char *out = m_texts.data() + start;
        char16_t any = 0;
        for (const QChar qc : text) {
            const char16_t c = qc.unicode();
            any |= c;
            *out++ = char(c);
        }
        fits = any < 0x80;
    }
    if (!fits) {
        m_typed.append(TVAddress::make(text.toString(), b));
        return;
    }
    m_textsUsed += length;
    Read &r = m_read.emplace_back();
    r.textStart = quint32(start);
    r.textLength = quint16(length);
    r.version = quint8(b.version);
    r.isRange = b.isRange;
    if (b.version == 6) {
        r.low = quint32(m_bounds6.size());
        m_bounds6.append({b.min6, b.max6});
    } else {
        r.low = b.min4;
        r.high = b.max4;
    }
}

void AddressEntries::reserveRead(qsizetype entries, qsizetype textBytes)
{
    m_read.reserve(entries);
    if (m_texts.size() < m_textsUsed + textBytes)
        m_texts.resize(m_textsUsed + textBytes);
}

void AddressEntries::reserveReadScaled(double factor)
{
    const auto scaled = [factor](qsizetype now) { return qsizetype(double(now) * factor) + 64; };
    m_read.reserve(scaled(m_read.size()));
    m_bounds6.reserve(scaled(m_bounds6.size()));
    if (m_texts.size() < scaled(m_textsUsed))
        m_texts.resize(scaled(m_textsUsed));
}

void AddressEntries::squeeze()
{
    // Giving back a little room costs a copy of everything; only more than
    // a quarter is worth it.
    const auto roomy = [](qsizetype capacity, qsizetype used) { return capacity - used > used / 4; };
    if (roomy(m_read.capacity(), m_read.size()))
        m_read.squeeze();
    if (roomy(m_texts.size(), m_textsUsed)) {
        m_texts.resize(m_textsUsed);
        m_texts.squeeze();
    }
    if (roomy(m_bounds6.capacity(), m_bounds6.size()))
        m_bounds6.squeeze();
}

void AddressEntries::clear()
{
    m_read.clear();
    m_texts.clear();
    m_textsUsed = 0;
    m_bounds6.clear();
    m_typed.clear();
}

QList<TVAddress::Ptr> AddressEntries::toList() const
{
    if (m_read.isEmpty())
        return m_typed;
    QList<TVAddress::Ptr> all;
    all.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        all.append(at(i));
    return all;
}

bool AddressEntries::operator==(const AddressEntries &other) const
{
    if (m_typed != other.m_typed || m_read.size() != other.m_read.size())
        return false;
    // Read entries are the same entries only when they share one reading.
    return m_read.isEmpty() || (m_read.constData() == other.m_read.constData() && m_texts.constData() == other.m_texts.constData());
}
