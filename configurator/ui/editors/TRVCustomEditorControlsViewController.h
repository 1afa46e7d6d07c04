#pragma once
#include "configurator/engine/editors/TRVCustomControls.h"

#include <QWidget>

class QComboBox;
class QToolButton;

// The controls of a custom rules container: a new rule of its kind, and
// deleting the rules selected below.
class TRVCustomEditorControlsViewController : public QWidget {
    Q_OBJECT
public:
    explicit TRVCustomEditorControlsViewController(std::shared_ptr<TRVContainer> container,
                                                   QWidget *parent = nullptr);

    std::shared_ptr<TRVContainer> container;
    QComboBox *popup_subtype = nullptr;
    QToolButton *btn_add = nullptr;
    QToolButton *btn_delete = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    TRVCustomControls m_logic;
    bool m_tipShown = false;
};
