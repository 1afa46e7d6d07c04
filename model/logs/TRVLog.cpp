/*
 * Turns a log row into the record the tables show and later replaces its addresses with host
 * names. The create() overloads for the different row sources all reduce their row to RowTexts and
 * end in the one that fills the fields. startReverseLookups() then arms a timer and starts a query
 * for each address; an answer, a failure or the time-out takes the query out of its Lookup again.
 * Timers and queries hold the record weakly, so it must be owned by a shared_ptr, as create()
 * returns it.
 */
#include "TRVLog.h"

#include "model/logdb/LogRows.h"
#include "platform/xpc/XPCRecordTable.h"

#include <QTimer>
#include <charconv>
#include <cmath>

namespace {

const QString kSrc = QStringLiteral("srcip");
const QString kDst = QStringLiteral("dstip");
const QString kLabel = QStringLiteral("label");

// Whatever is not "block" is drawn as passed and whatever is not "out" as incoming, so two empty
// texts give "action_passdn".
QString arrowImage(const QString &action, const QString &direction)
{
    const bool out = direction == QLatin1String("out");
    if (action == QLatin1String("block"))
        return out ? QStringLiteral("blockedup") : QStringLiteral("blockeddown");
    return out ? QStringLiteral("action_passup") : QStringLiteral("action_passdn");
}

// The uids a log row can carry: PF's 32-bit ids, of which the readers give
// the two highest as -1 and -2.
std::optional<qlonglong> rowUid(const QString &text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // Parsed as 64 bits because 4294967295 does not fit a signed 32-bit number. An empty or
    // non-numeric text gives no uid, and the record then keeps an empty user name and icon.
    if (!ok || value < -2 || value > 4294967295LL)
        return std::nullopt;
    return value;
}

} // namespace

QString TRVLog::userName(qlonglong uid, const Environment &environment)
{
    // -2 and 4294967294 are the same 32 bits read as signed and as unsigned. These uids are
    // answered before the cache is consulted, so they never take up an entry.
    if (uid == -1 || uid == -2 || uid == 2147483647 || uid == 4294967294LL)
        return QStringLiteral("nobody");
    QHash<qlonglong, QString> *cache = environment.uidNameCache;
    if (cache)
        if (const auto found = cache->constFind(uid); found != cache->cend())
            return *found;
    const QString name = environment.getuser ? environment.getuser(quint32(uid)) : QString();
    // An empty name is stored too, so a uid without a name is asked for only once.
    if (cache)
        cache->insert(uid, name);
    return name;
}

double TRVLog::epochFromText(const QString &text)
{
    // The daemon writes plain ASCII digits: read where they lie, without
    // the conversions of QString::toDouble(), which takes what those do not.
    char digits[64];
    const qsizetype n = text.size();
    double epoch = 0;
    bool read = false;
    if (n > 0 && n <= qsizetype(sizeof digits)) {
        qsizetype i = 0;
        for (; i < n && text[i].unicode() < 0x80; ++i)
            digits[i] = char(text[i].unicode());
        if (i == n) {
            const auto [end, ec] = std::from_chars(digits, digits + n, epoch);
            read = ec == std::errc() && end == digits + n;
        }
    }
    if (!read)
        epoch = text.toDouble(&read);
    // Both parsers can read "inf" and "nan", so being read is not enough; those become 0.
    return read && std::isfinite(epoch) ? epoch : 0;
}

std::shared_ptr<TRVLog> TRVLog::create(const QVariantMap &row, EnvironmentPtr environment)
{
    auto text = [&row](const char *key) { return row.value(QLatin1String(key)).toString(); };
    // RowTexts holds references, here to temporaries that live only until this create() call
    // returns. The callee must copy the strings it keeps and never store the RowTexts itself.
    return create(RowTexts{text("date"), epochFromText(text("epoch")), text("uid"), text("rule"), text("action"),
                           text("direction"), text("interface"), text("srcip"), text("srcport"), text("dstip"),
                           text("dstport"), text("proto")},
                  std::move(environment));
}

// A value that is not finite becomes 0, as in epochFromText(), so a row gives the same epoch
// whether it arrives as values or as text.
std::shared_ptr<TRVLog> TRVLog::create(const LogRowValues &row, LogRowTexts &texts, EnvironmentPtr environment)
{
    using V = LogRowValues;
    // The dictionary's epoch text reads back as the very number.
    return create(RowTexts{texts.date(row.epoch), std::isfinite(row.epoch) ? row.epoch : 0, texts.uid(row.uid),
                           texts.text(row, V::Rule), texts.text(row, V::Action), texts.text(row, V::Direction),
                           texts.text(row, V::Interface), texts.text(row, V::SrcIp), texts.srcport(row.srcport),
                           texts.text(row, V::DstIp), texts.dstport(row.dstport), texts.text(row, V::Proto)},
                  std::move(environment));
}

// Looks the field names up once for the whole table, so that making a record needs only indexes.
// The result fits only the table it was built from.
TRVLog::TableColumns::TableColumns(const XPCRecordTable &rows)
    : date(rows.fieldIndex(QStringLiteral("date"))), epoch(rows.fieldIndex(QStringLiteral("epoch"))),
      uid(rows.fieldIndex(QStringLiteral("uid"))), rule(rows.fieldIndex(QStringLiteral("rule"))),
      action(rows.fieldIndex(QStringLiteral("action"))), direction(rows.fieldIndex(QStringLiteral("direction"))),
      interface(rows.fieldIndex(QStringLiteral("interface"))), srcip(rows.fieldIndex(QStringLiteral("srcip"))),
      srcport(rows.fieldIndex(QStringLiteral("srcport"))), dstip(rows.fieldIndex(QStringLiteral("dstip"))),
      dstport(rows.fieldIndex(QStringLiteral("dstport"))), proto(rows.fieldIndex(QStringLiteral("proto")))
{
}

std::shared_ptr<TRVLog> TRVLog::create(const XPCRecordTable &rows, qsizetype r, const TableColumns &c,
                                       EnvironmentPtr environment)
{
    return create(RowTexts{rows.text(r, c.date), epochFromText(rows.text(r, c.epoch)), rows.text(r, c.uid),
                           rows.text(r, c.rule), rows.text(r, c.action), rows.text(r, c.direction),
                           rows.text(r, c.interface), rows.text(r, c.srcip), rows.text(r, c.srcport),
                           rows.text(r, c.dstip), rows.text(r, c.dstport), rows.text(r, c.proto)},
                  std::move(environment));
}

std::shared_ptr<TRVLog> TRVLog::create(const RowTexts &row, EnvironmentPtr environment)
{
    if (!environment)
        environment = std::make_shared<const Environment>();
    // Taken before the pointer is moved away. The reference stays valid because the record made
    // next owns the environment.
    const Environment &env = *environment;
    // The constructor is private, which rules out make_shared. Handing the object to a shared_ptr
    // is also what makes weak_from_this() work later.
    std::shared_ptr<TRVLog> log(new TRVLog(std::move(environment)));
    log->date = row.date;
    log->epoch = row.epoch;
    log->uid = row.uid;
    if (const auto uid = rowUid(log->uid)) {
        std::shared_ptr<TRVSystemUser> account;
        const QList<std::shared_ptr<TRVSystemUser>> noUsers;
        // The empty list stands in when there are no accounts; both branches are const lists, so
        // nothing is copied. The first account with the uid wins.
        for (const auto &user : env.systemUsers ? *env.systemUsers : noUsers)
            if (user && user->posixID == *uid) {
                account = user;
                break;
            }
        if (account) {
            log->username = account->posixName;
            log->usericon = account->picturePath.isEmpty() ? QStringLiteral("NSUser") : account->picturePath;
        } else {
            // No person account has this uid, so the name comes from the cache or getuser, and the
            // picture is the general one.
            log->username = userName(*uid, env);
            log->usericon = QStringLiteral("NSUser");
        }
    }
    log->rule = row.rule;
    log->action = row.action;
    log->direction = row.direction;
    log->interface = row.interface;
    log->srcip = row.srcip;
    // The shown address starts as the numeric one and is replaced when a name arrives. srcip
    // itself must stay unchanged, since it is the key under which the running query is found.
    log->addresssrcip = log->srcip;
    log->srcport = row.srcport;
    log->dstip = row.dstip;
    log->addressdstip = log->dstip;
    log->dstport = row.dstport;
    log->proto = row.proto;
    // Ports are looked up by their text alone, without the protocol; an unknown port gets an empty
    // name.
    if (env.portNames) {
        log->srcportname = env.portNames->value(log->srcport);
        log->dstportname = env.portNames->value(log->dstport);
    }
    log->imageActionDirection = arrowImage(log->action, log->direction);
    return log;
}

TRVLog::~TRVLog()
{
    // The timers have no parent object, so the record must delete them; one never created is null,
    // which delete accepts.
    for (Lookup *l : {&m_src, &m_dst, &m_label}) {
        delete l->timer;
        // A query outliving its record answers nobody.
        for (const auto &q : std::as_const(l->queries))
            q->stop();
    }
}

TRVLog::Lookup *TRVLog::lookup(const QString &kind)
{
    return const_cast<Lookup *>(std::as_const(*this).lookup(kind));
}

const TRVLog::Lookup *TRVLog::lookup(const QString &kind) const
{
    if (kind == kSrc)
        return &m_src;
    if (kind == kDst)
        return &m_dst;
    if (kind == kLabel)
        return &m_label;
    // The query callbacks rely on this null to ignore an unknown kind. startReverseLookups() and
    // startQuery() do not check for it, as they are only given kSrc and kDst.
    return nullptr;
}

std::shared_ptr<HostNameQueryLog> TRVLog::query(const QString &kind, const QString &ip) const
{
    const Lookup *l = lookup(kind);
    return l ? l->queries.value(ip) : nullptr;
}

bool TRVLog::timerIsActive(const QString &kind) const
{
    const Lookup *l = lookup(kind);
    return l && l->timer && l->timer->isActive();
}

void TRVLog::startReverseLookups()
{
    hasBeenReversed = true;
    // A strong pointer in the timer's lambda would form a cycle, record to timer to lambda to
    // record, and the record would never be freed.
    const std::weak_ptr<TRVLog> weak = weak_from_this();
    for (const QString &kind : {kSrc, kDst}) {
        Lookup *l = lookup(kind);
        if (!l->timer) {
            l->timer = new QTimer;
            l->timer->setSingleShot(true);
            QObject::connect(l->timer, &QTimer::timeout, [weak, kind] {
                if (const auto self = weak.lock())
                    self->timeoutQuery(kind);
            });
        }
        // Armed before the queries start, so that an answer finds a running timer to stop. It also
        // runs for an address that gets no query; its time-out then only clears hasBeenReversed.
        l->timer->start(m_environment->lookupTimeout);
    }
    startQuery(kSrc, srcip);
    startQuery(kDst, dstip);
}

void TRVLog::startQuery(const QString &kind, const QString &ip)
{
    const std::optional<QByteArray> address = numericSocketAddress(ip);
    if (!address)
        return;
    if (!m_environment->lookupFactory)
        return;
    const std::shared_ptr<HostNameQueryLog> q = m_environment->lookupFactory(*address, ip, kind);
    if (!q)
        return;
    // Stored before start(), because the answer is matched by taking the query out under this
    // address.
    lookup(kind)->queries.insert(ip, q);
    q->delegate = weak_from_this();
    q->start();
}

void TRVLog::reverseLookupDidFinish(const QStringList &names, HostNameQueryLog &query)
{
    // An empty answer leaves the time-out to end the lookup.
    if (names.isEmpty() || names.first().isEmpty())
        return;
    Lookup *l = lookup(query.refParameter);
    if (!l)
        return;
    // Left running, the timer would later clear hasBeenReversed although the lookup was answered.
    if (l->timer)
        l->timer->stop();
    if (l == &m_src)
        addresssrcip = names.first();
    else if (l == &m_dst)
        addressdstip = names.first();
    else
        label = names.first();
    const QString ip = query.ip;
    // The table's reference moves into q and ends with this statement, so the query may be gone
    // afterwards and must not be used below.
    if (const auto q = l->queries.take(ip))
        q->delegate.reset();
    // Called last, so the handler sees the new name and a query table already cleared.
    if (changed)
        changed(*this);
}

// The numeric address stays on show, so changed is not called. hasBeenReversed stays true, unlike
// after a time-out.
void TRVLog::reverseLookupDidFail(HostNameQueryLog &query)
{
    Lookup *l = lookup(query.refParameter);
    if (!l)
        return;
    if (l->timer)
        l->timer->stop();
    const QString ip = query.ip;
    if (const auto q = l->queries.take(ip))
        q->delegate.reset();
}

void TRVLog::timeoutQuery(const QString &kind)
{
    Lookup *l = lookup(kind);
    if (!l)
        return;
    // Queries are keyed by the address they were started with, so the kind is mapped back to
    // srcip, not to addresssrcip, which may hold a host name by now.
    const QString &key = l == &m_src ? srcip : l == &m_dst ? dstip : label;
    if (const auto q = l->queries.take(key)) {
        if (q->isRunning())
            q->stop();
        // Cuts the link to the record, so a late answer from this query no longer reaches it.
        q->delegate.reset();
    }
    // One address timing out is enough to clear the flag, even if the other was answered.
    hasBeenReversed = false;
}
