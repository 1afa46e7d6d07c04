#include "AuthorizationPasswordDialog.h"

#include "platform/foundation/SystemLog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QThread>

#include <algorithm>

namespace {

// How far under the top of the window that asked the prompt opens.
constexpr int kBelowWindowTop = 32;

// Over the window that asked, near its top rather than over its middle,
// where its own words are (a locked window's notice and the lock's "Click
// the lock"): Qt centres a dialog of no parent there, and without a window
// manager nothing moves it. On the window's screen, wholly.
void placeNearTopOf(QDialog &dialog, const QWidget &window)
{
    dialog.adjustSize();
    const QRect over = window.geometry();
    QPoint at(over.center().x() - dialog.width() / 2, over.top() + kBelowWindowTop);
    if (const QScreen *screen = window.screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - dialog.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - dialog.height())));
    }
    dialog.move(at);
}

} // namespace

AuthorizationPasswordDialog::AuthorizationPasswordDialog(const AuthorizationPromptRequest &request, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Authenticate"));
    // A prompt may be the only window (a blessing before the main window
    // opens): its closing is no reason for a program to end.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto *layout = new QFormLayout(this);
    QString message = request.reason.isEmpty() ? tr("An administrator's password is needed to make changes.")
                                               : request.reason;
    if (request.attempt > 1)
        message = tr("Sorry, try again.") + QLatin1Char('\n') + message;
    systemLog(LOG_INFO, QStringLiteral("prompt: ") + QString(message).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    auto *text = new QLabel(message, this);
    text->setWordWrap(true);
    layout->addRow(text);
    layout->addRow(tr("User Name:"), new QLabel(request.userName, this));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    layout->addRow(tr("Password:"), m_password);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addRow(buttons);
}

QByteArray AuthorizationPasswordDialog::takePassword()
{
    const QByteArray password = m_password->text().toUtf8();
    m_password->clear();
    return password;
}

std::optional<QByteArray> AuthorizationPasswordDialog::prompt(const AuthorizationPromptRequest &request)
{
    std::optional<QByteArray> answer;
    auto ask = [&] {
        const QPointer<QWidget> before = QApplication::activeWindow();
        {
            AuthorizationPasswordDialog dialog(request);
            if (before && before->isVisible())
                placeNearTopOf(dialog, *before);
            const bool accepted = dialog.exec() == QDialog::Accepted;
            QByteArray password = dialog.takePassword();
            if (accepted)
                answer = password;
        }
        // The keyboard goes back to where the person was: the question or
        // sheet that waits under the prompt, else the window that had it.
        // Without a window manager nothing else would give it back.
        QPointer<QWidget> back = QApplication::activeModalWidget();
        if (!back || !back->isVisible())
            back = before;
        if (back && back->isVisible())
            back->activateWindow();
    };
    if (QThread::currentThread() == qApp->thread())
        ask();
    else
        QMetaObject::invokeMethod(qApp, ask, Qt::BlockingQueuedConnection);
    return answer;
}

void AuthorizationPasswordDialog::installAsPromptHandler()
{
    AuthorizationSetPromptHandler(&AuthorizationPasswordDialog::prompt);
}
