#pragma once
#include "configurator/engine/mainwindow/TRVSection.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

// Makes the pane of one sidebar row, set up as its row needs, or nothing.
// The program fills the table; each pane adds its row when it exists.
using PaneMaker = std::function<std::shared_ptr<QObject>()>;
QHash<SectionType, PaneMaker> &paneTable();

// Makes the search window for a text (the search window fills it in).
using SearchWindowMaker = std::function<std::shared_ptr<QObject>(const QString &text)>;
SearchWindowMaker &searchWindowMaker();

// The runtime browser's last path, for the "PF Rules" row.
QString &currentBrowserPath();

// Makes the runtime rules browser for the info (["path": ...]; none: the
// root "/"). The runtime views fill it in.
using BrowserViewMaker = std::function<std::shared_ptr<QObject>(const QVariantMap &info)>;
BrowserViewMaker &browserViewMaker();
