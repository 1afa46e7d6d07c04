#pragma once
#include <QString>
#include <QStringList>
#include <functional>

// What became of one apply, handed to whoever started it.
struct ApplyOutcome {
    enum class Result {
        loaded,     // pfctl took the files and PF is enabled
        rejected,   // pfctl answered with an error
        notSent,    // no helper to ask, or the connection failed
        timedOut,   // no answer in time (decided by the caller that waits)
    };
    Result result = Result::notSent;
    // pfctl's text after "tables deleted." (the whole text without that
    // phrase) when rejected; the connection's error when not sent.
    QString errorText;
    // The file pfctl named first, the line number and that line as this
    // apply wrote it; empty or 0 when pfctl named none of its files.
    QString filePath;
    qlonglong lineNumber = 0;
    QString ruleLine;
    // The advice for the rejection, what was left out appended.
    QString hint;
    // What had to be left out of the configuration so that PF can load the
    // rest; shown with the answer, whatever it was.
    QStringList warnings;
    // The helper said no to this program's user (not root, no administrator).
    bool refused = false;

    bool loaded() const { return result == Result::loaded; }
};
using ApplyDone = std::function<void(const ApplyOutcome &outcome)>;
