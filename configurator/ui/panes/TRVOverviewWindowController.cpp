/*
 * Fills a top-level window with a button bar above a detached overview pane. The constructor
 * creates `main` before it calls windowDidLoad, because that step puts the pane into it.
 */
#include "TRVOverviewWindowController.h"

#include "TRVOverviewViewController.h"
#include "ui/common/PaneHost.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

TRVOverviewWindowController::TRVOverviewWindowController(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Tarvo Ruleset Overview"));
    btn_collapse = new QPushButton(tr("Collapse"), this);
    btn_expand = new QPushButton(tr("Expand"), this);
    auto *bar = new QHBoxLayout;
    bar->addStretch();
    bar->addWidget(btn_collapse);
    bar->addWidget(btn_expand);
    main = new PaneHost(this);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(main, 1);
    connect(btn_collapse, &QPushButton::clicked, this, [this] { clickCollapseAll(); });
    connect(btn_expand, &QPushButton::clicked, this, [this] { clickExpandAll(); });
    resize(900, 640);
    windowDidLoad();
}

void TRVOverviewWindowController::windowDidLoad()
{
    // Both buttons reach the tree through m_view, so it is set here, before a click can arrive.
    // `true` makes the pane the detached kind, which follows the model while shown.
    m_view = makeRegistered<TRVOverviewViewController>(true);
    main->fitSubview(m_view.get());
}

void TRVOverviewWindowController::clickCollapseAll()
{
    collapseOverview(m_view->outlineview);
}

void TRVOverviewWindowController::clickExpandAll()
{
    m_view->outlineview->expandAll();
}
