/*
 * Shows one pane at a time without owning it: fitSubview detaches the old pane, then adds and
 * shows the new one.
 */
#include "PaneHost.h"

#include <QVBoxLayout>

QSize &paneStartSize()
{
    static QSize size(870, 600);
    return size;
}

PaneHost::PaneHost(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

PaneHost::~PaneHost()
{
    clear();
}

void PaneHost::fitSubview(QWidget *widget)
{
    if (widget == m_subview)
        return;
    clear();
    if (!widget)
        return;
    m_subview = widget;
    layout()->addWidget(widget);
    widget->show();
}

void PaneHost::clear()
{
    QWidget *widget = m_subview;
    m_subview = nullptr;
    if (!widget)
        return;
    layout()->removeWidget(widget);
    widget->hide();
    // Without a parent the pane outlives the host, so its owner must delete it.
    widget->setParent(nullptr);
}
