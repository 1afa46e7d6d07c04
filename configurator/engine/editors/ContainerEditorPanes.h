#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class TRVContainer;

// Where the container editor gets the panes that live in other libraries
// (the controls of each kind, the open-ports view, the knocking pane): a
// maker per class name, as containerEditorPlan() names them. A maker gives
// the pane ready to show (made with makeRegistered, its container set and
// its view loaded), or nothing; a class without a maker leaves its area
// empty. Main thread only.
using ContainerPaneMaker = std::function<std::shared_ptr<QObject>(const std::shared_ptr<TRVContainer> &container)>;

// Adds or replaces the maker of a class.
void registerContainerEditorPane(const QString &className, ContainerPaneMaker maker);
// The maker of a class; an empty function when none is registered.
ContainerPaneMaker containerEditorPaneMaker(const QString &className);
