#pragma once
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

// The control strip's part in an apply (view "maincontrolview").
class TRVApplyControlSeam {
public:
    virtual ~TRVApplyControlSeam() = default;
    virtual void stopSpinner() = 0;
    virtual void setPFStatus(bool enabled) = 0;
    virtual void showPFError() = 0;
};

// The main window's part in a failed apply (window controller "main").
class TRVRuleErrorSeam {
public:
    virtual ~TRVRuleErrorSeam() = default;
    virtual void markSectionError(const QString &filePath, const QString &ruleLine) = 0;
    virtual void showRuleErrorAlert(const QString &errorText, const QString &ruleLine, const QString &hint) = 0;
};

// The process model's ruleset (rendered by renderRuleset, see
// model/RulesetRenderer.h) and its apply: the files go to the helper in one
// request, and its answer is read.
class TRVRulesLogic {
public:
    // apply false: the tree, rendered alone. apply true: the lists take
    // their current table names, the files are rendered and go out, and
    // nullptr comes back, also when they could not be sent. `warnings`
    // receives what had to be left out of the configuration so that PF can
    // load the rest (the apply shows them with its answer).
    TRVOverviewItem::Ptr buildRuleset(bool apply, QStringList *warnings = nullptr);
    // Every line of the tree, each anchor's lines right after its load line.
    QStringList rulesetLines();

    // Full path -> text of "pf.conf", each anchor file, "tarvo.tables" and
    // "tarvo.dummynet". Both give the lists their current table names first
    // (renameOldListTables).
    static QMap<QString, QString> filesForTree(const TRVOverviewItem &root, QStringList *warnings = nullptr);
    static QString tablesText(QStringList *warnings = nullptr);

    // The reply of the apply that sent `files`.
    void handleApplyReply(const QVariantList &reply, const QMap<QString, QString> &files,
                          const QStringList &warnings = {});
    void analysePfctlOutput(const QString &text, const QMap<QString, QString> &files,
                            const QStringList &warnings = {});
    // Pure reading of pfctl's standard error.
    static PfctlOutcome analysePfctlText(const QString &text);
    static QString errorHint(const QString &errorText, const QString &ruleLine);
    // The line (1-based, with its line feed) of a file this apply wrote;
    // empty for any other file or a line it does not have.
    static QString writtenLine(const QMap<QString, QString> &files, const QString &path, qlonglong lineNumber);
};

TRVRulesLogic &rulesLogic();
