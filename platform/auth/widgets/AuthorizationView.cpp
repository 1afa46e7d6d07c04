#include "AuthorizationView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

AuthorizationView::AuthorizationView(QWidget *parent) : QWidget(parent)
{
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("lockButton"));
    m_button->setAutoRaise(true);
    m_label = new QLabel(this);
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
        // A refused or cancelled prompt leaves the lock closed, quietly.
        show(LockedState);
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
