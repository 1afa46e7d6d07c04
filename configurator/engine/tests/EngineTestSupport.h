#pragma once
#include "platform/foundation/TestHelpers.h"

#include <QString>

namespace enginetest {

using testhelpers::waitUntil;
using testhelpers::PrintCapture;
using testhelpers::uniqueName;

// The test program started with this one argument runs as a configurator
// that takes hand-offs to its Main Block List (its helper answering at
// once), says "listening", then what it added ("entries …").
inline constexpr const char *kHandoffListenerArgument = "--handoff-listener";
// "<this> --handoff-viewer ADDRESS [--linger]": a viewer that hands ADDRESS
// over, says "taken 1" or "taken 0", and ends at once (or runs on).
inline constexpr const char *kHandoffViewerArgument = "--handoff-viewer";

} // namespace enginetest

int runHandoffListener();
int runHandoffViewer(const QString &address, bool linger);
