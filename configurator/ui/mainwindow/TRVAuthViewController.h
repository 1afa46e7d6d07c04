#pragma once
#include "configurator/engine/process/WindowSlot.h"
#include "platform/auth/widgets/AuthorizationView.h"

#include <QWidget>

// The lock of the main window when the old authorization is used: a lock
// button for the "authenticate-admin" right. Opening and closing it report
// to the administrator lock, which shows or hides the window's content.
// The application delegate keeps it; lockView() points at it.
class TRVAuthViewController : public QWidget, public AuthorizationViewDelegate {
    Q_OBJECT
public:
    explicit TRVAuthViewController(QWidget *parent = nullptr);

    AuthorizationView *authorizationView() const { return m_view; }
    bool isLocked() const;

    void authorizationViewDidAuthorize(AuthorizationView *view) override;
    void authorizationViewDidDeauthorize(AuthorizationView *view) override;
    void authorizationViewReleasedAuthorization(AuthorizationView *view) override;
    bool authorizationViewShouldDeauthorize(AuthorizationView *view) override;
    QString authorizationViewPromptDetails(AuthorizationView *view) override;

private:
    AuthorizationView *m_view = nullptr;
};

// The lock view the main window shows, while its maker keeps one.
WindowSlot<TRVAuthViewController> &lockView();
