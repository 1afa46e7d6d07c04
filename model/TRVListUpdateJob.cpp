/*
 * Renders the launchd job of a remote list as two texts, a property list and a shell script, and
 * reads such a pair back. TRVList::installUpdateJob checks the address and table name, stages both
 * texts and then sends the request. parseUrlListJob goes the other way: it takes table name,
 * interval and URL out of the texts, renders them again and accepts the pair only when the bytes
 * match. The renderers must therefore give the same bytes for the same values, and a change to
 * either changes what the parser accepts.
 */
#include "TRVListUpdateJob.h"

#include "NameValidators.h"
#include "PFTableName.h"
#include "TRVList.h"
#include "model/state/ModelEffects.h"
#include "model/state/PrivateTempFolder.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

namespace {

// The single quote is among the accepted characters, so passing this test does not make a text fit
// for the shell as it is; the script's url line still needs shellQuoted().
bool isURLCharacter(QChar c)
{
    // The ranges are spelled out because QChar::isLetter() would also accept letters outside
    // ASCII.
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    static const QString others = QStringLiteral("-._~:/?#[]@!$&'()*+,;=%");
    return others.contains(c);
}

// Single quotes keep every character literal in the shell; a quote itself
// is closed, escaped and reopened.
QString shellQuoted(const QString &text)
{
    QString quoted = text;
    // For example a'b becomes 'a'\''b' once the outer quotes are added. shellUnquoted() reads
    // exactly these pieces, so the two have to change together.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// A path as one shell word: every character but letters, digits and
// "/._-" behind a backslash (so "/Library/Application\ Support/...").
QString shellWord(const QString &path)
{
    QString word;
    for (const QChar c : path) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                           || c == u'/' || c == u'.' || c == u'_' || c == u'-';
        if (!plain)
            word += QLatin1Char('\\');
        word += c;
    }
    return word;
}

// A text inside double quotes of the shell: \, ", $ and ` escaped.
QString inDoubleQuotes(const QString &text)
{
    // A single pass over the input: the backslashes added here are never looked at again, whereas
    // replacing one character after another could escape them twice. $HOME comes out as \$HOME and
    // stays literal text.
    QString escaped;
    for (const QChar c : text) {
        if (c == u'\\' || c == u'"' || c == u'$' || c == u'`')
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

// The trailing slash is needed, as file names are appended directly. The script also makes its
// work folder here, and mktemp -d creates no parent folders, so without this folder a run ends at
// once with status 1.
const QString kScriptsFolder = QStringLiteral("/Library/Application Support/Tarvo/Scripts/");

// The line extraction of the update script, the configurator's list reader
// (ListLineParser.h) in awk: a line is taken whole when it is an address or
// block written as PF reads it and the entry parser would take it (inet_pton
// syntax, prefixes written plainly, IPv4 prefixes 1-31 and IPv6 prefixes
// 1-127 apart from 0.0.0.0/0 and ::/0, no dotted address with /32);
// otherwise the first dotted IPv4 address in it counts, with a "/prefix"
// right after it when nothing is attached to the prefix and the two make a
// block. One entry per line, in file order.
const char kExtractEntries[] = R"AWK(
function octet(s) { return s ~ /^(0|[1-9][0-9]?|1[0-9][0-9]|2[0-4][0-9]|25[0-5])$/ }
function quad(s,  p) { return split(s, p, ".") == 4 && octet(p[1]) && octet(p[2]) && octet(p[3]) && octet(p[4]) }
function groups(s,  g, i, k) {
  if (s == "") return 0
  k = split(s, g, ":")
  for (i = 1; i <= k; i++) if (g[i] !~ /^[0-9A-Fa-f]+$/ || length(g[i]) > 4) return -1
  return k
}
function v6(s,  last, at, n, m) {
  if (s !~ /:/) return 0
  if (s ~ /\./) {
    last = s; sub(/.*:/, "", last)
    if (!quad(last)) return 0
    s = substr(s, 1, length(s) - length(last)) "0:0"
  }
  at = index(s, "::")
  if (at == 0) return groups(s) == 8
  if (index(substr(s, at + 2), "::")) return 0
  n = groups(substr(s, 1, at - 1)); m = groups(substr(s, at + 2))
  return n >= 0 && m >= 0 && n + m <= 7
}
function plain(p, max) { return p ~ /^(0|[1-9][0-9]?[0-9]?)$/ && p + 0 <= max }
function whole(s,  at, a, p) {
  at = index(s, "/")
  if (at == 0) return quad(s) || v6(s)
  a = substr(s, 1, at - 1); p = substr(s, at + 1)
  if (quad(a)) return plain(p, 32) && (s == "0.0.0.0/0" || (p + 0 >= 1 && p + 0 <= 31))
  if (v6(a)) return plain(p, 128) && (s == "::/0" || (p + 0 >= 1 && p + 0 <= 127 && !(a ~ /\./ && p + 0 == 32)))
  return 0
}
BEGIN { o = "(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)"; ipv4 = o "[.]" o "[.]" o "[.]" o }
{
  if ($0 == "") next
  if (whole($0)) { print $0; next }
  if (!match($0, ipv4)) next
  a = substr($0, RSTART, RLENGTH); rest = substr($0, RSTART + RLENGTH)
  if (substr(rest, 1, 1) == "/" && match(substr(rest, 2), /^[0-9]+/)) {
    p = substr(rest, 2, RLENGTH)
    after = substr(rest, RLENGTH + 2, 1)
    attached = after != "" && index("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./:", after)
    if (!attached && ((p + 0 >= 1 && p + 0 <= 31) || (a == "0.0.0.0" && p == "0"))) {
      split(a, q, ".")
      print (q[1] + 0) "." (q[2] + 0) "." (q[3] + 0) "." (q[4] + 0) "/" (p + 0)
      next
    }
  }
  if (quad(a)) print a
}
)AWK";

bool writeJobFile(const QString &path, const QString &text)
{
    // The path is given as a system path and mapped by sysPath() here, so callers must not map it
    // first. The log names the unmapped path.
    QString error;
    if (writeFileAtomically(sysPath(path), text.toUtf8(), &error))
        return true;
    systemLog(LOG_ERR, QStringLiteral("Error saving file at ") + path + QStringLiteral(": ") + error);
    return false;
}

// The word shellQuoted() made, read back; nothing for any other form.
std::optional<QString> shellUnquoted(const QString &word)
{
    // Follows the quoting state through the word. For 'a'\''b' it opens, takes a, closes, takes
    // the escaped quote while outside, opens again, takes b and closes, which gives a'b. The form
    // check is loose, since 'a''b' passes as ab too; comparing the rendered script afterwards is
    // what settles the exact form.
    QString text;
    bool quoted = false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const QChar c = word.at(i);
        if (quoted) {
            if (c == u'\'')
                quoted = false;
            else
                text += c;
        } else if (c == u'\'') {
            quoted = true;
        } else if (c == u'\\' && i + 1 < word.size() && word.at(i + 1) == u'\'') {
            // Steps over the quote just taken; otherwise the next round would read it as an
            // opening quote.
            text += u'\'';
            ++i;
        } else {
            return std::nullopt;
        }
    }
    // A word that ends inside quotes has no closing quote and is refused.
    if (quoted)
        return std::nullopt;
    return text;
}

// Lets each check in parseUrlListJob refuse in one statement; callers that want no reason pass a
// null error.
std::optional<UrlListJob> refuseJob(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return std::nullopt;
}

} // namespace

bool isSafeListURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    // Tests the same fully encoded form that urlListJobScriptText writes, so the characters
    // checked are the ones that reach the script. A space in the path counts as %20 here and
    // passes.
    const QString text = url.toString(QUrl::FullyEncoded);
    return text.startsWith(QLatin1String("https://")) && std::all_of(text.begin(), text.end(), isURLCharacter);
}

// parseUrlListJob knows the permitted intervals by calling this with 1 and 0. A third interval
// would have to be added there as well, or its jobs would be refused.
int urlListJobInterval(int update)
{
    return update == 1 ? 3600 : 84000;
}

// With an empty name this gives the bare prefix, which parseUrlListJob uses to cut the table name
// out of a label.
QString urlListJobLabel(const QString &tableName)
{
    return QStringLiteral("tarvoapp.urllist.") + tableName;
}

// The default user is the one the calling process runs as. A process running as someone else, such
// as root, has to pass the configurator's user to reach the same folder.
QString urlListJobPlistTempPath(const QString &tableName, uid_t user)
{
    return stagingFilePath(urlListJobLabel(tableName) + QStringLiteral(".plist"), user);
}

QString urlListJobScriptTempPath(const QString &tableName, uid_t user)
{
    return stagingFilePath(urlListJobLabel(tableName) + QStringLiteral(".sh"), user);
}

// The script path passes through two layers: shellWord() keeps it one word for sh -c despite the
// space in "Application Support", then toHtmlEscaped() makes it fit for XML. The table name is
// inserted without escaping and so must hold no XML special characters. RunAtLoad gives a first
// run on loading, StartInterval the later ones.
QString urlListJobPlistText(const QString &tableName, int interval)
{
    const QStringList lines {
        QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>)"),
        QStringLiteral(R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)"),
        QStringLiteral(R"(<plist version="1.0">)"),
        QStringLiteral("<dict>"),
        QStringLiteral("<key>Label</key>"),
        QStringLiteral("<string>") + urlListJobLabel(tableName) + QStringLiteral("</string>"),
        QStringLiteral("<key>RunAtLoad</key>"),
        QStringLiteral("<true/>"),
        QStringLiteral("<key>ProgramArguments</key>"),
        QStringLiteral("<array>"),
        QStringLiteral("<string>/bin/sh</string>"),
        QStringLiteral("<string>-c</string>"),
        // The script's path inside the system root, as one word of sh -c.
        QStringLiteral("<string>")
            + shellWord(sysPath(kScriptsFolder + urlListJobLabel(tableName) + QStringLiteral(".sh"))).toHtmlEscaped()
            + QStringLiteral("</string>"),
        QStringLiteral("</array>"),
        QStringLiteral("<key>StartInterval</key>"),
        QStringLiteral("<integer>") + QString::number(interval) + QStringLiteral("</integer>"),
        QStringLiteral("<key>ExitTimeOut</key>"),
        QStringLiteral("<integer>1</integer>"),
        QStringLiteral("</dict>"),
        QStringLiteral("</plist>"),
    };
    return lines.join(QLatin1Char('\n'));
}

QString urlListJobScriptText(const QUrl &url, const QString &tableName)
{
    // Goes unquoted into the pfctl command and the syslog lines and unescaped into the paths, so
    // it has to be a plain shell word. The callers check the name; nothing here does.
    const QString &t = tableName;
    // Used for two cases: curl failing with any status but 23, which through -f includes HTTP
    // errors, and a download with fewer than 10 line feeds. A short answer thus never empties or
    // shrinks the table.
    const QString failed = QStringLiteral(
        "syslog -s -l 1 Tarvo: Installation of URL-based banlist failed, remote server is busy or unavailable");
    // The message is in double quotes because its parentheses would otherwise be shell syntax; for
    // the same reason the folder goes through inDoubleQuotes() and not shellWord().
    const QString notSaved = QStringLiteral("syslog -s -l 1 \"Tarvo: URL-based list ") + t
                             + QStringLiteral(" could not be saved in ") + inDoubleQuotes(sysPath(kScriptsFolder))
                             + QStringLiteral(" (is the disk full?), its table was left unchanged\"");
    // Stands as a command word outside quotes, hence shellWord(). The call made with it comes last
    // before the clean-up, so every earlier exit leaves the table as it was.
    const QString pfctl = shellWord(sysPath(QStringLiteral("/sbin/pfctl")));
    const QStringList lines {
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("url=") + shellQuoted(url.toString(QUrl::FullyEncoded)),
        QStringLiteral("#"),
        QStringLiteral("# Define some basics"),
        QStringLiteral("#"),
        // A private folder in a root-only place: nobody else can plant or
        // swap the files the script reads back.
        QStringLiteral(R"(workdir=`/usr/bin/mktemp -d ")") + inDoubleQuotes(sysPath(kScriptsFolder)) + t
            + QStringLiteral(R"(.XXXXXX"` || exit 1)"),
        QStringLiteral(R"(tmpfile="$workdir/)") + t + QStringLiteral(R"(_download_file")"),
        QStringLiteral(R"(badIPs="$workdir/)") + t + QStringLiteral(R"(_bad_IPs")"),
        QStringLiteral("#"),
        QStringLiteral("# We need to trap on TERM signals, according to Apple's launchd docs"),
        QStringLiteral("#"),
        QStringLiteral(R"(trap 'rm -rf "$workdir"' 0)"),
        QStringLiteral("trap 'exit 1' 15"),
        QStringLiteral("#"),
        QStringLiteral(R"(# Use the "ipconfig waitall" command to wait for all the interfaces to come up)"),
        QStringLiteral("#"),
        QStringLiteral("ipconfig waitall"),
        QStringLiteral("#"),
        QStringLiteral("# Sleep a little to give the interface time to connect to the internet"),
        QStringLiteral("#"),
        QStringLiteral("sleep 10"),
        QString(),
        QStringLiteral("######################################"),
        QStringLiteral("### URL-BASED BAN LIST AUTO UPDATE ###"),
        QStringLiteral("######################################"),
        QString(),
        QStringLiteral("# please note: pf table ") + t + QStringLiteral(" is needed in the pf root."),
        QString(),
        QStringLiteral("# Download list"),
        QStringLiteral("#"),
        // An error answer or a failed transfer keeps the table as it is; so
        // does a download that could not be saved (curl's 23), in words of
        // its own: the server is not to blame for a full disk.
        QStringLiteral(R"(curl -f --proto =https -o "$tmpfile" -- "$url")"),
        QStringLiteral("status=$?"),
        QStringLiteral("if [ $status -eq 23 ]; then"),
        notSaved,
        QStringLiteral("exit 1"),
        QStringLiteral("fi"),
        QStringLiteral("if [ $status -ne 0 ]; then"),
        failed,
        QStringLiteral("exit 1"),
        QStringLiteral("fi"),
        QStringLiteral(R"(length=`wc -l "$tmpfile" | awk '{ print $1 }'`)"),
        QString(),
        QStringLiteral("if [ $length -lt 10 ]; then"),
        failed,
        QStringLiteral("exit 1"),
        QStringLiteral("fi"),
        QString(),
        QStringLiteral("#"),
        QStringLiteral("# Assemble the list of IPs: the entries the configurator reads from the same"),
        QStringLiteral("# file, addresses and blocks, one per line"),
        QStringLiteral("#"),
        QStringLiteral(R"(/usr/bin/tr '\r' '\n' < "$tmpfile" | awk ')") + QString::fromLatin1(kExtractEntries).trimmed()
            + QStringLiteral(R"(' > "$badIPs")"),
        // awk fails when it cannot write them all: a part never reaches the table.
        QStringLiteral("status=$?"),
        QStringLiteral("if [ $status -ne 0 ]; then"),
        notSaved,
        QStringLiteral("exit 1"),
        QStringLiteral("fi"),
        QStringLiteral(R"(if ! /usr/bin/grep -q '[0-9]' "$badIPs"; then)"),
        QStringLiteral("syslog -s -l 1 Tarvo: URL-based list ") + t
            + QStringLiteral(" holds no addresses, its table was left unchanged"),
        QStringLiteral("exit 1"),
        QStringLiteral("fi"),
        QStringLiteral("#"),
        QStringLiteral("# Replace the pf table with the new list of IPs in one step"),
        QStringLiteral("#"),
        QString(),
        pfctl + QStringLiteral(" -t ") + t + QStringLiteral(R"( -T replace -f "$badIPs" || exit 1)"),
        QString(),
        QStringLiteral("#"),
        QStringLiteral("# Clean up and log"),
        QStringLiteral("#"),
        QString(),
        QStringLiteral(R"(rm -f "$badIPs" "$tmpfile")"),
        QStringLiteral("syslog -s -l 3 Tarvo: Successfully downloaded URL-based list ") + t,
        QStringLiteral("exit 0"),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The values are pulled out loosely and then proven by rendering them again. The property list
// comes first, because its table name is needed to render the script for the second comparison.
std::optional<UrlListJob> parseUrlListJob(const QByteArray &plistText, const QByteArray &scriptText, QString *error)
{
    QString reason;
    const std::optional<QVariant> plist = PropertyList::parse(plistText, &reason);
    if (!plist || plist->typeId() != QMetaType::QVariantMap)
        return refuseJob(error, QStringLiteral("the job is not a property list dictionary"));
    const QVariantMap job = plist->toMap();
    const QString label = job.value(QStringLiteral("Label")).toString();
    const QString prefix = urlListJobLabel(QString());
    UrlListJob parsed;
    parsed.tableName = label.mid(prefix.size());
    if (!label.startsWith(prefix) || !isPFTableName(parsed.tableName))
        return refuseJob(error, QStringLiteral("the job's label does not name a PF table"));
    const QVariant interval = job.value(QStringLiteral("StartInterval"));
    // The cast can wrap: 4294970896 would become 3600 and pass the interval test. The byte
    // comparison below still refuses it, since the rendered text says 3600.
    parsed.interval = interval.typeId() == QMetaType::LongLong ? int(interval.toLongLong()) : 0;
    if (interval.typeId() != QMetaType::LongLong ||
        (parsed.interval != urlListJobInterval(1) && parsed.interval != urlListJobInterval(0)))
        return refuseJob(error, QStringLiteral("the job's interval is not one a list uses"));
    // Also covers everything not looked at singly, such as additional keys, other program
    // arguments or different white space.
    if (urlListJobPlistText(parsed.tableName, parsed.interval).toUtf8() != plistText)
        return refuseJob(error, QStringLiteral("the job is not a list update job"));

    // Bytes that are not UTF-8 turn into replacement characters here, so the script rendered later
    // cannot equal the staged bytes.
    const QString script = QString::fromUtf8(scriptText);
    // Section 1 is the second line, right after "#!/bin/sh". The url line has to keep that place
    // in urlListJobScriptText, and it stays one line because isSafeListURL admits no line feed.
    const QString urlLine = script.section(QLatin1Char('\n'), 1, 1);
    const std::optional<QString> url =
        urlLine.startsWith(QLatin1String("url=")) ? shellUnquoted(urlLine.mid(4)) : std::nullopt;
    if (!url)
        return refuseJob(error, QStringLiteral("the script names no address"));
    // Strict mode reports malformed text as invalid, where the default mode would try to repair
    // it.
    parsed.url = QUrl(*url, QUrl::StrictMode);
    if (!isSafeListURL(parsed.url))
        return refuseJob(error, QStringLiteral("the script's address is not an https URL of plain characters"));
    if (urlListJobScriptText(parsed.url, parsed.tableName).toUtf8() != scriptText)
        return refuseJob(error, QStringLiteral("the script is not a list update script"));
    return parsed;
}

void TRVList::installUpdateJob(ListJobRequests *requests)
{
    // A list without an address has nothing to fetch, so this returns without a log entry.
    if (!url)
        return;
    // Both texts run as root: refuse what validation would refuse.
    if (!isSafeListURL(*url) || !isValidName(tableName)) {
        systemLog(LOG_ERR, QStringLiteral("ERROR: the update job of list %1 was not installed: invalid URL or PF table name")
                               .arg(name));
        return;
    }
    const int interval = urlListJobInterval(update);
    // The folder has to be ready before either file is written.
    if (QString error; !prepareStagingFolderOfUser(&error)) {
        systemLog(LOG_ERR, QStringLiteral("Error saving file at %1: %2").arg(urlListJobPlistTempPath(tableName), error));
        return;
    }
    // Both files must be in place before the request goes out, as the job consists of the pair. If
    // the second write fails, the property list stays staged but no installation is asked for.
    if (!writeJobFile(urlListJobPlistTempPath(tableName), urlListJobPlistText(tableName, interval)))
        return;
    if (!writeJobFile(urlListJobScriptTempPath(tableName), urlListJobScriptText(*url, tableName)))
        return;
    if (requests)
        requests->installListJob(tableName);
}

void TRVList::removeUpdateJob(ListJobRequests *requests)
{
    // The helper builds paths from the name: never hand it anything else.
    if (!isValidName(tableName))
        return;
    if (requests)
        requests->removeListJob(tableName);
}
