#include "TabOrder.h"

#include <QLayout>
#include <QList>
#include <QWidget>

namespace {

// Whether a comes before b in reading order: above it when they do not
// share a row, else to its left.
bool readsBefore(const QRect &a, const QRect &b)
{
    const int overlap = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    if (overlap * 2 < std::min(a.height(), b.height()))
        return a.top() < b.top();
    return a.left() < b.left();
}

void collect(QWidget *container, QList<QWidget *> &chain)
{
    QList<QWidget *> children;
    for (QObject *object : container->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (!child || child->isWindow() || child->isHidden())
            continue;
        // Insertion keeps the order stable where the comparison cannot tell.
        qsizetype at = children.size();
        while (at > 0 && readsBefore(child->geometry(), children[at - 1]->geometry()))
            --at;
        children.insert(at, child);
    }
    for (QWidget *child : children) {
        if (child->focusPolicy() & Qt::TabFocus)
            chain.append(child);
        // A control's own parts (a spin box's editor, a view's viewport)
        // follow the control itself.
        if (!(child->focusPolicy() & Qt::TabFocus) || child->layout())
            collect(child, chain);
    }
}

} // namespace

void orderTabsByLayout(QWidget *root)
{
    if (!root)
        return;
    QList<QWidget *> chain;
    collect(root, chain);
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}
