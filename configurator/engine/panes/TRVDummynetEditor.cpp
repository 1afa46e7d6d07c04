/*
 * Edits the configuration's pipes and their queues and keeps the containers' upload and download
 * references in step. A reference is a signed number: positive for a pipe, negative for a queue.
 * After a removal the numbers still present are collected once, and each reference they do not
 * answer is cleared. Small text helpers serve the pane's fields.
 */
#include "configurator/engine/panes/TRVDummynetEditor.h"

#include "model/TRVInboundContainer.h"
#include "model/TRVOutboundContainer.h"
#include "model/state/FirewallModel.h"

#include <QSet>

namespace TRVDummynetEditor {

namespace {

// The numbers of the remaining pipes and, apart, of their queues; texts that
// are not integers are passed over.
struct Numbers {
    QSet<qlonglong> pipes;
    QSet<qlonglong> queues;
};

Numbers currentNumbers()
{
    Numbers numbers;
    for (const TRVPipe::Ptr &pipe : allPipes()) {
        bool ok = false;
        if (const qlonglong n = pipe->number().toLongLong(&ok); ok)
            numbers.pipes.insert(n);
        for (const TRVPipe::Ptr &queue : pipe->queues)
            if (const qlonglong n = queue->number().toLongLong(&ok); ok)
                numbers.queues.insert(n);
    }
    return numbers;
}

// 5 asks for pipe 5 and -5 for queue 5, which are separate number ranges. 0 names neither, so it
// is never answered and gets cleared.
bool answered(const Numbers &numbers, qlonglong reference)
{
    return reference > 0 ? numbers.pipes.contains(reference) : reference < 0 && numbers.queues.contains(-reference);
}

void keepAnswered(const Numbers &numbers, std::optional<qlonglong> &reference)
{
    if (reference && !answered(numbers, *reference))
        reference.reset();
}

} // namespace

TRVPipe::Ptr addPipe()
{
    TRVPipe::Ptr pipe = TRVPipe::makePipe(nextFreePipeNumber(allPipes()), 1, true);
    if (pipe)
        allPipes().append(pipe);
    return pipe;
}

TRVPipe::Ptr addQueue(const TRVPipe::Ptr &pipe)
{
    if (!pipe || pipe->isQueue)
        return nullptr;
    TRVPipe::Ptr queue = TRVPipe::makeQueue(nextFreeQueueNumber(allPipes()), 50);
    if (queue)
        pipe->queues.append(queue);
    return queue;
}

// Each object is tried both as a pipe and as a queue of every remaining pipe, so callers need not
// sort them. The references are cleared once at the end, when the surviving numbers are final.
void remove(const QList<TRVPipe::Ptr> &objects)
{
    for (const TRVPipe::Ptr &object : objects) {
        if (!object)
            continue;
        allPipes().removeAll(object);
        for (const TRVPipe::Ptr &pipe : allPipes())
            pipe->queues.removeAll(object);
    }
    clearDanglingReferences();
}

void clearDanglingReferences()
{
    const Numbers numbers = currentNumbers();
    for (const auto &container : allInboundContainers()) {
        keepAnswered(numbers, container->upload);
        keepAnswered(numbers, container->download);
    }
    for (const auto &container : allOutboundContainers()) {
        keepAnswered(numbers, container->upload);
        keepAnswered(numbers, container->download);
    }
}

QString delayText(int milliseconds)
{
    return QString::number(milliseconds) + QStringLiteral("ms");
}

QString percentText(int percent)
{
    return QString::number(percent) + QStringLiteral("%");
}

// The plus sign counts towards the four characters: "+999" passes and "+1000" does not. "007"
// reads as 7 and passes, "0" is refused.
bool isSpeedFieldText(const QString &text)
{
    if (text.isEmpty())
        return true;
    if (text.size() > 4)
        return false;
    const QString digits = text.startsWith(QLatin1Char('+')) ? text.mid(1) : text;
    if (digits.isEmpty())
        return false;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    // At most four digits are left here, so the conversion cannot overflow.
    const int value = digits.toInt();
    return value >= 1 && value <= TRVPipe::kMaxSpeed;
}

} // namespace TRVDummynetEditor
