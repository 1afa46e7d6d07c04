#pragma once
#include <QString>
#include <QStringList>

// Writes the PF files of the model in memory where the helper writes them
// (each path mapped into the current system root), as the configurator's
// apply would hand them over. False, with the reason, when the generator
// gave no ruleset or a file could not be written. `warnings` receives what
// the generator left out so that PF can load the rest.
bool writeRulesetFiles(QString *error, QStringList *warnings = nullptr);
