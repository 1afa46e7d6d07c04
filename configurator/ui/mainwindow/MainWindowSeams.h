#pragma once
class QDialog;
class QWidget;

// What the control strip asks of the main window (window controller "main").
class TRVRemoteCountdownSeam {
public:
    virtual ~TRVRemoteCountdownSeam() = default;
    virtual void startRemoteCountdown() = 0;
    // Clears every sidebar row's error mark.
    virtual void clearSectionErrors() = 0;
};

// The main window's two sheet windows, for the assistant and the nations
// download: each a window-modal dialog with a content host.
class TRVSheetHost {
public:
    enum class Sheet { assistant, nationsUpdate };
    virtual ~TRVSheetHost() = default;
    virtual QDialog *sheetWindow(Sheet sheet) = 0;
    // Where the sheet's content goes (a PaneHost).
    virtual QWidget *sheetContentHost(Sheet sheet) = 0;
    // Opens the sheet without blocking; endSheet closes it.
    virtual void beginSheet(Sheet sheet) = 0;
    virtual void endSheet(Sheet sheet) = 0;
};
