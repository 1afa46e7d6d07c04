#pragma once
#include <QObject>
#include <QPointer>

class QCheckBox;
class QComboBox;
#include <QMainWindow>
class QPushButton;
class QWidget;

namespace statewatcher {

class TRVPFStatesViewController;
class WatcherContext;

// The application shell: the main window with its three settings controls
// and the kill-all button, the settings restored at launch and stored as
// they change, and the states view installed in the window.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The window's size when it opens.
    static constexpr int kStartWidth = 1220;
    static constexpr int kStartHeight = 600;

    explicit AppDelegate(WatcherContext &context, QObject *parent = nullptr);
    ~AppDelegate() override;

    QMainWindow *window() const { return m_window; }
    QWidget *mainView() const { return m_mainView; }
    QComboBox *popup_freq() const { return m_popupFreq; }
    QComboBox *popup_ignore() const { return m_popupIgnore; }
    QCheckBox *checkbox_reverseIP() const { return m_checkboxReverseIP; }
    QPushButton *killAllButton() const { return m_killAll; }

    // Off: the states view shows only replies handed to it (screenshots).
    bool startsChain = true;

    void applicationDidFinishLaunching();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

    // The actions of the controls.
    void clickKillAllStates();
    void setUpdateFrequency();
    void setStatesfilter();
    void setReverseIP();

    // The states view registered as "states", when there is one.
    TRVPFStatesViewController *statesController() const;

private:
    void startWatcher();
    void installStatesView();
    qlonglong storedInteger(const QString &key) const;

    WatcherContext &m_context;
    QPointer<QMainWindow> m_window;
    QWidget *m_mainView = nullptr;
    QComboBox *m_popupFreq = nullptr;
    QComboBox *m_popupIgnore = nullptr;
    QCheckBox *m_checkboxReverseIP = nullptr;
    QPushButton *m_killAll = nullptr;
};

} // namespace statewatcher
