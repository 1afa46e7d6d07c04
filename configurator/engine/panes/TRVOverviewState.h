#pragma once
#include "model/TRVOverviewItem.h"

#include <QList>
#include <QStringList>

// What the ruleset overview keeps over a refresh: the anchors directly under
// the root that were open, by their line text.
namespace TRVOverviewState {

// For each direct child of the root, in order: open it again when it is an
// anchor whose line text is among the remembered ones (exact text). Rule
// rows and anchors not remembered, a changed line included, stay closed.
QList<bool> reopenedAnchors(const TRVOverviewItem::Ptr &root, const QStringList &remembered);

} // namespace TRVOverviewState
