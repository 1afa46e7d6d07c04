/*
 * Draws the padlock and moves it between locked, in progress and unlocked. A click, or a key
 * turned into one, leads to authorize() or deauthorize() depending on the state. Both end in
 * show(), which sets the state together with the icon, tool tip and text, so these cannot drift
 * apart. The view owns the authorization it obtained and gives it up in release() or the
 * destructor; the delegate is not owned and may be null.
 */
#include "AuthorizationView.h"

#include "platform/auth/AdministratorCheck.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <unistd.h>

namespace {

// The padlock the view shows, closed or open, drawn in the text colour.
QPixmap padlock(bool open, const QColor &colour, qreal ratio)
{
    const QSize size = AuthorizationView::kPadlockSize;
    // The pixmap is sized in device pixels and drawn in logical ones: at a ratio of 2 it holds 72
    // by 88 pixels, yet the code below still works in 36 by 44.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width(), h = size.height();
    const QRectF body(w * 0.12, h * 0.45, w * 0.76, h * 0.5);
    // The shackle: a bow standing on the body, lifted and turned aside when open.
    const qreal bowWidth = w * 0.5, lift = open ? h * 0.12 : 0;
    const qreal left = open ? body.right() - bowWidth * 0.45 : (w - bowWidth) / 2;
    QPainterPath shackle;
    // Closed, the left leg ends on the body's top edge at 19.8. Open, it ends at 19.8 - 5.28 + 2.2
    // = 16.72 and hangs free above it, while the right leg still reaches into the body.
    shackle.moveTo(left, body.top() - lift + (open ? h * 0.05 : 0));
    shackle.lineTo(left, h * 0.28 - lift);
    // Starts at the left and sweeps clockwise over the top. The box's middle is at h * 0.28 -
    // lift, just where the leg above ends, so the two join smoothly.
    shackle.arcTo(QRectF(left, h * 0.06 - lift, bowWidth, h * 0.44), 180, -180);
    shackle.lineTo(left + bowWidth, body.top() + 1);
    painter.setPen(QPen(colour, w * 0.11, Qt::SolidLine, Qt::FlatCap));
    painter.drawPath(shackle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(body, w * 0.08, w * 0.08);
    // The keyhole.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    // In Clear mode the shapes erase the body to transparent, so the keyhole shows whatever
    // background lies behind.
    painter.drawEllipse(QPointF(w / 2, body.center().y() - h * 0.03), w * 0.07, w * 0.07);
    painter.drawRect(QRectF(w / 2 - w * 0.03, body.center().y() - h * 0.03, w * 0.06, h * 0.12));
    return pixmap;
}

} // namespace

AuthorizationView::AuthorizationView(QWidget *parent) : QWidget(parent)
{
    // The padlock itself is the control: a click, or Space or Return while
    // it has the focus, opens or closes it.
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("lockButton"));
    m_button->setAutoRaise(true);
    m_button->setFocusPolicy(Qt::StrongFocus);
    m_button->setIconSize(kPadlockSize);
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->installEventFilter(this);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("lockText"));
    m_label->setWordWrap(true);
    m_label->setBuddy(m_button);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button, 0, Qt::AlignVCenter);
    layout->addWidget(m_label, 1, Qt::AlignVCenter);
    // Nothing happens for a click while a request is in progress.
    connect(m_button, &QToolButton::clicked, this, [this] {
        if (m_state == LockedState)
            authorize();
        else if (m_state == UnlockedState)
            deauthorize();
    });
    // Must come last, since it writes to both the button and the label.
    show(LockedState);
}

AuthorizationView::~AuthorizationView()
{
    // Frees directly instead of through release(), so the delegate, which may already be gone, is
    // not called.
    if (m_authorization)
        AuthorizationFree(m_authorization, kAuthorizationFlagDestroyRights);
}

void AuthorizationView::setAuthorizationRights(const AuthorizationRights &rights)
{
    // Only stored: the lock keeps its picture until updateStatus() or the next request.
    m_rights = rights;
}

void AuthorizationView::updateStatus()
{
    // With no rights set the loop would leave the result true, so an empty list counts as not
    // held.
    bool held = m_authorization && !m_rights.isEmpty();
    for (const AuthorizationItem &item : m_rights)
        held = held && m_authorization->hasRight(item.name);
    show(held ? UnlockedState : LockedState);
}

bool AuthorizationView::authorize()
{
    if (m_rights.isEmpty())
        return false;
    // The prompt may run its own event loop; the button is disabled meanwhile so that a second
    // click cannot start another request.
    show(InProgressState);
    AuthorizationRef ref;
    AuthorizationRights environment;
    if (const QString details = m_delegate ? m_delegate->authorizationViewPromptDetails(this) : QString();
        !details.isEmpty())
        environment.append({kAuthorizationEnvironmentPrompt, details.toUtf8(), 0});
    const OSStatus status = AuthorizationCreate(&m_rights, &environment,
                                                kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights
                                                    | kAuthorizationFlagPreAuthorize,
                                                &ref);
    if (status != errAuthorizationSuccess) {
        // The lock stays closed. A cancel was the person's own choice; any
        // other refusal is said beside the lock, so a click never goes
        // unanswered.
        show(LockedState);
        // Has to follow show(), which resets the label to its standard text. The refusal stays
        // until the next show().
        if (status != errAuthorizationCanceled)
            m_label->setText(refusalText(status));
        return false;
    }
    // An earlier authorization is given up only once the new one is granted; the delegate then
    // hears of the release before the opening.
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
    // Asked before anything changes, so a refusal leaves the lock open and the authorization held.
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
    // A denial does not carry its cause, so it is worked out here from the user's account: unknown
    // to the database, not an administrator, or else a password that was not accepted.
    if (status == errAuthorizationDenied) {
        const QString group = AdministratorCheck::settings().adminGroup;
        const auto user = AdministratorCheck::realUser();
        if (!user)
            return tr("Only an administrator can unlock: this account (user ID %1) is not in the user database.")
                .arg(getuid());
        if (!AdministratorCheck::isAdministrator(*user))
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
    // Emptied before the delegate is told, so authorization() already returns nothing during that
    // call.
    m_authorization.reset();
    if (m_delegate)
        m_delegate->authorizationViewReleasedAuthorization(this);
}

void AuthorizationView::show(AuthorizationViewState state)
{
    m_state = state;
    // A request in progress still shows the closed padlock, only disabled.
    const bool locked = state != UnlockedState;
    m_button->setIcon(padlock(!locked, palette().color(QPalette::WindowText), devicePixelRatioF()));
    m_button->setToolTip(locked ? tr("Unlock") : tr("Lock"));
    m_button->setEnabled(state != InProgressState);
    m_label->setText(locked ? tr("Click the lock to make changes.") : tr("Click the lock to prevent further changes."));
}

bool AuthorizationView::eventFilter(QObject *watched, QEvent *event)
{
    // A tool button answers Space; the lock answers Return as well.
    if (watched == m_button && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_button->isEnabled()) {
            // Goes through clicked() like the mouse does; returning true keeps the key from being
            // handled again.
            m_button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
