#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

// Widgets their owners hold by shared pointer are made here: the last
// reference lets them go with deleteLater, so Qt never deletes a widget an
// owner still holds and an owner never deletes one inside Qt's own event
// handling.
template <class T, class... Args>
std::shared_ptr<T> makeRegistered(Args &&...args)
{
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T *object) { object->deleteLater(); });
}

// The size a pane gets in the main window at the window's start size;
// pictures of a pane taken alone use it, so they show what a user sees.
QSize &paneStartSize();

// A zero-margin container that shows one registered widget filling it. It
// never owns what it shows: emptying or destroying the host detaches the
// widget (hidden, without parent), which stays alive while registered.
class PaneHost : public QWidget {
    Q_OBJECT
public:
    explicit PaneHost(QWidget *parent = nullptr);
    ~PaneHost() override;

    // Shows the widget (null empties the host).
    void fitSubview(QWidget *widget);
    void clear();
    QWidget *subview() const { return m_subview; }

private:
    QPointer<QWidget> m_subview;
};
