/*
 * Builds the companion's small windows: a free-standing alert, the interface list, the new port
 * notice and the about box. Data comes in from outside, as a source function, a list of ports or
 * ready texts, and the user's choice goes back through a callback, so the windows do no system
 * work of their own. Child widgets belong to their window through Qt's parent mechanism. The alert
 * deletes itself on closing, while the other classes leave their lifetime to whoever creates them.
 */
#include "menulet/MenuletWindows.h"

#include "menulet/OpenPorts.h"
#include "ui/common/AlertDialog.h"
#include "ui/common/DefaultButton.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/TableKeyboard.h"
#include "ui/common/WindowPresenters.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

namespace menulet {

// Returns at once, with the answer delivered later through the callback. The returned pointer is
// valid until the window closes, so a caller that keeps it needs a guard such as QPointer.
AlertDialog *openAlertWindow(const TRVAlert &alert, std::function<void(int)> answered)
{
    // Changed on a copy, since the caller's alert is const and may be shown elsewhere as a sheet.
    TRVAlert own = alert;
    // The tray's icon is no window to hang a sheet from.
    own.sheet = false;
    AlertDialog *dialog = makeAlertDialog(own, nullptr);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setWindowTitle(QStringLiteral("Tarvo Menulet"));
    // A background program's window opens behind the one in front otherwise.
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // WA_DeleteOnClose deletes through the event loop, so the dialog is still there when this
    // handler asks it for the button. An empty callback is allowed.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answered = std::move(answered)] {
        if (answered)
            answered(dialog->clickedButton());
    });
    // Qt centres a dialog without a parent on the screen's free area.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

// An interface without an address or netmask still gets its row, with empty texts in those cells.
QList<TRVNetworkInterface> interfaceRows(const QList<Interface> &interfaces)
{
    QList<TRVNetworkInterface> rows;
    for (const Interface &interface : interfaces)
        rows.append({interface.name, interface.address.value_or(QString()), interface.netmask.value_or(QString()),
                     interface.up});
    return rows;
}

// The source must not be empty: the constructor already calls it through reload(), as its last
// step, when the table is complete.
TRVInterfacesWindowController::TRVInterfacesWindowController(Source source, QWidget *parent)
    : QDialog(parent), m_source(std::move(source))
{
    setWindowTitle(QStringLiteral("Network Interfaces"));
    m_table = new QTableWidget(0, 4, this);
    setUpTableKeyboard(m_table);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Interface"), QStringLiteral("Address"), QStringLiteral("Netmask"), QStringLiteral("Up")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Address and netmask share the spare width, as IPv6 texts are long; the other two columns do
    // not stretch.
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    m_reload = new QPushButton(QStringLiteral("Reload"), this);
    connect(m_reload, &QPushButton::clicked, this, [this] { reload(); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_reload);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addLayout(buttons);
    resize(620, 320);
    reload();
}

void TRVInterfacesWindowController::reload()
{
    // Dropping the rows first deletes their items and the selection, so nothing stale remains when
    // the list shrinks, say from five interfaces to three.
    m_table->setRowCount(0);
    const QList<TRVNetworkInterface> rows = interfaceRows(m_source());
    m_table->setRowCount(int(rows.size()));
    for (int row = 0; row < rows.size(); ++row) {
        const TRVNetworkInterface &r = rows[row];
        m_table->setItem(row, 0, new QTableWidgetItem(r.name));
        m_table->setItem(row, 1, new QTableWidgetItem(r.address));
        m_table->setItem(row, 2, new QTableWidgetItem(r.netmask));
        auto *up = new QTableWidgetItem;
        // Without ItemIsUserCheckable the box displays the state but cannot be toggled by a click.
        up->setFlags(Qt::ItemIsEnabled);
        up->setCheckState(r.up ? Qt::Checked : Qt::Unchecked);
        m_table->setItem(row, 3, up);
    }
    // Comes after the filling because the width is measured from the names now in the column.
    m_table->resizeColumnToContents(0);
}

// The ports are turned into texts once, here; the window does not follow later changes. Manage
// ends it as accepted, Ignore or Escape as rejected.
TRVNotificationWindowController::TRVNotificationWindowController(QList<int> ports, std::function<void()> manage,
                                                                 QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("New Listening Port"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto *icon = new QLabel(this);
    icon->setPixmap(ImageCatalog::pixmap(QStringLiteral("tarvo"), 48));
    m_fieldPort = new QLabel(this);
    QFont big = m_fieldPort->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    m_fieldPort->setFont(big);
    m_fieldDescription = new QLabel(
        QStringLiteral("An application started listening on a TCP port that no inbound service of the firewall "
                       "configuration manages."),
        this);
    m_fieldDescription->setWordWrap(true);
    const NewPortTexts texts = windowTexts(ports);
    m_fieldPort->setText(texts.portLine);
    // An empty description from windowTexts() keeps the general sentence set above.
    if (!texts.description.isEmpty())
        m_fieldDescription->setText(texts.description);
    m_manage = new QPushButton(QStringLiteral("Manage in Tarvo Configurator"), this);
    m_ignore = new QPushButton(QStringLiteral("Ignore"), this);
    setDefaultButton(m_manage);
    // The callback is captured by value, as the window outlives the constructor's argument. It
    // runs before accept(), so the window is still open during the call; an empty one just closes
    // the window.
    connect(m_manage, &QPushButton::clicked, this, [this, manage] {
        if (manage)
            manage();
        accept();
    });
    connect(m_ignore, &QPushButton::clicked, this, &QDialog::reject);

    auto *text = new QVBoxLayout;
    text->addWidget(m_fieldPort);
    text->addWidget(m_fieldDescription);
    auto *top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(text, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ignore);
    buttons->addWidget(m_manage);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    resize(440, 150);
}

// The three version labels stay empty until fill() is called, so open the window through
// show(const AboutTexts &).
TRVAboutWindow::TRVAboutWindow(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Tarvo Menulet"));
    auto *icon = new QLabel(this);
    icon->setPixmap(ImageCatalog::pixmap(QStringLiteral("tarvo"), 64));
    icon->setAlignment(Qt::AlignCenter);
    auto *name = new QLabel(QStringLiteral("Tarvo Menulet"), this);
    QFont big = name->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    name->setFont(big);
    name->setAlignment(Qt::AlignCenter);
    m_aboutversion = new QLabel(this);
    m_abouthelperversion = new QLabel(this);
    m_aboutmenuletversion = new QLabel(this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(icon);
    layout->addWidget(name);
    // Sets the order on screen: configurator version, menulet version, helper build.
    for (QLabel *label : {m_aboutversion, m_aboutmenuletversion, m_abouthelperversion}) {
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    resize(320, 220);
}

void TRVAboutWindow::fill(const AboutTexts &texts)
{
    m_aboutversion->setText(QStringLiteral("Version ") + texts.version);
    m_abouthelperversion->setText(QStringLiteral("Privileged Helper build: ") + texts.helperVersion);
    m_aboutmenuletversion->setText(QStringLiteral("Menulet version: ") + texts.menuletVersion);
}

// Hides QWidget::show() for callers of this class, which makes them pass the texts. The labels are
// refilled on every call, so one window can be reused after a helper update.
void TRVAboutWindow::show(const AboutTexts &texts)
{
    fill(texts);
    // Subtracting the window's own centre gives its top left corner: a free area of 1920 by 1040
    // at the origin has its centre at (959, 519), a window of 320 by 220 at (159, 109), so it
    // moves to (800, 410). Without a screen the position is left alone.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    showOnScreen(this);
}

} // namespace menulet
