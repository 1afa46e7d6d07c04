#pragma once
#include <QString>
#include <functional>
#include <optional>

// Open and save panels, asked for by the program's logic and run by its
// windows (Qt Core only, like the alerts).

// An open or save panel.
struct TRVFilePanel {
    QString title;
    bool save = false;             // a save panel (else open: one file, no folders)
    bool showsHiddenFiles = false;
    QString proposedName{};        // a save panel's file name to start from
};
// Answers the chosen path, or none when the panel was cancelled.
using FilePanelPresenter = std::function<std::optional<QString>(const TRVFilePanel &)>;
// The windows install theirs; the built-in one answers none (headless).
FilePanelPresenter &filePanelPresenter();
std::optional<QString> runFilePanel(const TRVFilePanel &panel);
