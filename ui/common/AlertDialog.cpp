/*
 * Lays out an alert once in the constructor and then fills it through setters; the icon and the
 * two texts stay hidden while empty. The constructor ends by making a default OK button, so there
 * is one to focus whenever the dialog shows. A click runs pressButton, which notes the index and
 * closes the dialog; callers read the index and the suppression box afterwards.
 */
#include "AlertDialog.h"

#include "ui/common/DefaultButton.h"
#include "ImageCatalog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Takes only the breaks at the end: "Sure?" followed by two line breaks becomes "Sure?", while
// breaks inside the text stay.
QString withoutTrailingBreaks(QString text)
{
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace

AlertDialog::AlertDialog(QWidget *parent) : SheetDialog(parent)
{
    m_icon = new QLabel(this);
    m_icon->setFixedSize(64, 64);
    m_icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    m_message = new QLabel(this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    QFont bold = m_message->font();
    bold.setBold(true);
    m_message->setFont(bold);
    m_informative = new QLabel(this);
    m_informative->setTextFormat(Qt::PlainText);
    m_informative->setWordWrap(true);
    m_suppression = new QCheckBox(tr("Do not show this message again"), this);
    m_suppression->hide();
    m_buttonRow = new QWidget(this);
    auto *buttons = new QHBoxLayout(m_buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();

    auto *texts = new QVBoxLayout;
    texts->addWidget(m_message);
    texts->addWidget(m_informative);
    m_accessory = new QVBoxLayout;
    texts->addLayout(m_accessory);
    texts->addWidget(m_suppression);
    texts->addStretch();
    auto *top = new QHBoxLayout;
    top->addWidget(m_icon, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(texts, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->addLayout(top, 1);
    layout->addSpacing(8);
    layout->addWidget(m_buttonRow);
    setMinimumWidth(420);
    setMaximumWidth(560);
    m_message->hide();
    m_informative->hide();
    setButtons({});
}

void AlertDialog::setIconName(const QString &imageName)
{
    m_icon->setPixmap(imageName.isEmpty() ? QPixmap() : ImageCatalog::pixmap(imageName, 64));
    m_icon->setVisible(!imageName.isEmpty());
}

void AlertDialog::setMessageText(const QString &text)
{
    m_message->setText(withoutTrailingBreaks(text));
    m_message->setVisible(!text.isEmpty());
}

void AlertDialog::setInformativeText(const QString &text)
{
    m_informative->setText(withoutTrailingBreaks(text));
    m_informative->setVisible(!text.isEmpty());
}

void AlertDialog::setAccessoryView(QWidget *view)
{
    // Each call adds below the earlier views and replaces nothing; null is ignored.
    if (view)
        m_accessory->addWidget(view);
}

void AlertDialog::setShowsSuppressionButton(bool shows)
{
    m_suppression->setVisible(shows);
}

bool AlertDialog::suppressionChecked() const
{
    // Asks isHidden, not isVisible: once the dialog has closed, the box counts as not visible
    // though it was offered, and the answer must still be readable.
    return !m_suppression->isHidden() && m_suppression->isChecked();
}

void AlertDialog::setButtons(const QStringList &titles)
{
    // Deleting a button also takes it out of the row; the stretch from the constructor stays and
    // keeps the new buttons at the right.
    for (QPushButton *button : std::as_const(m_buttons))
        delete button;
    m_buttons.clear();
    // Never empty, so first() and last() below are valid.
    const QStringList list = titles.isEmpty() ? QStringList{tr("OK")} : titles;
    auto *row = static_cast<QHBoxLayout *>(m_buttonRow->layout());
    // Right to left as the platform places them: the default at the right.
    for (int i = int(list.size()) - 1; i >= 0; --i) {
        auto *button = new QPushButton(list[i], m_buttonRow);
        row->addWidget(button);
        // Prepending undoes the reversed loop: for OK, Cancel the row gets Cancel then OK, while
        // m_buttons holds OK at 0 and Cancel at 1, as in the titles.
        m_buttons.prepend(button);
        connect(button, &QPushButton::clicked, this, [this, i] { pressButton(i); });
    }
    // Tab from the default goes across the other buttons first, then to the
    // suppression box: Tab and Return answer with the next button, never
    // with the default again through the box.
    for (qsizetype i = 1; i < m_buttons.size(); ++i)
        setTabOrder(m_buttons[i - 1], m_buttons[i]);
    setTabOrder(m_buttons.last(), m_suppression);
    setDefaultButton(m_buttons.first());
}

void AlertDialog::showEvent(QShowEvent *event)
{
    SheetDialog::showEvent(event);
    // The default button has the keyboard as the alert opens, so Return
    // answers with it; left to Qt, the first control (Cancel, the
    // suppression box) would have it.
    m_buttons.first()->setFocus(Qt::ActiveWindowFocusReason);
}

void AlertDialog::pressButton(int index)
{
    // Set before done(), so code run by the dialog's closing signals can read it. Only index 0
    // gives Accepted.
    m_clicked = index;
    done(index == 0 ? QDialog::Accepted : QDialog::Rejected);
}
