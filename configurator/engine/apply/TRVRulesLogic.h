#pragma once
#include "configurator/engine/apply/ApplyOutcome.h"
#include "model/RulesetRenderer.h"
#include "model/TRVOverviewItem.h"
#include "platform/xpc/XPCConnection.h"
#include "protocols/PFHelperProtocol.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>

// What the helper's answer to one apply says.
struct PfctlOutcome {
    bool success = false;
    // pfctl's text after "tables deleted." (the whole text when that phrase
    // is missing); what the alert shows.
    QString errorText;
    // From the first line naming a file of the working directory; empty
    // when no line does.
    QString filePath;
    qlonglong lineNumber = 0;
};

// The process model's ruleset (rendered by renderRuleset, see
// model/RulesetRenderer.h) and its apply: the files go to the helper in one
// request, and what became of them goes back to the caller.
class TRVRulesLogic {
public:
    // The tree, rendered alone.
    TRVOverviewItem::Ptr renderTree(QStringList *warnings = nullptr);
    // The lists take their current table names, the files are rendered and
    // sent; `done` gets the outcome once, on whatever thread the helper's
    // answer or the connection's error arrives (at once when there is no
    // helper to ask).
    void applyRuleset(ApplyDone done);
    // Sends rendered files; the same `done` contract.
    static void applyFiles(const RulesetFiles &ruleset, ApplyDone done);
    // Every line of the tree, each anchor's lines right after its load line.
    QStringList rulesetLines();

    // Full path -> text of "pf.conf", each anchor file, "tarvo.tables" and
    // "tarvo.dummynet". Both give the lists their current table names first
    // (renameOldListTables).
    static QMap<QString, QString> filesForTree(const TRVOverviewItem &root, QStringList *warnings = nullptr);
    static QString tablesText(QStringList *warnings = nullptr);

    // The outcome of the helper's reply to the apply that sent `files`
    // (logged as it is read); a short reply reads as an empty answer.
    static ApplyOutcome outcomeOfReply(const QVariantList &reply, const QMap<QString, QString> &files,
                                       const QStringList &warnings = {});
    // Pure reading of pfctl's standard error.
    static PfctlOutcome analysePfctlText(const QString &text);
    static QString errorHint(const QString &errorText, const QString &ruleLine);
    // The line (1-based, with its line feed) of a file this apply wrote;
    // empty for any other file or a line it does not have.
    static QString writtenLine(const QMap<QString, QString> &files, const QString &path, qlonglong lineNumber);
    // The alert of what was left out of a ruleset PF loaded (on the main queue).
    static void showLeftOutSettings(const QStringList &warnings);
};

TRVRulesLogic &rulesLogic();
