#pragma once
// Keys pressed on an X display through xdotool, so each goes to the window
// the X server gives it to, as a person's would; where the server says the
// keyboard is; and the windows the keyboard tests show.
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/common/SheetDialog.h"

namespace xkeys {

// Runs xdotool on the display: whether it did what it was asked, and
// what it printed.
inline bool xdotool(const QStringList &arguments, QByteArray *printed = nullptr)
{
    QProcess run;
    run.start(QStringLiteral("xdotool"), arguments);
    if (!run.waitForFinished(20000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
        return false;
    if (printed)
        *printed = run.readAllStandardOutput();
    return true;
}

// Keys pressed on the display, to whichever window has the keyboard there.
inline bool pressKeys(const QStringList &keys)
{
    return xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} + keys);
}

// The window the X server gives the keyboard to now (0: none or the root).
inline WId serverKeyboard()
{
    QByteArray printed;
    if (!xdotool({QStringLiteral("getwindowfocus"), QStringLiteral("-f")}, &printed))
        return 0;
    return printed.trimmed().toULongLong();
}

// Whether the X server itself gives the keyboard to one of the windows
// now: a key pressed goes where the server says, which may still be the
// window before while Qt already counts the new one as focused.
inline bool serverKeyboardIsIn(const QList<WId> &windows)
{
    const WId focus = serverKeyboard();
    return focus != 0 && windows.contains(focus);
}

// The display's windows of that title (another program's among them).
inline QList<WId> windowsNamed(const QString &title)
{
    QList<WId> windows;
    QByteArray found;
    xdotool({QStringLiteral("search"), QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')}, &found);
    for (const QByteArray &line : found.split('\n')) {
        bool number = false;
        const WId id = line.trimmed().toULongLong(&number);
        if (number)
            windows << id;
    }
    return windows;
}

// A prompt as the programs ask for a password: a window of its own, modal,
// whose Return accepts.
class Prompt : public QDialog {
public:
    Prompt()
    {
        setWindowTitle(QStringLiteral("Prompt"));
        auto *layout = new QVBoxLayout(this);
        field = new QLineEdit(this);
        layout->addWidget(field);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);
    }
    QLineEdit *field;
};

// A window with a field, and a sheet of it with a field of its own.
struct WindowWithSheet {
    WindowWithSheet()
    {
        window.setCentralWidget(field);
        window.resize(600, 400);
        sheet.setWindowModality(Qt::WindowModal);
        (new QVBoxLayout(&sheet))->addWidget(new QLineEdit(&sheet));
    }
    QMainWindow window;
    QLineEdit *field = new QLineEdit(&window);
    SheetDialog sheet{&window};
};

} // namespace xkeys
