#pragma once
#include "configurator/engine/mainwindow/TRVSection.h"
#include "model/PFAttributedText.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

class TRVObject;

enum class SearchCategory { group, nation, list, service, rule };
enum class SearchMatchType { ipAddress, port, string };
QString searchCategoryText(SearchCategory category);   // "Group", ...
QString searchMatchTypeText(SearchMatchType type);      // "IP address", ...

// One row of the search results.
struct TRVSearchResult {
    QString label;
    PFAttributedText attributedLabel;
    QString category;
    QString type;
    QString descr;
    QString image;
    // The matched group, nation, list or service; none for a rule line.
    std::shared_ptr<TRVObject> representedObject;
    // The rule line for a rule row.
    QString representedLine;
};

// Finds the groups, nations and services whose names hold the text, the
// ruleset lines that hold it, the groups, nations and lists that hold it as
// an address and the services that use it as a port.
class TRVSearchEngine {
public:
    // The ruleset lines searched (rulesLogic().rulesetLines() unless replaced).
    std::function<QStringList()> rulesetLines;

    TRVSearchEngine();
    QList<TRVSearchResult> search(const QString &text) const;

    static TRVSearchResult makeSearchResult(const QString &label, SearchCategory category, SearchMatchType type,
                                            const QString &image, std::shared_ptr<TRVObject> object,
                                            const QString &line = QString());
};

// The sidebar section where a result is edited: its library for a group,
// nation, list or service; for a ruleset line the option rules when it is
// one of theirs (`optionRuleLines`), else the overview of the ruleset.
SectionType searchResultSection(const TRVSearchResult &result, const QStringList &optionRuleLines);

// A whole text read as a port: digits with an optional leading "+", 0-65535.
std::optional<int> searchPortNumber(const QString &text);
