#pragma once
#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;

// A small window with the title and the text of one help section. Every
// request opens a window of its own, placed down and right of the one
// opened before; each lives as long as it is open (it frees itself when
// closed) and no registry lists them.
class TRVHelpWindowController : public QWidget {
    Q_OBJECT
public:
    explicit TRVHelpWindowController(QWidget *parent = nullptr);

    QLabel *helptitle = nullptr;
    // Plain text, read only; it scrolls by itself.
    QPlainTextEdit *textview = nullptr;
    QString helpSection;

    // Fills the title and the text from helpEntries() under helpSection; a
    // key without both leaves the window as it is.
    void windowDidLoad();

    // Opens a new window for the key, cascaded, key and in front.
    static TRVHelpWindowController *showSection(const QString &key);
};
