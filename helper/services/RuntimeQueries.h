#pragma once
// The configurator's read-only questions about the running packet filter,
// answered with the tools' own text.
#include <QString>
#include <QVariantList>

namespace runtimequeries {

// The anchor path that asks for the dummynet pipes and queues instead.
inline const QString kDummynetPath = QStringLiteral("*Dummynet");

// The pipe and queue lines of a dnctl listing, each as {"element": label +
// line}; bucket, mask and header lines are left out.
QVariantList dummynetElements(const QString &listing);

// For kDummynetPath (exact case) the dnctl elements; for any other path the
// four pfctl listings of that anchor, NAT, dummynet, filter rules and
// tables, each {"stdOut": text}, read in one hold of updatePathsQueue.
QVariantList runtimeData(const QString &path);
// The four pfctl listings alone, whatever the path.
QVariantList anchorListings(const QString &path);
// pfctl's listing of one table, as printed.
QString tableContent(const QString &anchorPath, const QString &table);
// One element: pfctl's label counters of the anchor, as printed.
QVariantList counters(const QString &anchor);
// Whether PF runs, by the status test of the reported system version.
bool pfIsEnabled();
// Whether PF runs, as the status poll sees it: from 12 on pfctl's "-si"
// text says "Status: Enabled for ", before the 432-byte status record.
bool pfIsEnabledAsPolled();

} // namespace runtimequeries
