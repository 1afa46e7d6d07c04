#include "AuthorizationView.h"

#include "AdministratorCheck.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

#include <unistd.h>

AuthorizationView::AuthorizationView(QWidget *parent) : QWidget(parent)
{
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("lockButton"));
    m_button->setAutoRaise(true);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("lockText"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    layout->addWidget(m_label, 1);
    connect(m_button, &QToolButton::clicked, this, [this] {
        if (m_state == LockedState)
            authorize();
        else if (m_state == UnlockedState)
            deauthorize();
    });
    show(LockedState);
}

AuthorizationView::~AuthorizationView()
{
    if (m_authorization)
        AuthorizationFree(m_authorization, kAuthorizationFlagDestroyRights);
}

void AuthorizationView::setAuthorizationRights(const AuthorizationRights &rights)
{
    m_rights = rights;
}

void AuthorizationView::updateStatus()
{
    bool held = m_authorization && !m_rights.isEmpty();
    for (const AuthorizationItem &item : m_rights)
        held = held && m_authorization->hasRight(item.name);
    show(held ? UnlockedState : LockedState);
}

bool AuthorizationView::authorize()
{
    if (m_rights.isEmpty())
        return false;
    show(InProgressState);
    AuthorizationRef ref;
    const OSStatus status = AuthorizationCreate(&m_rights, nullptr,
                                                kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights
                                                    | kAuthorizationFlagPreAuthorize,
                                                &ref);
    if (status != errAuthorizationSuccess) {
        // The lock stays closed. A cancel was the person's own choice; any
        // other refusal is said beside the lock, so a click never goes
        // unanswered.
        show(LockedState);
        if (status != errAuthorizationCanceled)
            m_label->setText(refusalText(status));
        return false;
    }
    release();
    m_authorization = ref;
    show(UnlockedState);
    if (m_delegate)
        m_delegate->authorizationViewDidAuthorize(this);
    return true;
}

bool AuthorizationView::deauthorize()
{
    if (m_state != UnlockedState)
        return false;
    if (m_delegate && !m_delegate->authorizationViewShouldDeauthorize(this))
        return false;
    release();
    show(LockedState);
    if (m_delegate)
        m_delegate->authorizationViewDidDeauthorize(this);
    return true;
}

QString AuthorizationView::refusalText(OSStatus status) const
{
    if (status == errAuthorizationDenied) {
        const QString group = AdministratorCheck::settings().adminGroup;
        const auto user = AdministratorCheck::realUser();
        if (!user)
            return tr("Only an administrator can unlock: this account (user ID %1) is not in the user database.")
                .arg(getuid());
        if (!AdministratorCheck::isAdministrator(user->name, group))
            return tr("Only an administrator can unlock: %1 is not a member of the group \u201c%2\u201d.")
                .arg(user->name, group);
        return tr("The password was not accepted. Click the lock to try again.");
    }
    return tr("The password could not be checked (%1). Click the lock to try again.")
        .arg(AuthorizationStatusDescription(status));
}

void AuthorizationView::release()
{
    if (!m_authorization)
        return;
    AuthorizationFree(m_authorization, kAuthorizationFlagDestroyRights);
    m_authorization.reset();
    if (m_delegate)
        m_delegate->authorizationViewReleasedAuthorization(this);
}

void AuthorizationView::show(AuthorizationViewState state)
{
    m_state = state;
    const bool locked = state != UnlockedState;
    m_button->setIcon(style()->standardIcon(locked ? QStyle::SP_DialogNoButton : QStyle::SP_DialogYesButton));
    m_button->setEnabled(state != InProgressState);
    m_label->setText(locked ? tr("Click the lock to make changes.") : tr("Click the lock to prevent further changes."));
}
