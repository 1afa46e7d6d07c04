/*
 * Turns the helper's reply to an apply into an ApplyOutcome. outcomeOfReply passes pfctl's text to
 * analysePfctlText, which decides between loaded and rejected and picks out the first file and
 * line named. writtenLine then fetches that line from the files that were sent, and errorHint
 * chooses advice from the error text and the line, so these steps depend on that order. These
 * helpers work on their arguments and the constants here, together with the global working
 * directory.
 */
#include "configurator/engine/apply/TRVRulesLogic.h"

#include "configurator/engine/process/Globals.h"
#include "ui/common/AlertPresenter.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"

namespace {

const QString kTablesDeleted = QStringLiteral("tables deleted.");
const QString kEnabled = QStringLiteral("pf enabled");
const QString kAlreadyEnabled = QStringLiteral("pfctl: pf already enabled");

} // namespace

// What the generator left out of a loaded ruleset; the user must learn it
// from the apply, not from a log.
void TRVRulesLogic::showLeftOutSettings(const QStringList &warnings)
{
    // The outcome can arrive on another thread, while alerts belong on the main one. The list is
    // captured by value because the block runs after the caller has gone on.
    DispatchQueue::main().async([warnings] {
        showAlert(TRVAlert{.message = QStringLiteral("Some settings could not be applied"),
                           .informativeText = warnings.join(QStringLiteral("\n\n")),
                           .critical = true});
    });
}

TRVRulesLogic &rulesLogic()
{
    // Made on the first call; C++ guarantees that threads calling at the same time still get one
    // fully built instance.
    static TRVRulesLogic logic;
    return logic;
}

PfctlOutcome TRVRulesLogic::analysePfctlText(const QString &text)
{
    PfctlOutcome outcome;
    // Splitting at the phrase leaves what pfctl printed after the flush in the second piece. For
    // "3 tables deleted.\npf enabled\n" that piece is "\npf enabled\n".
    const QStringList pieces = text.split(kTablesDeleted);
    if (pieces.size() >= 2) {
        const QString &remainder = pieces[1];
        outcome.errorText = remainder;
        // The whole remainder must match, line feeds included. One more line of pfctl output
        // beside "pf enabled" makes the answer a rejection, and that text becomes the error shown.
        outcome.success = remainder == '\n' + kEnabled + '\n' || remainder == '\n' + kAlreadyEnabled + '\n';
    } else {
        // Without the flush line only an answer that says PF is on counts:
        // an empty or unexpected answer is no proof the rules were loaded.
        outcome.errorText = text;
        const QStringList lines = text.split('\n');
        const bool enabled = lines.contains(kEnabled) || lines.contains(kAlreadyEnabled);
        // PF can be on already while the new files were refused, so a line starting with the
        // working directory outweighs "pf enabled".
        const bool fileError = std::any_of(lines.cbegin(), lines.cend(),
                                           [](const QString &line) { return line.startsWith(workingDirectory); });
        outcome.success = enabled && !fileError;
    }
    if (outcome.success)
        return outcome;
    // A blank text would leave the user with an empty error. The replacement does not name a file,
    // so the loop below then finds nothing and the path stays empty.
    if (outcome.errorText.trimmed().isEmpty())
        outcome.errorText = QStringLiteral("The helper gave no answer from pfctl.");
    for (const QString &line : outcome.errorText.split('\n')) {
        if (!line.startsWith(workingDirectory))
            continue;
        const QStringList fields = line.split(':');
        outcome.filePath = fields[0];
        if (fields.size() > 1) {
            bool ok = false;
            const qlonglong number = fields[1].toLongLong(&ok);
            if (ok && number > 0)
                outcome.lineNumber = number;
        }
        // The first file named decides; later lines are not looked at.
        break;
    }
    return outcome;
}

QString TRVRulesLogic::writtenLine(const QMap<QString, QString> &files, const QString &path, qlonglong lineNumber)
{
    const auto file = files.constFind(path);
    if (file == files.cend() || lineNumber < 1)
        return QString();
    const QString &text = *file;
    qsizetype start = 0;
    for (qlonglong line = 1; line < lineNumber; ++line) {
        const qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            return QString();
        start = end + 1;
    }
    if (start >= text.size())
        return QString();
    const qsizetype end = text.indexOf('\n', start);
    // The last line may lack a line feed; it is then returned as it stands, up to the end of the
    // text.
    return end < 0 ? text.mid(start) : text.mid(start, end - start + 1);
}

QString TRVRulesLogic::errorHint(const QString &errorText, const QString &ruleLine)
{
    // PF's answer when its tables would pass their limit or its memory.
    if (errorText.contains(QLatin1String("DIOCXCOMMIT: Cannot allocate memory")))
        return QStringLiteral("The tables are too large: PF has no room for all the addresses of the groups, lists "
                              "and nations of this configuration beside the addresses its tables hold now. Remove "
                              "addresses from the largest groups or lists, or disable PF to empty its tables, and "
                              "apply again.");
    // This test needs the line as it was written, since pfctl's text need not quote it. With an
    // empty line it fails, and the anchor names below decide.
    if (ruleLine.startsWith(QLatin1String("set ")))
        return QStringLiteral("Error in option rule, please check Custom Option Rules settings and retry.");
    const QString note = errorText.contains(QLatin1String("only applies to tcp/udp"))
        ? QStringLiteral("You need to set the correct protocol for this rule. Please use TCP, UDP or both.\n")
        : QString();
    static const std::pair<const char *, const char *> kAdvice[] = {
        {"tarvo.bw:", "Please check Dummynet settings and retry."},
        {"tarvo.rdr:", "Please check Redirections settings and retry."},
        {"tarvo.nat:", "Please check NAT configuration settings and retry."},
        {"tarvo.inbound:", "Please check Inbound settings and retry."},
        {"tarvo.outbound:", "Please check Outbound settings and retry."},
        {"tarvo.custom:", "Please check Custom Rules settings and retry."},
        {"tarvo.natclients:", "Please check NAT clients settings and retry."},
    };
    // The first key found wins. The colon in each key ends the file name, so an error in
    // "tarvo.natclients:7:" does not match "tarvo.nat:" and gets the advice for NAT clients.
    for (const auto &[key, advice] : kAdvice)
        if (errorText.contains(QLatin1String(key)))
            return note + QLatin1String(advice);
    return QString();
}

ApplyOutcome TRVRulesLogic::outcomeOfReply(const QVariantList &reply, const QMap<QString, QString> &files,
                                           const QStringList &warnings)
{
    printLine(QStringLiteral("...received response from XPC helper, analyzing pfctl output..."));
    // A short answer is read as an empty one, which is a failure.
    const PfctlOutcome pfctl = analysePfctlText(reply.size() > 1 ? reply[1].toString() : QString());
    ApplyOutcome outcome;
    outcome.warnings = warnings;
    // Logged before the result is looked at, so the log names what was left out for loaded and
    // rejected rulesets alike.
    for (const QString &warning : warnings)
        printLine(QStringLiteral("WARNING: ") + warning);
    if (pfctl.success) {
        printLine(QStringLiteral("PF runtime rules and tables updated successfully"));
        // A loaded outcome carries its warnings only in the list; hint stays empty.
        outcome.result = ApplyOutcome::Result::loaded;
        return outcome;
    }
    printLine(QStringLiteral("PFCTL ERROR: ") + pfctl.errorText);
    outcome.result = ApplyOutcome::Result::rejected;
    outcome.errorText = pfctl.errorText;
    outcome.filePath = pfctl.filePath;
    outcome.lineNumber = pfctl.lineNumber;
    // The line comes only from what this apply sent, never from a path
    // pfctl's text names.
    outcome.ruleLine = writtenLine(files, pfctl.filePath, pfctl.lineNumber);
    // Uses the rule line set just above, so the two assignments cannot change places.
    outcome.hint = errorHint(pfctl.errorText, outcome.ruleLine);
    // The blank line goes in only after existing advice: advice A with warnings B and C gives
    // "A\n\nB\n\nC", and without advice the hint starts at B.
    if (!warnings.isEmpty())
        outcome.hint += (outcome.hint.isEmpty() ? QString() : QStringLiteral("\n\n")) + warnings.join(QStringLiteral("\n\n"));
    return outcome;
}
