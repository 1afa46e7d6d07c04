#pragma once
#include <QString>

// One row of the profiles list: a profile file and the keys read from it.
struct TRVPreset {
    QString path;
    QString name;
    QString descr;       // "profileDescription", empty when absent
    QString image;       // image name; the display layer loads it
    QString locationID;  // "locationID", empty when absent
    QString locationName;
};
