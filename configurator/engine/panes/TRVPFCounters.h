#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

// The counters of the PF rules that share one label. Bytes are kept as
// sums and shown in megabytes of 1,000,000 bytes with one decimal, so that
// many small rules still add up.
class TRVLabel {
public:
    TRVLabel() = default;
    virtual ~TRVLabel() = default;
    TRVLabel(const TRVLabel &) = default;
    TRVLabel &operator=(const TRVLabel &) = default;

    // The eight fields of one label line, in pfctl's order: label,
    // evaluations, packets, bytes, packets in, bytes in, packets out, bytes
    // out. A count that does not read as a 64-bit integer counts 0. None
    // unless there are exactly eight fields.
    static std::optional<TRVLabel> fromFields(const QStringList &fields);

    static QString tarvoClassName() { return QStringLiteral("TRVLabel"); }
    QString labelName = QStringLiteral("label");
    qint64 labelEvaluations = 0;
    qint64 labelPacketsTotal = 0;
    qint64 labelPacketsIn = 0;
    qint64 labelPacketsOut = 0;
    qint64 bytesTotal = 0;
    qint64 bytesIn = 0;
    qint64 bytesOut = 0;

    float labelBytesTotal() const { return megabytes(bytesTotal); }
    float labelBytesIn() const { return megabytes(bytesIn); }
    float labelBytesOut() const { return megabytes(bytesOut); }
    // round(bytes / 100,000) / 10, halves away from zero.
    static float megabytes(qint64 bytes);

    // Adds the other row's counters to this one.
    virtual void merge(const TRVLabel &other);

    // Rows are the same row when their labels are.
    bool operator==(const TRVLabel &other) const { return labelName == other.labelName; }
};

// The rows of pfctl's label listing. In each line the last seven
// blank-separated words are the counters (all decimal) and the words before
// them (at least one), joined by single blanks, the label; other lines are
// skipped. A line whose label has a row already is merged into that row.
QList<TRVLabel> parseCounters(const QString &output);
// Appends the row, or merges it into the first row of the same label.
void appendOrMerge(QList<TRVLabel> &rows, const TRVLabel &row);

// The anchors the counters pane offers.
inline const QString kCountersMainAnchor = QStringLiteral("/");
inline const QString kCountersInboundAnchor = QStringLiteral("/tarvo.inbound");
inline const QString kCountersOutboundAnchor = QStringLiteral("/tarvo.outbound");
inline const QString kCountersCustomAnchor = QStringLiteral("/tarvo.custom");

// The counters pane's rows and reads. Each read empties the rows first and
// is numbered; the reply of an older read is dropped, so rows of two anchors
// (or the same anchor twice) never mix. Main thread only.
class TRVPFCounters : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QList<TRVLabel> pfLabel;
    QString anchor = kCountersMainAnchor;

    // Empties the rows, sets the anchor and reads it.
    void readAnchor(const QString &anchor);
    void updatePFCounters() { readAnchor(kCountersMainAnchor); }
    void getCountersInbound() { readAnchor(kCountersInboundAnchor); }
    void getCountersOutbound() { readAnchor(kCountersOutboundAnchor); }
    void getCountersCustom() { readAnchor(kCountersCustomAnchor); }
    // Asks the helper for the anchor's label listing; without a helper
    // nothing happens, errors print the XPC error line.
    void readCounters(const QString &anchor);

signals:
    void rowsChanged();

private:
    quint64 m_read = 0;
};
