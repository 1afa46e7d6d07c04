#pragma once
#include "configurator/engine/clients/TRVNationsDownload.h"

#include <QWidget>
#include <array>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

// The nations database download sheet: one bar and one label per registry,
// the outcome line and Cancel. Made for an update: creating it starts the
// five downloads (TRVNationsDownload does the work).
class TRVNAtionsDownloadViewController : public QWidget,
                                         public TRVNationsDownload::View,
                                         public TRVNationsDownloadHolder {
    Q_OBJECT
public:
    // With startDownloads false nothing is fetched (the screenshots).
    explicit TRVNAtionsDownloadViewController(QWidget *parent = nullptr, bool startDownloads = true);
    ~TRVNAtionsDownloadViewController() override;

    std::shared_ptr<TRVNationsDownload> nationsDownload() const override { return m_download; }

    // In registry order: AFRINIC, ARIN, RIPE NCC, APNIC, LACNIC.
    QProgressBar *progressAfrinic = nullptr;
    QProgressBar *progressArin = nullptr;
    QProgressBar *progressRipe = nullptr;
    QProgressBar *progressApnic = nullptr;
    QProgressBar *progressLacnic = nullptr;
    QLabel *labelAfrinic = nullptr;
    QLabel *labelArin = nullptr;
    QLabel *labelRipe = nullptr;
    QLabel *labelApnic = nullptr;
    QLabel *labelLacnic = nullptr;
    // Page 0 while downloading, page 1 once the build has run.
    QStackedWidget *dltabview = nullptr;
    QLabel *statestr = nullptr;
    QPushButton *btn_cancel = nullptr;

    QProgressBar *progressBar(int registry) const { return m_bars[size_t(registry)]; }
    QLabel *label(int registry) const { return m_labels[size_t(registry)]; }

    void viewDidLoad();
    // Stops the downloads and closes the sheet.
    void cancelUpdate();

    // TRVNationsDownload::View.
    void setProgress(int registry, double fraction) override;
    void setLabel(int registry, const QString &text) override;
    void setStatestr(const QString &text) override;
    void buildEnded(const QString &outcome, bool installed) override;

private:
    std::shared_ptr<TRVNationsDownload> m_download;
    std::array<QProgressBar *, 5> m_bars{};
    std::array<QLabel *, 5> m_labels{};
};

// A window of its own around the same sheet view, which it holds.
class TRVNationsDownloadWindowController : public QWidget {
    Q_OBJECT
public:
    explicit TRVNationsDownloadWindowController(QWidget *parent = nullptr);
    QWidget *mainview = nullptr;
    std::shared_ptr<TRVNAtionsDownloadViewController> sheet() const { return m_sheet; }

private:
    std::shared_ptr<TRVNAtionsDownloadViewController> m_sheet;
};
