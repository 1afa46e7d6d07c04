#include "knocker/AppDelegate.h"

#include "knocker/TRVPortKnockingViewController.h"

#include <QVBoxLayout>
#include <QWidget>

QHash<QString, QPointer<QObject>> &views()
{
    static QHash<QString, QPointer<QObject>> registry;
    return registry;
}

AppDelegate::AppDelegate(QObject *parent) : QObject(parent)
{
    m_window = new QWidget;
    m_window->setWindowTitle(QStringLiteral("Tarvo Knocker"));
    m_window->resize(560, 520);
    m_mainView = new QWidget(m_window);
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_mainView);
}

AppDelegate::~AppDelegate()
{
    delete m_window;
}

void AppDelegate::applicationDidFinishLaunching()
{
    views().insert(QStringLiteral("view"), new TRVPortKnockingViewController);
    auto *view = qobject_cast<TRVPortKnockingViewController *>(views().value(QStringLiteral("view")).data());
    if (!view)
        return;
    auto *layout = new QVBoxLayout(m_mainView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
}
