/*
 * Checks the rule parser by what it returns, with no kernel involved. Text goes in under a fixed
 * file and anchor name, and the tests look at the rules, their printed form or the error list. The
 * widest check prints parsed rules and parses that text again, so parser and printer must agree
 * with each other.
 */
#include "platform/pf/PfParser.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Returns the rules of the resulting rulesets in one list. The parser's own result is not looked
// at: callers who care about failure must pass `errors`, which is overwritten and not appended to.
std::vector<PfRule> parseRules(const QString &text, QStringList *errors = nullptr)
{
    PfParser parser;
    // With a resolver that knows no address, the outcome does not depend on the interfaces of the
    // machine running the test.
    parser.setInterfaceResolver([](const QString &) { return std::vector<PfIp>(); });
    PfLoadRequest load;
    parser.parseText(text, QStringLiteral("/etc/tarvo/test.conf"), QStringLiteral("tarvo.test"), &load);
    if (errors)
        *errors = parser.errors();
    std::vector<PfRule> rules;
    for (const PfRulesetLoad &rl : load.rulesets)
        rules.insert(rules.end(), rl.rules.begin(), rl.rules.end());
    return rules;
}

} // namespace

// Every rule the parser accepts prints in normalised form, and that text
// reads back as the same rule.
TEST(PfParser, AcceptedRulesPrintAndReparseToTheSameRule)
{
    QStringList lines;
    const QDir data(QStringLiteral(TARVO_TEST_DATA "/etc-tarvo"));
    for (const QString &name : data.entryList(QDir::Files)) {
        QFile f(data.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Lines with these prefixes are left out because they yield no rule to print. Blank and
        // comment lines stay in and must parse without error.
        for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
            if (!line.startsWith(QLatin1String("set ")) && !line.startsWith(QLatin1String("load "))
                && !line.startsWith(QLatin1String("include ")) && !line.startsWith(QLatin1String("table ")))
                lines << line;
    }
    lines << QStringLiteral("pass out on ! en0 inet6 proto tcp from 2001:db8::/32 port 1 >< 5 to ::1 port != 80")
          << QStringLiteral("block return-icmp out log (all) on en0 proto udp from any port <= 1024 to any port 1 <> 9")
          << QStringLiteral("pass in proto icmp all icmp-type unreach code 3 no state")
          << QStringLiteral("pass in proto tcp all user >= 500 flags any label \"with blanks\"")
          << QStringLiteral("scrub out on en0 all no-df random-id min-ttl 5 max-mss 1460 reassemble tcp")
          << QStringLiteral("nat on en0 proto tcp from 10.0.0.0/8 to any -> 192.0.2.1 static-port")
          << QStringLiteral("dummynet out quick on en0 proto udp from 10.0.0.1 to any port 53 queue 7")
          << QStringLiteral("anchor \"deep/nested\" in on en0 proto tcp from any to any port 80 label \"x\"");
    int checked = 0;
    for (const QString &line : lines) {
        QStringList errors;
        const std::vector<PfRule> rules = parseRules(line, &errors);
        ASSERT_TRUE(errors.isEmpty()) << line.toStdString() << ": " << errors.join(QLatin1Char('\n')).toStdString();
        for (const PfRule &r : rules) {
            const QString text = r.toText();
            const std::vector<PfRule> again = parseRules(text, &errors);
            // A printed rule has its lists already expanded, so reading it back must give exactly
            // one rule.
            ASSERT_EQ(again.size(), 1u) << text.toStdString() << " " << errors.join(QLatin1Char(' ')).toStdString();
            EXPECT_EQ(again[0].toText(), text);
            // Equal text alone would miss a property that printing leaves out, so the rule itself
            // is compared as well.
            EXPECT_TRUE(again[0].sameRule(r)) << text.toStdString();
            ++checked;
        }
    }
    // Lists make one line yield several rules, and these must outweigh the lines that yield none.
    // The check also catches a loop that compared hardly anything.
    EXPECT_GT(checked, int(lines.size()));
}

// Two protocols, one source, two targets and two ports make 2 x 1 x 2 x 2 = 8 rules. The port
// varies fastest and the protocol slowest, as the first and last rule show.
TEST(PfParser, ListsExpandOneRulePerProtocolAddressAndPort)
{
    const auto rules = parseRules(QStringLiteral(
        "pass proto {udp, tcp} from <Office> to {10.0.0.1 2001:db8::1} port {80, 443}"));
    ASSERT_EQ(rules.size(), 8u);
    // The address family is derived from the target, and "keep state" is added by default. "flags
    // S/SA" appears just on the TCP rule, since UDP has no flags.
    EXPECT_EQ(rules[0].toText(), QStringLiteral("pass inet proto udp from <Office> to 10.0.0.1 port = 80 keep state"));
    EXPECT_EQ(rules[7].toText(),
              QStringLiteral("pass inet6 proto tcp from <Office> to 2001:db8::1 port = 443 flags S/SA keep state"));
    // Families that cannot meet are dropped; none left is an error.
    EXPECT_EQ(parseRules(QStringLiteral("pass from {10.0.0.1 ::1} to 10.0.0.2")).size(), 1u);
    QStringList errors;
    parseRules(QStringLiteral("pass inet6 from 10.0.0.1 to any"), &errors);
    EXPECT_EQ(errors.size(), 1);
}

// Error texts are compared in full, including file and line, since they are what a user gets to
// see.
TEST(PfParser, FaultyLinesGiveFileAndLineErrors)
{
    struct Case {
        const char *text;
        const char *error;
    } cases[] = {
        {"pass in proto tcp from any to any port {22", "/etc/tarvo/test.conf:1: syntax error"},
        {"\nblock in quick from <bruteforce", "/etc/tarvo/test.conf:2: syntax error"},
        {"pass in on", "/etc/tarvo/test.conf:1: syntax error"},
        {"set limit table-entries many", "/etc/tarvo/test.conf:1: syntax error"},
        {"set unknown-option yes", "/etc/tarvo/test.conf:1: syntax error"},
        {"anchor ''", "/etc/tarvo/test.conf:1: syntax error"},
        {"table <x> { 1.2.3.4 } persist\ntable <x> { 1.2.3.5 } persist", "/etc/tarvo/test.conf:2: table <x> already defined"},
        {"pass out proto tcp from any to any port 99999", "/etc/tarvo/test.conf:1: syntax error"},
        {"pass out proto udp to any port 5000:4000", "/etc/tarvo/test.conf:1: syntax error"},
        {"pass proto {tcp, icmp} to any port 22", "/etc/tarvo/test.conf:1: port only applies to tcp/udp"},
        {"block in quick proto bogus", "/etc/tarvo/test.conf:1: syntax error"},
        {"pass in user nosuchuser_xyz", "/etc/tarvo/test.conf:1: syntax error"},
        {"dummynet in proto tcp all", "/etc/tarvo/test.conf:1: syntax error"},
        {"binat on en0 from 10.0.0.1 to any -> 192.0.2.1", "/etc/tarvo/test.conf:1: syntax error"},
        {"pass in log (nonsense)", "/etc/tarvo/test.conf:1: syntax error"},
        {"pass in label \"a label that is far too long for the sixty-three bytes a rule label may hold\"",
         "/etc/tarvo/test.conf:1: syntax error"},
        {"pass \\\n in \\\n quick bogus", "/etc/tarvo/test.conf:1: syntax error"},
    };
    for (const Case &c : cases) {
        QStringList errors;
        parseRules(QString::fromLatin1(c.text), &errors);
        ASSERT_FALSE(errors.isEmpty()) << c.text;
        // Only the first error is compared, so further messages caused by the same fault are
        // allowed.
        EXPECT_EQ(errors.first(), QString::fromLatin1(c.error)) << c.text;
    }
}

// Covers address notation first, then how a table turns interface names into entries.
TEST(PfParser, AddressesAndTableEntries)
{
    struct Case {
        const char *text;
        const char *printed;   // empty: refused
    } cases[] = {
        {"10.0.0.1", "10.0.0.1"}, {"10.1/16", "10.1.0.0/16"}, {"10/8", "10.0.0.0/8"}, {"192.168.1", "192.168.1.0/24"},
        {"10.0.0.1/24", "10.0.0.0/24"}, {"::1", "::1"}, {"2001:db8::1/32", "2001:db8::/32"}, {"0.0.0.0/0", "0.0.0.0/0"},
        {"10.0.0.256", ""}, {"10.0.0.1/33", ""}, {"::1/129", ""}, {"1.2.3.4.5", ""}, {"", ""}, {"10.0.0.1/", ""},
    };
    for (const Case &c : cases) {
        PfIp ip;
        const bool ok = parsePfIp(QString::fromLatin1(c.text), &ip);
        // An empty expected text means that parsing has to fail.
        EXPECT_EQ(ok, c.printed[0] != 0) << c.text;
        if (ok) {
            EXPECT_EQ(ip.toString(), QString::fromLatin1(c.printed)) << c.text;
        }
    }
    PfParser parser;
    parser.setInterfaceResolver([](const QString &name) {
        PfIp ip;
        parsePfIp(name == QLatin1String("en1") ? QStringLiteral("192.168.2.1") : QStringLiteral("10.9.9.9"), &ip);
        return name == QLatin1String("bridge100") ? std::vector<PfIp>() : std::vector<PfIp>{ip};
    });
    PfLoadRequest load;
    // An interface without addresses, here bridge100, adds nothing to the table and is no error.
    ASSERT_TRUE(parser.parseText(QStringLiteral("table <NatLanInterfaces> { en1 bridge100 192.168.2.1 10.0.0.0/8 } persist"),
                                 QStringLiteral("t"), QString(), &load));
    ASSERT_EQ(load.rulesets[0].tables.size(), 1u);
    EXPECT_EQ(load.rulesets[0].tables[0].entries.size(), 2u);   // en1 and 192.168.2.1 are one entry
}
