/*
 * Turns a pfctl-style command line into requests on the pf device and gathers all printed text in
 * two memory buffers. Parsing fills one Options record; pfctlMain checks it, opens the device if
 * an action needs it, then works through a fixed order: disable, flush, kill, show, and finally
 * either a table command or a ruleset load followed by enabling. The actions share one Session,
 * whose descriptor is closed when it goes out of scope. Private requests carry pfEncode payloads
 * and replies are read with pfDecode, so field order and integer widths here are part of the
 * format shared with the device.
 */
#include "PfctlTool.h"

#include "PfDevice.h"
#include "PfParser.h"
#include "PfWire.h"
#include "platform/foundation/SysPath.h"

#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Values as typed: modifiers are matched and the anchor is normalised only when used. Repeating
// -a, -f, -t or -T keeps the last value, while -F, -k and -s accumulate in order.
struct Options {
    QString anchor;
    bool anchorGiven = false;
    bool disable = false, enable = false, enableRef = false, parseOnly = false, quiet = false;
    QStringList flush;          // -F modifiers
    QString file;
    QStringList kills;
    QStringList shows;
    QString tableCmd, table;
    // Counts the -v flags: one adds rule numbers and counters to a listing, two or more add the
    // "Inserted" line as well.
    int verbose = 0;
    // Accepted only together with -T, where these are addresses; otherwise pfctlMain answers with
    // the usage text.
    QStringList rest;           // arguments after the options
};

void say(QByteArray *stream, const QString &text)
{
    stream->append(text.toUtf8());
}

QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

// Unique-prefix match of a modifier against its full names.
QString matchModifier(const QString &given, const QStringList &names)
{
    QString hit;
    for (const QString &n : names)
        if (n.startsWith(given) && !given.isEmpty()) {
            // A second hit makes the prefix ambiguous, and the caller gets the same empty result
            // as for an unknown word. Matching is case-sensitive. In the lists used here no two
            // names share a first letter, so "r" is enough for "rules"; a new name starting like
            // an old one would end that, and a name that is a prefix of another could not be
            // chosen at all.
            if (!hit.isEmpty())
                return {};
            hit = n;
        }
    return hit;
}

// getopt in POSIX mode: options first, bundled letters, arguments
// attached or in the next word; the first non-option ends the options.
bool parseOptions(const QStringList &args, Options *o, QString *bad)
{
    // A letter must be in one of these strings and also have a case in the matching switch below;
    // with the string alone it would be accepted and do nothing.
    static const QString withArg = QStringLiteral("aFfkstT");
    static const QString flags = QStringLiteral("dEenqv");
    int i = 0;
    for (; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--")) {
            ++i;
            break;
        }
        // A lone "-" counts as an ordinary argument, so it ends the options and stays in rest.
        if (!a.startsWith(QLatin1Char('-')) || a.size() < 2)
            break;
        for (int j = 1; j < a.size(); ++j) {
            const QChar ch = a[j];
            if (withArg.contains(ch)) {
                // The remainder of the word is the value: "-Fa" gives F the value "a", and "-vsr"
                // is the flag v followed by s with "r". In "-nf rules" nothing follows the f, so
                // the next word is taken.
                QString value = a.mid(j + 1);
                if (value.isEmpty()) {
                    if (i + 1 >= args.size()) {
                        *bad = QStringLiteral("option requires an argument -- '%1'").arg(ch);
                        return false;
                    }
                    // Advancing the outer index keeps the value from being read as an option or as
                    // the first plain argument.
                    value = args[++i];
                }
                switch (ch.toLatin1()) {
                case 'a': o->anchor = value; o->anchorGiven = true; break;
                case 'F': o->flush << value; break;
                case 'f': o->file = value; break;
                case 'k': o->kills << value; break;
                case 's': o->shows << value; break;
                case 't': o->table = value; break;
                case 'T': o->tableCmd = value; break;
                }
                // Leaves the loop over letters, because the rest of this word was the value.
                break;
            }
            if (!flags.contains(ch)) {
                *bad = QStringLiteral("invalid option -- '%1'").arg(ch);
                return false;
            }
            switch (ch.toLatin1()) {
            case 'd': o->disable = true; break;
            case 'E': o->enableRef = true; break;
            case 'e': o->enable = true; break;
            case 'n': o->parseOnly = true; break;
            case 'q': o->quiet = true; break;
            case 'v': ++o->verbose; break;
            }
        }
    }
    // i is the first word not consumed; when it equals the size, mid() gives an empty list.
    o->rest = args.mid(i);
    return true;
}

const char kUsage[] = "usage: pfctl [-deEhnqv] [-a anchor] [-F modifier] [-f file] [-k host | network]\n"
                      "\t[-s modifier] [-T command [address ...]] [-t table]\n";

// Owns the device descriptor for one run. Pass it by reference, since a copy would close the same
// descriptor a second time. The ToolOutput is borrowed and must outlive the session.
class Session {
public:
    explicit Session(ToolOutput *io) : m_io(io) {}
    ~Session()
    {
        if (m_fd >= 0)
            pfdev_close(m_fd);
    }
    // On failure the reason is already printed and m_fd stays negative, so the destructor has
    // nothing to close.
    bool open()
    {
        m_fd = pfdev_open(O_RDWR);
        if (m_fd < 0) {
            say(&m_io->err, QStringLiteral("pfctl: /dev/pf: %1\n").arg(errnoText(errno)));
            return false;
        }
        return true;
    }
    // Sends one private request. On failure errno is copied to *error straight away, before
    // formatting a message or another call can change it. The load passes a null out because it
    // reads no reply.
    bool request(uint32_t code, const QByteArray &in, QByteArray *out, int *error = nullptr)
    {
        if (pfdevRequest(m_fd, code, in, out))
            return true;
        if (error)
            *error = errno;
        return false;
    }
    // For the plain start and stop codes: 0 means success, otherwise the caller must read errno
    // before doing anything else.
    int ioctl(unsigned long code, void *record)
    {
        return pfdev_ioctl(m_fd, code, record);
    }

private:
    ToolOutput *m_io;
    int m_fd = -1;
};

// Strips slashes at both ends and keeps the inner ones: "/a/b/" becomes "a/b", and "/" becomes "",
// which is the main ruleset.
QString normalisedAnchor(const QString &a)
{
    QString s = a;
    while (s.startsWith(QLatin1Char('/')))
        s.remove(0, 1);
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

// False covers both a refused request and a reply that does not decode exactly. In the second case
// errno says nothing useful, which is why the callers print a fixed EINVAL text.
bool listSection(Session &s, const QString &anchor, PfRule::Section sec, std::vector<PfRule> *rules)
{
    QByteArray out;
    return s.request(PFPRIV_LISTRULES, pfEncode(anchor, quint8(sec)), &out) && pfDecode(out, *rules);
}

// Numbering starts at 0 on each call, and showRules calls this once per section, so a verbose
// listing of two sections can show @0 twice.
void printRules(const std::vector<PfRule> &rules, int verbose, QByteArray *out)
{
    for (size_t i = 0; i < rules.size(); ++i) {
        const PfRule &r = rules[i];
        QString line = verbose ? QStringLiteral("@%1 ").arg(i) : QString();
        line += r.toText() + QLatin1Char('\n');
        if (verbose) {
            // Packets and bytes are kept as two counters each and summed here; showLabels also
            // prints them apart. Negative field widths align to the left.
            line += QStringLiteral("  [ Evaluations: %1 Packets: %2 Bytes: %3 States: %4]\n")
                        .arg(r.evaluations, -10)
                        .arg(r.packets[0] + r.packets[1], -10)
                        .arg(r.bytes[0] + r.bytes[1], -12)
                        .arg(r.statesCur, -6);
        }
        if (verbose > 1)
            line += QStringLiteral("  [ Inserted: uid %1 pid %2 State Creations: %3]\n")
                        .arg(r.cuid)
                        .arg(r.cpid)
                        .arg(r.statesTot, -6);
        say(out, line);
    }
}

bool showRules(Session &s, const Options &o, std::initializer_list<PfRule::Section> sections, ToolOutput *io)
{
    const QString anchor = normalisedAnchor(o.anchor);
    // Text is collected first, so a failure in the second section leaves nothing of the first on
    // standard output.
    QByteArray text;
    for (PfRule::Section sec : sections) {
        std::vector<PfRule> rules;
        if (!listSection(s, anchor, sec, &rules)) {
            say(&io->err, QStringLiteral("pfctl: DIOCGETRULES: %1\n").arg(errnoText(EINVAL)));
            return false;
        }
        printRules(rules, o.verbose, &text);
    }
    io->out.append(text);
    return true;
}

// Goes through every section by number and prints a line for each labelled rule: label,
// evaluations, total packets, total bytes, then packets and bytes of index 0 and of index 1.
// Packets 3 and 2 with bytes 300 and 120 end the line with "5 420 3 300 2 120". Lines are written
// as they come, so those of earlier sections remain if a later section fails.
bool showLabels(Session &s, const Options &o, ToolOutput *io)
{
    const QString anchor = normalisedAnchor(o.anchor);
    for (int sec = 0; sec < PfRule::SectionCount; ++sec) {
        std::vector<PfRule> rules;
        if (!listSection(s, anchor, PfRule::Section(sec), &rules)) {
            say(&io->err, QStringLiteral("pfctl: DIOCGETRULES: %1\n").arg(errnoText(EINVAL)));
            return false;
        }
        for (const PfRule &r : rules)
            if (!r.label.isEmpty())
                say(&io->out, QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
                                  .arg(r.label)
                                  .arg(r.evaluations)
                                  .arg(r.packets[0] + r.packets[1])
                                  .arg(r.bytes[0] + r.bytes[1])
                                  .arg(r.packets[0])
                                  .arg(r.bytes[0])
                                  .arg(r.packets[1])
                                  .arg(r.bytes[1]));
    }
    return true;
}

// List needs no table name or addresses, but the empty ones are still sent so that the payload has
// the same four fields as the other table operations.
bool showTables(Session &s, const Options &o, ToolOutput *io)
{
    QByteArray out;
    std::vector<QString> names;
    if (!s.request(PFPRIV_TABLES, pfEncode(quint8(PfTableOp::List), normalisedAnchor(o.anchor), QString(), std::vector<PfIp>()), &out)
        || !pfDecode(out, names))
        return false;
    for (const QString &n : names)
        say(&io->out, n + QLatin1Char('\n'));
    return true;
}

bool showInfo(Session &s, ToolOutput *io)
{
    // The variables below are the reply's layout. Changing a type or the order breaks decoding, as
    // pfDecode also fails when bytes are left over.
    QByteArray out;
    bool running = false;
    qint64 since = 0;
    quint32 states = 0;
    quint64 searches = 0, inserts = 0, removals = 0, match = 0, srcLimit = 0;
    if (!s.request(PFPRIV_STATUS, QByteArray(), &out)
        || !pfDecode(out, running, since, states, searches, inserts, removals, match, srcLimit))
        return false;
    const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // A clock set back behind the start time gives 0 instead of a negative duration. An uptime of
    // 93784 seconds prints as 1 day 02:03:04.
    const qint64 up = std::max<qint64>(0, now - since);
    const QString status = QStringLiteral("Status: %1 for %2 days %3:%4:%5")
                               .arg(running ? QStringLiteral("Enabled") : QStringLiteral("Disabled"))
                               .arg(up / 86400)
                               .arg((up / 3600) % 24, 2, 10, QLatin1Char('0'))
                               .arg((up / 60) % 60, 2, 10, QLatin1Char('0'))
                               .arg(up % 60, 2, 10, QLatin1Char('0'));
    // At least one second, so the rates below never divide by zero.
    const double secs = up > 0 ? double(up) : 1.0;
    // One table line: name padded to 25, value right-aligned in 14, then the average per second
    // since the status time. A value of 30 over 60 seconds gives 0.5/s. The current entries are a
    // level and not a running total, so that row has no rate.
    auto row = [&](const char *name, quint64 v, bool rate = true) {
        QString line = QStringLiteral("  %1%2").arg(QLatin1String(name), -25).arg(v, 14);
        if (rate)
            line += QStringLiteral("%1/s").arg(double(v) / secs, 15, 'f', 1);
        return line + QLatin1Char('\n');
    };
    QString text = status.leftJustified(46) + QStringLiteral("Debug: Urgent\n\n");
    text += QStringLiteral("State Table                          Total             Rate\n");
    text += row("current entries", states, false);
    text += row("searches", searches);
    text += row("inserts", inserts);
    text += row("removals", removals);
    text += QStringLiteral("Counters\n");
    text += row("match", match);
    // Of the counters, only match and src-limit come from the reply; the other rows are constant
    // zeros that keep the listing's shape.
    text += row("bad-offset", 0);
    text += row("fragment", 0);
    text += row("short", 0);
    text += row("normalize", 0);
    text += row("memory", 0);
    text += row("bad-timestamp", 0);
    text += row("congestion", 0);
    text += row("ip-option", 0);
    text += row("proto-cksum", 0);
    text += row("state-mismatch", 0);
    text += row("state-insert", 0);
    text += row("state-limit", 0);
    text += row("src-limit", srcLimit);
    text += row("synproxy", 0);
    say(&io->out, text);
    return true;
}

// Addresses of a -T command: one argument is one address, but words joined
// by blanks are taken apart too.
bool tableAddresses(const QStringList &words, std::vector<PfIp> *out, QString *bad)
{
    for (const QString &arg : words)
        for (const QString &w : arg.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            PfIp ip;
            if (!parsePfIp(w, &ip)) {
                *bad = w;
                return false;
            }
            out->push_back(ip);
        }
    return true;
}

// Runs one -T command and returns the exit code. Table entries go to standard output, while counts
// and errors go to standard error.
int tableCommand(Session &s, const Options &o, ToolOutput *io)
{
    const QString cmd = matchModifier(o.tableCmd, {QStringLiteral("show"), QStringLiteral("flush"),
                                                   QStringLiteral("replace"), QStringLiteral("delete"),
                                                   QStringLiteral("add")});
    if (cmd.isEmpty()) {
        say(&io->err, QStringLiteral("pfctl: unknown command '%1'\n").arg(o.tableCmd));
        return 1;
    }
    if (o.table.isEmpty()) {
        say(&io->err, QStringLiteral("pfctl: -T needs a table name (-t)\n"));
        return 1;
    }
    const QString anchor = normalisedAnchor(o.anchor);
    std::vector<PfIp> addrs;
    QString bad;
    QStringList words = o.rest;
    // With these three commands -f names a list of addresses, not a ruleset; show and flush leave
    // the file unread. The addresses are added to those given on the command line.
    if (!o.file.isEmpty() && (cmd == QLatin1String("replace") || cmd == QLatin1String("add") || cmd == QLatin1String("delete"))) {
        QFile f(sysPath(o.file));
        if (!f.open(QIODevice::ReadOnly)) {
            say(&io->err, QStringLiteral("pfctl: %1: %2\n").arg(o.file, f.errorString()));
            return 1;
        }
        for (QString line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
            const int hash = int(line.indexOf(QLatin1Char('#')));
            if (hash >= 0)
                line.truncate(hash);
            words << line;
        }
    }
    // The whole list is parsed before anything is sent, so one bad address leaves the table
    // unchanged.
    if (!tableAddresses(words, &addrs, &bad)) {
        say(&io->err, QStringLiteral("pfctl: %1: invalid address\n").arg(bad));
        return 1;
    }
    // The last branch can only be "add", because matchModifier returned one of the five names.
    PfTableOp op = cmd == QLatin1String("show") ? PfTableOp::Show
        : cmd == QLatin1String("flush")         ? PfTableOp::Flush
        : cmd == QLatin1String("replace")       ? PfTableOp::Replace
        : cmd == QLatin1String("delete")        ? PfTableOp::Delete
                                                : PfTableOp::Add;
    QByteArray out;
    int error = 0;
    if (!s.request(PFPRIV_TABLES, pfEncode(quint8(op), anchor, o.table, addrs), &out, &error)) {
        if (error == ESRCH)
            say(&io->err, QStringLiteral("pfctl: Table does not exist.\n"));
        else
            say(&io->err, QStringLiteral("pfctl: Table %1: %2\n").arg(o.table, errnoText(error)));
        return 1;
    }
    // The reply differs by operation: a list of entries for Show, two counts for Replace, a single
    // count for the others.
    switch (op) {
    case PfTableOp::Show: {
        std::vector<PfIp> entries;
        if (!pfDecode(out, entries))
            return 1;
        for (const PfIp &ip : entries)
            say(&io->out, QStringLiteral("   %1\n").arg(ip.toString()));
        break;
    }
    case PfTableOp::Flush: {
        quint32 n = 0;
        pfDecode(out, n);
        say(&io->err, QStringLiteral("%1 addresses deleted.\n").arg(n));
        break;
    }
    case PfTableOp::Replace: {
        quint32 added = 0, deleted = 0;
        pfDecode(out, added, deleted);
        // A replace that both adds and deletes prints two lines; "no changes." appears only when
        // both counts are zero.
        if (!added && !deleted)
            say(&io->err, QStringLiteral("no changes.\n"));
        if (added)
            say(&io->err, QStringLiteral("%1 addresses added.\n").arg(added));
        if (deleted)
            say(&io->err, QStringLiteral("%1 addresses deleted.\n").arg(deleted));
        break;
    }
    case PfTableOp::Delete: {
        quint32 n = 0;
        pfDecode(out, n);
        // The second number is how many addresses were given, duplicates included, so "2/3" means
        // the device reported two deletions for three arguments.
        say(&io->err, QStringLiteral("%1/%2 addresses deleted.\n").arg(n).arg(addrs.size()));
        break;
    }
    case PfTableOp::Add: {
        quint32 n = 0;
        pfDecode(out, n);
        say(&io->err, QStringLiteral("%1/%2 addresses added.\n").arg(n).arg(addrs.size()));
        break;
    }
    default:
        break;
    }
    return 0;
}

// The first -k is the source and the second the destination. The caller guarantees one or two
// entries, so kills[0] exists.
int killStates(Session &s, const Options &o, ToolOutput *io)
{
    PfIp src, dst;
    if (!parsePfIp(o.kills[0], &src)) {
        say(&io->err, QStringLiteral("pfctl: no IP address found for %1\n").arg(o.kills[0]));
        return 1;
    }
    if (o.kills.size() > 1) {
        if (!parsePfIp(o.kills[1], &dst)) {
            say(&io->err, QStringLiteral("pfctl: no IP address found for %1\n").arg(o.kills[1]));
            return 1;
        }
    } else {
        // With a single -k the destination becomes prefix length 0 in the source's family, which
        // covers every address and passes the family check below.
        dst.af = src.af;
        dst.prefix = 0;
    }
    if (src.af != dst.af) {
        say(&io->err, QStringLiteral("pfctl: address family mismatch\n"));
        return 1;
    }
    QByteArray out;
    quint32 killed = 0, sources = 0, dests = 0;
    if (!s.request(PFPRIV_KILL, pfEncode(src, dst), &out) || !pfDecode(out, killed, sources, dests)) {
        say(&io->err, QStringLiteral("pfctl: DIOCKILLSTATES: %1\n").arg(errnoText(errno)));
        return 1;
    }
    say(&io->err, QStringLiteral("killed %1 states from %2 sources and %3 destinations\n")
                      .arg(killed)
                      .arg(sources)
                      .arg(dests));
    return 0;
}

// Handles one -F modifier and returns nonzero on failure, which ends the whole run in pfctlMain.
int flush(Session &s, const Options &o, const QString &what, ToolOutput *io)
{
    const QString mod = matchModifier(what, {QStringLiteral("all"), QStringLiteral("Tables")});
    if (mod.isEmpty()) {
        say(&io->err, QStringLiteral("pfctl: Unknown flush modifier '%1'\n").arg(what));
        return 1;
    }
    QByteArray out;
    // Only this form is limited to the anchor; the request for "all" carries no anchor name, so -a
    // makes no difference to it.
    if (mod == QLatin1String("Tables")) {
        quint32 n = 0;
        if (!s.request(PFPRIV_TABLES, pfEncode(quint8(PfTableOp::FlushAll), normalisedAnchor(o.anchor), QString(), std::vector<PfIp>()), &out)
            || !pfDecode(out, n)) {
            say(&io->err, QStringLiteral("pfctl: DIOCRCLRTABLES: %1\n").arg(errnoText(errno)));
            return 1;
        }
        say(&io->err, QStringLiteral("%1 tables deleted.\n").arg(n));
        return 0;
    }
    quint32 tables = 0, states = 0;
    if (!s.request(PFPRIV_FLUSH, pfEncode(quint8(7)), &out) || !pfDecode(out, tables, states)) {
        say(&io->err, QStringLiteral("pfctl: flush: %1\n").arg(errnoText(errno)));
        return 1;
    }
    // The two counts come from the reply; the other lines are fixed text printed once the request
    // has succeeded.
    say(&io->err, QStringLiteral("rules cleared\nnat cleared\ndummynet cleared\n%1 tables deleted.\n"
                                 "%2 states cleared\nsource tracking entries cleared\npf: statistics cleared\n"
                                 "pf: interface flags reset\n")
                      .arg(tables)
                      .arg(states));
    return 0;
}

// Parses the file completely before sending anything, so a syntax error leaves the loaded rules as
// they were. Rules, tables and options then travel in one request. s may be null when only parsing
// is wanted.
int loadRules(Session *s, const Options &o, ToolOutput *io)
{
    PfParser parser;
    PfLoadRequest load;
    const QString anchor = normalisedAnchor(o.anchor);
    // Decided on the normalised name, so "-a /" is parsed as the main ruleset too.
    const bool ok = anchor.isEmpty() ? parser.parseMainFile(o.file, &load)
                                     : parser.parseAnchorFile(o.file, anchor, &load);
    if (!ok) {
        for (const QString &e : parser.errors())
            say(&io->err, e + QLatin1Char('\n'));
        say(&io->err, QStringLiteral("pfctl: Syntax error in config file: pf rules not loaded\n"));
        return 1;
    }
    if (o.parseOnly || !s)
        return 0;
    int error = 0;
    if (!s->request(PFPRIV_LOAD, pfEncode(load), nullptr, &error)) {
        say(&io->err, QStringLiteral("pfctl: DIOCXCOMMIT: %1\n").arg(errnoText(error)));
        return 1;
    }
    return 0;
}

} // namespace

// Returns the process exit code. Some failures end the run at once, while others only set rc and
// let later actions go ahead.
int pfctlMain(const QStringList &args, ToolOutput *io)
{
    Options o;
    QString bad;
    // With no arguments bad stays empty and the usage text is printed alone; an option error puts
    // its own line first.
    if (args.isEmpty() || !parseOptions(args, &o, &bad)) {
        if (!bad.isEmpty())
            say(&io->err, QStringLiteral("pfctl: %1\n").arg(bad));
        io->err.append(kUsage);
        return 1;
    }
    if (!o.rest.isEmpty() && o.tableCmd.isEmpty()) {
        io->err.append(kUsage);
        return 1;
    }
    if (o.kills.size() > 2) {
        say(&io->err, QStringLiteral("pfctl: can only specify -k twice\n"));
        return 1;
    }
    // All show modifiers are resolved before the device is opened, so a misspelt one stops the run
    // before anything has been changed.
    QStringList shows;
    for (const QString &sm : o.shows) {
        const QString m = matchModifier(sm, {QStringLiteral("rules"), QStringLiteral("nat"), QStringLiteral("dummynet"),
                                             QStringLiteral("Tables"), QStringLiteral("info"), QStringLiteral("labels")});
        if (m.isEmpty()) {
            say(&io->err, QStringLiteral("pfctl: Unknown show modifier '%1'\n").arg(sm));
            io->err.append(kUsage);
            return 1;
        }
        shows << m;
    }

    // "-nf rules" only parses and works without a device. Any action next to -n, such as -s or -d,
    // still opens it and is carried out; -n holds back only the load.
    const bool deviceNeeded = !(o.parseOnly && o.flush.isEmpty() && o.kills.isEmpty() && shows.isEmpty()
                                && o.tableCmd.isEmpty() && !o.enable && !o.enableRef && !o.disable);
    Session s(io);
    if (deviceNeeded && !s.open())
        return 1;
    int rc = 0;

    // ENOENT is reported as pf not being enabled. The exit code becomes 1 but the run continues,
    // so "-Fa -d" still flushes.
    if (o.disable) {
        if (s.ioctl(DIOCSTOP, nullptr) == 0) {
            say(&io->err, QStringLiteral("pf disabled\n"));
        } else if (errno == ENOENT) {
            say(&io->err, QStringLiteral("pfctl: pf not enabled\n"));
            rc = 1;
        } else {
            say(&io->err, QStringLiteral("pfctl: DIOCSTOP: %1\n").arg(errnoText(errno)));
            rc = 1;
        }
    }
    // A failed flush stops here, before any load or enable; a failed kill below only marks the
    // exit code.
    for (const QString &f : o.flush)
        if (flush(s, o, f, io))
            return 1;
    if (!o.kills.isEmpty() && killStates(s, o, io))
        rc = 1;
    // Listings appear in the order given, and one that fails does not hold back the next.
    for (const QString &m : shows) {
        bool ok = true;
        if (m == QLatin1String("rules"))
            ok = showRules(s, o, {PfRule::SecScrub, PfRule::SecFilter}, io);
        else if (m == QLatin1String("nat"))
            ok = showRules(s, o, {PfRule::SecNat, PfRule::SecRdr}, io);
        else if (m == QLatin1String("dummynet"))
            ok = showRules(s, o, {PfRule::SecDummynet}, io);
        else if (m == QLatin1String("Tables"))
            ok = showTables(s, o, io);
        else if (m == QLatin1String("info"))
            ok = showInfo(s, io);
        else if (m == QLatin1String("labels"))
            ok = showLabels(s, o, io);
        if (!ok)
            rc = 1;
    }
    // A table command ends the run, so no ruleset is loaded and pf is not enabled along with it.
    // An earlier failure kept in rc survives its success.
    if (!o.tableCmd.isEmpty())
        return tableCommand(s, o, io) ? 1 : rc;
    // Loading comes before enabling, so pf is not switched on after a failed load. The null
    // session occurs only with -n and no other action.
    if (!o.file.isEmpty() && loadRules(deviceNeeded ? &s : nullptr, o, io))
        return 1;
    if (o.enable || o.enableRef) {
        if (s.ioctl(DIOCSTART, nullptr) == 0) {
            say(&io->err, QStringLiteral("pf enabled\n"));
            // Printed only when this run did the enabling. The number is worked out from the
            // process id: id 2 gives 2000023.
            if (o.enableRef)
                say(&io->err, QStringLiteral("Token : %1\n").arg(quint64(getpid()) * 1000003u + 17));
        } else if (errno == EEXIST) {
            say(&io->err, QStringLiteral("pfctl: pf already enabled\n"));
            rc = 1;
        } else {
            say(&io->err, QStringLiteral("pfctl: DIOCSTART: %1\n").arg(errnoText(errno)));
            rc = 1;
        }
    }
    return rc;
}
