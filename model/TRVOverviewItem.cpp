/*
 * Makes the two kinds of node in the ruleset tree, anchors with children and single rule lines,
 * passing the text of both through one colouring helper so that they are styled alike.
 */
#include "TRVOverviewItem.h"

#include "PFSyntaxColouring.h"

namespace {

PFAttributedText overviewLine(const QString &text)
{
    return pfSyntaxColouring(false, TextColour::label, false, text, 11);
}

} // namespace

TRVOverviewItem::Ptr TRVOverviewItem::anchorItem(const QString &text, const QList<Ptr> &children,
                                                 const QString &info, const QString &filename)
{
    auto item = std::make_shared<TRVOverviewItem>();
    item->isAnchor = true;
    item->rules = children;
    item->string = overviewLine(text);
    item->image = QStringLiteral("anchorTemplate");
    item->info = info;
    item->filename = filename;
    return item;
}

TRVOverviewItem::Ptr TRVOverviewItem::ruleItem(const QString &text, const QString &info)
{
    auto item = std::make_shared<TRVOverviewItem>();
    item->string = overviewLine(text);
    // Chosen from the plain text, not from the coloured string.
    item->image = pfLineIcon(text);
    item->info = info;
    return item;
}
