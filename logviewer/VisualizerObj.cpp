/*
 * Builds the rows of the statistics tables and completes them later with a nation and a host name.
 * The nation lookup runs on the nation queue and comes back to the main queue; the host name
 * lookup reports through the delegate calls and races a timer. Both hold the row only weakly, so a
 * row dropped meanwhile is left alone. Results are written into the public fields, then the
 * changed callback tells whoever shows the row.
 */
#include "logviewer/VisualizerObj.h"

#include "logviewer/TRVNationInfo.h"
#include "logviewer/ViewerContext.h"
#include "platform/foundation/DispatchQueue.h"

#include <QTimer>

const QList<QColor> &chartColors()
{
    static const QList<QColor> colors{QColor(Qt::red),          QColor(Qt::yellow),      QColor(Qt::blue),
                                      QColor(Qt::green),        QColor(128, 0, 128),     QColor(255, 128, 0),
                                      QColor(153, 102, 51),     QColor(Qt::cyan),        QColor(Qt::magenta),
                                      QColor(Qt::lightGray)};
    return colors;
}

QColor colorForIndex(int index)
{
    // The list counts from 0 and the argument from 1: 1 gives red, 10 light grey, and 0 or 11 dark
    // grey.
    if (index >= 1 && index <= 10)
        return chartColors()[index - 1];
    return QColor(Qt::darkGray);
}

VisualizerObj::Settings &VisualizerObj::settings()
{
    static Settings s;
    return s;
}

std::shared_ptr<VisualizerObj> VisualizerObj::fromValues(ViewerContext &context, const QString &label,
                                                         qlonglong value, bool isIP, bool isPort)
{
    // The constructor is private, which rules out make_shared. The row must be owned by a
    // shared_ptr from the start, because the lookups call weak_from_this.
    std::shared_ptr<VisualizerObj> row(new VisualizerObj(context));
    row->label = label;
    row->originallabel = label;
    row->value = value;
    row->isIP = isIP;
    row->isPort = isPort;
    if (isPort)
        row->portname = context.portNames.value(label);
    return row;
}

std::shared_ptr<VisualizerObj> VisualizerObj::fromCountRow(ViewerContext &context, const QVariantMap &row, int index,
                                                           bool withoutColour)
{
    const QVariant label = row.value(QStringLiteral("label"));
    const QVariant value = row.value(QStringLiteral("value"));
    const QVariant isIP = row.value(QStringLiteral("isIP"));
    const QVariant isPort = row.value(QStringLiteral("isPort"));
    // A value that is missing or of another type is not converted: the label becomes empty, the
    // count 0 and the flags false. A count sent as the text "12" thus reads as 0.
    auto made = fromValues(context, label.typeId() == QMetaType::QString ? label.toString() : QString(),
                           value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int ||
                                   value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::UInt
                               ? value.toLongLong()
                               : 0,
                           isIP.typeId() == QMetaType::Bool && isIP.toBool(),
                           isPort.typeId() == QMetaType::Bool && isPort.toBool());
    if (withoutColour)
        return made;
    // Index 8 still gets colour 9, index 9 is dark grey. These later rows leave nationisset false,
    // so setNationInfo can still be called for them.
    if (index > 8) {
        made->color = colorForIndex(0);
        return made;
    }
    if (made->isIP)
        made->setNationInfo();
    // Set for ports too, which makes a later setNationInfo do nothing.
    made->nationisset = true;
    made->color = colorForIndex(index + 1);
    return made;
}

VisualizerObj::~VisualizerObj()
{
    for (const auto &query : std::as_const(m_queries))
        query->stop();
    delete m_timer;
}

void VisualizerObj::setNationInfo()
{
    if (nationisset)
        return;
    // Set when the lookup starts, not when it answers, so a second call meanwhile queues nothing.
    nationisset = true;
    std::weak_ptr<VisualizerObj> weak = weak_from_this();
    ViewerContext *context = &m_context;
    // The address as counted: a resolved row shows its host name instead.
    const QString address = originallabel;
    std::weak_ptr<void> alive = context->lifetime();
    context->nationInfoQueue().async([weak, context, address, alive] {
        // The context pointer is used only after this check, as the block may run late.
        if (!alive.lock())
            return;
        std::shared_ptr<const NationResult> result = context->nationInfo().lookup(address);
        DispatchQueue::main().async([weak, result] {
            const std::shared_ptr<VisualizerObj> row = weak.lock();
            if (!row)
                return;
            row->natinfoip = result;
            row->image = result ? result->icon : QImage();
            // An address without a result or without a country code gets "lan".
            row->nationcodeip = result && result->isoCode ? *result->isoCode : QStringLiteral("lan");
            if (row->changed)
                row->changed(*row);
        });
    });
}

void VisualizerObj::setHostname()
{
    if (!isIP || hasBeenReversed)
        return;
    ViewerContext::runAsQueue(m_context.reverseQueue(), [this] {
        // Stays true after an answer or a failure, so neither is asked again; only the time-out
        // clears it.
        hasBeenReversed = true;
        // The previous timer goes first, so that it cannot end a newer lookup.
        delete m_timer;
        m_timer = new QTimer;
        m_timer->setSingleShot(true);
        std::weak_ptr<VisualizerObj> weak = weak_from_this();
        QObject::connect(m_timer, &QTimer::timeout, [weak] {
            if (auto row = weak.lock())
                row->timeoutQueryIP();
        });
        m_timer->start(settings().reverseTimeout);
        // A label that gives no numeric address starts no query, but the timer still runs and
        // clears hasBeenReversed at its end.
        if (const std::optional<QByteArray> address = numericSocketAddress(label)) {
            std::shared_ptr<HostNameQueryLog> query =
                settings().lookupFactory ? settings().lookupFactory(*address, label, QStringLiteral("label"))
                                         : HostNameQueryLog::create(*address, label, QStringLiteral("label"));
            m_queries.insert(label, query);
            query->delegate = weak_from_this();
            query->start();
        }
        setNationInfo();
    });
}

std::shared_ptr<HostNameQueryLog> VisualizerObj::runningQuery() const
{
    const auto it = m_queries.constFind(label);
    return it == m_queries.cend() ? nullptr : *it;
}

void VisualizerObj::dropQuery(const QString &ip)
{
    // The delegate is reset so that a query someone else still holds no longer reports to this
    // row.
    if (const auto query = m_queries.take(ip))
        query->delegate.reset();
}

void VisualizerObj::didResolveNames(const QStringList &names, HostNameQueryLog &query)
{
    if (names.isEmpty() || names.first().isEmpty() || query.refParameter != QLatin1String("label"))
        return;   // an empty answer waits for the time-out
    if (m_timer)
        m_timer->stop();
    label = names.first();
    // The label is the host name by now, so the entry is found by the query's own address.
    dropQuery(query.ip);
    if (changed)
        changed(*this);
}

void VisualizerObj::didFail(const HostLookupError &, HostNameQueryLog &query)
{
    if (query.refParameter != QLatin1String("label"))
        return;
    if (m_timer)
        m_timer->stop();
    dropQuery(query.ip);
}

void VisualizerObj::timeoutQueryIP()
{
    // The label is still the address here, since a resolved name stops the timer. It is therefore
    // the key under which the query was stored.
    if (const auto query = m_queries.value(label); query && query->isRunning())
        query->stop();
    dropQuery(label);
    // Lets the next setHostname try again.
    hasBeenReversed = false;
}
