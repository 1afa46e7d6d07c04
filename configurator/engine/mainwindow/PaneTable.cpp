/*
 * Each accessor hands out a mutable reference to one shared object, so the code that fills a maker
 * and the code that calls it meet here.
 */
#include "configurator/engine/mainwindow/PaneTable.h"

#include "configurator/engine/process/Globals.h"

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
    return runtimeBrowserPath();
}

BrowserViewMaker &browserViewMaker()
{
    static BrowserViewMaker maker;
    return maker;
}
