/*
 * Shows the kind of a custom rules container in a disabled pop-up, beside buttons that add a rule
 * and delete the selected ones. Both buttons pass straight to the logic object, and nothing here
 * needs refreshing afterwards. The first time the pane is shown it also points a tip at the add
 * button.
 */
#include "TRVCustomEditorControlsViewController.h"

#include "ControlsWidgets.h"

#include "configurator/ui/mainwindow/TipService.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

TRVCustomEditorControlsViewController::TRVCustomEditorControlsViewController(std::shared_ptr<TRVContainer> container,
                                                                             QWidget *parent)
    : QWidget(parent), container(container), m_logic(container)
{
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Rules of kind:"), this));
    popup_subtype = new QComboBox(this);
    popup_subtype->addItems({QStringLiteral("Filtering rules"), QStringLiteral("Dummynet rules"),
                             QStringLiteral("Redirection rules"), QStringLiteral("Option rules")});
    // The kind is chosen when the container is made.
    popup_subtype->setEnabled(false);
    // The subtype's number serves as the row, so the items above must keep the order of the
    // subtype's values. A null container or one of another class fails the cast and leaves the
    // first row showing.
    if (auto custom = std::dynamic_pointer_cast<TRVCustomContainer>(container))
        popup_subtype->setCurrentIndex(int(custom->subtype()));
    layout->addWidget(popup_subtype);
    layout->addStretch();
    btn_add = new QToolButton(this);
    btn_add->setText(QStringLiteral("+"));
    btn_add->setToolTip(QStringLiteral("New rule"));
    btn_delete = makeRemoveButton(this);
    btn_delete->setToolTip(QStringLiteral("Delete the selected rules"));
    layout->addWidget(btn_add);
    layout->addWidget(btn_delete);
    layout->setAlignment(Qt::AlignTop);
    connect(btn_add, &QToolButton::clicked, this, [this] { m_logic.clickAddNewRule(); });
    connect(btn_delete, &QToolButton::clicked, this, [this] { m_logic.clickDeleteRule(); });
}

void TRVCustomEditorControlsViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Once the pane is on screen, so the tip can point at the button.
    if (m_tipShown)
        return;
    // The flag belongs to this object, so hiding the pane and showing it again asks for no second
    // tip, while a newly made pane asks again.
    m_tipShown = true;
    const QString key = QStringLiteral("DoNotDisplayTipForCustomRulesContainer");
    TipService::showTip(btn_add, TipEdge::minY, TipService::tipText(key), key);
}
