#include "AddressEntries.h"

#include <QMutex>

#include <cstring>

#include <algorithm>
#include <limits>
#include <utility>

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

namespace {

// Storage below this is left to the allocator, which reuses it by itself.
constexpr qsizetype kKeptBytes = qsizetype(4) << 20;

// Whether kept room fits a need, which is only a guess from the first lines
// read: within half and twice of it. The room a list read before leaves is
// its own size, which a guess from its first lines may miss either way.
bool fitsNeed(qsizetype room, qsizetype need)
{
    return room >= need / 2 && room <= 2 * need;
}

} // namespace

struct AddressEntries::KeptStorage {
    QMutex lock;
    QList<Read> read;
    QByteArray texts;
};

AddressEntries::KeptStorage &AddressEntries::keptStorage()
{
    static KeptStorage *kept = new KeptStorage;   // outlives every list
    return *kept;
}

AddressEntries &AddressEntries::operator=(AddressEntries other) noexcept
{
    keepLarge();
    m_read = std::move(other.m_read);
    m_texts = std::move(other.m_texts);
    m_textsUsed = other.m_textsUsed;
    m_bounds6 = std::move(other.m_bounds6);
    m_typed = std::move(other.m_typed);
    return *this;
}

void AddressEntries::keepLarge() noexcept
{
    const bool read = m_read.isDetached() && m_read.capacity() * qsizetype(sizeof(Read)) >= kKeptBytes;
    const bool texts = m_texts.isDetached() && m_texts.capacity() >= kKeptBytes;
    if (!read && !texts)
        return;
    KeptStorage &kept = keptStorage();
    QMutexLocker locker(&kept.lock);
    if (read && m_read.capacity() > kept.read.capacity())
        std::swap(kept.read, m_read);
    if (texts && m_texts.capacity() > kept.texts.capacity())
        std::swap(kept.texts, m_texts);
}

void AddressEntries::takeKept(qsizetype entries, qsizetype textBytes)
{
    const bool read = m_read.capacity() < entries && entries * qsizetype(sizeof(Read)) >= kKeptBytes / 2;
    const bool texts = m_texts.size() < textBytes && textBytes >= kKeptBytes / 2;
    if (!read && !texts)
        return;
    KeptStorage &kept = keptStorage();
    QMutexLocker locker(&kept.lock);
    // What was read so far moves into the kept room.
    if (read && fitsNeed(kept.read.capacity(), entries) && kept.read.capacity() >= m_read.size()) {
        QList<Read> room = std::exchange(kept.read, {});
        room.clear();
        room.append(m_read);
        m_read = std::move(room);
    }
    if (texts && fitsNeed(kept.texts.capacity(), textBytes) && kept.texts.capacity() >= m_textsUsed) {
        QByteArray room = std::exchange(kept.texts, {});
        room.resize(room.capacity());
        if (m_textsUsed > 0)
            std::memcpy(room.data(), m_texts.constData(), size_t(m_textsUsed));
        m_texts = std::move(room);
    }
}

// Kept room that was taken (half the guess at least) is not grown to the
// guess: a list read again mostly needs what it needed before, and growing
// it would copy it all.
void AddressEntries::reserveRead(qsizetype entries, qsizetype textBytes)
{
    takeKept(entries, textBytes);
    if (m_read.capacity() < entries / 2)
        m_read.reserve(entries);
    if (m_texts.size() < (m_textsUsed + textBytes) / 2)
        m_texts.resize(m_textsUsed + textBytes);
}

void AddressEntries::reserveReadScaled(double factor)
{
    const auto scaled = [factor](qsizetype now) { return qsizetype(double(now) * factor) + 64; };
    takeKept(scaled(m_read.size()), scaled(m_textsUsed));
    if (m_read.capacity() < scaled(m_read.size()) / 2)
        m_read.reserve(scaled(m_read.size()));
    m_bounds6.reserve(scaled(m_bounds6.size()));
    if (m_texts.size() < scaled(m_textsUsed) / 2)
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
