/*
 * Declares two widgets for outbound policy, each with public control pointers and a logic object
 * held by value. Edits run from a control into the logic, and refreshControls brings the logic's
 * state back into the controls.
 */
#pragma once
#include "configurator/engine/editors/TRVOutboundControls.h"

#include <QWidget>

class MenuComboBox;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// The controls of an outbound service container.
class TRVOutboundEditorControlsViewController : public QWidget {
    Q_OBJECT
public:
    // Builds, connects and fills the controls in one go, so the widget is ready to show when the
    // constructor returns.
    explicit TRVOutboundEditorControlsViewController(std::shared_ptr<TRVContainer> container,
                                                     QWidget *parent = nullptr);

    std::shared_ptr<TRVContainer> container;
    QComboBox *popup_Policy = nullptr;
    QComboBox *popup_notifications = nullptr;
    QLabel *label_notifications = nullptr;
    QComboBox *popup_filteringType = nullptr;
    QLabel *label_filteringType = nullptr;
    QCheckBox *btn_Log = nullptr;
    QCheckBox *btn_notifications = nullptr;
    QCheckBox *btn_traffic = nullptr;
    QPushButton *btn_AddRule = nullptr;
    QPushButton *btn_DelRule = nullptr;
    MenuComboBox *popup_upload = nullptr;
    MenuComboBox *popup_download = nullptr;

    // Gives direct access to the logic. Nothing in this class notices a change made that way, so
    // the caller has to run refreshControls afterwards.
    TRVOutboundControls &logic() { return m_logic; }
    void refreshControls();

private:
    TRVOutboundControls m_logic;
};

// The controls of the main outbound policy row.
class TRVOutboundPolicyViewController : public QWidget {
    Q_OBJECT
public:
    explicit TRVOutboundPolicyViewController(std::shared_ptr<TRVContainer> container, QWidget *parent = nullptr);

    std::shared_ptr<TRVContainer> container;
    QComboBox *popup = nullptr;
    QCheckBox *log = nullptr;
    QCheckBox *dynamic = nullptr;
    QCheckBox *syn = nullptr;
    QCheckBox *passlan = nullptr;
    QCheckBox *allprotos = nullptr;

    void refreshControls();

private:
    TRVOutboundPolicyControls m_logic;
};
