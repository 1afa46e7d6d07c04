/*
 * Turns the remembered line texts into one open-or-closed flag for each direct child of the root;
 * a null root gives none.
 */
#include "configurator/engine/panes/TRVOverviewState.h"

namespace TRVOverviewState {

QList<bool> reopenedAnchors(const TRVOverviewItem::Ptr &root, const QStringList &remembered)
{
    QList<bool> open;
    if (!root)
        return open;
    for (const TRVOverviewItem::Ptr &child : root->rules)
        open.append(child->isAnchor && remembered.contains(child->string.text));
    return open;
}

} // namespace TRVOverviewState
