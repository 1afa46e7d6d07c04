#include "statewatcher/TRVState.h"

#include "platform/foundation/DispatchQueue.h"

#include <cmath>

namespace statewatcher {

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\v') ||
           c == QLatin1Char('\f') || c == QLatin1Char('\r');
}

// A decimal floating-point number that reads whole: sign, digits, one
// point, exponent. No leading blank, no hexadecimal, no "inf" or "nan".
std::optional<double> readDecimal(const QString &text)
{
    if (text.isEmpty() || isBlank(text.front()))
        return std::nullopt;
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))
        ++i;
    qsizetype digits = 0;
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
    if (i != n)
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString oneDecimal(double value, char unit)
{
    // Halves away from zero, then the shortest text, which always has one decimal here.
    const double rounded = std::round(value * 10.0) / 10.0;
    return QString::number(rounded, 'f', 1) + QLatin1Char(unit);
}

} // namespace

std::optional<quint64> parseUnsigned64(const QString &text)
{
    qsizetype i = 0;
    if (!text.isEmpty() && text.front() == QLatin1Char('+'))
        i = 1;
    if (i == text.size())
        return std::nullopt;
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = quint64(c - u'0');
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

QString formatByteCount(const QString &low, const QString &high)
{
    const double highWord = readDecimal(high).value_or(0.0);
    const std::optional<double> lowWord = readDecimal(low);
    if (!lowWord)
        return QString();
    const double total = highWord * 4294967296.0 + *lowWord;
    if (total < 1024)
        return QString::number(std::trunc(total), 'f', 0);
    const double k = total / 1024;
    if (k < 1024)
        return oneDecimal(k, 'K');
    const double m = k / 1024;
    if (m < 1024)
        return oneDecimal(m, 'M');
    return oneDecimal(m / 1024, 'G');
}

std::optional<quint64> counterValue(const QString &low, const QString &high)
{
    const std::optional<quint64> lowWord = parseUnsigned64(low);
    if (!lowWord)
        return std::nullopt;
    const quint64 highWord = parseUnsigned64(high).value_or(0);
    return (highWord << 32) + *lowWord;
}

StatusClass statusColorAndCode(const QString &proto, const QString &src, const QString &dst)
{
    const auto either = [&](const char *state) { return src == QLatin1String(state) || dst == QLatin1String(state); };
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
    if (src == QLatin1String("SINGLE") || dst == QLatin1String("MULTIPLE"))
        return {StatusColour::udpBlue, 11};
    if (src == QLatin1String("MULTIPLE") || dst == QLatin1String("SINGLE"))
        return {StatusColour::udpBlue, 10};
    return {StatusColour::tertiaryLabel, 99};
}

// ---- the row ----

struct TRVState::RowLookup : public HostNameQueryLogDelegate {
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
    void cancelQuery()
    {
        if (query && query->isRunning())
            query->stop();
        query.reset();
    }
};

TRVState::~TRVState()
{
    if (m_lookup) {
        m_lookup->row = nullptr;
        m_lookup->cancelQuery();
    }
}

namespace {

QString text(const QVariantMap &record, const char *key)
{
    return record.value(QLatin1String(key)).toString();
}

int portNumber(const QString &port)
{
    bool ok = false;
    const int value = port.toInt(&ok);
    return ok ? value : 0;
}

} // namespace

std::shared_ptr<TRVState> TRVState::fromRecord(const QVariantMap &record, bool reverseIP, const PortNames &names)
{
    auto s = std::make_shared<TRVState>();
    s->ifname = text(record, "ifname");
    s->proto = text(record, "proto");
    s->nat = text(record, "nat");
    s->localstring = text(record, "localstring");
    const QString local = text(record, "localport");
    s->localportint = portNumber(local);
    s->localport = local == QLatin1String("0") ? QString() : local;
    s->localportname = names.value(s->localport);
    s->gatewaystring = text(record, "gatewaystring");
    s->gatewayport = text(record, "gatewayport");
    s->seconddirection = text(record, "seconddirection");
    s->m_remotestring = text(record, "remotestring");
    s->ip = s->m_remotestring;
    const QString remote = text(record, "remoteport");
    s->remoteportint = portNumber(remote);
    s->remoteport = remote == QLatin1String("0") ? QString() : remote;
    s->remoteportname = names.value(s->remoteport);
    s->srcstate = text(record, "srcstate");
    s->dststate = text(record, "dststate");
    s->flowhash = text(record, "flowhash");
    s->fourGBbytesin = text(record, "fourgigabytesin");
    s->fourGBbytesout = text(record, "fourgigabytesout");
    const QString in = text(record, "bytesin");
    const QString out = text(record, "bytesout");
    s->bytesin = formatByteCount(in, s->fourGBbytesin);
    s->bytesout = formatByteCount(out, s->fourGBbytesout);
    const std::optional<quint64> inValue = counterValue(in, s->fourGBbytesin);
    const std::optional<quint64> outValue = counterValue(out, s->fourGBbytesout);
    s->bytesInValue = inValue.value_or(0);
    s->bytesOutValue = outValue.value_or(0);
    // Both four-gigabyte words count, so the bytes sort right past 4 GiB.
    if (inValue && outValue)
        s->totalBytes = *inValue + *outValue;
    const StatusClass status = statusColorAndCode(s->proto, s->srcstate, s->dststate);
    s->color = status.colour;
    s->statusCode = status.code;
    s->bytesDnMoved = s->bytesout != QLatin1String("0");
    s->bytesUpMoved = s->bytesin != QLatin1String("0");
    s->outbound = text(record, "firstdirection") == QLatin1String("-> ");
    s->reverseIP = reverseIP;
    return s;
}

QString TRVState::firstdirection() const
{
    return outbound ? QStringLiteral("\u2192") : QStringLiteral("\u2190");
}

QString TRVState::originalfirstdirection() const
{
    return outbound ? QStringLiteral("->") : QStringLiteral("<-");
}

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

StateRefresh TRVState::prepareRefresh(const QString &proto, const QString &bytesIn, const QString &bytesOut,
                                      const QString &fourIn, const QString &fourOut, const QString &src,
                                      const QString &dst, const QString &creationText)
{
    StateRefresh r;
    r.bytesInValue = counterValue(bytesIn, fourIn);
    r.bytesOutValue = counterValue(bytesOut, fourOut);
    r.bytesin = formatByteCount(bytesIn, fourIn);
    r.bytesout = formatByteCount(bytesOut, fourOut);
    r.fourGBbytesin = fourIn;
    r.fourGBbytesout = fourOut;
    r.srcstate = src;
    r.dststate = dst;
    r.status = statusColorAndCode(proto, src, dst);
    bool ok = false;
    const qint64 creation = creationText.toLongLong(&ok);
    if (ok)
        r.creation = creation;
    return r;
}

StateRefresh TRVState::prepareRefresh(const QString &proto, const QVariantMap &record)
{
    return prepareRefresh(proto, text(record, "bytesin"), text(record, "bytesout"), text(record, "fourgigabytesin"),
                          text(record, "fourgigabytesout"), text(record, "srcstate"), text(record, "dststate"),
                          text(record, "creation"));
}

void TRVState::updateCounters(const QString &bytesIn, const QString &bytesOut, const QString &fourIn,
                              const QString &fourOut, const QString &src, const QString &dst,
                              const QString &creationText)
{
    applyRefresh(prepareRefresh(proto, bytesIn, bytesOut, fourIn, fourOut, src, dst, creationText));
}

void TRVState::applyRefresh(StateRefresh r)
{
    if (r.bytesInValue && r.bytesOutValue) {
        bytesInValue = *r.bytesInValue;
        bytesOutValue = *r.bytesOutValue;
        totalBytes = *r.bytesInValue + *r.bytesOutValue;
    }
    bytesUpMoved = r.bytesin != bytesin;
    bytesDnMoved = r.bytesout != bytesout;
    if (bytesUpMoved)
        bytesin = std::move(r.bytesin);
    if (bytesDnMoved)
        bytesout = std::move(r.bytesout);
    if (srcstate != r.srcstate)
        srcstate = std::move(r.srcstate);
    if (dststate != r.dststate)
        dststate = std::move(r.dststate);
    // The four-gigabyte words follow the newer record like the byte texts.
    if (fourGBbytesin != r.fourGBbytesin)
        fourGBbytesin = std::move(r.fourGBbytesin);
    if (fourGBbytesout != r.fourGBbytesout)
        fourGBbytesout = std::move(r.fourGBbytesout);
    color = r.status.colour;
    statusCode = r.status.code;
    if (r.creation)
        creation = *r.creation;
}

void TRVState::applyUnchanged(std::optional<qint64> newCreation)
{
    bytesUpMoved = false;
    bytesDnMoved = false;
    if (newCreation)
        creation = *newCreation;
}

// ---- reverse lookup ----

void TRVState::startReverseLookup(const std::shared_ptr<const ReverseEnvironment> &environment)
{
    // Two schedulings that passed the test together start one lookup.
    if (m_lookup)
        return;
    hasBeenReversed = true;
    m_lookupState = Lookup::running;
    m_lookup = std::make_shared<RowLookup>();
    m_lookup->row = this;
    m_lookup->environment = environment;
    std::weak_ptr<RowLookup> weak = m_lookup;
    DispatchQueue::main().asyncAfter(environment->timeout, [weak] {
        if (auto lookup = weak.lock())
            if (lookup->row)
                lookup->row->timeoutQuery();
    });
    const std::optional<QByteArray> address = numericSocketAddress(m_remotestring);
    if (!address)
        return;   // the timer still moves the row on
    auto query = environment->makeQuery ? environment->makeQuery(*address)
                                        : HostNameQueryLog::create(*address, QString(), QString());
    if (!query)
        return;
    m_lookup->query = query;
    query->delegate = m_lookup;
    query->start();
}

void TRVState::endLookup(Lookup outcome)
{
    m_lookupState = outcome;
    if (!m_lookup)
        return;
    // Keeps the lookup alive while its query is still telling it.
    const std::shared_ptr<RowLookup> lookup = std::move(m_lookup);
    lookup->cancelQuery();
    lookup->row = nullptr;
}

void TRVState::hostNameQueryDidResolve(const QStringList &names)
{
    if (!m_lookup || names.isEmpty() || names.first().isEmpty())
        return;   // the time-out decides
    const std::shared_ptr<const ReverseEnvironment> environment = m_lookup->environment;
    const QString name = names.first();
    reversedIP = name;
    // With reverse lookup switched off meanwhile the address stays shown.
    if (!environment->reverseShown || environment->reverseShown())
        setRemotestring(name);
    endLookup(Lookup::named);
    if (environment->changed)
        environment->changed(*this);
}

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
    hasBeenReversed = false;
}

TRVState::Lookup TRVState::lookupState() const
{
    return m_lookupState;
}

bool TRVState::lookupRunning() const
{
    return m_lookup != nullptr;
}

} // namespace statewatcher
