#pragma once
#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QToolButton;

// The help shown in the main window's help area: a title, a plain text and
// a close button that collapses the area again.
class TRVHelpViewController : public QWidget {
    Q_OBJECT
public:
    explicit TRVHelpViewController(QWidget *parent = nullptr);

    QString helptitle;
    QString helptext;
    QLabel *label_title = nullptr;
    QPlainTextEdit *field_text = nullptr;
    QToolButton *btn_close = nullptr;

    // Shows helptitle and helptext.
    void viewDidLoad();
    // Asks the main window (mainWindow()) to close its help
    // area; nothing without one.
    void clickCloseHelp();
};
