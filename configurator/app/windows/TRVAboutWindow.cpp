/*
 * Lays out a small dialog of fixed size with icon, product name, version and a note. The name and
 * version labels start empty, so both setters belong before present(), which centres the window
 * and shows it.
 */
#include "TRVAboutWindow.h"

#include "ui/common/ImageCatalog.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/WindowKeys.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

TRVAboutWindow::TRVAboutWindow(QWidget *parent) : QWidget(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(tr("About Tarvo"));
    closeWithEscape(this);
    auto *icon = new QLabel(this);
    icon->setPixmap(ImageCatalog::pixmap(QStringLiteral("tarvo"), 96));
    icon->setAlignment(Qt::AlignCenter);
    aboutname = new QLabel(this);
    // Plain text keeps Qt from reading a name with angle brackets as markup.
    aboutname->setTextFormat(Qt::PlainText);
    aboutname->setAlignment(Qt::AlignCenter);
    QFont big = aboutname->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.5);
    aboutname->setFont(big);
    aboutversion = new QLabel(this);
    aboutversion->setTextFormat(Qt::PlainText);
    aboutversion->setAlignment(Qt::AlignCenter);
    auto *note = new QLabel(tr("A firewall configurator for the PF packet filter."), this);
    note->setAlignment(Qt::AlignCenter);
    // Disabled only to draw the note in the greyed text colour.
    note->setEnabled(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 24, 30, 24);
    layout->addWidget(icon);
    layout->addWidget(aboutname);
    layout->addWidget(aboutversion);
    layout->addSpacing(8);
    layout->addWidget(note);
    setFixedSize(340, 260);
}

void TRVAboutWindow::setProductName(const QString &name)
{
    aboutname->setText(name);
}

void TRVAboutWindow::setVersion(const QString &version)
{
    aboutversion->setText(version);
}

void TRVAboutWindow::present()
{
    // The fixed size makes rect() right before the first show: on a free area of 1920 by 1080 at
    // the origin, 959,539 minus 169,129 puts the corner at 790,410.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    showOnScreen(this);
}
