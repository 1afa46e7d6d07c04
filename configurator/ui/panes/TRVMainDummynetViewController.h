#pragma once
#include "model/TRVPipe.h"

#include <QHash>
#include <QList>
#include <QValidator>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QToolButton;
class QTreeView;

// The speed field's check while typing (TRVDummynetEditor::isSpeedFieldText).
class TRVBandWidthFormatter : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};

// "Bandwidth": the configuration's pipes with their queues, and the values
// of the one selected pipe or queue. Writes straight into the shared
// objects through TRVDummynetEditor; posts nothing.
class TRVMainDummynetViewController : public QWidget {
    Q_OBJECT
public:
    explicit TRVMainDummynetViewController(QWidget *parent = nullptr);

    // Tabs of the detail box.
    enum Tab { pipeTab = 0, queueTab = 1 };

    QTreeView *outlineView = nullptr;
    QStandardItemModel *pipesTreeController = nullptr;
    QWidget *controls = nullptr;
    QToolButton *btn_Add = nullptr;
    QToolButton *btn_AddQueue = nullptr;
    QToolButton *btn_Remove = nullptr;
    QToolButton *btn_help = nullptr;
    QStackedWidget *tabview = nullptr;
    QLabel *label_name = nullptr;
    QLineEdit *field_speed = nullptr;
    QComboBox *popup_unit = nullptr;
    QSlider *slider_slots = nullptr;
    QLabel *counter_slots = nullptr;
    QSlider *slider_delay = nullptr;
    QLabel *counter_delay = nullptr;
    QSlider *slider_loss = nullptr;
    QLabel *counter_loss = nullptr;
    QSlider *slider_queueWeight = nullptr;
    QLabel *counter_queueWeight = nullptr;
    QSlider *slider_queueSlots = nullptr;
    QLabel *counter_queueSlots = nullptr;
    QSlider *slider_queueLoss = nullptr;
    QLabel *counter_queueLoss = nullptr;
    QToolButton *btn_helpPipe = nullptr;
    QToolButton *btn_helpSlots = nullptr;
    QToolButton *btn_helpDelay = nullptr;
    QToolButton *btn_helpLoss = nullptr;

    void viewDidLoad();
    // Shows allPipes() again, fully expanded, with the detail box hidden.
    void buildOutline();
    void clickAddNewPipe();
    // Only while exactly one pipe is selected.
    void addNewQueue();
    void clickRemovePipe();
    void outlineViewSelectionDidChange();
    void showHelp();

    // The selected pipes and queues, in row order.
    QList<TRVPipe::Ptr> selectedObjects() const;
    // Selects the row of the object (nothing when it is not shown).
    void selectObject(const TRVPipe::Ptr &object);
    // The help popovers' texts.
    static QString pipeHelpText();
    static QString slotsHelpText();
    static QString delayHelpText();
    static QString lossHelpText();

private:
    void addRow(QStandardItem *parent, const TRVPipe::Ptr &object);
    void showSelection(const TRVPipe::Ptr &object);
    void refreshRow(const TRVPipe::Ptr &object);
    void speedEdited(const QString &text);
    void speedEditingFinished();
    TRVPipe::Ptr current() const;

    QHash<QStandardItem *, TRVPipe::Ptr> m_objects;
    bool m_loading = false;
};
