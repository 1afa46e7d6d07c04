#include "DefaultButton.h"

#include <QDialog>
#include <QEvent>
#include <QPushButton>

namespace {

// Names the button to its dialog again each time it shows, by then inside
// the dialog it shows in.
class DefaultKeeper : public QObject {
public:
    explicit DefaultKeeper(QPushButton *button) : QObject(button), m_button(button)
    {
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_button && event->type() == QEvent::Show &&
            qobject_cast<QDialog *>(m_button->window())) {
            // Qt tells the dialog only when the button becomes default.
            m_button->setDefault(false);
            m_button->setDefault(true);
        }
        return false;
    }

private:
    QPushButton *m_button;
};

} // namespace

void setDefaultButton(QPushButton *button)
{
    if (!button)
        return;
    button->setDefault(true);
    if (!button->findChild<DefaultKeeper *>(QString(), Qt::FindDirectChildrenOnly))
        new DefaultKeeper(button);
}
