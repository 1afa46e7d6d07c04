#pragma once
#include "ui/common/AlertPresenter.h"

#include <QByteArray>
#include <QString>
#include <optional>

// What became of a save of the working configuration file.
struct ConfigurationSave {
    enum class Result {
        saved,
        failed,       // the helper could not write it, or could not be asked
        refused,      // the helper does not save for this program's user
        savedSince,   // the file was saved again by someone else since this configurator read or wrote it: not written over
    };
    Result result = Result::failed;
    // failed: the cause in words (empty when none came).
    QString cause;
    // savedSince: what the file holds now, for a person to agree to replace
    // (a fingerprint; none: the file was removed).
    std::optional<QByteArray> found;

    bool saved() const { return result == Result::saved; }
    // Why it was not saved, as a sentence for the user.
    QString whyNotSaved() const;
};

// The question asked before a person's changes replace a configuration
// saved again since: "Keep Newer Configuration" (0), "Save My Changes" (1);
// `keeping` says what keeping the newer one means here.
TRVAlert savedAgainQuestion(const QString &keeping);

// The alert for a save that did not happen; `consequence` says what it
// means for what the user just did.
TRVAlert notSavedAlert(const ConfigurationSave &save, const QString &consequence);
