#pragma once
#include "ui/common/AlertDialog.h"
#include "configurator/engine/apply/ApplyController.h"
#include "configurator/engine/process/Scheduler.h"
#include "model/state/ModelChanges.h"
#include "configurator/engine/apply/TRVRulesLogic.h"
#include "configurator/engine/process/ViewSeams.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QToolButton;

// The control strip of the main window (controlStrip()): stop, apply
// with flush, apply; the status icon, the console line and the spinner. It
// draws ApplyController's display and hands it the clicks.
class TRVMainControlView : public QWidget, public TRVMainControlViewSeam {
    Q_OBJECT
public:
    // Composes the strip's environment once the strip exists (its window's
    // part asks the strip's question and shows tips at its segments).
    using Composer = std::function<ApplyController::Environment(TRVMainControlView &strip)>;

    // Without a composer the strip asks nothing of the world: the program
    // composes what it talks to; tests compose their own (and may pass
    // their own scheduler).
    explicit TRVMainControlView(const Composer &compose = {}, QWidget *parent = nullptr);
    TRVMainControlView(ApplyController::Environment environment, std::unique_ptr<Scheduler> scheduler,
                       QWidget *parent = nullptr);
    ~TRVMainControlView() override;

    ApplyController &controller() { return *m_controller; }

    // TRVMainControlViewSeam: any thread.
    void setPFStatus(bool enabled) override;
    void applyRules(bool flushStates) override;
    void showPFError();

    void clickFirewallSegmentedControl(int segment);

    // The remote-control question, opened window-modal without blocking.
    void askRemoteControl(std::function<void(bool remote, bool suppress)> answer);
    AlertDialog *remoteQuestion() const { return m_question; }

    QLabel *label_console = nullptr;
    QLabel *image_status = nullptr;
    QToolButton *segments[3] = {nullptr, nullptr, nullptr};
    QProgressBar *spinner = nullptr;

private:
    TRVMainControlView(std::unique_ptr<Scheduler> scheduler, QWidget *parent);
    void start(ApplyController::Environment environment);
    void build();
    void render();

    std::unique_ptr<Scheduler> m_scheduler;
    std::unique_ptr<ApplyController> m_controller;
    ModelChanges::Observer m_observer;
    QPointer<AlertDialog> m_question;
};

// The remote-control question's texts.
extern const char *const kRemoteQuestionMessage;
extern const char *const kRemoteQuestionInformative;
