#pragma once
#include "ui/common/SheetDialog.h"
#include <QList>
#include <QStringList>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

// An alert window: icon, message, informative text, an optional accessory
// widget, an optional suppression box and buttons (the first is the
// default). Texts are plain, never read as markup. Opened with open() it is
// a sheet (window-modal on its parent window); exec() waits for the answer.
// Line breaks that end a text are not drawn (no empty band below it).
class AlertDialog : public SheetDialog {
    Q_OBJECT
public:
    explicit AlertDialog(QWidget *parent = nullptr);

    void setIconName(const QString &imageName);
    void setMessageText(const QString &text);
    void setInformativeText(const QString &text);
    // Taken over by the dialog.
    void setAccessoryView(QWidget *view);
    void setShowsSuppressionButton(bool shows);
    // Buttons in order, the first the default; none gives one "OK".
    void setButtons(const QStringList &titles);

    // The index of the button that closed the dialog, -1 before.
    int clickedButton() const { return m_clicked; }
    bool suppressionChecked() const;
    QCheckBox *suppressionButton() const { return m_suppression; }
    QList<QPushButton *> buttons() const { return m_buttons; }
    QLabel *messageLabel() const { return m_message; }
    QLabel *informativeLabel() const { return m_informative; }
    // Presses the button as a click would.
    void pressButton(int index);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLabel *m_icon = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_informative = nullptr;
    QVBoxLayout *m_accessory = nullptr;
    QCheckBox *m_suppression = nullptr;
    QWidget *m_buttonRow = nullptr;
    QList<QPushButton *> m_buttons;
    int m_clicked = -1;
};
