#pragma once
#include "TRVOverviewItem.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

class FirewallModel;

// The PF ruleset of a model: a tree of overview items whose root children
// are the lines of "pf.conf" and whose anchor nodes carry the lines of their
// files, and every file's text by full path ("pf.conf", each anchor's file,
// "tarvo.tables", "tarvo.dummynet", all in workingDirectory).
struct RulesetFiles {
    TRVOverviewItem::Ptr tree;
    QMap<QString, QString> files;
    // What had to be left out so that PF can load the rest (each also goes
    // to the system log); the apply shows it with its answer.
    QStringList warnings;
};

// What a ruleset takes from the machine it is made on, read by the caller.
struct RulesetSystem {
    // Both files of the server firewall's anchor are present.
    bool serverFirewallPresent = false;
    // The IPv4 address of an interface, empty when it has none.
    std::function<QString(const QString &interfaceName)> interfaceAddress;

    // This machine's, as it is now.
    static RulesetSystem current();
};

// Rendering reads the model and the system description and nothing else;
// it changes neither. The parts below append what they leave out to
// `warnings` when given.
RulesetFiles renderRuleset(const FirewallModel &model, const RulesetSystem &system = RulesetSystem::current());
// The same into `out`, replacing what it held. The tables text, by far the
// largest, is written into the storage of the one `out` held when nothing
// else shares it: a caller that renders again and again keeps `out` and so
// writes into memory it already has.
void renderRuleset(const FirewallModel &model, const RulesetSystem &system, RulesetFiles &out);
TRVOverviewItem::Ptr renderRulesetTree(const FirewallModel &model, const RulesetSystem &system,
                                       QStringList *warnings = nullptr);
// The ruleset's lines, each anchor's right after its load line: what a
// configuration search looks through.
QStringList rulesetLines(const FirewallModel &model, const RulesetSystem &system);
// The files of a rendered tree.
QMap<QString, QString> renderRulesetFiles(const TRVOverviewItem &root, const FirewallModel &model,
                                          QStringList *warnings = nullptr);
// "tarvo.tables": every group, every list that can fill a table and every
// nation a rule or list refers to; entries PF cannot read are left out.
QString renderTables(const FirewallModel &model, QStringList *warnings = nullptr);

// The anchors of the ruleset, each loaded from the file of its name in the
// working directory; pfctl names that file in its errors.
namespace AnchorFile {
inline const QString bandwidth = QStringLiteral("tarvo.bw");
inline const QString redirection = QStringLiteral("tarvo.rdr");
inline const QString nat = QStringLiteral("tarvo.nat");
inline const QString passLists = QStringLiteral("tarvo.passlists");
inline const QString blockLists = QStringLiteral("tarvo.blocklists");
inline const QString options = QStringLiteral("tarvo.options");
inline const QString inbound = QStringLiteral("tarvo.inbound");
inline const QString outbound = QStringLiteral("tarvo.outbound");
inline const QString custom = QStringLiteral("tarvo.custom");
inline const QString natClients = QStringLiteral("tarvo.natclients");
inline const QString knocking = QStringLiteral("tarvo.knocking");
} // namespace AnchorFile

// The ruleset's "set limit table-entries": what its tables load and room
// for the addresses the brute-force, knocking and list tables gain while it
// runs, never below the floor. A load holds the tables PF had beside the new
// ones until it ends: the helper gives the limit room for those when it
// loads (see raisedTableEntriesLimit).
inline constexpr qint64 kTableEntriesFloor = 300000;
inline constexpr qint64 kTableEntriesHeadroom = 100000;
qint64 tableEntriesLimit(qint64 entries);
// A pf.conf text whose table-entries limits also leave room for the `inUse`
// entries PF holds when it is loaded. A rendered limit leaves the headroom
// free beyond its tables' entries, so it is raised only when PF holds more
// than that, by all PF holds.
QString withRoomForTablesInUse(const QString &pfConf, qint64 inUse);

// Tables of older configurations carry their old names ("_blacklist",
// "_whitelist"); the ruleset always uses the new ones, and an apply gives
// the model's lists the new names too.
QString currentListTableName(const QString &tableName);
void renameOldListTables(FirewallModel &model);
