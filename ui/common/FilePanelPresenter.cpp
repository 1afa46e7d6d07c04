/*
 * Keeps one presenter for the whole program in a function-local static that callers replace
 * through the returned reference.
 */
#include "FilePanelPresenter.h"

FilePanelPresenter &filePanelPresenter()
{
    static FilePanelPresenter presenter = [](const TRVFilePanel &) { return std::optional<QString>(); };
    return presenter;
}

std::optional<QString> runFilePanel(const TRVFilePanel &panel)
{
    return filePanelPresenter() ? filePanelPresenter()(panel) : std::nullopt;
}
