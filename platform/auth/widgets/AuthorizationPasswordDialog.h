#pragma once
#include "platform/auth/Authorization.h"

#include <QDialog>

class QLineEdit;
class QLabel;

// The password prompt of the windowed programs.
class AuthorizationPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit AuthorizationPasswordDialog(const AuthorizationPromptRequest &request, QWidget *parent = nullptr);

    // The typed password; the field is emptied as it is taken.
    QByteArray takePassword();
    QLineEdit *passwordField() const { return m_password; }

    // Makes this dialog the prompt for every authorization of the program.
    // Asked from another thread (local authentication answers on one), the
    // dialog still opens on the main thread, which the caller waits for.
    static void installAsPromptHandler();
    static std::optional<QByteArray> prompt(const AuthorizationPromptRequest &request);

private:
    QLineEdit *m_password = nullptr;
};
