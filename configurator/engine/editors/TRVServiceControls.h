#pragma once
#include "model/TRVServiceContainer.h"

#include <QVariant>
#include <memory>

// What the inbound and outbound service panes do alike: the traffic label,
// the filtering type, the pipes and deleting the user's own rules.
class TRVServiceControls {
public:
    // Rebuild, reload the rules pane, announce.
    void changeCountTraffic(bool on);
    void changeFilteringType(int item);
    // From the chosen item's value (see pipeValue); announces only: the
    // pipes feed the dummynet rules the generator asks for.
    void setUpload(const QVariant &itemValue);
    void setDownload(const QVariant &itemValue);
    void clickDeleteRule();

protected:
    explicit TRVServiceControls(std::shared_ptr<TRVServiceContainer> container) : m_service(std::move(container)) {}
    void rebuildAndCommit();

private:
    std::shared_ptr<TRVServiceContainer> m_service;
};
