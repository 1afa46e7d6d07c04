#pragma once
#include <QString>

// Compares two texts the way version and build texts are compared: runs of
// digits by their value ("0616" equals "616", "1000" is after "999"), every
// other character by its code. Answers -1, 0 or 1.
int compareNumericText(const QString &a, const QString &b);

// The installed helper may stay when its build is the carried one or newer.
bool installedHelperIsCurrent(const QString &installedBuild, const QString &carriedBuild);

// A newer build is published: the latest is after the running one (and not
// the same text).
bool updateIsAvailable(const QString &currentBuild, const QString &latestBuild);
