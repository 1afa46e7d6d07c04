#pragma once
#include "platform/auth/Authorization.h"

#include <QWidget>

class QToolButton;
class QLabel;
class AuthorizationView;

// Told when the lock opens and closes.
class AuthorizationViewDelegate {
public:
    virtual ~AuthorizationViewDelegate() = default;
    virtual void authorizationViewDidAuthorize(AuthorizationView *view) { (void)view; }
    virtual void authorizationViewDidDeauthorize(AuthorizationView *view) { (void)view; }
    virtual void authorizationViewReleasedAuthorization(AuthorizationView *view) { (void)view; }
    virtual bool authorizationViewShouldDeauthorize(AuthorizationView *view)
    {
        (void)view;
        return true;
    }
    // What the password prompt adds to its own words: what opening the lock
    // is awaited for (empty: nothing).
    virtual QString authorizationViewPromptDetails(AuthorizationView *view)
    {
        (void)view;
        return {};
    }
};

// A padlock bound to authorization rights, with what a click does beside it. Opening it asks for the
// rights (an administrator's password through the prompt handler); closing
// it gives them up.
class AuthorizationView : public QWidget {
    Q_OBJECT
public:
    enum AuthorizationViewState { LockedState = 0, UnlockedState = 1, InProgressState = 2 };
    static constexpr QSize kPadlockSize{36, 44};

    explicit AuthorizationView(QWidget *parent = nullptr);
    ~AuthorizationView() override;

    void setDelegate(AuthorizationViewDelegate *delegate) { m_delegate = delegate; }
    void setAuthorizationRights(const AuthorizationRights &rights);
    AuthorizationRights authorizationRights() const { return m_rights; }
    // Shows the lock as the current authorization stands.
    void updateStatus();
    AuthorizationViewState authorizationState() const { return m_state; }
    AuthorizationRef authorization() const { return m_authorization; }

    // What a click does, callable without a click.
    bool authorize();
    bool deauthorize();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show(AuthorizationViewState state);
    void release();
    QString refusalText(OSStatus status) const;

    QToolButton *m_button = nullptr;
    QLabel *m_label = nullptr;
    AuthorizationViewDelegate *m_delegate = nullptr;
    AuthorizationRights m_rights;
    AuthorizationRef m_authorization;
    AuthorizationViewState m_state = LockedState;
};
