#pragma once
class QDialog;
class QWidget;

// A window's sheets: window-modal dialogs, each with a content host. The
// configurator's main window has two, for the assistant and the nations
// download.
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
