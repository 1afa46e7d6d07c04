/*
 * Builds the window in two steps: the constructor nests an empty main view in it, and
 * applicationDidFinishLaunching() later fills that with the knocking view, so view() is null in
 * between.
 */
#include "knocker/AppDelegate.h"

#include "knocker/TRVPortKnockingViewController.h"
#include "ui/common/WindowKeys.h"

#include <QVBoxLayout>
#include <QWidget>

AppDelegate::AppDelegate(QObject *parent) : QObject(parent), m_window(std::make_unique<QWidget>())
{
    m_window->setWindowTitle(QStringLiteral("Tarvo Knocker"));
    m_window->resize(560, 520);
    m_mainView = new QWidget(m_window.get());
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_mainView);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    installWindowKeys();
    m_view = new TRVPortKnockingViewController;
    // Only one call works: a QWidget takes no second layout.
    auto *layout = new QVBoxLayout(m_mainView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}
