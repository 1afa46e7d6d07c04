#pragma once
// Keys pressed on this process's X display (XTool.h), so each goes to the
// window the X server gives it to, as a person's would; where the server
// says the keyboard is; and the windows the keyboard tests show.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/foundation/testing/XTool.h"
#include "ui/common/SheetDialog.h"

namespace xkeys {

using xtool::pressKeys;
using xtool::windowsNamed;

inline bool xdotool(const QStringList &arguments, QByteArray *printed = nullptr)
{
    return xtool::run(arguments, printed);
}

// The window the X server gives the keyboard to now (0: none or the root).
inline WId serverKeyboard()
{
    return WId(xtool::keyboardWindow());
}

// Whether the X server itself gives the keyboard to one of the windows
// now: a key pressed goes where the server says, which may still be the
// window before while Qt already counts the new one as focused.
inline bool serverKeyboardIsIn(const QList<WId> &windows)
{
    const WId focus = serverKeyboard();
    return focus != 0 && windows.contains(focus);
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
