#pragma once
#include <QString>

// The test program started again as another user, to hand addresses to the
// Main Block List as that user's configurator: `exchange` is the folder
// where it says it is ready and waits to go on, `resources` the bundle's
// resources it loads the configuration from. Prints one JSON event a line.
inline constexpr const char *kHandoffChildArgument = "--hand-off-as-this-user";
int runHandoffChild(const QString &exchange, const QString &resources);
