#pragma once
#include "ui/common/PaneHost.h"

#include <memory>

class QDialog;
class QWidget;

// A window's sheets: window-modal dialogs, each with a content host. The
// configurator's main window has two, for the assistant and the nations
// download. What a sheet shows is the window's: it keeps it until other
// content comes or the window goes.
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

    // Shows the content in the sheet's host and keeps it in place of what
    // the sheet showed before (null: lets go of it).
    void setSheetContent(Sheet sheet, std::shared_ptr<QWidget> content)
    {
        if (auto *host = qobject_cast<PaneHost *>(sheetContentHost(sheet)))
            host->fitSubview(content.get());
        m_content[index(sheet)] = std::move(content);
    }
    std::shared_ptr<QWidget> sheetContent(Sheet sheet) const { return m_content[index(sheet)]; }

private:
    static int index(Sheet sheet) { return sheet == Sheet::assistant ? 0 : 1; }

    std::shared_ptr<QWidget> m_content[2];
};
