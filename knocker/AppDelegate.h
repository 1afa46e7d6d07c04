#pragma once
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

// The process's view controllers by fixed key; the knocking view is "view".
QHash<QString, QPointer<QObject>> &views();

// The application's one window, hosting the knocking view edge to edge.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    QWidget *window() const { return m_window; }
    QWidget *mainView() const { return m_mainView; }

    // Makes the view, registers it and installs it in the window.
    void applicationDidFinishLaunching();

private:
    QWidget *m_window = nullptr;
    QWidget *m_mainView = nullptr;
};
