/*
 * Builds the watcher's window, restores the stored filter and host name settings at launch, and
 * passes later changes of the controls to the states view. The constructor only lays out and
 * connects; applicationDidFinishLaunching then creates the view, which the control actions look up
 * by name each time. Without a view the filter and host name actions still store their setting,
 * and the other two do nothing.
 */
#include "statewatcher/AppDelegate.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/Workspace.h"
#include "statewatcher/TRVPFStatesViewController.h"
#include "statewatcher/WatcherContext.h"
#include "ui/common/WindowKeys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

namespace statewatcher {

namespace {

const QString kFilterKey = QStringLiteral("popup_ignoreIndex");
const QString kReverseKey = QStringLiteral("reverseIP");

} // namespace

AppDelegate::AppDelegate(WatcherContext &context, QObject *parent) : QObject(parent), m_context(context)
{
    m_window = new QMainWindow;
    // Closing deletes the window, and m_window, a QPointer, turns null with it.
    m_window->setAttribute(Qt::WA_DeleteOnClose);
    m_window->setWindowTitle(QStringLiteral("PF State Watcher"));
    m_window->resize(kStartWidth, kStartHeight);

    auto *central = new QWidget(m_window);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 8, 10, 4);
    layout->setSpacing(8);
    auto *bar = new QHBoxLayout;
    bar->setSpacing(8);

    bar->addWidget(new QLabel(QStringLiteral("Refresh every"), central));
    m_popupFreq = new QComboBox(central);
    // Item i means i + 1 seconds.
    for (int seconds = 1; seconds <= 10; ++seconds)
        m_popupFreq->addItem(QStringLiteral("%1 s").arg(seconds));
    bar->addWidget(m_popupFreq);
    bar->addSpacing(12);

    bar->addWidget(new QLabel(QStringLiteral("Show"), central));
    m_popupIgnore = new QComboBox(central);
    m_popupIgnore->addItems({QStringLiteral("All states"), QStringLiteral("No UDP states"),
                             QStringLiteral("No UDP states to remote port 53")});
    bar->addWidget(m_popupIgnore);
    bar->addSpacing(12);

    m_checkboxReverseIP = new QCheckBox(QStringLiteral("Show host names"), central);
    bar->addWidget(m_checkboxReverseIP);
    bar->addStretch(1);
    m_killAll = new QPushButton(QStringLiteral("Kill all states"), central);
    bar->addWidget(m_killAll);
    layout->addLayout(bar);

    m_mainView = new QWidget(central);
    // The stretch of 1 gives the view the height the bar leaves over.
    layout->addWidget(m_mainView, 1);
    m_window->setCentralWidget(central);
    m_window->statusBar()->setSizeGripEnabled(false);

    // These signals come from the user's actions, not from setCurrentIndex or setChecked, so
    // restoring the settings at launch does not run the actions or store anything.
    connect(m_popupFreq, &QComboBox::activated, this, [this] { setUpdateFrequency(); });
    connect(m_popupIgnore, &QComboBox::activated, this, [this] { setStatesfilter(); });
    connect(m_checkboxReverseIP, &QCheckBox::clicked, this, [this] { setReverseIP(); });
    connect(m_killAll, &QPushButton::clicked, this, [this] { clickKillAllStates(); });
}

AppDelegate::~AppDelegate()
{
    // Null when the window was closed earlier, and then this does nothing. Otherwise the controls
    // and the states view go with the window as its children.
    delete m_window.data();
}

TRVPFStatesViewController *AppDelegate::statesController() const
{
    // The cast gives null for a view of another class, so callers test the result.
    return qobject_cast<TRVPFStatesViewController *>(m_context.view(QStringLiteral("states")));
}

qlonglong AppDelegate::storedInteger(const QString &key) const
{
    const QVariant value = m_context.userDefaults().object(key);
    // Only the two integer types count. Any other value, a stored boolean for instance, reads as
    // 0, which means all states and no host names.
    return value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int ? value.toLongLong() : 0;
}

void AppDelegate::applicationDidFinishLaunching()
{
    startWatcher();
}

void AppDelegate::startWatcher()
{
    m_context.print(QStringLiteral("Starting Tarvo PF State Watcher..."));
    Workspace::sharedWorkspace().activateIgnoringOtherApps(true);
    installWindowKeys();
    // A missing or unreadable table leaves the names as they are (empty at launch).
    const PortNames names = loadPortNames(Bundle::main().pathForResource(QStringLiteral("ports"), QStringLiteral("plist")));
    if (!names.isEmpty())
        m_context.portNames = names;
    // The port names are set by now, so they are in place when the view is created and started.
    installStatesView();
    // The view got the same two stored values when it was created, so the controls only have to
    // catch up. A stored 2 selects the third entry.
    m_popupIgnore->setCurrentIndex(int(storedInteger(kFilterKey)));
    m_checkboxReverseIP->setChecked(storedInteger(kReverseKey) != 0);
}

void AppDelegate::installStatesView()
{
    const QVariantMap info{{QStringLiteral("stateFilter"), storedInteger(kFilterKey)},
                           {QStringLiteral("reverseIP"), storedInteger(kReverseKey)}};
    // The container is the parent and so owns the view.
    auto *controller = new TRVPFStatesViewController(m_context, info, m_mainView);
    m_context.registerView(QStringLiteral("states"), controller);
    // The view fills its container.
    auto *fit = new QVBoxLayout(m_mainView);
    fit->setContentsMargins(0, 0, 0, 0);
    fit->addWidget(controller);
    QStatusBar *status = m_window->statusBar();
    // The status bar is also the connection's context, so the captured pointer is not used once
    // the bar is gone.
    connect(controller, &TRVPFStatesViewController::statusChanged, status, [status](const QString &text) {
        if (text.isEmpty())
            status->clearMessage();
        else
            status->showMessage(text);
    });
    // Read only here, so startsChain has to be cleared before the launch call.
    if (startsChain)
        controller->viewDidLoad();
    // Turns seconds back into an item: a frequency of 2 selects index 1, "2 s".
    m_popupFreq->setCurrentIndex(int(controller->frequency) - 1);
}

void AppDelegate::clickKillAllStates()
{
    if (TRVPFStatesViewController *controller = statesController())
        controller->killAllStates();
}

void AppDelegate::setUpdateFrequency()
{
    // Index 4, "5 s", becomes 5. Unlike the other two settings this one is not stored, so it lasts
    // only for the run.
    if (TRVPFStatesViewController *controller = statesController())
        controller->frequency = m_popupFreq->currentIndex() + 1;
}

void AppDelegate::setStatesfilter()
{
    const int index = m_popupIgnore->currentIndex();
    // Stored as an integer of a type storedInteger accepts.
    m_context.userDefaults().setObject(kFilterKey, qlonglong(index));
    if (TRVPFStatesViewController *controller = statesController()) {
        controller->setStatesfilter(index);
        controller->applyStatesFilter();
    }
}

void AppDelegate::setReverseIP()
{
    const bool on = m_checkboxReverseIP->isChecked();
    // Written as 1 or 0 and not as a boolean, which storedInteger would read back as 0.
    m_context.userDefaults().setObject(kReverseKey, qlonglong(on ? 1 : 0));
    if (TRVPFStatesViewController *controller = statesController()) {
        controller->setReverseIP(on);
        controller->applyReverseSetting();
    }
}

} // namespace statewatcher
