#pragma once
#include "configurator/engine/startup/TRVAssistant.h"
#include "model/state/ModelChanges.h"

#include <QColor>
#include <QPushButton>
#include <QSlider>
#include <QVariant>
#include <QWidget>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QStackedWidget;
class QTableWidget;
class PaneHost;

// The presets slider, drawn as a thin bar whose part left of the knob is
// coloured; the knob and the tick marks are the style's.
class TRVSliderCell : public QSlider {
    Q_OBJECT
public:
    explicit TRVSliderCell(QWidget *parent = nullptr);

    QColor bgColor;
    QColor activeColor;

    // The bar's y and height, and the corner radius of both fills.
    static constexpr qreal kBarY = 10;
    static constexpr qreal kBarHeight = 1;
    static constexpr qreal kBarRadius = 2.5;
    // The coloured part of the bar: fraction x (control width - 6) wide;
    // empty when the slider has one position only.
    static QRectF activeBarRect(const QRectF &bar, int value, int minimum, int maximum, int controlWidth);
    QRectF barRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The table cell of a row's policy; its object value is the row it shows.
class TRVAssistantServiceCellView : public QWidget {
    Q_OBJECT
public:
    explicit TRVAssistantServiceCellView(QWidget *parent = nullptr);
    TRVAssistantService::Ptr objectValue;
};

// A row's policy pop-up: default, always pass, always block, and pass only
// from a group chosen in the fourth item's submenu. Every action goes to the
// row its cell shows at the moment of the click.
class TRVAssistantServicePopup : public QPushButton {
    Q_OBJECT
public:
    explicit TRVAssistantServicePopup(TRVAssistantServiceCellView *cell);

    // Items of the menu, in order.
    static inline const QStringList kItemTitles{QStringLiteral("Default Policy"), QStringLiteral("Always Pass"),
                                                QStringLiteral("Always Block")};

    QMenu *popupMenu() const { return m_menu; }
    void buildMenu();
    void addGroupsItems();
    // The title and image of the row's policy.
    void synchronizeTitle();

private:
    TRVAssistantService::Ptr objectValue() const;
    QMenu *m_menu = nullptr;
};

// The assistant pane: the presets page, and the pages of the step-by-step
// assistant (inbound, outbound, options, finish). The main window shows one
// with an empty `info`; the step-by-step run uses a second one, with info
// "sbs", in the main window's assistant sheet.
class TRVAssistantViewController : public QWidget {
    Q_OBJECT
public:
    explicit TRVAssistantViewController(QWidget *parent = nullptr);
    ~TRVAssistantViewController() override;

    enum Page { PresetsPage = 0, InboundPage, OutboundPage, OptionsPage, FinishPage };

    QStackedWidget *tabview = nullptr;
    TRVSliderCell *slider = nullptr;
    QLabel *field_presetTitle = nullptr;
    QLabel *field_presetDescr = nullptr;
    QPushButton *btn_loadPreset = nullptr;
    QPushButton *btn_restoreDefault = nullptr;
    QPushButton *btn_startStepByStepAssistant = nullptr;
    QVariant info;
    QList<TRVAssistant::Preset> presets;
    QList<TRVAssistantService::Ptr> activeServices;
    QTableWidget *activeServicesArrayController = nullptr;
    QComboBox *popup_inboundPolicy = nullptr;
    QCheckBox *btn_inboundLogging = nullptr;
    QComboBox *popup_outboundPolicy = nullptr;
    QCheckBox *btn_outboundLogging = nullptr;
    QGroupBox *outboundServicesBox = nullptr;
    // The outbound service checkboxes, in the order of outboundChoices().
    QList<QCheckBox *> outboundServiceBoxes;
    QCheckBox *passlan = nullptr;
    QCheckBox *passdynports = nullptr;
    QCheckBox *btn_blockmalformed = nullptr;
    QCheckBox *btn_stealth = nullptr;
    QCheckBox *btn_dhcp = nullptr;
    QCheckBox *btn_protocols = nullptr;
    QCheckBox *btn_appleanchor = nullptr;
    QPushButton *btn_nextInbound = nullptr;
    QPushButton *btn_nextOutbound = nullptr;
    QPushButton *btn_nextOptions = nullptr;
    QPushButton *btn_enableFirewall = nullptr;
    QPushButton *btn_close = nullptr;

    // The checkbox of an outbound choice ("srv_web", ...), or nullptr.
    QCheckBox *outboundCheckbox(const QString &name) const;
    // The policy pop-up of a table row.
    TRVAssistantServicePopup *servicePopup(int row) const;

    void viewDidLoad();
    void loadPresets();
    void showPresetInfo();

    // Presets page.
    void moveSlider();
    void clickLoadSelectedPreset();
    void clickRestoreDefaultConfiguration();
    void clickStartConfigurationAssistant();
    void askStartAssistant();
    // Opens a new pane, with info "sbs", in the main window's assistant sheet.
    static void openAssistantSheet();

    // The step-by-step run.
    void startStepByStep();
    void setInboundDefaultPolicy();
    void setInboundDefaultPolicyLog();
    void clickNextInInbound();
    void setOutboundDefaultPolicy();
    void setOutboundDefaultPolicyLog();
    void clickNextInOutbound();
    void clickNextInOptions();
    void clickEnableFirewall();
    void closeAssistantPanel();

    void loadListeningServices();
    void appendServiceRow(const TRVAssistantService::Ptr &row);

private:
    QWidget *buildPresetsPage();
    QWidget *buildInboundPage();
    QWidget *buildOutboundPage();
    QWidget *buildOptionsPage();
    QWidget *buildFinishPage();
    bool inWindow() const;
    // Ends the sheet, shows the first sidebar row and lets the model
    // announce its changes again.
    void endAssistant();

    // Held by the step-by-step run from the sheet's opening to its end: it
    // builds a whole configuration, which is not a change to apply step by
    // step.
    std::optional<ModelChanges::Hold> m_quiet;
};

// A window of its own for the step-by-step assistant, which holds its run's
// pane; nothing opens it.
class TRVAssistantWindowController : public QWidget {
    Q_OBJECT
public:
    explicit TRVAssistantWindowController(QWidget *parent = nullptr);
    PaneHost *mainView = nullptr;
    void windowDidLoad();
    std::shared_ptr<TRVAssistantViewController> pane() const { return m_pane; }

private:
    std::shared_ptr<TRVAssistantViewController> m_pane;
};
