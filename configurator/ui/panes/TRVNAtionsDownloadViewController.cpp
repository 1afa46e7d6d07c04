/*
 * Shows the progress of a nations database update and passes the user's cancel on to the download
 * object that does the work. The constructor builds the widgets and, unless told otherwise, starts
 * the downloads as its last step. From then on the download object drives the view through
 * setProgress, setLabel and setStatestr, and buildEnded closes the sheet if the database was
 * installed. Registries are known by number only, which is both the row in the grid and the index
 * into the bar and label arrays. A small window class at the end puts the same view in a window of
 * its own.
 */
#include "TRVNAtionsDownloadViewController.h"

#include "TRVNationsViewController.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/engine/clients/TRVNationsRegistries.h"
#include "platform/foundation/SystemLog.h"
#include "ui/common/PaneHost.h"
#include "ui/common/TRVSheetHost.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Bars count in thousandths.
constexpr int kBarSteps = 1000;

} // namespace

TRVNAtionsDownloadViewController::TRVNAtionsDownloadViewController(QWidget *parent, bool startDownloads)
    : QWidget(parent), m_download(TRVNationsDownload::make(this))
{
    auto *title = new QLabel(tr("Updating the Nations Database"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);

    dltabview = new QStackedWidget(this);
    auto *downloading = new QWidget(dltabview);
    auto *explanation = new QLabel(tr("Downloading the address delegations of the five regional registries..."),
                                   downloading);
    explanation->setWordWrap(true);
    auto *page = new QVBoxLayout(downloading);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(explanation);
    auto *rows = new QGridLayout;
    page->addLayout(rows);
    page->addStretch(1);
    // The row number i is the registry number later passed to setProgress and setLabel. The two
    // arrays have room for five, so a longer registry list needs larger arrays first.
    for (int i = 0; i < int(nationsRegistries().size()); ++i) {
        auto *name = new QLabel(QString::fromLatin1(nationsRegistries()[size_t(i)].name), downloading);
        auto *bar = new QProgressBar(downloading);
        bar->setRange(0, kBarSteps);
        bar->setValue(0);
        bar->setTextVisible(false);
        auto *label = new QLabel(downloading);
        label->setMinimumWidth(60);
        rows->addWidget(name, i, 0);
        rows->addWidget(bar, i, 1);
        rows->addWidget(label, i, 2);
        m_bars[size_t(i)] = bar;
        m_labels[size_t(i)] = label;
    }
    rows->setColumnStretch(1, 1);
    // The named pointers are second names for the same widgets. They are right only while the
    // registry list keeps the order AFRINIC, ARIN, RIPE NCC, APNIC, LACNIC.
    progressAfrinic = m_bars[0], progressArin = m_bars[1], progressRipe = m_bars[2], progressApnic = m_bars[3],
    progressLacnic = m_bars[4];
    labelAfrinic = m_labels[0], labelArin = m_labels[1], labelRipe = m_labels[2], labelApnic = m_labels[3],
    labelLacnic = m_labels[4];
    dltabview->addWidget(downloading);
    auto *built = new QLabel(tr("All five registries are in."), dltabview);
    built->setAlignment(Qt::AlignCenter);
    dltabview->addWidget(built);

    statestr = new QLabel(this);
    statestr->setWordWrap(true);
    statestr->setTextFormat(Qt::PlainText);
    btn_cancel = new QPushButton(tr("Cancel"), this);
    connect(btn_cancel, &QPushButton::clicked, this, [this] { cancelUpdate(); });

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(statestr, 1);
    buttons->addWidget(btn_cancel, 0, Qt::AlignBottom);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(dltabview, 1);
    layout->addLayout(buttons);

    // Comes last because the download reports into the bars, labels and status line, which must
    // all exist by then.
    if (startDownloads)
        viewDidLoad();
}

// The download is shared through nationsDownload() and may outlive this view, so it has to be told
// that its view is going.
TRVNAtionsDownloadViewController::~TRVNAtionsDownloadViewController()
{
    m_download->detachView();
}

void TRVNAtionsDownloadViewController::viewDidLoad()
{
    m_download->startDownloads();
}

// The registry must be 0 to 4, as the array access is not checked. A fraction of 0.4256 becomes
// 425 of 1000 steps, and 1.7 is cut to 1.0 and fills the bar.
void TRVNAtionsDownloadViewController::setProgress(int registry, double fraction)
{
    QProgressBar *bar = progressBar(registry);
    // No announced length: a busy bar rather than one going backwards.
    if (fraction < 0) {
        // Qt draws a bar whose minimum and maximum are both 0 as a busy indicator.
        bar->setRange(0, 0);
        return;
    }
    // Set on every call, because an earlier negative fraction may have left the bar in its busy
    // range of 0 to 0.
    bar->setRange(0, kBarSteps);
    bar->setValue(int(qBound(0.0, fraction, 1.0) * kBarSteps));
}

void TRVNAtionsDownloadViewController::setLabel(int registry, const QString &text)
{
    label(registry)->setText(text);
}

void TRVNAtionsDownloadViewController::setStatestr(const QString &text)
{
    statestr->setText(text);
}

// Runs once the registries are in, whether or not the result could be saved. The page and button
// change in both cases, but only an installed database refills the pane and ends the sheet. Unlike
// cancelUpdate, this leaves the sheet's content in place.
void TRVNAtionsDownloadViewController::buildEnded(const QString &outcome, bool installed)
{
    dltabview->setCurrentIndex(1);
    statestr->setText(outcome);
    // Nothing is left to cancel once the five registries are in.
    btn_cancel->setText(tr("Done"));
    // The user may have moved to another pane meanwhile; then there is no button to restore and no
    // list to refill.
    if (const auto pane = shownPane().as<TRVNationsViewController>()) {
        pane->btn_update->setText(QStringLiteral("Update Nations Database"));
        pane->btn_update->setEnabled(true);
        // The pane shows what the database now holds, not the nations of
        // before until it is shown again.
        if (installed)
            pane->refill();
    }
    // A database that could not be saved keeps the sheet and its outcome
    // line open until Cancel.
    if (!installed)
        return;
    if (const auto main = mainWindow().as<TRVSheetHost>()) {
        if (main->sheetWindow(TRVSheetHost::Sheet::nationsUpdate))
            main->endSheet(TRVSheetHost::Sheet::nationsUpdate);
    }
}

// Also serves the button after buildEnded has renamed it to Done. The download is stopped first,
// while this view is still held by the sheet.
void TRVNAtionsDownloadViewController::cancelUpdate()
{
    m_download->cancelUpdate();
    if (const auto main = mainWindow().as<TRVSheetHost>()) {
        printLine(QStringLiteral("cancel nations update..."));
        if (main->sheetWindow(TRVSheetHost::Sheet::nationsUpdate))
            main->endSheet(TRVSheetHost::Sheet::nationsUpdate);
        // The sheet lets go of its content, this, which goes after the click.
        if (main->sheetContent(TRVSheetHost::Sheet::nationsUpdate).get() == this)
            main->setSheetContent(TRVSheetHost::Sheet::nationsUpdate, nullptr);
    }
}

TRVNationsDownloadWindowController::TRVNationsDownloadWindowController(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Nations Database"));
    auto *host = new PaneHost(this);
    mainview = host;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(host);
    resize(520, 260);
    // Made with default arguments, so startDownloads is true and opening this window already
    // starts the downloads.
    m_sheet = makeRegistered<TRVNAtionsDownloadViewController>();
    nationsDownloadSheet().set(m_sheet);
    host->fitSubview(m_sheet.get());
}
