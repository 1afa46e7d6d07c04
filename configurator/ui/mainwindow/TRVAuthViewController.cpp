/*
 * Wraps a lock button in a widget and forwards its events to the administrator lock. The button
 * calls back through the delegate methods, which keep no state here; isLocked() reads the button's
 * state directly.
 */
#include "TRVAuthViewController.h"

#include "configurator/engine/startup/TRVAdministratorLock.h"
#include "platform/auth/Authorization.h"

#include <QVBoxLayout>

TRVAuthViewController::TRVAuthViewController(QWidget *parent) : QWidget(parent)
{
    m_view = new AuthorizationView(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // The delegate and the rights are in place before the status is updated, so whatever the
    // update reports finds them set.
    m_view->setDelegate(this);
    m_view->setAuthorizationRights({AuthorizationItem{QStringLiteral("authenticate-admin"), {}, 0}});
    m_view->updateStatus();
}

WindowSlot<TRVAuthViewController> &lockView()
{
    static WindowSlot<TRVAuthViewController> slot;
    return slot;
}

bool TRVAuthViewController::isLocked() const
{
    // Any state other than LockedState counts as open.
    return m_view->authorizationState() == AuthorizationView::LockedState;
}

void TRVAuthViewController::authorizationViewDidAuthorize(AuthorizationView *)
{
    administratorLock().authorizationViewDidAuthorize();
}

void TRVAuthViewController::authorizationViewDidDeauthorize(AuthorizationView *)
{
    administratorLock().authorizationViewDidDeauthorize();
}

void TRVAuthViewController::authorizationViewReleasedAuthorization(AuthorizationView *)
{
    administratorLock().authorizationViewReleasedAuthorization();
}

bool TRVAuthViewController::authorizationViewShouldDeauthorize(AuthorizationView *)
{
    return administratorLock().authorizationViewShouldDeauthorize();
}

QString TRVAuthViewController::authorizationViewPromptDetails(AuthorizationView *)
{
    // Only a prompt that shows names what its opening carries out.
    if (!AuthorizationAsksPassword())
        return {};
    return administratorLock().lockPromptDetails();
}
