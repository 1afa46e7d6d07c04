#pragma once
#include "PFAttributedText.h"

#include <QList>
#include <QString>
#include <memory>

// One node of the generated ruleset tree: the root, an anchor with the
// rules of its file, or one rule line.
class TRVOverviewItem {
public:
    using Ptr = std::shared_ptr<TRVOverviewItem>;

    // Children of an anchor node.
    QList<Ptr> rules;
    // The node's line, syntax-coloured.
    PFAttributedText string;
    // Image name; the display layer loads it.
    QString image;
    bool isAnchor = false;
    QString info;
    // For anchors: the file, in the working directory, of the children.
    QString filename;

    TRVOverviewItem() = default;

    // The tree's leaf flag.
    bool anchor() const { return !isAnchor; }

    // An anchor node with its children and the anchor icon.
    static Ptr anchorItem(const QString &text, const QList<Ptr> &children, const QString &info,
                          const QString &filename);
    // A rule node with the icon of the line's first words.
    static Ptr ruleItem(const QString &text, const QString &info);
};
