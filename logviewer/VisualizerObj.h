#pragma once
#include "platform/system/HostNameQueryLog.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>

class QTimer;
class ViewerContext;
struct NationResult;

// The chart's ten colours and the row colours: 0 dark grey, then 1 to 10
// red, yellow, blue, green, purple, orange, brown, cyan, magenta, light grey.
const QList<QColor> &chartColors();
QColor colorForIndex(int index);

// One row of a statistics list or drill-down: an address or a port with its
// count, the port's service name, the address's country and, on request, its
// host name (which replaces the shown label; originallabel keeps the
// address). Main thread.
class VisualizerObj : public HostNameQueryLogDelegate, public std::enable_shared_from_this<VisualizerObj> {
public:
    using LookupFactory = std::function<std::shared_ptr<HostNameQueryLog>(const QByteArray &address,
                                                                          const QString &ip, const QString &tag)>;
    // How long a reverse lookup may take, and who makes lookups; tests
    // shorten the one and script the other.
    struct Settings {
        std::chrono::milliseconds reverseTimeout{10000};
        LookupFactory lookupFactory;
    };
    static Settings &settings();

    // A grouped-count row: the first nine (index 0 to 8) get colours 1 to 9
    // and, for addresses, their nation lookup at once; later rows are dark
    // grey. Without colour: neither colour nor lookup.
    static std::shared_ptr<VisualizerObj> fromCountRow(ViewerContext &context, const QVariantMap &row, int index,
                                                       bool withoutColour);
    static std::shared_ptr<VisualizerObj> fromValues(ViewerContext &context, const QString &label, qlonglong value,
                                                     bool isIP, bool isPort);
    ~VisualizerObj() override;

    QString label;
    QString originallabel;
    qlonglong value = 0;
    QString portname;
    QImage image;
    bool isIP = false;
    bool isPort = false;
    QString nationcodeip;
    bool hasBeenReversed = false;
    QColor color;   // invalid: no colour
    bool nationisset = false;
    std::shared_ptr<const NationResult> natinfoip;

    // Called when a shown value changed (the table repaints the row).
    std::function<void(const VisualizerObj &)> changed;

    // Starts the nation lookup of the address once.
    void setNationInfo();
    // Starts the reverse lookup (once, until it times out empty) and the
    // nation lookup.
    void setHostname();
    void timeoutQueryIP();
    std::shared_ptr<HostNameQueryLog> runningQuery() const;

    void didResolveNames(const QStringList &names, HostNameQueryLog &query) override;
    void didFail(const HostLookupError &error, HostNameQueryLog &query) override;

private:
    explicit VisualizerObj(ViewerContext &context) : m_context(context) {}
    void dropQuery(const QString &ip);

    ViewerContext &m_context;
    QTimer *m_timer = nullptr;
    QHash<QString, std::shared_ptr<HostNameQueryLog>> m_queries;
};

Q_DECLARE_METATYPE(std::shared_ptr<VisualizerObj>)
