/*
 * Holds the registries of pane, search window and browser makers and the browser path, each built
 * on first use.
 */
#include "PaneTable.h"

QHash<SectionType, PaneMaker> &paneTable()
{
    static QHash<SectionType, PaneMaker> table;
    return table;
}

SearchWindowMaker &searchWindowMaker()
{
    static SearchWindowMaker maker;
    return maker;
}

QString &currentBrowserPath()
{
    static QString path = QStringLiteral("/");
    return path;
}

BrowserViewMaker &browserViewMaker()
{
    static BrowserViewMaker maker;
    return maker;
}
