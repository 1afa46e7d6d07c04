#pragma once
#include "ui/common/TRVSheetHost.h"

#include <QString>
#include <QWidget>
#include <memory>

// What the control strip asks of the main window (mainWindow()).
class TRVRemoteCountdownSeam {
public:
    virtual ~TRVRemoteCountdownSeam() = default;
    virtual void startRemoteCountdown() = 0;
    // Clears every sidebar row's error mark.
    virtual void clearSectionErrors() = 0;
};

// The main window's part in a rejected apply.
class TRVRuleErrorSeam {
public:
    virtual ~TRVRuleErrorSeam() = default;
    virtual void markSectionError(const QString &filePath, const QString &ruleLine) = 0;
    virtual void showRuleErrorAlert(const QString &errorText, const QString &ruleLine, const QString &hint) = 0;
};

// The detached overview window is its main window's: made by the first
// Detach, kept when it closes so that the next Detach of any overview pane
// shows the same window, and gone with the main window.
class TRVDetachedOverviewHolder {
public:
    virtual ~TRVDetachedOverviewHolder() = default;
    std::shared_ptr<QWidget> detachedOverview;
};
