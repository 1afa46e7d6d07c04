#pragma once
#include "db/LogRecordInfo.h"

#include <functional>

// The daemon's XPC side, as the process sees it: starting the three
// listeners and the live push of each record. Until a service layer
// registers itself both are empty and the daemon only records.
struct LogServices {
    std::function<void()> startListeners;
    std::function<void(const LogRecordInfo &)> push;

    static LogServices &instance();
};
