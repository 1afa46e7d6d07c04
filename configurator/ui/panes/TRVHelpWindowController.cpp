/*
 * Shows one help section in a separate top-level window. showSection() creates the window, sets
 * the key, fills the widgets through windowDidLoad() and then puts it on screen; the key has to be
 * set before the fill, which looks it up.
 */
#include "TRVHelpWindowController.h"

#include "configurator/engine/process/Globals.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/WindowKeys.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TRVHelpWindowController::TRVHelpWindowController(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Tarvo Help"));
    closeWithEscape(this);
    helptitle = new QLabel(this);
    QFont bold = helptitle->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 2);
    helptitle->setFont(bold);
    helptitle->setTextFormat(Qt::PlainText);
    helptitle->setWordWrap(true);
    textview = new QPlainTextEdit(this);
    textview->setReadOnly(true);
    textview->setFrameShape(QFrame::NoFrame);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(helptitle);
    layout->addWidget(textview, 1);
    resize(480, 360);
}

void TRVHelpWindowController::windowDidLoad()
{
    // Element 0 is the title and element 1 the text, so an entry with fewer than two strings is
    // not used.
    const auto entry = helpEntries().constFind(helpSection);
    if (entry == helpEntries().cend() || entry->size() < 2)
        return;
    helptitle->setText(entry->at(0));
    textview->setPlainText(entry->at(1));
    setWindowTitle(entry->at(0));
}

TRVHelpWindowController *TRVHelpWindowController::showSection(const QString &key)
{
    // Created without a parent, so no other widget frees it; the returned pointer is dead once the
    // window has closed.
    auto *window = new TRVHelpWindowController;
    window->helpSection = key;
    window->windowDidLoad();
    showOnScreen(window);
    return window;
}
