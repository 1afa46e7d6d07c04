/*
 * Builds the log window: a mode popup, date pickers for a custom range, buttons for the statistics
 * lists and the ignore list, the logs table and a status line. The constructor lays out the
 * controls; windowDidLoad() must follow to create the logs view, register it with the context as
 * "logs" and start its first load. Later actions look the view up under that name instead of
 * keeping a pointer. Closing or destroying the window takes both registrations back once.
 */
#include "logviewer/TRVLogsWindowController.h"

#include "logviewer/TRVExclusionsViewController.h"
#include "logviewer/TRVLogsViewController.h"
#include "logviewer/ViewerContext.h"
#include "model/TextUtilities.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/ScreenFit.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Maps a popup entry to the window title, whether the range controls are hidden, and the preset to
// load. Index 2 gives "PF Log", hidden controls and preset 2, the last seven days. Index 3 has no
// preset: it only shows the controls, and the table keeps its rows until Query is clicked.
LogsMode modeForIndex(int index)
{
    switch (index) {
    case 0: return {QStringLiteral("PF Realtime Log"), true, 0};
    case 1: return {QStringLiteral("PF Log"), true, 1};
    case 2: return {QStringLiteral("PF Log"), true, 2};
    case 3: return {QStringLiteral("PF Log"), false, std::nullopt};
    default: return {QStringLiteral("PF Log"), true, index};
    }
}

TRVLogsWindowController::TRVLogsWindowController(ViewerContext &context)
    : m_context(context),
      m_popup(new QComboBox),
      m_labelFrom(new QLabel(QStringLiteral("From:"))),
      m_pickerFrom(new QDateTimeEdit),
      m_labelTo(new QLabel(QStringLiteral("To:"))),
      m_pickerTo(new QDateTimeEdit),
      m_queryBtn(new QPushButton(QStringLiteral("Query"))),
      m_ignoreBtn(new QPushButton(QStringLiteral("Ignore List"))),
      m_mainView(new QWidget)
{
    // Closing deletes the window, so its pointer must leave the context by then; windowWillClose()
    // sees to that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(ImageCatalog::icon(QStringLiteral("tarvo")));
    m_popup->addItems({QStringLiteral("Real Time"), QStringLiteral("Today"), QStringLiteral("Last 7 Days"),
                       QStringLiteral("Custom Range")});
    for (QDateTimeEdit *picker : {m_pickerFrom, m_pickerTo}) {
        picker->setDisplayFormat(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        picker->setCalendarPopup(true);
    }

    auto *bar = new QHBoxLayout;
    bar->addWidget(m_popup);
    bar->addSpacing(8);
    bar->addWidget(m_labelFrom);
    bar->addWidget(m_pickerFrom);
    bar->addWidget(m_labelTo);
    bar->addWidget(m_pickerTo);
    bar->addWidget(m_queryBtn);
    bar->addStretch(1);
    const struct {
        const char *title, *action, *direction, *key;
    } lists[] = {{"Passed In", "pass", "in", "passin"},
                 {"Blocked In", "block", "in", "blockin"},
                 {"Passed Out", "pass", "out", "passout"},
                 {"Blocked Out", "block", "out", "blockout"}};
    for (const auto &l : lists) {
        auto *button = new QPushButton(QString::fromLatin1(l.title));
        const QString action = QString::fromLatin1(l.action), direction = QString::fromLatin1(l.direction),
                      key = QString::fromLatin1(l.key);
        // The key serves three ends: it names the list's window in the context, goes to the
        // factory as "name", and finds the button in statisticsButton(). The strings are captured
        // by value because they end with this pass of the loop.
        connect(button, &QPushButton::clicked, this, [this, action, direction, key] { openListWindow(action, direction, key); });
        m_statisticsButtons.append({key, button});
        bar->addWidget(button);
    }
    bar->addSpacing(8);
    bar->addWidget(m_ignoreBtn);

    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addLayout(bar);
    layout->addWidget(m_mainView, 1);
    auto *mainLayout = new QVBoxLayout(m_mainView);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(central);
    // The status line, under the table: a line kept from the start, so a
    // reason never shifts the table, and as many as a notice needs. Not the
    // status bar's message (one line, cut at the window's edge), nor a label
    // in the bar, which is laid out as high as its text at its narrowest.
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setMinimumHeight(m_status->fontMetrics().height());
    layout->addWidget(m_status);
    resize(1100, 600);

    // The activated signal comes only from a choice by the user, not from setting the index in
    // code. It also comes when the current entry is chosen again, which loads that preset anew.
    connect(m_popup, &QComboBox::activated, this, &TRVLogsWindowController::selectPopup);
    connect(m_queryBtn, &QPushButton::clicked, this, &TRVLogsWindowController::clickQuery);
    connect(m_ignoreBtn, &QPushButton::clicked, this, [this] { openExclusionsWindow(m_context); });
}

TRVLogsWindowController::~TRVLogsWindowController()
{
    // Covers a window deleted without a close event. After a normal close this call returns at
    // once. The context is used here, so it has to outlive the window.
    windowWillClose();
}

void TRVLogsWindowController::windowDidLoad()
{
    setWindowTitle(QStringLiteral("PF Realtime Log"));
    m_pickerTo->setDateTime(QDateTime::currentDateTime());
    m_pickerFrom->setDateTime(QDateTime::fromSecsSinceEpoch(qint64(startOfTodayEpoch())));
    setQueryControlsHidden(true);

    auto *view = new TRVLogsViewController(m_context);
    // Set before the view is registered and loaded: viewDidLoad() loads in the mode it finds, and
    // the context can ask needrealtime() as soon as it knows the view.
    view->setNeedrealtime(true);
    // The reason an empty table has, where the daemon or its database fails.
    view->showStatus = [this](const QString &text) { showStatus(text); };
    m_context.registerView(QStringLiteral("logs"), view, view);
    m_context.updateRealTimeSending();

    auto *layout = m_mainView->layout();
    // Taking an item out of a layout deletes neither the item nor its widget, so both are deleted
    // here before the new view goes in.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->addWidget(view);
    view->viewDidLoad();
}

void TRVLogsWindowController::showStatus(const QString &text)
{
    m_status->setText(text);
}

QString TRVLogsWindowController::statusText() const
{
    return m_status->text();
}

void TRVLogsWindowController::setQueryControlsHidden(bool hidden)
{
    for (QWidget *w : {static_cast<QWidget *>(m_pickerFrom), static_cast<QWidget *>(m_pickerTo),
                       static_cast<QWidget *>(m_labelFrom), static_cast<QWidget *>(m_labelTo),
                       static_cast<QWidget *>(m_queryBtn)})
        w->setHidden(hidden);
}

// Null when no view is registered as "logs", as after closing, or when it is of another kind;
// callers must test for it. The kind is checked before the cast because static_cast does not check
// it.
TRVLogsViewController *TRVLogsWindowController::logsView() const
{
    ViewerView *view = m_context.view(QStringLiteral("logs"));
    return view && view->viewKind() == ViewerView::Kind::Logs ? static_cast<TRVLogsViewController *>(view) : nullptr;
}

QPushButton *TRVLogsWindowController::statisticsButton(const QString &key) const
{
    for (const auto &[k, button] : m_statisticsButtons)
        if (k == key)
            return button;
    return nullptr;
}

void TRVLogsWindowController::selectPopup(int index)
{
    const LogsMode mode = modeForIndex(index);
    setWindowTitle(mode.title);
    setQueryControlsHidden(mode.queryControlsHidden);
    // Changing the mode leaves the daemon's push as it is; only opening and
    // closing windows decide it.
    if (mode.preset)
        if (TRVLogsViewController *view = logsView())
            view->selectPreset(*mode.preset);
}

// The pickers hold local time, which toSecsSinceEpoch() turns into whole epoch seconds as the
// daemon query takes them.
void TRVLogsWindowController::clickQuery()
{
    // A reversed range is asked as it is and answers nothing.
    if (TRVLogsViewController *view = logsView())
        view->loadLogs(false, double(m_pickerFrom->dateTime().toSecsSinceEpoch()),
                       double(m_pickerTo->dateTime().toSecsSinceEpoch()), std::nullopt);
}

// Keeps one window for each key: the first click has the factory make and register it, later
// clicks show the same one. Without a factory, or when it returns null, nothing is registered or
// shown, and the next click tries again.
void TRVLogsWindowController::openListWindow(const QString &action, const QString &direction, const QString &key)
{
    const QVariantMap info{{QStringLiteral("action"), action},
                           {QStringLiteral("direction"), direction},
                           {QStringLiteral("name"), key}};
    QWidget *window = m_context.window(key);
    if (!window) {
        if (!m_context.listWindowFactory)
            return;
        window = m_context.listWindowFactory(m_context, info);
        if (!window)
            return;
        m_context.registerWindow(key, window);
    }
    showOnScreen(window);
}

void TRVLogsWindowController::closeEvent(QCloseEvent *event)
{
    windowWillClose();
    QMainWindow::closeEvent(event);
}

// Reached from closeEvent() and again from the destructor, so the flag lets the work happen once.
// The view is removed before updateRealTimeSending(), which must decide about the live push
// without it.
void TRVLogsWindowController::windowWillClose()
{
    if (m_closed)
        return;
    m_closed = true;
    m_context.removeWindow(QStringLiteral("logs"));
    m_context.removeView(QStringLiteral("logs"));
    m_context.updateRealTimeSending();
}

// The ignore list window is not set to delete itself on close, so closing only hides it and the
// registered pointer can be shown again.
void openExclusionsWindow(ViewerContext &context)
{
    QWidget *window = context.window(QStringLiteral("exclusionsWindow"));
    if (!window) {
        window = new TRVExclusionsWindowController(context);
        context.registerWindow(QStringLiteral("exclusionsWindow"), window);
    }
    showOnScreen(window);
}
