#pragma once
#include "model/PFAttributedText.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariantList>
#include <optional>

// What kind of line a row of the runtime rules list is. The browser makes
// only pf, nat and dummynet rows.
enum class RuntimeRuleType { pf, nat, dummynet, pipe, queue };
QString runtimeRuleTypeRawValue(RuntimeRuleType type);
std::optional<RuntimeRuleType> runtimeRuleTypeFromRaw(const QString &raw);

// One loaded rule as pfctl printed it: "@<index> <string>".
class TRVBrowserRule {
public:
    TRVBrowserRule() = default;
    TRVBrowserRule(const QString &string, const QString &index, RuntimeRuleType type);

    RuntimeRuleType type = RuntimeRuleType::pf;
    QString index;
    QString string;
    // The rule coloured at 11 points, truncated at the tail.
    PFAttributedText attributedString;
    // The index in bold at 12 points; shown right aligned.
    PFAttributedText attributedIndex;
    bool isAnchor = false;
    // The called anchor's name, between the first two double quotes without
    // "/*"; empty when the line names none.
    QString anchor;
    // Image name (pfLineIcon).
    QString icon;

    PFAttributedText getAttributedIndex();
};

// A runtime-data reply, parsed: the rows in the order NAT, dummynet, filter
// rules, and the table names.
struct TRVRuntimeData {
    QList<TRVBrowserRule> rules;
    QStringList tables;
};

// The reply is four dictionaries whose "stdOut" hold pfctl's -vvsn, -vvsd,
// -vvsr and -sT outputs; a missing dictionary or key counts as no output.
// Statistics lines (not beginning "@") and empty table names are dropped.
// Pure; runs on the reply's thread.
TRVRuntimeData parseRuntimeData(const QVariantList &reply);

// One table's addresses as pfctl printed them: the text kept whole, and
// where each line starts. Lines are cut at each line feed; the last one
// follows the last feed (empty when the text ends with one), so an empty
// text is one empty line; a default one has none. Rows are made
// into texts only when asked, so a table of 300,000 addresses costs one
// text and one list of offsets, not 300,000 texts.
class TRVTableLines {
public:
    TRVTableLines() = default;
    explicit TRVTableLines(QString text);

    qsizetype size() const { return m_starts.size(); }
    QStringView line(qsizetype i) const;
    QStringList toStringList() const;

private:
    QString m_text;
    QList<qsizetype> m_starts;
};

// The browser's path and its requests; the view shows what it announces.
// Requests are sent from blocks run synchronously on xpcQueue(); replies are
// parsed on the reply's thread and announced on the main thread, and only
// while this object lives. Main thread only.
class TRVRuntimeBrowser : public QObject {
    Q_OBJECT
public:
    // The info's "path" when it is a text, "/" otherwise.
    explicit TRVRuntimeBrowser(const QVariantMap &info = {}, QObject *parent = nullptr);

    const QString name = QStringLiteral("pfbrowser");
    const QString id;
    const bool showControls = true;
    QString path;

    // Sends getPfRuntimeDataWithPath: for the path; the reply becomes
    // lastRuntimeData() and is shown. Failures print the XPC error line and
    // leave the rows alone.
    void askPFRulesAndTables();
    // Shows lastRuntimeData() when there is one.
    bool showLastRuntimeData();

    // Navigation: each step that moves copies the path into
    // runtimeBrowserPath() and asks again.
    void clickHome();
    void clickBack();
    // Enters the rule's anchor; false (and nothing sent) for a rule that is
    // no anchor or names none.
    bool enterAnchor(const TRVBrowserRule &rule);

    // Reads one table's addresses.
    void askTableContent(const QString &table);

    static QString parentPath(const QString &path);
    static QString childPath(const QString &path, const QString &anchor);

signals:
    void busyChanged(bool busy);
    void pathChanged(const QString &path);
    void runtimeDataShown(const TRVRuntimeData &data);
    // The table's address lines; `empty` when the reply was an empty text.
    void tableContentShown(const QString &table, const TRVTableLines &lines, bool empty);

private:
    void navigated();
};
