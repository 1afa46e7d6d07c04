/*
 * Builds dummynet pipes and queues from stored dictionaries or from editor input, and turns them
 * back into dictionaries and dnctl lines. Both ways in apply the same digit and range checks and
 * give nullptr when one fails. A pipe holds its queues in a list, but a queue has no link back:
 * its pipe is searched for by number text whenever a line needs it. Queue numbers are therefore
 * one space shared by all pipes. The name and info texts are cached and follow the setters.
 */
#include "TRVPipe.h"

#include "DictionaryValues.h"
#include "platform/foundation/SystemLog.h"

#include <QSet>
#include <optional>

namespace {

const QString kMbits = QStringLiteral("Mbit/s");
const QString kKbits = QStringLiteral("Kbit/s");

// Plain decimal digits only (1 to 5 of them), within [low, high].
bool isDecimalIn(const QString &text, int low, int high)
{
    // The length limit also keeps the sum below within int: five digits give at most 99999.
    // Leading zeros pass, "007" as 7, and callers keep the text as it was written.
    if (text.isEmpty() || text.size() > 5)
        return false;
    int v = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        v = v * 10 + (c.unicode() - u'0');
    }
    return v >= low && v <= high;
}

// The editor's speed syntax: an optional "+" and a decimal 1 to 9999.
bool isSpeed(const QString &text)
{
    // The part after the sign goes through the same check, so "+10" passes, while "+" alone (empty
    // rest) and "++5" (a sign among the digits) fail.
    return text.startsWith(QLatin1Char('+')) ? isDecimalIn(text.mid(1), 1, TRVPipe::kMaxSpeed)
                                             : isDecimalIn(text, 1, TRVPipe::kMaxSpeed);
}

// An optional integer key: its value when in range, the default when
// absent or of another kind, nullopt when out of range.
std::optional<int> rangedInteger(const QVariantMap &d, const QString &key, int low, int high, int fallback)
{
    const std::optional<qlonglong> v = DictionaryValues::integer(d, key);
    if (!v)
        return fallback;
    // Tested on the 64-bit value before narrowing: cast first, 4294967297 would become 1 and pass.
    if (*v < low || *v > high)
        return std::nullopt;
    return int(*v);
}

// Only logs; the caller still has to return nullptr itself.
void refused(const QString &what)
{
    systemLog(LOG_WARNING, QStringLiteral("WARNING: a stored dummynet %1 has an invalid value and was left out")
                               .arg(what));
}

// Percent as the probability dnctl takes: 5 -> 0.05, 50 -> 0.5, 100 -> 1.
// Written by hand so no locale can change the decimal point.
QString lossProbability(int percent)
{
    percent = qBound(0, percent, 100);
    // The ends need their own branch: 100 does not fit two digits, and 0 would come out below as
    // "0.0".
    if (percent == 0 || percent == 100)
        return QString::number(percent / 100);
    // The padding to two digits keeps the place value; without it 5 percent would read "0.5".
    QString digits = QStringLiteral("%1").arg(percent, 2, 10, QLatin1Char('0'));
    if (digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    return QStringLiteral("0.") + digits;
}

// Number texts that are not integers take no number.
void addNumber(QSet<int> *used, const TRVPipe &p)
{
    bool ok = false;
    const int n = p.number().toInt(&ok);
    if (ok)
        used->insert(n);
}

int smallestFree(const QSet<int> &used)
{
    // Numbers 1, 2 and 4 in use give 3; an empty set gives 1.
    int n = 1;
    while (used.contains(n))
        ++n;
    return n;
}

} // namespace

TRVPipe::Ptr TRVPipe::fromDictionary(const QVariantMap &d)
{
    using namespace DictionaryValues;
    const std::optional<QString> number = text(d, QStringLiteral("number"));
    const std::optional<QString> speed = text(d, QStringLiteral("speed"));
    const std::optional<QString> unit = text(d, QStringLiteral("unit"));
    // A missing text ends the load without a log entry; a value that is present but invalid is
    // logged further down.
    if (!number || !speed || !unit)
        return nullptr;
    // An absent slot count becomes 50, but one out of range comes back as nullopt and refuses the
    // whole pipe.
    const std::optional<int> slotCount = rangedInteger(d, QStringLiteral("slots"), 1, kMaxSlots, 50);
    const std::optional<int> delay = rangedInteger(d, QStringLiteral("delay"), 0, kMaxDelay, 0);
    const std::optional<int> loss = rangedInteger(d, QStringLiteral("lossrate"), 0, kMaxLossRate, 0);
    if (!isDecimalIn(*number, 1, kMaxNumber) || !isSpeed(*speed) || (*unit != kMbits && *unit != kKbits) || !slotCount
        || !delay || !loss) {
        refused(QStringLiteral("pipe"));
        return nullptr;
    }
    auto pipe = std::make_shared<TRVPipe>();
    pipe->slotCount = *slotCount;
    pipe->delay = *delay;
    pipe->lossrate = *loss;
    // Speed and unit have passed the setters' checks above and are written directly, so
    // updateInfo() has to be called by hand once both are in place.
    pipe->m_speed = *speed;
    pipe->m_unit = *unit;
    pipe->setNumber(*number);
    pipe->updateInfo();
    pipe->image = QStringLiteral("runtimepipesTemplate");
    const QVariant entries = d.value(QStringLiteral("queues"));
    // Without "queues" the variant is invalid, fails this test and leaves a pipe with no queues.
    // An entry that is not a map is skipped, and a refused queue costs only itself, not the pipe.
    if (entries.typeId() == QMetaType::QVariantList) {
        const QVariantList queues = entries.toList();
        for (const QVariant &entry : queues) {
            if (entry.typeId() != QMetaType::QVariantMap)
                continue;
            if (Ptr queue = fromQueueDictionary(entry.toMap()))
                pipe->queues.append(queue);
        }
    }
    return pipe;
}

TRVPipe::Ptr TRVPipe::fromQueueDictionary(const QVariantMap &d)
{
    using namespace DictionaryValues;
    const std::optional<QString> number = text(d, QStringLiteral("number"));
    const std::optional<qlonglong> weight = integer(d, QStringLiteral("weight"));
    if (!number || !weight)
        return nullptr;
    const std::optional<int> slotCount = rangedInteger(d, QStringLiteral("slots"), 1, kMaxSlots, 50);
    const std::optional<int> loss = rangedInteger(d, QStringLiteral("lossrate"), 0, kMaxLossRate, 0);
    // The weight has no default, unlike the slots, and is compared as a 64-bit value before the
    // cast to int below.
    if (!isDecimalIn(*number, 1, kMaxNumber) || *weight < 1 || *weight > kMaxWeight || !slotCount || !loss) {
        refused(QStringLiteral("queue"));
        return nullptr;
    }
    auto queue = std::make_shared<TRVPipe>();
    // Has to come before setNumber() and updateInfo(), which choose the "Queue " prefix and the
    // weight text by it.
    queue->isQueue = true;
    queue->slotCount = *slotCount;
    queue->lossrate = *loss;
    queue->m_weight = int(*weight);
    queue->setNumber(*number);
    queue->updateInfo();
    queue->image = QStringLiteral("runtimequeueTemplate");
    return queue;
}

TRVPipe::Ptr TRVPipe::makePipe(int number, int speed, bool megabits)
{
    auto pipe = std::make_shared<TRVPipe>();
    pipe->slotCount = 50;
    // The unit must be set before setSpeed(), which builds the info from both: 10 with megabits
    // gives "10Mbit/s".
    pipe->m_unit = megabits ? kMbits : kKbits;
    // Passing the integers as text puts them under the same checks as stored values: -1 fails on
    // its sign, 0 on the range.
    if (!pipe->setNumber(QString::number(number)) || !pipe->setSpeed(QString::number(speed)))
        return nullptr;
    pipe->image = QStringLiteral("runtimepipesTemplate");
    return pipe;
}

TRVPipe::Ptr TRVPipe::makeQueue(int number, int weight)
{
    auto queue = std::make_shared<TRVPipe>();
    queue->isQueue = true;
    queue->slotCount = 50;
    if (!queue->setNumber(QString::number(number)) || !queue->setWeight(weight))
        return nullptr;
    queue->image = QStringLiteral("runtimequeueTemplate");
    return queue;
}

// Leaves the info alone, since the number is no part of it. The prefix follows isQueue at the time
// of the call; changing isQueue later does not rename.
bool TRVPipe::setNumber(const QString &number)
{
    if (!isDecimalIn(number, 1, kMaxNumber))
        return false;
    m_number = number;
    m_name = (isQueue ? QStringLiteral("Queue ") : QStringLiteral("Pipe ")) + number;
    return true;
}

bool TRVPipe::setSpeed(const QString &speed)
{
    if (!isSpeed(speed))
        return false;
    m_speed = speed;
    updateInfo();
    return true;
}

bool TRVPipe::setUnit(const QString &unit)
{
    if (unit != kMbits && unit != kKbits)
        return false;
    m_unit = unit;
    updateInfo();
    return true;
}

bool TRVPipe::setWeight(int weight)
{
    if (weight < 1 || weight > kMaxWeight)
        return false;
    m_weight = weight;
    updateInfo();
    return true;
}

// Code that writes m_speed, m_unit or m_weight without a setter must call this afterwards, or
// info() keeps the old text.
void TRVPipe::updateInfo()
{
    m_info = isQueue ? QStringLiteral("weight: ") + QString::number(m_weight) : m_speed + m_unit;
}

QString TRVPipe::configLine(const QList<Ptr> &pipes) const
{
    // Queue 2 under pipe 1, with weight 30, 50 slots and 5 percent loss, gives "queue 2 config
    // pipe 1 weight 30 queue 50 plr 0.05". The queue has to be listed under one of `pipes`,
    // because its pipe number is taken from there.
    if (isQueue)
        return QStringLiteral("queue %1 config pipe %2 weight %3 queue %4 plr %5")
            .arg(m_number, pipeNumberForQueue(pipes, m_number), QString::number(m_weight), QString::number(slotCount),
                 lossProbability(lossrate));
    return QStringLiteral("pipe %1 config bw %2 queue %3 delay %4 plr %5")
        .arg(m_number, m_speed + m_unit, QString::number(slotCount), QString::number(delay), lossProbability(lossrate));
}

// Uses the keys that fromDictionary() reads. Name, info and image are not stored, since loading
// sets them again.
QVariantMap TRVPipe::toDictionary() const
{
    return {
        {QStringLiteral("tarvoClassName"), QStringLiteral("TRVPipe")},
        {QStringLiteral("number"), m_number},
        {QStringLiteral("speed"), m_speed},
        {QStringLiteral("unit"), m_unit},
        {QStringLiteral("slots"), qlonglong(slotCount)},
        {QStringLiteral("delay"), qlonglong(delay)},
        {QStringLiteral("lossrate"), qlonglong(lossrate)},
        {QStringLiteral("queues"), queuesDictionaries()},
    };
}

// Writes just the four values fromQueueDictionary() reads; a queue's delay is neither stored nor
// put in its line.
QVariantList TRVPipe::queuesDictionaries() const
{
    QVariantList out;
    for (const Ptr &q : queues) {
        out.append(QVariantMap{
            {QStringLiteral("number"), q->m_number},
            {QStringLiteral("weight"), qlonglong(q->m_weight)},
            {QStringLiteral("slots"), qlonglong(q->slotCount)},
            {QStringLiteral("lossrate"), qlonglong(q->lossrate)},
        });
    }
    return out;
}

QString TRVPipe::parentPipeNumber(const QList<Ptr> &pipes) const
{
    return pipeNumberForQueue(pipes, m_number);
}

QString pipeNumberForQueue(const QList<TRVPipe::Ptr> &pipes, const QString &queueNumber)
{
    for (const TRVPipe::Ptr &pipe : pipes) {
        for (const TRVPipe::Ptr &q : pipe->queues) {
            // Compares text, not values: "07" and "7" are different queues here.
            if (q->number() == queueNumber)
                return pipe->number();
        }
    }
    return QString();
}

int nextFreePipeNumber(const QList<TRVPipe::Ptr> &pipes)
{
    QSet<int> used;
    for (const TRVPipe::Ptr &pipe : pipes)
        addNumber(&used, *pipe);
    return smallestFree(used);
}

// Counts the queues of every pipe together, because pipeNumberForQueue() stops at the first queue
// with a number and a repeated one would lead to the wrong pipe. Queues 1 and 2 under one pipe and
// 3 under another give 4.
int nextFreeQueueNumber(const QList<TRVPipe::Ptr> &pipes)
{
    QSet<int> used;
    for (const TRVPipe::Ptr &pipe : pipes) {
        for (const TRVPipe::Ptr &q : pipe->queues)
            addNumber(&used, *q);
    }
    return smallestFree(used);
}

QString dummynetFileText(const QList<TRVPipe::Ptr> &pipes)
{
    QStringList lines;
    for (const TRVPipe::Ptr &pipe : pipes) {
        // The pipe's line goes ahead of the queue lines that refer to it. The queues get the whole
        // list because they look their pipe up in it.
        lines << pipe->configLine(pipes);
        for (const TRVPipe::Ptr &q : pipe->queues)
            lines << q->configLine(pipes);
    }
    return lines.join(QLatin1Char('\n'));
}
