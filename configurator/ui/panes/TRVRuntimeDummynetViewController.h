#pragma once
#include "configurator/engine/panes/TRVRuntimeDummynet.h"

#include <QList>
#include <QWidget>

class QListView;
class QStandardItemModel;

// "Pipes and Queues": the pipes and queues configured in the running
// system, one coloured line each, read once when the pane loads.
class TRVRuntimeDummynetViewController : public QWidget {
    Q_OBJECT
public:
    explicit TRVRuntimeDummynetViewController(QWidget *parent = nullptr);

    QListView *tableview = nullptr;
    // The rows shown, one per element.
    QStandardItemModel *pipesArrayController = nullptr;
    QList<TRVPipeElement> pipesqueuesArray;

    // Sends the one request.
    void viewDidLoad();
    void addElement(const TRVPipeElement &element);
};
