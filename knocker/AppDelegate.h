#pragma once
#include <QObject>
#include <memory>

class QWidget;
class TRVPortKnockingViewController;

// The application's one window, hosting the knocking view edge to edge; the
// delegate owns the window, and the window the view.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    QWidget *window() const { return m_window.get(); }
    QWidget *mainView() const { return m_mainView; }
    // The knocking view, once the application has finished launching.
    TRVPortKnockingViewController *view() const { return m_view; }

    // Makes the view and installs it in the window.
    void applicationDidFinishLaunching();

private:
    std::unique_ptr<QWidget> m_window;
    QWidget *m_mainView = nullptr;
    TRVPortKnockingViewController *m_view = nullptr;
};
