/*
 * Keeps one process-wide table of pane makers by class name, built on first use so that a
 * registration during static initialisation already finds it.
 */
#include "configurator/engine/editors/ContainerEditorPanes.h"

#include <QHash>

namespace {

QHash<QString, ContainerPaneMaker> &makers()
{
    static QHash<QString, ContainerPaneMaker> table;
    return table;
}

} // namespace

void registerContainerEditorPane(const QString &className, ContainerPaneMaker maker)
{
    makers().insert(className, std::move(maker));
}

ContainerPaneMaker containerEditorPaneMaker(const QString &className)
{
    return makers().value(className);
}
