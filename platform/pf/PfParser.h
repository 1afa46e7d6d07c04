#pragma once
// Parser of PF ruleset text: the main ruleset with its "include" and
// "load anchor" files, anchor files, and single rules. Produces the rules
// after list expansion and the table definitions, ready for one atomic load.
// Errors read "<file>:<line>: <message>", with the file as it is named in
// the ruleset (paths inside the system root are reported without the root).
#include "PfWire.h"

#include <QString>
#include <QStringList>
#include <functional>

class PfParser {
public:
    // Addresses of an interface name used as a table entry or address.
    using InterfaceResolver = std::function<std::vector<PfIp>(const QString &ifname)>;

    PfParser();
    void setInterfaceResolver(InterfaceResolver resolver) { m_resolver = std::move(resolver); }

    // Parses a main ruleset file and every anchor file it loads.
    bool parseMainFile(const QString &path, PfLoadRequest *out);
    // Parses a file as the content of one anchor (pfctl -a A -f P).
    bool parseAnchorFile(const QString &path, const QString &anchor, PfLoadRequest *out);
    // Parses text as one ruleset; `fileName` is used in errors.
    bool parseText(const QString &text, const QString &fileName, const QString &anchor, PfLoadRequest *out);

    const QStringList &errors() const { return m_errors; }

    // Lexer state of one statement (used by the parser's helpers).
    struct Token;
    struct Cursor;

private:
    bool parseFileInto(const QString &path, const QString &reportName, const QString &anchor, int depth);
    void parseLines(const QString &text, const QString &fileName, const QString &anchor, int depth);
    void parseStatement(Cursor &c, const QString &anchor, int depth);
    void error(const Cursor &c, const QString &message);
    PfRulesetLoad &ruleset(const QString &anchor);
    void finish(PfLoadRequest *out);

    bool parseOption(Cursor &c);
    bool parseTable(Cursor &c, const QString &anchor);
    bool parseRule(Cursor &c, const QString &anchor);

    InterfaceResolver m_resolver;
    QStringList m_errors;
    std::vector<PfRulesetLoad> m_rulesets;
    struct PendingAnchor {
        QString anchor, file, fromFile;
        int line = 0;
        int depth = 0;
    };
    std::vector<PendingAnchor> m_pending;
    PfRule::BlockPolicy m_blockPolicy = PfRule::PolicyDrop;
    qint64 m_tableEntriesLimit = -1;
    QStringList m_skip;
};

// The addresses of a host interface ("lo0" names Linux's "lo").
std::vector<PfIp> pfInterfaceAddresses(const QString &ifname, bool network = false);
// A path as the ruleset names it: the system root is taken off.
QString pfReportedPath(const QString &path);
