/*
 * Turns the helper's text records into table rows and carries later records into rows that already
 * exist. A new record is read through RecordTexts, which borrows the texts of its record, and
 * becomes a row in fromRecord. For a known row, prepareRefresh compares without writing to the
 * row, notes the differences in a StateRefresh and appends new texts to a list; applyRefresh then
 * writes them, and must get that same list. Each counter is read twice over, as an exact 64-bit
 * number for sums and as a rounded ByteCount for display and the movement arrows. A row also runs
 * its own reverse lookup, which ends once, by a name, a failure, the timer or the end of the row.
 */
#include "statewatcher/TRVState.h"

#include "platform/foundation/DispatchQueue.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace statewatcher {

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\v') ||
           c == QLatin1Char('\f') || c == QLatin1Char('\r');
}

// A decimal floating-point number that reads whole: sign, digits, one
// point, exponent. No leading blank, no hexadecimal, no "inf" or "nan".
std::optional<double> readDecimal(QStringView text)
{
    // The empty test has to come first: front() and text[0] both need a character to be there.
    if (text.isEmpty() || isBlank(text.front()))
        return std::nullopt;
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))
        ++i;
    qsizetype digits = 0;
    // isDigit() is true for the digits of other scripts too, so the bound of 128 keeps this to
    // ASCII 0 to 9.
    while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == QLatin1Char('.')) {
        ++i;
        while (i < n && text[i].unicode() < 128 && text[i].isDigit()) {
            ++i;
            ++digits;
        }
    }
    // One digit on either side of the point is enough: "5." and ".5" go on, while "." and "+" end
    // here.
    if (digits == 0)
        return std::nullopt;
    if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        ++i;
        if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
            ++i;
        qsizetype exponentDigits = 0;
        while (i < n && text[i].unicode() < 128 && text[i].isDigit()) {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return std::nullopt;
    }
    // Anything left over refuses the whole text: "12K" stops at index 2 of 3 and gives none, not
    // 12.
    if (i != n)
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // A well-formed text can still be out of range, such as "1e999"; it counts as unreadable, not
    // as infinity.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A text of up to `most` decimal digits and nothing else, as a number.
std::optional<quint64> plainDigits(QStringView text, qsizetype most)
{
    // The loop has no overflow check, so `most` must not exceed 19, the longest run of digits that
    // always fits in 64 bits. A sign or blank gives none here and leaves the text to the caller's
    // general reader.
    const qsizetype n = text.size();
    if (n == 0 || n > most)
        return std::nullopt;
    const char16_t *u = text.utf16();
    quint64 value = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (u[i] < u'0' || u[i] > u'9')
            return std::nullopt;
        value = value * 10 + quint64(u[i] - u'0');
    }
    return value;
}

// A counter word as readDecimal reads it. Words of digits only, short
// enough to be exact as a double, are what the helper sends: those are read
// here directly, to the same value, since a million of them come each cycle.
std::optional<double> readWord(QStringView text)
{
    // The longest such word, 999999999999999, lies below 2^53 (9007199254740992), so the
    // conversion to double loses nothing.
    if (const std::optional<quint64> value = plainDigits(text, 15))
        return double(*value);
    return readDecimal(text);
}

// Tenths of a unit as the table shows them: halves away from zero, then
// the shortest text, which always has one decimal here.
QString tenthsText(double tenths, char unit)
{
    if (tenths >= 0 && tenths < 1e15) {
        // The same text as tenths / 10 printed with one decimal (the double
        // is within 0.01 of it at this size), written without the general
        // formatter.
        quint64 t = quint64(tenths);
        // Filled from the end backwards. Below 1e15 there are at most 15 digits, plus the point
        // and the unit, so 17 of the 24 places are used at most. With 15 and 'K' the steps write
        // K, 5, the point and 1, which reads "1.5K".
        char buffer[24];
        char *p = buffer + sizeof buffer;
        *--p = unit;
        *--p = char('0' + t % 10);
        *--p = '.';
        t /= 10;
        // Runs at least once, so that a value below ten tenths still gets a 0 before its point.
        do {
            *--p = char('0' + t % 10);
            t /= 10;
        } while (t);
        return QString::fromLatin1(p, buffer + sizeof buffer - p);
    }
    return QString::number(tenths / 10.0, 'f', 1) + QLatin1Char(unit);
}

// A creation text as QString::toLongLong reads it; plain digits directly.
std::optional<qint64> readCreation(QStringView text)
{
    // Eighteen digits stay below 10^18 and so fit a qint64 with its sign. Signed, padded or longer
    // texts take the general path below.
    if (const std::optional<quint64> value = plainDigits(text, 18))
        return qint64(*value);
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

// Accepts one optional "+" and then ASCII digits alone; blanks, "-" and fractions give none. A
// number beyond 64 bits also gives none instead of wrapping round, while a long text of leading
// zeros still reads.
std::optional<quint64> parseUnsigned64(QStringView text)
{
    const char16_t *u = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
    if (n > 0 && u[0] == u'+')
        i = 1;
    // Catches both the empty text and a lone "+".
    if (i == n)
        return std::nullopt;
    quint64 value = 0;
    // Nineteen digits cannot overflow: only the ones after them are checked.
    for (const qsizetype safe = std::min(n, i + 19); i < safe; ++i) {
        const char16_t c = u[i];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + quint64(c - u'0');
    }
    for (; i < n; ++i) {
        const char16_t c = u[i];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = quint64(c - u'0');
        // Tests before multiplying, as the product itself could wrap. With value
        // 1844674407370955161 the digit 5 passes and gives the largest quint64,
        // 18446744073709551615; for the digit 6 the bound drops to 1844674407370955160 and the
        // text is refused.
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The low word decides whether there is an exact value; an unreadable high word counts as 0. The
// shown count is read more loosely, so the two can differ: a low word "1e3" has no exact value but
// is shown as 1000.
CounterReading readCounter(QStringView low, QStringView high)
{
    const std::optional<quint64> lowWord = parseUnsigned64(low);
    const std::optional<quint64> highWord = parseUnsigned64(high);
    CounterReading reading;
    // Low 5 with high 1 gives 4294967296 + 5 = 4294967301.
    if (lowWord)
        reading.value = (highWord.value_or(0) << 32) + *lowWord;
    // Words that read as whole numbers a double holds exactly are the very
    // numbers ByteCount::of reads from their texts.
    constexpr quint64 exact = quint64(1) << 53;
    // Both words must have been read as whole numbers: a high word such as "1.5" is 0 for the
    // exact value, yet counts as 1.5 in ByteCount::of, so it has to take the path through the
    // texts.
    if (lowWord && highWord && *lowWord < exact && *highWord < exact)
        reading.shown = ByteCount::ofWords(*lowWord, *highWord);
    else
        reading.shown = ByteCount::of(low, high);
    return reading;
}

// Low "1536" with high "0" gives "1.5K".
QString formatByteCount(QStringView low, QStringView high)
{
    return ByteCount::of(low, high).text();
}

// An unreadable high word counts as 0, but without a low word the result is a default ByteCount.
// The factor 4294967296 is 2^32, the weight of one unit of the high word.
ByteCount ByteCount::of(QStringView low, QStringView high)
{
    const double highWord = readWord(high).value_or(0.0);
    const std::optional<double> lowWord = readWord(low);
    if (!lowWord)
        return {};
    return ofTotal(highWord * 4294967296.0 + *lowWord);
}

// Must keep the same arithmetic as ByteCount::of, converting each word before the sum, because
// readCounter swaps one for the other and expects equal results. Shifting the high word as an
// integer would drop its upper bits when it is large.
ByteCount ByteCount::ofWords(quint64 low, quint64 high)
{
    return ofTotal(double(high) * 4294967296.0 + double(low));
}

ByteCount ByteCount::ofBytes(quint64 bytes)
{
    // As the decimal text of the number reads: the nearest double.
    return ofTotal(double(bytes));
}

// Picks the unit and stores what will be printed: whole bytes below 1024, tenths of the unit from
// there on. 1572864 bytes are 1536 K, so the unit moves on to 1.5 M and 15 is stored. Giga is the
// last unit, so larger totals just grow in it.
ByteCount ByteCount::ofTotal(double total)
{
    ByteCount count;
    if (total >= 0 && total < 1024) {
        count.m_kind = whole;
        count.m_value = double(qint64(total));
        return count;
    }
    if (total < 1024) {
        count.m_value = std::trunc(total);
        // A total between -1 and 0 truncates to -0, which the formatter may
        // print as "0": then it is the same count as 0.
        static const bool negativeZeroIsZero = QString::number(-0.0, 'f', 0) == QLatin1String("0");
        count.m_kind = count.m_value == 0 && negativeZeroIsZero ? whole : negative;
        // Turns the -0 into a plain 0, so that the count matches one read from "0" in every
        // respect.
        count.m_value = count.m_kind == whole ? 0.0 : count.m_value;
        return count;
    }
    double unit = total / 1024;
    count.m_kind = kilo;
    if (!(unit < 1024)) {
        unit /= 1024;
        count.m_kind = mega;
        if (!(unit < 1024)) {
            unit /= 1024;
            count.m_kind = giga;
        }
    }
    // Rounding comes after the choice of unit and does not change it: 1048575 bytes are 1023.999
    // K, which rounds to 10240 tenths and shows as "1024.0K", not "1.0M".
    count.m_value = std::round(unit * 10.0);
    return count;
}

// m_value is in bytes for whole and negative counts and in tenths for the others. Negative counts
// have no lower bound and may not fit a qint64, so they are printed as doubles.
QString ByteCount::text() const
{
    switch (m_kind) {
    case unreadable: return QString();
    case whole: return QString::number(qint64(m_value));
    case negative: return QString::number(m_value, 'f', 0);
    case kilo: return tenthsText(m_value, 'K');
    case mega: return tenthsText(m_value, 'M');
    case giga: return tenthsText(m_value, 'G');
    }
    return QString();
}

// Two counts are equal when they show the same text, not when their bytes are equal: 1536 and 1540
// bytes both store 15 tenths of K. prepareRefresh relies on this to raise an arrow only for a
// change the user can see.
bool ByteCount::operator==(const ByteCount &other) const
{
    if (m_kind != other.m_kind)
        return false;   // the texts differ in their unit, sign or presence
    if (m_value == other.m_value)
        return true;
    // Whole numbers of this size have one text each; beyond it the general
    // formatter decides.
    const bool exact = m_value > -1e15 && m_value < 1e15 && other.m_value > -1e15 && other.m_value < 1e15;
    return !exact && text() == other.text();
}

// Gives the same number as the value from readCounter, for callers that need no shown count.
std::optional<quint64> counterValue(QStringView low, QStringView high)
{
    const std::optional<quint64> lowWord = parseUnsigned64(low);
    if (!lowWord)
        return std::nullopt;
    const quint64 highWord = parseUnsigned64(high).value_or(0);
    return (highWord << 32) + *lowWord;
}

// The first matching test wins, so the order is part of the result. ESTABLISHED with FIN_WAIT_2
// must come before the general FIN_WAIT_2 test to get code 2; the reverse pair, FIN_WAIT_2 with
// ESTABLISHED, gets 4. A pair of FIN_WAIT_2 and TIME_WAIT gets 3, since TIME_WAIT is asked first.
StatusClass statusColorAndCode(QStringView proto, QStringView src, QStringView dst)
{
    const auto either = [&](const char *state) { return src == QLatin1String(state) || dst == QLatin1String(state); };
    // Protocols other than these two get code 0 whatever their states say; the comparison is
    // case-sensitive.
    if (proto != QLatin1String("tcp") && proto != QLatin1String("udp"))
        return {StatusColour::secondaryLabel, 0};
    if (src == QLatin1String("ESTABLISHED") && dst == QLatin1String("ESTABLISHED"))
        return {StatusColour::label, 1};
    if (src == QLatin1String("ESTABLISHED") && dst == QLatin1String("FIN_WAIT_2"))
        return {StatusColour::yellow, 2};
    if (either("TIME_WAIT"))
        return {StatusColour::purple, 3};
    if (either("FIN_WAIT_2"))
        return {StatusColour::orange, 4};
    if (either("CLOSED"))
        return {StatusColour::red, 5};
    if (either("LAST_ACK") || either("CLOSING"))
        return {StatusColour::brown, 14};
    if (either("NO_TRAFFIC"))
        return {StatusColour::grey, 13};
    // The helper names the half-open state "SYN_RCVD".
    if (either("SYN_SENT") || either("SYN_RECEIVED") || either("SYN_RCVD"))
        return {StatusColour::pink, 12};
    // Since this test comes first, SINGLE with SINGLE and MULTIPLE with MULTIPLE both get 11. Code
    // 10 is left for pairs such as MULTIPLE with SINGLE. A pair with NO_TRAFFIC on either side has
    // already been given 13.
    if (src == QLatin1String("SINGLE") || dst == QLatin1String("MULTIPLE"))
        return {StatusColour::udpBlue, 11};
    if (src == QLatin1String("MULTIPLE") || dst == QLatin1String("SINGLE"))
        return {StatusColour::udpBlue, 10};
    // Reached by TCP pairs none of the tests name, such as ESTABLISHED with CLOSE_WAIT.
    return {StatusColour::tertiaryLabel, 99};
}

// ---- the row ----

struct TRVState::RowLookup : public HostNameQueryLogDelegate {
    // Back pointer that does not own the row. It is null once the row is destroyed or the lookup
    // has ended, so callbacks and the timer must test it before use.
    TRVState *row = nullptr;
    std::shared_ptr<const ReverseEnvironment> environment;
    std::shared_ptr<HostNameQueryLog> query;

    void didResolveNames(const QStringList &names, HostNameQueryLog &) override
    {
        if (row)
            row->hostNameQueryDidResolve(names);
    }
    void didFail(const HostLookupError &, HostNameQueryLog &) override
    {
        if (row)
            row->hostNameQueryDidFail();
    }
    // Can be called with no query or with one that has already finished; either way the reference
    // is let go.
    void cancelQuery()
    {
        if (query && query->isRunning())
            query->stop();
        query.reset();
    }
};

// The back pointer is cleared before the query is stopped, so a report that comes during the stop
// finds no row to call. The timer needs no care here, as it tests the same pointer.
TRVState::~TRVState()
{
    if (m_lookup) {
        m_lookup->row = nullptr;
        m_lookup->cancelQuery();
    }
}

// ---- records ----

namespace {

// Stands in for fields a record lacks, so that each slot of RecordTexts points to a real string.
// Being static, it outlives every reader.
const QString &emptyText()
{
    static const QString empty;
    return empty;
}

// RecordTexts' fields by name, in the same order.
const QString *fieldNames()
{
    // Must stay in ascending order, because the RecordTexts constructor walks it side by side with
    // the sorted keys of the map. A new name goes in at its sorted place, both here and in the
    // field numbering of RecordTexts.
    static const QString names[RecordTexts::fieldCount] = {
        QStringLiteral("bytesin"),         QStringLiteral("bytesout"),        QStringLiteral("creation"),
        QStringLiteral("dststate"),        QStringLiteral("firstdirection"),  QStringLiteral("flowhash"),
        QStringLiteral("fourgigabytesin"), QStringLiteral("fourgigabytesout"), QStringLiteral("gatewayport"),
        QStringLiteral("gatewaystring"),   QStringLiteral("ifname"),          QStringLiteral("localport"),
        QStringLiteral("localstring"),     QStringLiteral("nat"),             QStringLiteral("proto"),
        QStringLiteral("remoteport"),      QStringLiteral("remotestring"),    QStringLiteral("seconddirection"),
        QStringLiteral("srcstate")};
    return names;
}

// Orders keys as the map does; equal keys, the usual case, without a call.
int compareKeys(const QString &a, const QString &b)
{
    if (a.size() == b.size() && std::memcmp(a.constData(), b.constData(), size_t(a.size()) * sizeof(QChar)) == 0)
        return 0;
    return a.compare(b);
}

// An unreadable port gives 0, the same as a port of "0"; fromRecord keeps the text beside the
// number, so the two can still be told apart.
int portNumber(QStringView port)
{
    bool ok = false;
    const int value = port.toInt(&ok);
    return ok ? value : 0;
}

} // namespace

// A string is not copied: the slot points into the variant, so the record must outlive this object
// and stay unchanged. Other types are converted into an array owned here, made on first need and
// at full size, so that pointers to earlier entries stay valid.
void RecordTexts::take(int field, const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QString>()) {
        m_text[field] = static_cast<const QString *>(value.constData());
        return;
    }
    if (!m_converted)
        m_converted = std::make_unique<QString[]>(fieldCount);
    m_converted[field] = value.toString();
    m_text[field] = &m_converted[field];
}

RecordTexts::RecordTexts(const QVariantMap &record)
{
    for (const QString *&text : m_text)
        text = &emptyText();
    // Walks both sorted lists once. With the keys "age" and "bytesout", "age" sorts before
    // "bytesin" and is skipped; for "bytesout" the walk passes "bytesin", which keeps its empty
    // text, and takes field 1.
    const QString *names = fieldNames();
    int f = 0;
    for (auto it = record.cbegin(), end = record.cend(); it != end && f < fieldCount; ++it) {
        int c = 0;
        while ((c = compareKeys(names[f], it.key())) < 0)
            if (++f == fieldCount)
                break;
        // With all names used up, the remaining keys cannot match; the test also keeps `f` from
        // being used as an index past the end.
        if (f == fieldCount)
            break;
        if (c > 0)
            continue;   // a key the watcher does not read
        take(f++, it.value());
    }
}

// Looks the names up for a whole table, so that its records can be read by column number without
// comparing keys. The result has the order of fieldNames.
RecordTexts::Columns RecordTexts::columnsOf(const XPCRecordTable &table)
{
    Columns columns;
    const QString *names = fieldNames();
    for (int f = 0; f < fieldCount; ++f)
        columns[size_t(f)] = table.fieldIndex(names[f]);
    return columns;
}

std::shared_ptr<TRVState> TRVState::fromRecord(const QVariantMap &record, bool reverseIP, const PortNames &names)
{
    return fromRecord(RecordTexts(record), reverseIP, names);
}

std::shared_ptr<TRVState> TRVState::fromRecord(const RecordTexts &t, bool reverseIP, const PortNames &names,
                                               const std::shared_ptr<RowPool> &pool)
{
    using F = RecordTexts;
    // Either way the row and its reference count share one allocation; with a pool that block
    // comes from the pool.
    auto s = pool ? std::allocate_shared<TRVState>(PoolAllocator<TRVState>(pool)) : std::make_shared<TRVState>();
    s->ifname = t.string(F::ifname);
    s->proto = t.string(F::proto);
    s->nat = t.string(F::nat);
    s->localstring = t.string(F::localstring);
    const QStringView local = t[F::localport];
    s->localportint = portNumber(local);
    // A port of "0" is not stored as text, only as the number 0. The service name is looked up
    // from the stored text, so that lookup must come after this.
    if (local != QLatin1String("0"))
        s->localport = t.string(F::localport);
    s->localportname = names.value(s->localport);
    s->gatewaystring = t.string(F::gatewaystring);
    s->gatewayport = t.string(F::gatewayport);
    s->seconddirection = t.string(F::seconddirection);
    s->m_remotestring = t.string(F::remotestring);
    // Keeps the address for good, as m_remotestring may later be replaced by a host name. Both are
    // written without the mutex because no other thread can know the row yet.
    s->ip = s->m_remotestring;
    const QStringView remote = t[F::remoteport];
    s->remoteportint = portNumber(remote);
    if (remote != QLatin1String("0"))
        s->remoteport = t.string(F::remoteport);
    s->remoteportname = names.value(s->remoteport);
    s->srcstate = t.string(F::srcstate);
    s->dststate = t.string(F::dststate);
    s->flowhash = t.string(F::flowhash);
    s->fourGBbytesin = t.string(F::fourgigabytesin);
    s->fourGBbytesout = t.string(F::fourgigabytesout);
    const CounterReading in = readCounter(t[F::bytesin], s->fourGBbytesin);
    const CounterReading out = readCounter(t[F::bytesout], s->fourGBbytesout);
    s->bytesin = in.shown;
    s->bytesout = out.shown;
    // A counter that cannot be read counts as 0 here, while its shown count keeps whatever the
    // looser reading found.
    s->bytesInValue = in.value.value_or(0);
    s->bytesOutValue = out.value.value_or(0);
    // Both four-gigabyte words count, so the bytes sort right past 4 GiB.
    if (in.value && out.value)
        s->totalBytes = *in.value + *out.value;
    const StatusClass status = statusColorAndCode(s->proto, s->srcstate, s->dststate);
    s->color = status.colour;
    s->statusCode = status.code;
    // A new row has no earlier count to compare with, so a count other than zero is taken as
    // movement. The Dn flag goes with bytesout and the Up flag with bytesin, as in prepareRefresh
    // and applyRefresh; the pairing must be the same in all three.
    s->bytesDnMoved = !s->bytesout.isZero();
    s->bytesUpMoved = !s->bytesin.isZero();
    // The trailing blank is part of the helper's text. Whatever else the field holds, even
    // nothing, makes the row inbound.
    s->outbound = t[F::firstdirection] == QLatin1String("-> ");
    s->reverseIP = reverseIP;
    return s;
}

QString TRVState::firstdirection() const
{
    return outbound ? QStringLiteral("\u2192") : QStringLiteral("\u2190");
}

// Plain ASCII arrows, without the trailing blank that fromRecord matches in the record.
QString TRVState::originalfirstdirection() const
{
    return outbound ? QStringLiteral("->") : QStringLiteral("<-");
}

// One mutex serves all rows and is made on first use. A thread that reads m_remotestring while
// another may set it has to hold this mutex while it copies the text.
std::mutex &TRVState::remoteTextMutex()
{
    static std::mutex mutex;
    return mutex;
}

void TRVState::setRemotestring(const QString &text)
{
    std::lock_guard lock(remoteTextMutex());
    m_remotestring = text;
}

// Finds a new text by counting the text flags below the asked one. With newFourGBbytesin and
// newSrcstate set, the text for newSrcstate is at firstText + 1. This holds only while the bits of
// the text flags rise in the order in which prepareRefresh appends. `texts` is the start of the
// whole list, not of this row's part.
const QString *StateRefresh::text(Flag flag, const QString *texts) const
{
    if (!(flags & flag))
        return nullptr;
    constexpr quint16 textFlags = newFourGBbytesin | newFourGBbytesout | newSrcstate | newDststate;
    return texts + firstText + std::popcount(quint16(flags & textFlags & (flag - 1)));
}

StateRefresh TRVState::prepareRefresh(const RecordTexts &newer, std::vector<QString> &texts) const
{
    using F = RecordTexts;
    // Reads both counters here; callers that already have the readings use the overload below.
    return prepareRefresh(newer, texts, readCounter(newer[F::bytesin], newer[F::fourgigabytesin]),
                          readCounter(newer[F::bytesout], newer[F::fourgigabytesout]));
}

StateRefresh TRVState::prepareRefresh(const RecordTexts &newer, std::vector<QString> &texts,
                                      const CounterReading &in, const CounterReading &out) const
{
    using F = RecordTexts;
    StateRefresh r;
    // An index and not a pointer, because the list may serve many rows and can move in memory as
    // it grows.
    r.firstText = quint32(texts.size());
    // Both counters must read, so that the stored total matches its parts. Otherwise the row keeps
    // its old numbers, while the shown counts below still follow the record.
    if (in.value && out.value) {
        r.flags |= StateRefresh::counters;
        r.bytesInValue = *in.value;
        r.bytesOutValue = *out.value;
    }
    // The arrows follow the shown counts, which mostly stay as they were.
    r.bytesin = in.shown;
    r.bytesout = out.shown;
    // Compares what is shown: going from 1536 to 1540 bytes stays at "1.5K" and raises no arrow,
    // although the exact value is updated.
    if (!(r.bytesin == bytesin))
        r.flags |= StateRefresh::bytesUpMoved;
    if (!(r.bytesout == bytesout))
        r.flags |= StateRefresh::bytesDnMoved;
    // The four-gigabyte words follow the newer record like the byte texts.
    const QStringView src = newer[F::srcstate], dst = newer[F::dststate];
    // Appends a text only when it differs from the row's, and answers whether it did.
    const auto follow = [&](const QString &now, QStringView text, F::Field field, StateRefresh::Flag flag) {
        if (sameText(now, text))
            return false;
        r.flags |= flag;
        texts.push_back(newer.string(field));
        return true;
    };
    // The order of these four calls fixes the order of the texts in the list. applyRefresh and
    // StateRefresh::text both count on it, so the three must change together.
    follow(fourGBbytesin, newer[F::fourgigabytesin], F::fourgigabytesin, StateRefresh::newFourGBbytesin);
    follow(fourGBbytesout, newer[F::fourgigabytesout], F::fourgigabytesout, StateRefresh::newFourGBbytesout);
    const bool srcMoved = follow(srcstate, src, F::srcstate, StateRefresh::newSrcstate);
    const bool dstMoved = follow(dststate, dst, F::dststate, StateRefresh::newDststate);
    // The status class follows the protocol and the states alone.
    r.status = srcMoved || dstMoved ? statusColorAndCode(proto, src, dst) : StatusClass{color, statusCode};
    // An unreadable creation text sets no flag, and the row keeps the value it had.
    if (const std::optional<qint64> value = readCreation(newer[F::creation])) {
        r.flags |= StateRefresh::creationRead;
        r.creation = *value;
    }
    return r;
}

// For a record that differs from the row in nothing but its creation text. The missing movement
// flags matter: applying the result clears the arrows of the previous cycle. The status has to be
// filled in because applyRefresh writes it without a flag.
StateRefresh TRVState::prepareUnchanged(QStringView creationText) const
{
    StateRefresh r;
    r.status = {color, statusCode};
    if (const std::optional<qint64> value = readCreation(creationText)) {
        r.flags |= StateRefresh::creationRead;
        r.creation = *value;
    }
    return r;
}

void TRVState::updateCounters(const QString &bytesIn, const QString &bytesOut, const QString &fourIn,
                              const QString &fourOut, const QString &src, const QString &dst,
                              const QString &creationText)
{
    // `record` must be a named variable that lives through the next steps, since RecordTexts
    // points into it. Going through a record keeps this path under the same rules as a full cycle.
    const QVariantMap record{{QStringLiteral("bytesin"), bytesIn},         {QStringLiteral("bytesout"), bytesOut},
                             {QStringLiteral("fourgigabytesin"), fourIn},  {QStringLiteral("fourgigabytesout"), fourOut},
                             {QStringLiteral("srcstate"), src},            {QStringLiteral("dststate"), dst},
                             {QStringLiteral("creation"), creationText}};
    std::vector<QString> texts;
    const StateRefresh r = prepareRefresh(RecordTexts(record), texts);
    applyRefresh(r, texts.data());
}

// Brings a prepared refresh into the row. The row must not have changed since the preparation, and
// a refresh may be applied only once: its texts are swapped, so a second pass would put the old
// ones back.
void TRVState::applyRefresh(const StateRefresh &r, QString *texts)
{
    if (r.flags & StateRefresh::counters) {
        bytesInValue = r.bytesInValue;
        bytesOutValue = r.bytesOutValue;
        totalBytes = r.bytesInValue + r.bytesOutValue;
    }
    // Both flags are overwritten on each refresh, so an arrow lasts until the next one unless the
    // count moves again.
    bytesUpMoved = r.flags & StateRefresh::bytesUpMoved;
    bytesDnMoved = r.flags & StateRefresh::bytesDnMoved;
    if (bytesUpMoved)
        bytesin = r.bytesin;
    if (bytesDnMoved)
        bytesout = r.bytesout;
    // The new texts in the list's order.
    static constexpr std::pair<StateRefresh::Flag, QString TRVState::*> fields[] = {
        {StateRefresh::newFourGBbytesin, &TRVState::fourGBbytesin},
        {StateRefresh::newFourGBbytesout, &TRVState::fourGBbytesout},
        {StateRefresh::newSrcstate, &TRVState::srcstate},
        {StateRefresh::newDststate, &TRVState::dststate}};
    QString *text = texts + r.firstText;
    // Takes the next text for each flag that is set, in the order prepareRefresh appended them.
    // The swap leaves the old texts in the list, so they are freed with the list and not here.
    for (const auto &[flag, field] : fields)
        if (r.flags & flag)
            (this->*field).swap(*text++);
    color = r.status.colour;
    statusCode = r.status.code;
    if (r.flags & StateRefresh::creationRead)
        creation = r.creation;
}

// ---- reverse lookup ----

void TRVState::startReverseLookup(const std::shared_ptr<const ReverseEnvironment> &environment)
{
    // Two schedulings that passed the test together start one lookup.
    if (m_lookup)
        return;
    // Set at the start and not at the end; a name or a failure leaves it set, and only the
    // time-out takes it back.
    hasBeenReversed = true;
    m_lookupState = Lookup::running;
    m_lookup = std::make_shared<RowLookup>();
    m_lookup->row = this;
    m_lookup->environment = environment;
    // The timer is never cancelled, so it holds the lookup weakly: after the lookup has ended it
    // finds nothing to do. As each lookup is an object of its own, a late timer cannot end a newer
    // lookup of the same row.
    std::weak_ptr<RowLookup> weak = m_lookup;
    DispatchQueue::main().asyncAfter(environment->timeout, [weak] {
        if (auto lookup = weak.lock())
            if (lookup->row)
                lookup->row->timeoutQuery();
    });
    // Needs a numeric address; a remote text already replaced by a host name gives no query.
    const std::optional<QByteArray> address = numericSocketAddress(m_remotestring);
    if (!address)
        return;   // the timer still moves the row on
    // The environment may supply its own queries; the system-wide one is used when it does not.
    auto query = environment->makeQuery ? environment->makeQuery(*address)
                                        : HostNameQueryLog::create(*address, QString(), QString());
    if (!query)
        return;
    // Stored, and given its delegate, before the start, so that even a report from within start()
    // reaches the row and can be ended properly. The local reference keeps the query alive through
    // that call.
    m_lookup->query = query;
    query->delegate = m_lookup;
    query->start();
}

// The common end of all three outcomes.
void TRVState::endLookup(Lookup outcome)
{
    m_lookupState = outcome;
    if (!m_lookup)
        return;
    // Keeps the lookup alive while its query is still telling it.
    const std::shared_ptr<RowLookup> lookup = std::move(m_lookup);
    // m_lookup is already empty at this point, so if stopping the query makes it report once more,
    // the row's handlers return at their first test.
    lookup->cancelQuery();
    lookup->row = nullptr;
}

void TRVState::hostNameQueryDidResolve(const QStringList &names)
{
    if (!m_lookup || names.isEmpty() || names.first().isEmpty())
        return;   // the time-out decides
    // Copied out first, because endLookup lets go of the lookup that holds it.
    const std::shared_ptr<const ReverseEnvironment> environment = m_lookup->environment;
    const QString name = names.first();
    // Kept even when the name is not shown, so the result of the lookup is not lost.
    reversedIP = name;
    // With reverse lookup switched off meanwhile the address stays shown.
    if (!environment->reverseShown || environment->reverseShown())
        setRemotestring(name);
    // The lookup is ended before the callback, which therefore sees a finished row with its
    // outcome set.
    endLookup(Lookup::named);
    if (environment->changed)
        environment->changed(*this);
}

// The address stays shown and no change is announced, as nothing visible has changed.
void TRVState::hostNameQueryDidFail()
{
    if (!m_lookup)
        return;
    endLookup(Lookup::failed);
}

void TRVState::timeoutQuery()
{
    if (!m_lookup)
        return;
    endLookup(Lookup::timedOut);
    // Unlike a failure, a time-out leaves the row marked as not yet looked up.
    hasBeenReversed = false;
}

TRVState::Lookup TRVState::lookupState() const
{
    return m_lookupState;
}

// Stays true from the start to one of the outcomes, also when no query could be made and just the
// timer is pending.
bool TRVState::lookupRunning() const
{
    return m_lookup != nullptr;
}

} // namespace statewatcher
