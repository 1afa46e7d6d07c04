/*
 * Builds the inline help panel and fills it on request. The caller sets helptitle and helptext and
 * then calls viewDidLoad(), since the constructor leaves the title and the text empty; the close
 * button hands the request to the main window instead of hiding the panel itself.
 */
#include "TRVHelpViewController.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

TRVHelpViewController::TRVHelpViewController(QWidget *parent) : QWidget(parent)
{
    label_title = new QLabel(this);
    // Plain text, so markup characters in a title show as typed.
    label_title->setTextFormat(Qt::PlainText);
    QFont bold = label_title->font();
    bold.setBold(true);
    label_title->setFont(bold);
    field_text = new QPlainTextEdit(this);
    field_text->setReadOnly(true);
    btn_close = new QToolButton(this);
    btn_close->setText(QStringLiteral("\u2715"));
    btn_close->setToolTip(tr("Close Help"));
    connect(btn_close, &QToolButton::clicked, this, [this] { clickCloseHelp(); });
    auto *top = new QHBoxLayout;
    top->addWidget(label_title, 1);
    top->addWidget(btn_close);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(field_text, 1);
}

// Copies the strings once; a later change to them shows only after another call.
void TRVHelpViewController::viewDidLoad()
{
    label_title->setText(helptitle);
    field_text->setPlainText(helptext);
}

void TRVHelpViewController::clickCloseHelp()
{
    if (auto main = mainWindow().get())
        main->closeHelpView();
}
