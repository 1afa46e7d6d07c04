#pragma once
#include "menulet/Interface.h"

#include <QDialog>
#include <QList>
#include <functional>

class AlertDialog;
class QLabel;
class QPushButton;
class QTableWidget;
struct TRVAlert;

namespace menulet {

// An alert as a window of its own that waits for nobody, the companion's
// welcome and login question: centred on the screen, whole, in front of the
// other programs' windows, and the tray free while it shows. `answered` gets
// the index of the button pressed (-1: closed without one), once. The window
// deletes itself when it closes.
AlertDialog *openAlertWindow(const TRVAlert &alert, std::function<void(int answer)> answered);

// One row of the interfaces window.
struct TRVNetworkInterface {
    QString name;
    QString address;
    QString netmask;
    bool up = false;
};
QList<TRVNetworkInterface> interfaceRows(const QList<Interface> &interfaces);

// The machine's IPv4 and IPv6 addresses, one row each, and a Reload button.
class TRVInterfacesWindowController : public QDialog {
    Q_OBJECT
public:
    using Source = std::function<QList<Interface>()>;
    explicit TRVInterfacesWindowController(Source source = &Interface::interfaceList, QWidget *parent = nullptr);
    void reload();
    QTableWidget *table() const { return m_table; }
    QPushButton *reloadButton() const { return m_reload; }

private:
    Source m_source;
    QTableWidget *m_table;
    QPushButton *m_reload;
};

// A new listening port that no service manages: manage it in the
// configurator, or ignore it. The window stays on top and ends one way or
// another exactly once.
class TRVNotificationWindowController : public QDialog {
    Q_OBJECT
public:
    TRVNotificationWindowController(QList<int> ports, std::function<void()> manage, QWidget *parent = nullptr);
    QLabel *portField() const { return m_fieldPort; }
    QLabel *descriptionField() const { return m_fieldDescription; }
    QPushButton *manageButton() const { return m_manage; }
    QPushButton *ignoreButton() const { return m_ignore; }

private:
    QLabel *m_fieldDescription;
    QLabel *m_fieldPort;
    QPushButton *m_manage;
    QPushButton *m_ignore;
};

struct AboutTexts {
    QString version;
    QString helperVersion;
    QString menuletVersion;
};

class TRVAboutWindow : public QDialog {
    Q_OBJECT
public:
    explicit TRVAboutWindow(QWidget *parent = nullptr);
    void show(const AboutTexts &texts);
    void fill(const AboutTexts &texts);

private:
    QLabel *m_aboutversion;
    QLabel *m_abouthelperversion;
    QLabel *m_aboutmenuletversion;
};

} // namespace menulet
