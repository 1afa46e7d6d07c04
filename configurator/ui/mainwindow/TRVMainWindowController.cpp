/*
 * Builds the program's main window and runs it from the start password to its closing. The
 * constructor lays out the widgets, asks for the firewall status, installs the lock view and the
 * control strip, fills the sidebar and then calls unlock(), which follows the lock view or asks
 * for a password. A sidebar selection ends in showSection(), which makes the pane through the pane
 * table and publishes it in shownPane(). Methods that other parts call mostly pass through
 * onMain() before touching widgets. Closing runs windowWillClose() once to let go of what the
 * window holds.
 */
#include "TRVMainWindowController.h"

#include "ui/common/AlertDialog.h"
#include "configurator/engine/process/MainThread.h"
#include "ui/common/ImageCatalog.h"
#include "configurator/engine/mainwindow/LocalAuthentication.h"
#include "ui/common/PFTextLabel.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/TabOrder.h"
#include "configurator/engine/mainwindow/PaneTable.h"
#include "configurator/engine/mainwindow/TRVSearchEngine.h"
#include "TRVAuthViewController.h"
#include "TRVMainControlView.h"
#include "configurator/engine/startup/AppDelegate.h"
#include "configurator/engine/process/AppUtilities.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/startup/TRVAdministratorLock.h"
#include "model/PFSyntaxColouring.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVRule.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/system/Workspace.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QScreen>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// Plain text shows error texts, rules and notices literally, even where they contain something
// that looks like markup.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Collects the text of the base rules afresh at each call, so edits made since the last call
// count. Search results and rejected rules are both matched against these lines to find their
// section.
QStringList optionRuleLines()
{
    QStringList lines;
    for (const auto &container : allBaseRuleContainers())
        if (container)
            for (const auto &rule : container->rules)
                if (rule)
                    lines << rule->pfText();
    return lines;
}

} // namespace

QString remoteCountdownInformativeText()
{
    // The number comes from the countdown's own constant, so the text and the timer cannot
    // disagree.
    return QStringLiteral("Please disconnect this remote control session and connect back. You have ") +
           QString::number(CountdownModel::kSeconds) +
           QStringLiteral(" seconds to manually dismiss this countdown timer clicking the button below, otherwise "
                          "Tarvo will disable the PF firewall.");
}

TRVMainWindowController::TRVMainWindowController(std::unique_ptr<Scheduler> scheduler,
                                                 TRVMainControlView::Composer composeStrip, QWidget *parent)
    : QMainWindow(parent),
      m_scheduler(scheduler ? std::move(scheduler) : std::make_unique<QtScheduler>()),
      m_countdown(*m_scheduler), m_composeStrip(std::move(composeStrip))
{
    setWindowTitle(QStringLiteral("Tarvo"));
    // Comes before everything else, since the callbacks and the steps below use its widgets.
    build();
    m_countdown.disablePF = sendDisablePFForCountdown;
    m_countdown.changed = [this] { renderCountdown(); };

    // The window's set-up, in order.
    refreshPFStatus();
    installAuthView();
    closeHelp();
    if (welcome)
        mainView->fitSubview(welcome);
    installControlView();
    sections->setSections(buildSidebarSections());
    // The user cannot open or close groups, so they have to be expanded here, after setSections()
    // has reset the tree.
    outlineView->expandAll();
    versionstring->setText(fullVersionString());
    // Handed over before the window opened: said at once.
    showWaitingWork(administratorLock().waitingNotice());
    // Comes last because it shows or hides the parts that the steps above have filled.
    unlock();
}

TRVMainWindowController::~TRVMainWindowController()
{
    // Cleared first, so the countdown cannot draw into labels that are being deleted.
    m_countdown.changed = {};
    // Takes view_remote back out of an open sheet. It then has no parent, and the delete below is
    // the one that frees it.
    closeCountdownSheet();
    delete view_remote;
}

void TRVMainWindowController::build()
{
    resize(1080, 700);
    // Remembers the height the program gave the window; growToShowTheWholeSidebar() compares
    // against it to tell whether the user has resized since.
    m_fittedHeight = height();
    // No minimum of its own: the window is never smaller than the sidebar
    // and the shown pane need, so no control of a pane is ever squeezed.

    // Toolbar: help, the two viewers, the search.
    toolbar = addToolBar(tr("Toolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar->setIconSize(QSize(20, 20));
    auto toolButton = [this](const QString &image, const QString &title) {
        auto *button = new QToolButton(toolbar);
        button->setIcon(ImageCatalog::icon(image));
        button->setText(title);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        toolbar->addWidget(button);
        return button;
    };
    btn_states = toolButton(QStringLiteral("pfstatesTemplate"), tr("PF States"));
    btn_log = toolButton(QStringLiteral("pflogTemplate"), tr("PF Log"));
    auto *spacer = new QWidget(toolbar);
    // The expanding spacer takes the free width and pushes the search and help to the right end.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    searchField = new QLineEdit(toolbar);
    searchField->setPlaceholderText(tr("Search"));
    searchField->setClearButtonEnabled(true);
    searchField->setFixedWidth(220);
    searchField->addAction(ImageCatalog::icon(QStringLiteral("searchTemplate")), QLineEdit::LeadingPosition);
    toolbar->addWidget(searchField);
    btn_search = toolButton(QStringLiteral("searchTemplate"), tr("Search"));
    btn_help = toolButton(QStringLiteral("helpTemplate"), tr("Help"));

    // Upper pane: the sidebar with the status box, the strip and the pane.
    viewalto = new QWidget;
    outlineView = new QTreeView(viewalto);
    // The model is a child of the tree and is deleted with it.
    sections = new SidebarModel(outlineView);
    outlineView->setModel(sections);
    outlineView->setHeaderHidden(true);
    outlineView->setRootIsDecorated(false);
    outlineView->setItemsExpandable(false);
    outlineView->setIndentation(10);
    // Several rows can be selected at once, but clickOutlineView() changes the pane only when
    // exactly one is.
    outlineView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    outlineView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    outlineView->setIconSize(QSize(16, 16));
    outlineView->setFrameShape(QFrame::NoFrame);
    outlineView->setFixedWidth(210);
    outlineView->setUniformRowHeights(true);
    // Rows of 20 px (a 16 px icon and a line of text): the 28 rows fit in a
    // window fitted under a window manager's title bar (1078×675 on a
    // 1080×700 screen), not only in one of the whole screen's height.
    outlineView->setStyleSheet(QStringLiteral("QTreeView { background: palette(window); } QTreeView::item { height: 20px; }"));

    auto *statusBox = new QWidget(viewalto);
    status_image = new QLabel(statusBox);
    status_image->setFixedSize(16, 16);
    status_title = plainLabel(QString(), statusBox);
    QFont bold = status_title->font();
    bold.setBold(true);
    status_title->setFont(bold);
    status_string = plainLabel(QString(), statusBox);
    status_string->setWordWrap(true);
    QFont small = status_string->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    status_string->setFont(small);
    versionstring = plainLabel(QString(), statusBox);
    versionstring->setFont(small);
    versionstring->setEnabled(false);
    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(status_image);
    titleRow->addWidget(status_title, 1);
    auto *statusLayout = new QVBoxLayout(statusBox);
    // Tight enough that every sidebar row fits above it in a window of the start size.
    statusLayout->setContentsMargins(10, 6, 10, 6);
    statusLayout->setSpacing(2);
    statusLayout->addLayout(titleRow);
    statusLayout->addWidget(status_string);
    statusLayout->addWidget(versionstring);
    // The same width as the tree above. showPFStatus() relies on it being fixed when it works out
    // how many lines the text needs.
    statusBox->setFixedWidth(210);

    auto *leftColumn = new QWidget(viewalto);
    auto *left = new QVBoxLayout(leftColumn);
    left->setContentsMargins(0, 0, 0, 0);
    left->addWidget(outlineView, 1);
    // Keeps the status box at the bottom while the sidebar is hidden.
    left->addStretch(0);
    left->addWidget(statusBox);
    // The box never grows past its size hint, so spare height goes to the tree.
    statusBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    leftColumn->setAutoFillBackground(true);

    controlView = new PaneHost(viewalto);
    controlView->setFixedHeight(40);
    mainView = new PaneHost(viewalto);
    mainView->setAutoFillBackground(true);
    mainView->setBackgroundRole(QPalette::Base);

    view_locked = new QWidget(viewalto);
    lockIcon = new QLabel(view_locked);
    lockIcon->setPixmap(ImageCatalog::pixmap(QStringLiteral("lockTemplate"), 64));
    lockIcon->setAlignment(Qt::AlignCenter);
    auto *lockText = plainLabel(tr("Tarvo Configurator is locked.\nAn administrator must authenticate to make changes."),
                                view_locked);
    lockText->setAlignment(Qt::AlignCenter);
    // A long list scrolls instead of growing the window past the screen.
    scroll_waiting = new QScrollArea(view_locked);
    scroll_waiting->setFrameShape(QFrame::NoFrame);
    scroll_waiting->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_waiting->setWidgetResizable(true);
    scroll_waiting->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    scroll_waiting->viewport()->setAutoFillBackground(false);
    label_waiting = plainLabel(QString(), scroll_waiting);
    label_waiting->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label_waiting->setWordWrap(true);
    label_waiting->setAutoFillBackground(false);
    // The scroll area takes ownership of the label.
    scroll_waiting->setWidget(label_waiting);
    // Stays hidden until showWaitingWork() brings a text.
    scroll_waiting->hide();
    authviewplaceholder = new PaneHost(view_locked);
    auto *lockLayout = new QVBoxLayout(view_locked);
    lockLayout->addStretch();
    lockLayout->addWidget(lockIcon);
    lockLayout->addWidget(lockText);
    lockLayout->addWidget(authviewplaceholder, 0, Qt::AlignHCenter);
    lockLayout->addWidget(scroll_waiting);
    lockLayout->addStretch();

    auto *rightColumn = new QWidget(viewalto);
    auto *right = new QVBoxLayout(rightColumn);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    right->addWidget(controlView);
    // The pane and the lock page both stretch in the same place; setContentUnlocked() shows one
    // and hides the other, so they do not share the height.
    right->addWidget(mainView, 1);
    right->addWidget(view_locked, 1);

    auto *upper = new QHBoxLayout(viewalto);
    upper->setContentsMargins(0, 0, 0, 0);
    upper->setSpacing(0);
    upper->addWidget(leftColumn);
    upper->addWidget(rightColumn, 1);

    // Lower pane: the help, at most 200 points, collapsed at start.
    viewhelp = new PaneHost;
    viewhelp->setMaximumHeight(kHelpPaneMaxHeight);
    splitview = new QSplitter(Qt::Vertical, this);
    splitview->addWidget(viewalto);
    splitview->addWidget(viewhelp);
    // The upper part cannot be dragged away, while the help below may shrink to nothing, which is
    // how closeHelp() hides it.
    splitview->setCollapsible(0, false);
    splitview->setCollapsible(1, true);
    splitview->setStretchFactor(0, 1);
    splitview->setStretchFactor(1, 0);
    splitview->setHandleWidth(0);
    setCentralWidget(splitview);

    // The countdown's accessory view.
    view_remote = new QWidget;
    label_timer = plainLabel(QString(), view_remote);
    QFont big = label_timer->font();
    big.setPointSizeF(big.pointSizeF() * 2.4);
    big.setBold(true);
    label_timer->setFont(big);
    label_timer->setAlignment(Qt::AlignCenter);
    label_timeout = plainLabel(tr("Time is up: the PF firewall has been disabled."), view_remote);
    label_timeout->setAlignment(Qt::AlignCenter);
    // Takes the place of the seconds when the countdown expires, see renderCountdown().
    label_timeout->hide();
    auto *remoteLayout = new QVBoxLayout(view_remote);
    remoteLayout->addWidget(label_timer);
    remoteLayout->addWidget(label_timeout);

    // The two sheet windows with their content hosts.
    for (int i = 0; i < 2; ++i) {
        // Position 0 is the assistant's sheet and position 1 the other one, as sheetWindow() and
        // sheetContentHost() expect. Both are children of the window and are reused each time they
        // open.
        m_sheets[i] = new SheetDialog(this);
        m_sheets[i]->setWindowModality(Qt::WindowModal);
        m_sheetHosts[i] = new PaneHost(m_sheets[i]);
        auto *sheetLayout = new QVBoxLayout(m_sheets[i]);
        sheetLayout->setContentsMargins(0, 0, 0, 0);
        sheetLayout->addWidget(m_sheetHosts[i]);
    }
    m_sheets[0]->resize(760, 520);
    m_sheets[1]->resize(520, 260);

    // m_welcome owns the page, and welcome is a plain pointer to the same widget.
    m_welcome.reset(buildWelcome());
    welcome = m_welcome.get();

    // The pane follows the selected row, whether the mouse or the keys moved
    // it; a click on the row already shown installs it afresh. A press
    // changes the selection before its click arrives, so a click installs
    // once.
    connect(outlineView, &QTreeView::clicked, this, [this] { clickOutlineView(); });
    // During a mouse press the selection changes first and the click follows. Installing here as
    // well would build the pane twice, so the flag set in eventFilter() holds this path back;
    // changes by key or by code pass through.
    connect(outlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_sidebarPressed)
            clickOutlineView();
    });
    // Two filters are needed: mouse events arrive at the viewport, key events at the tree itself.
    outlineView->viewport()->installEventFilter(this);
    outlineView->installEventFilter(this);

    // The usual keys for what the window offers.
    const auto shortcut = [this](const QKeySequence &keys, const QString &name, std::function<void()> action) {
        auto *item = new QAction(name, this);
        item->setShortcut(keys);
        item->setShortcutContext(Qt::WindowShortcut);
        connect(item, &QAction::triggered, this, [this, action = std::move(action)] {
            // The actions belong to the window, not to the hidden toolbar, so their keys still
            // arrive while it is locked and have to be ignored here.
            if (m_unlocked)
                action();
        });
        addAction(item);
        return item;
    };
    shortcut(QKeySequence::Find, tr("Search"), [this] {
        searchField->setFocus(Qt::ShortcutFocusReason);
        searchField->selectAll();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_R), tr("Apply Rules"), [this] {
        // Goes through the button rather than the controller, so the key does nothing while
        // applying is disabled. The strip is null once the window has closed.
        if (m_strip && m_strip->segments[2]->isEnabled())
            m_strip->segments[2]->click();
    });
    shortcut(QKeySequence::HelpContents, tr("Help"), [this] { showHelp(); });
    connect(searchField, &QLineEdit::returnPressed, this, [this] { searchTarvo(); });
    connect(btn_search, &QToolButton::clicked, this, [this] { clickSearchTarvoButton(); });
    connect(btn_help, &QToolButton::clicked, this, [this] { showHelp(); });
    connect(btn_states, &QToolButton::clicked, this, [this] { clickPFStates(); });
    connect(btn_log, &QToolButton::clicked, this, [this] { clickPFLog(); });
}

QWidget *TRVMainWindowController::buildWelcome()
{
    // Made without a parent; the caller takes ownership.
    auto *page = new QWidget;
    auto *icon = new QLabel(page);
    icon->setPixmap(ImageCatalog::pixmap(QStringLiteral("tarvo"), 96));
    icon->setAlignment(Qt::AlignCenter);
    auto *title = plainLabel(tr("Welcome to Tarvo"), page);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);
    auto *text = plainLabel(tr("Select a section on the left, or let the assistant set up the firewall for you."), page);
    text->setAlignment(Qt::AlignCenter);
    auto *assistant = new QPushButton(tr("Start Assistant"), page);
    connect(assistant, &QPushButton::clicked, this, [this] { clickAssistantInWelcomView(); });
    auto *layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(icon);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addSpacing(12);
    layout->addWidget(assistant, 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

void TRVMainWindowController::installAuthView()
{
    // Emptied first, so a repeated call replaces the earlier view. With no lock view in the slot
    // the placeholder stays empty.
    authviewplaceholder->clear();
    if (auto auth = lockView().get())
        authviewplaceholder->fitSubview(auth.get());
}

// Mouse events are only noted here and still reach the tree. The keys handled below are swallowed,
// so the tree does not act on them a second time.
bool TRVMainWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == outlineView->viewport()) {
        if (event->type() == QEvent::MouseButtonPress)
            m_sidebarPressed = true;
        else if (event->type() == QEvent::MouseButtonRelease)
            // The click, if any, comes with the release, after this.
            m_sidebarPressed = false;
    } else if (watched == outlineView && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            // Installs the pane of the selected row afresh, even when it is the one on show.
            clickOutlineView();
            return true;
        }
        // Up and down step over the group rows, which cannot be selected.
        const auto modifiers = static_cast<QKeyEvent *>(event)->modifiers();
        // With Shift or Control held, the arrows keep the tree's own behaviour, which can select
        // several rows.
        if ((key == Qt::Key_Up || key == Qt::Key_Down) && !(modifiers & (Qt::ShiftModifier | Qt::ControlModifier))) {
            const QModelIndex current = outlineView->currentIndex();
            // With no current row the search starts at the very first one, and that row is taken
            // if it can be selected. Otherwise the loop moves at least one step: Down from the
            // last row of group 0 passes the header of group 1 and stops at that group's first
            // row.
            QModelIndex next = current.isValid() ? current : sections->index(0, 0);
            if (current.isValid() || !(sections->flags(next) & Qt::ItemIsSelectable))
                do
                    next = key == Qt::Key_Down ? outlineView->indexBelow(next) : outlineView->indexAbove(next);
                while (next.isValid() && !(sections->flags(next) & Qt::ItemIsSelectable));
            // Past either end there is no next row. The selection then stays as it is, and the key
            // is still swallowed.
            if (next.isValid()) {
                outlineView->setCurrentIndex(next);
                // Leaves exactly one row selected, which clickOutlineView() requires before it
                // shows a pane.
                outlineView->selectionModel()->select(next, QItemSelectionModel::ClearAndSelect);
            }
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TRVMainWindowController::installControlView()
{
    m_strip = makeRegistered<TRVMainControlView>(m_composeStrip);
    // Other code reaches the strip through controlStrip(), so it is entered there as soon as it
    // exists; windowWillClose() takes it out again.
    controlStrip().set(m_strip);
    controlView->fitSubview(m_strip.get());
}

// Chooses between two ways of opening. With the lock view the window follows the state of the
// lock; otherwise it stays closed until the password prompt has been answered.
void TRVMainWindowController::unlock()
{
    if (unlockPath(currentUserIsAdminCheck()(), oldAuthMarkerExists()) == UnlockPath::lockView) {
        // The lock view decides: open unless it shows the closed lock.
        const auto auth = lockView().get();
        // A missing lock view counts as locked, as does one in its locked state. With any other
        // state of the lock the content shows.
        setContentUnlocked(!(auth && auth->isLocked()) && auth != nullptr);
        return;
    }
    // Hidden before setContentUnlocked(), which reads this to decide whether the large lock
    // picture shows.
    authviewplaceholder->hide();
    // The content is hidden before the question is asked, because the answer arrives later.
    setContentUnlocked(false);
    askForStartPassword();
}

// Ends the program after a start prompt that did not open it: what waited
// is told it was not done, after the reason the program ends.
static void endWithoutUnlock(LocalAuthenticationOutcome outcome, const QString &cannotAsk = {})
{
    printLine(QStringLiteral("Failure"));
    showAlert(startNotUnlockedAlert(outcome, cannotAsk));
    administratorLock().unlockRefused();
    // The callers return straight after this, so they do nothing more should the exit function
    // come back.
    processExit()(0);
}

// Puts the start question and acts on its outcome: granted opens the window, notChecked asks again
// with a note about the problem, and the other outcomes end the program. The text in problem
// becomes part of the reason the prompt shows.
void TRVMainWindowController::askForStartPassword(const QString &problem)
{
    // Each attempt gets its own context. The reply handler holds a reference to it, so it lives
    // until the answer comes.
    std::shared_ptr<LocalAuthenticationContext> context = localAuthenticationFactory()();
    QString error;
    if (!context || !context->canEvaluatePolicy(&error)) {
        systemLog(LOG_NOTICE, QStringLiteral("can't authorize Tarvo Configurator LAContext"));
        printLine(error.isEmpty() ? QStringLiteral("error?") : error);
        // Being unable to ask is handled like a refusal, with the error as the explanation.
        endWithoutUnlock(LocalAuthenticationOutcome::refused,
                         error.isEmpty() ? QStringLiteral("no password prompt is available.") : error);
        return;
    }
    // The answer may come after the window is gone, so the handler holds a guarded pointer that
    // turns null instead of a bare one.
    QPointer<TRVMainWindowController> guard(this);
    // Work handed over while hidden and locked (addresses to block) is named,
    // so the administrator knows what the password opens.
    context->evaluatePolicy(administratorLock().unlockReason(problem), [guard, context](LocalAuthenticationOutcome outcome) {
        // The rest runs on the main queue, since it touches widgets and may show an alert.
        DispatchQueue::main().async([guard, outcome] {
            if (outcome == LocalAuthenticationOutcome::notChecked) {
                // Not found wrong: the same password may pass the next time.
                printLine(QStringLiteral("The password could not be checked; asking again"));
                if (guard) {
                    guard->askForStartPassword(passwordNotCheckedProblem());
                    return;
                }
            }
            // An unchecked password also lands here when the window no longer exists to ask again,
            // and then ends the program.
            if (outcome != LocalAuthenticationOutcome::granted) {
                endWithoutUnlock(outcome);
                return;
            }
            // The administrator lock hears of the success even if the window is gone. If it is
            // still there, its content is opened before the waiting work starts.
            printLine(QStringLiteral("Success"));
            if (guard)
                guard->setContentUnlocked(true);
            // Work that waited for an administrator (addresses from other programs) runs now.
            administratorLock().unlockedByLocalAuthentication();
        });
    });
}

// Switches between the lock page and the working parts. The status box is left out, so the
// firewall's state can be read while locked.
void TRVMainWindowController::setContentUnlocked(bool unlocked)
{
    onMain(this, [this, unlocked] {
        // Set before the visibility changes, because the shortcuts, showSearchResult() and the
        // sizing below all read it.
        m_unlocked = unlocked;
        view_locked->setVisible(!unlocked);
        outlineView->setVisible(unlocked);
        mainView->setVisible(unlocked);
        controlView->setVisible(unlocked);
        toolbar->setVisible(unlocked);
        // Where the lock view offers the padlock, the padlock is the picture.
        lockIcon->setVisible(authviewplaceholder->isHidden());
        // Has no effect while the window is locked or not yet shown; showEvent() calls it again
        // for the second case.
        growToShowTheWholeSidebar();
    });
}

void TRVMainWindowController::showWaitingWork(const QString &text)
{
    // A hand-off waiting for the lock says so in the window, not only in the
    // prompt a click on the lock opens.
    onMain(this, [this, text] {
        label_waiting->setText(text);
        // An empty text removes the list from the page altogether.
        scroll_waiting->setVisible(!text.isEmpty());
    });
}

void TRVMainWindowController::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Set for the whole program and not reset when the window hides.
    mainWindowHasShown() = true;
    growToShowTheWholeSidebar();
}

void TRVMainWindowController::growToShowTheWholeSidebar()
{
    // The window opens tall enough for every sidebar row, whatever the fonts
    // and the status text, so no row hides below the status box behind a
    // scroll bar. A window the user has resized keeps its size.
    if (!isVisible() || !m_unlocked || height() != m_fittedHeight)
        return;
    // Walks down the visible rows to find the last one, group rows included.
    QModelIndex first = sections->index(0, 0), last;
    for (QModelIndex i = first; i.isValid(); i = outlineView->indexBelow(i))
        last = i;
    if (!last.isValid())
        return;
    // Applies pending layout changes now, such as a status text that just became taller; the
    // viewport's height would otherwise be out of date.
    outlineView->parentWidget()->layout()->activate();
    // The bottom of a rectangle is its last pixel, hence the plus one. For 28 rows of 20 pixels
    // starting at 0 the bottom is 559, which gives 560; a viewport of 500 then lacks 60.
    const int rows = outlineView->visualRect(last).bottom() - outlineView->visualRect(first).top() + 1;
    const int lacking = rows - outlineView->viewport()->height();
    if (lacking <= 0)
        return;
    // Never past the screen, though: there the sidebar scrolls.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    // At a height of 700 with 60 lacking, 760 is asked for, and startSizeOnScreen() weighs that
    // against the free screen area and the window frame. Before a native window exists the frame
    // counts as zero.
    resize(startSizeOnScreen(QSize(width(), height() + lacking), size(), screen()->availableGeometry(), frame));
    // The height actually reached is recorded, so a longer status text can grow the window again
    // later. A height chosen by the user no longer matches and ends the growing.
    m_fittedHeight = height();
}

void TRVMainWindowController::makeKeyAndOrderFront()
{
    onMain(this, [this] { showOnScreen(this); });
}

void TRVMainWindowController::selectSidebarNode(int section, int item)
{
    onMain(this, [this, section, item] { selectSidebarIndex(sections->indexForPath(section, item)); });
}

void TRVMainWindowController::selectSidebarIndex(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    // A new selection installs its pane as the sidebar follows it; the
    // row already selected is installed afresh, as a click would.
    const bool already = outlineView->selectionModel()->selectedIndexes() == QModelIndexList{index};
    // Changing the selection emits selectionChanged, and that signal installs the pane.
    outlineView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    if (already)
        clickOutlineView();
}

// Brings the window forward and opens the section a search result belongs to. If the result sits
// in a library, its object is selected there too.
void TRVMainWindowController::showSearchResult(const TRVSearchResult &result)
{
    showOnScreen(this);
    // Locked, the window shows no pane to edit it in.
    if (!m_unlocked)
        return;
    const SectionType type = searchResultSection(result, optionRuleLines());
    // The type may occur in more than one group; the first group that has it wins.
    for (const TRVSection::Ptr &group : sections->sections()) {
        const QModelIndex index = sections->indexFor(group->name, type);
        if (!index.isValid())
            continue;
        selectSidebarIndex(index);
        // The selection above has installed its pane by now, so shownPane() is already the new
        // one. Panes without the library interface are simply left open.
        if (const auto library = shownPane().as<TRVLibraryPaneSeam>())
            library->selectObject(result.representedObject);
        return;
    }
}

QModelIndex TRVMainWindowController::sidebarIndex(const QString &groupName, SectionType type) const
{
    return sections->indexFor(groupName, type);
}

void TRVMainWindowController::clickOutlineView()
{
    const QModelIndexList selected = outlineView->selectionModel()->selectedIndexes();
    // With no row or several rows selected the present pane stays.
    if (selected.size() != 1)
        return;
    const TRVSection *section = sections->sectionAt(selected.first());
    if (section && section->section())
        showSection(*section);
}

// Replaces the pane on show. The window keeps the new one in m_pane, while other code finds it
// through shownPane().
void TRVMainWindowController::showSection(const TRVSection &section)
{
    // The old pane leaves the host and the shared slot before its reference is dropped, and all
    // this happens before the new one is made, so the window never holds two.
    mainView->clear();
    shownPane().clear();
    m_pane.reset();
    // A type without an entry yields an empty maker, and the area then stays blank.
    const PaneMaker maker = paneTable().value(section.type);
    if (!maker)
        return;
    m_pane = maker();
    shownPane().set(m_pane);
    // A pane that is not a widget is still published, but there is nothing to put in the host.
    if (auto pane = shownPane().as<QWidget>()) {
        mainView->fitSubview(pane.get());
        orderTabsByLayout(pane.get());
    }
}

void TRVMainWindowController::clickAssistantInWelcomView()
{
    // Opens the assistant without touching the sidebar, whose selection stays where it was.
    showSection(TRVSection(QStringLiteral("Assistant"), SectionType::assistant));
}

void TRVMainWindowController::showHelp()
{
    showHelpSection(QStringLiteral("tarvo"));
}

void TRVMainWindowController::closeHelp()
{
    // The splitter may not have a height yet when the constructor calls this. At least 1 for the
    // upper part keeps the two sizes from both being 0.
    splitview->setSizes({std::max(1, splitview->height()), 0});
}

void TRVMainWindowController::closeHelpView()
{
    onMain(this, [this] {
        viewhelp->clear();
        closeHelp();
    });
}

void TRVMainWindowController::clickPFStates()
{
    launchBundledApp(QStringLiteral("PF State Watcher"));
}

void TRVMainWindowController::clickPFLog()
{
    launchBundledApp(QStringLiteral("PF Log Viewer"));
}

void TRVMainWindowController::launchBundledApp(const QString &name)
{
    // A bundle is a directory, for example "PF Log Viewer.app" among the program's resources. If
    // it is not there, the button does nothing.
    const QString path = QDir(Bundle::main().resourcePath()).filePath(name + QStringLiteral(".app"));
    if (!QFileInfo(path).isDir())
        return;
    Workspace::sharedWorkspace().launchApplicationAtPath(path, {QStringLiteral("tarvo")});
}

void TRVMainWindowController::searchTarvo()
{
    // Return in an empty field opens nothing, whereas the search button opens the window without a
    // text.
    if (!searchField->text().isEmpty())
        openSearchWindow(searchField->text());
}

void TRVMainWindowController::clickSearchTarvoButton()
{
    openSearchWindow(QString());
}

void TRVMainWindowController::openSearchWindow(const QString &text)
{
    if (!searchWindowMaker())
        return;
    // A new search window takes the place of the one before, which goes.
    if (auto window = searchWindowMaker()(text))
        m_searchWindow = window;
    // If the maker returned nothing, an earlier search window is brought forward again with its
    // old contents.
    if (auto window = std::dynamic_pointer_cast<QWidget>(m_searchWindow))
        showOnScreen(window.get());
}

// Asks the helper whether the firewall is on and returns without waiting. If the call fails, the
// error is printed and the status on show stays as it was.
void TRVMainWindowController::refreshPFStatus()
{
    const auto proxy = helperProxyWithErrorHandler([](const XPCError &error) {
        printLine(QStringLiteral("XPC error: %1").arg(error.description()));
    });
    if (!proxy)
        return;
    QPointer<TRVMainWindowController> guard(this);
    proxy->pfIsEnabledWithReply([guard](bool enabled) {
        DispatchQueue::main().async([guard, enabled] {
            // The window may have been deleted between the question and the answer.
            if (!guard)
                return;
            // This window shows the answer in any case. The other views hear of it only while this
            // is the registered main window, so one that has been replaced does not speak for its
            // successor.
            guard->showPFStatus(enabled);
            // The answer is news for the strip and the status page too.
            if (mainWindow().holds(guard.data()))
                refreshPFStatusViews(enabled);
        });
    });
}

void TRVMainWindowController::showPFStatus(bool enabled)
{
    onMain(this, [this, enabled] {
        const PFStatusTexts texts = pfStatusTexts(enabled);
        status_image->setPixmap(ImageCatalog::pixmap(texts.image, 16));
        status_title->setText(texts.title);
        status_string->setText(texts.text);
        // A wrapped label's size hint guesses its width, so the layouts would
        // give it too few lines; the box has a fixed width, so ask for the
        // height the text needs at that width.
        QWidget *box = status_string->parentWidget();
        const QMargins margins = box->layout()->contentsMargins();
        // The box is 210 wide with margins of 10 on both sides, so the height is asked for a width
        // of 190.
        status_string->setMinimumHeight(status_string->heightForWidth(box->width() - margins.left() - margins.right()));
        // A taller status text takes room from the tree above it, so the window may have to grow.
        growToShowTheWholeSidebar();
    });
}

void TRVMainWindowController::showPFError()
{
    // Only the icon changes; the title and text keep the last known status.
    onMain(this, [this] { status_image->setPixmap(ImageCatalog::pixmap(QStringLiteral("tarvoerror2"), 16)); });
}

void TRVMainWindowController::markSectionError(const QString &anchorFile, const QString &rule)
{
    onMain(this, [this, anchorFile, rule] {
        // If no section can be found for the rule, no row is marked. Otherwise the rows of that
        // type are marked in whichever group they stand.
        if (const auto type = sectionForPfError(anchorFile, rule, optionRuleLines()))
            sections->markSections(*type);
    });
}

void TRVMainWindowController::clearSectionErrors()
{
    onMain(this, [this] { sections->clearErrors(); });
}

void TRVMainWindowController::showRuleErrorAlert(const QString &error, const QString &rule, const QString &fix)
{
    onMain(this, [this, error, rule, fix] {
        // Deletes itself on closing, and the accessory built below goes into it.
        auto *alert = new AlertDialog(this);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        alert->setIconName(QStringLiteral("tarvoerror2"));
        alert->setButtons({tr("OK")});
        auto *accessory = new QWidget;
        auto *alert_error = plainLabel(error, accessory);
        alert_error->setWordWrap(true);
        // Lets the user copy the error text.
        alert_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QPalette red = alert_error->palette();
        // The same red that the sidebar uses for its marked rows.
        red.setColor(QPalette::WindowText, QColor(0xff, 0x3b, 0x30));
        alert_error->setPalette(red);
        auto *alert_rule = new PFTextLabel(accessory);
        alert_rule->setObjectName(QStringLiteral("alert_rule"));
        alert_rule->setAttributedText(pfSyntaxColouring(true, std::nullopt, true, rule, 11));
        auto *alert_fix = plainLabel(fix, accessory);
        alert_fix->setWordWrap(true);
        alert_fix->setObjectName(QStringLiteral("alert_fix"));
        alert_error->setObjectName(QStringLiteral("alert_error"));
        auto *layout = new QVBoxLayout(accessory);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(alert_error);
        layout->addWidget(alert_rule);
        layout->addWidget(alert_fix);
        alert->setAccessoryView(accessory);
        m_ruleAlert = alert;
        // Opens without blocking, so the caller carries on while the alert is up.
        alert->open();
    });
}

// Starts the countdown and opens the sheet that can stop it. A further call while a sheet is open
// replaces that sheet and starts the countdown again.
void TRVMainWindowController::startRemoteCountdown()
{
    onMain(this, [this] {
        // The earlier sheet is disconnected as it closes, so its end cannot dismiss the countdown
        // started next.
        closeCountdownSheet();
        m_countdown.start();
        auto *sheet = new AlertDialog(this);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setIconName(QStringLiteral("tarvo"));
        sheet->setMessageText(QStringLiteral("Firewall rules loaded, firewall enabled."));
        sheet->setInformativeText(remoteCountdownInformativeText());
        view_remote->setParent(nullptr);
        sheet->setAccessoryView(view_remote);
        sheet->setButtons({QStringLiteral("Dismiss")});
        connect(sheet, &QDialog::finished, this, [this, sheet] {
            // Only the current sheet may stop the countdown; one that has been replaced is
            // ignored.
            if (m_countdownSheet == sheet) {
                m_countdown.dismiss();
                closeCountdownSheet();
            }
        });
        // Set before renderCountdown(), which shows the accessory view only when there is a sheet.
        m_countdownSheet = sheet;
        renderCountdown();
        sheet->open();
    });
}

void TRVMainWindowController::closeCountdownSheet()
{
    AlertDialog *sheet = m_countdownSheet;
    // Cleared before the sheet closes, so a call arriving meanwhile finds nothing left to close.
    m_countdownSheet = nullptr;
    if (!sheet)
        return;
    // The accessory view belongs to the window and outlives the sheet.
    view_remote->hide();
    view_remote->setParent(nullptr);
    // Closing finishes the dialog, and without this its handler would run again.
    sheet->disconnect(this);
    sheet->close();
    // This can run inside the sheet's own finished signal, where deleting the sender at once would
    // pull it away from under its caller.
    sheet->deleteLater();
}

void TRVMainWindowController::renderCountdown()
{
    // On expiry the seconds give way to the notice in the same sheet, which stays open until it is
    // dismissed.
    const bool expired = m_countdown.state() == CountdownModel::State::expired;
    label_timer->setText(QString::number(m_countdown.remainingSeconds()));
    label_timer->setVisible(!expired);
    label_timeout->setVisible(expired);
    if (m_countdownSheet)
        view_remote->show();
}

QDialog *TRVMainWindowController::sheetWindow(Sheet sheet)
{
    return m_sheets[sheet == Sheet::assistant ? 0 : 1];
}

QWidget *TRVMainWindowController::sheetContentHost(Sheet sheet)
{
    return m_sheetHosts[sheet == Sheet::assistant ? 0 : 1];
}

void TRVMainWindowController::beginSheet(Sheet sheet)
{
    sheetWindow(sheet)->open();
}

void TRVMainWindowController::endSheet(Sheet sheet)
{
    // Closes the sheet but keeps its window and content host for the next beginSheet().
    sheetWindow(sheet)->close();
}

void TRVMainWindowController::closeEvent(QCloseEvent *event)
{
    windowWillClose();
    QMainWindow::closeEvent(event);
}

void TRVMainWindowController::windowWillClose()
{
    // Closing can be reported more than once, but the release below must happen a single time.
    if (m_closed)
        return;
    m_closed = true;
    // The hosts are emptied before the references to the pane and the strip are dropped, in the
    // same order as in showSection().
    mainView->clear();
    controlView->clear();
    shownPane().clear();
    m_pane.reset();
    // Removes the strip from the shared slot only if it is still this window's, so another
    // window's strip stays in place.
    controlStrip().clearIf(m_strip.get());
    m_strip.reset();
    m_searchWindow.reset();
    detachedOverview.reset();
    // Comes last, when the pane, the strip, the search window and the detached overview have been
    // let go.
    closeMainWindow(this);
}
