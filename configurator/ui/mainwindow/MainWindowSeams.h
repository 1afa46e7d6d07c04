#pragma once
#include "ui/common/TRVSheetHost.h"

// What the control strip asks of the main window (window controller "main").
class TRVRemoteCountdownSeam {
public:
    virtual ~TRVRemoteCountdownSeam() = default;
    virtual void startRemoteCountdown() = 0;
    // Clears every sidebar row's error mark.
    virtual void clearSectionErrors() = 0;
};
