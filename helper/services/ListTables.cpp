/*
 * Feeds PF tables from list files, deletes single addresses from them, and installs or removes the
 * launchd jobs that refresh downloaded lists. A load runs from a forked reader holding the
 * client's rights, through a pipe, into a text scan that keeps one IPv4 address a line, and on to
 * pfctl as the table's new content. The pfctl runs go through updatePathsQueue. Operations that
 * change something check the table name first and validate their input whole before acting, so a
 * refusal leaves tables and installed jobs as they were.
 */
#include "ListTables.h"

#include "helper/core/HelperFiles.h"
#include "helper/core/HelperProcess.h"
#include "helper/core/KPBShell.h"
#include "model/ListLineParser.h"
#include "model/PFTableName.h"
#include "model/TRVListUpdateJob.h"
#include "model/TVAddress.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserAccounts.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace listtables {

namespace {

// System paths: they pass through sysPath before a file call or a command sees them.
const QString kScriptsFolder = QStringLiteral("/Library/Application Support/Tarvo/Scripts/");
const QString kDaemonsFolder = QStringLiteral("/Library/LaunchDaemons/");
// Applies to the job and the script separately: 1,048,576 bytes for either.
constexpr off_t kMaxStagedJobBytes = 1024 * 1024;

// Returns true when the name is refused, so callers leave at once on true. A NUL in the name is
// logged as a backslash and a zero, which keeps it visible.
bool refuseTable(const QString &table, const char *what)
{
    if (isListTableName(table))
        return false;
    systemLog(LOG_ERR, QStringLiteral("TARVO: not %1: \"%2\" is not a PF table name")
                           .arg(QLatin1String(what), QString(table).replace(QChar(0), QStringLiteral("\\0"))));
    return true;
}

// Unlike std::isdigit, this has a defined result for a negative char, which bytes from 0x80 up are
// where char is signed.
inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The dotted quad that starts at `at`, appended to `out` in plain decimal;
// false when the text there is none.
bool appendQuad(const char *at, const char *end, QByteArray &out)
{
    unsigned octets[4];
    const char *p = at;
    for (int i = 0; i < 4; ++i) {
        unsigned value = 0;
        int digits = 0;
        // Up to four digits are read so that a fourth is noticed: "1234" stops with digits at 4
        // and is refused, and value cannot pass 9999. Leading zeros count as decimal, so "010"
        // gives 10.
        while (p < end && isDigit(*p) && digits < 4) {
            value = value * 10 + unsigned(*p - '0');
            ++digits;
            ++p;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        octets[i] = value;
        if (i < 3) {
            if (p == end || *p != '.')
                return false;
            ++p;
        }
    }
    if (p < end && (isDigit(*p) || *p == '.'))
        return false;
    char text[16];
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned v = octets[i];
        if (v >= 100)
            text[n++] = char('0' + v / 100);
        // The whole number is tested, not its tens digit, so 105 keeps its middle zero (105 / 10 %
        // 10 = 0) and 7 gets none.
        if (v >= 10)
            text[n++] = char('0' + v / 10 % 10);
        text[n++] = char('0' + v % 10);
        text[n++] = i < 3 ? '.' : '\n';
    }
    out.append(text, n);
    return true;
}

// The first address of one line, if it has one.
void appendLineAddress(const char *begin, const char *end, QByteArray &out)
{
    for (const char *p = begin; p < end; ++p) {
        if (!isDigit(*p))
            continue;
        // Only where no digit or dot stands before it: "300.1.1.1" must
        // not give "00.1.1.1".
        if (p > begin && (isDigit(p[-1]) || p[-1] == '.'))
            continue;
        if (appendQuad(p, end, out))
            return;
    }
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The child's exit statuses besides 0 and an errno below kNotRegular.
constexpr int kNotRegular = 250;
// An exit status carries only eight bits, so these values stay below 256. childRead reports an
// errno of 250 or above as EIO so that it cannot be mistaken for one of them.
constexpr int kTooLarge = 251;
constexpr int kNoRights = 252;
constexpr int kNotStaged = 253;
constexpr int kReplaced = 254;

// With `take`, the file must also be a staged file of the user (owned by
// it, one link, writable by nobody else) and is unlinked, with the user's
// rights too, once it has been read whole.
[[noreturn]] void childRead(const char *path, int out, uid_t uid, gid_t gid, const std::vector<gid_t> &groups,
                            qint64 maxBytes, bool take)
{
    // Only system calls here: this is the child of a threaded process.
    if (::geteuid() == 0) {
        // Groups go first and the user last, because a process that has given up root may no
        // longer change its groups. The raw calls act on this thread alone; the C library's
        // wrappers try to bring the other threads along, which does not suit the child of a
        // threaded process.
        if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0 ||
            ::syscall(SYS_setresgid, gid, gid, gid) != 0 || ::syscall(SYS_setresuid, uid, uid, uid) != 0)
            ::_exit(kNoRights);
    } else if (::geteuid() != uid) {
        ::_exit(kNoRights);
    }
    // For a staged file O_NOFOLLOW makes the open fail when the last part of the path is a
    // symbolic link; a plain read follows links.
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (take ? O_NOFOLLOW : 0));
    if (fd < 0)
        ::_exit(errno < kNotRegular ? errno : EIO);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        ::_exit(kNotRegular);
    // The values come from the open descriptor, so they describe the very file read below,
    // whatever happens to the path meanwhile.
    if (take && (st.st_uid != uid || st.st_nlink != 1 || (st.st_mode & (S_IWGRP | S_IWOTH))))
        ::_exit(kNotStaged);
    char buffer[16384];
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ::_exit(errno < kNotRegular ? errno : EIO);
        // Removal waits for the end of the file, so one refused for its size or a read error stays
        // in place. The bytes have already been sent by then, but the parent drops them unless the
        // status is 0.
        if (n == 0 && take) {
            // Only the file that was read goes, not one put in its place.
            struct stat now {};
            if (::lstat(path, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
                ::_exit(kReplaced);
            if (::unlink(path) != 0)
                ::_exit(errno < kNotRegular ? errno : EIO);
        }
        if (n == 0)
            ::_exit(0);
        total += n;
        // Tested before the write, so the block that crosses the limit is not sent: a file of
        // exactly maxBytes passes, one byte more ends with kTooLarge.
        if (total > maxBytes)
            ::_exit(kTooLarge);
        // A pipe may accept only part of a block; done marks how far it got.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                ::_exit(EPIPE);
            done += w;
        }
    }
}

// The user's supplementary groups from the user database, with `gid`.
void runPfctl(const QStringList &arguments)
{
    // sync returns after the block has run, which lets the block borrow arguments by reference.
    updatePathsQueue().sync([&] { helperShell().run(QStringLiteral("/sbin/pfctl"), arguments); });
}

// With -w launchctl also records the job as disabled on unload and enabled on load. The path is
// mapped here, so callers pass a system path.
void launchctl(const char *verb, const QString &job)
{
    helperShell().run(QStringLiteral("/bin/launchctl"), {QString::fromLatin1(verb), QStringLiteral("-w"), sysPath(job)});
}

// Keeps a tool's answer of several lines on one log line and its quotes distinct from the
// surrounding ones: a"b becomes a\"b.
QString escapedForLog(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            escaped += QLatin1Char('\\') + c;
        else if (c == u'\n')
            escaped += QLatin1String("\\n");
        else if (c == u'\r')
            escaped += QLatin1String("\\r");
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

bool isListTableName(const QString &table)
{
    // The two dot names are refused separately because they name folders, and a table name becomes
    // part of file names.
    return isPFTableName(table) && table != QLatin1String(".") && table != QLatin1String("..");
}

QByteArray listTextAddresses(const QByteArray &text)
{
    QByteArray bytes = text;
    // A text in a wider encoding is read as such; every other text's digits
    // and dots are plain ASCII bytes already.
    if (const std::optional<QStringConverter::Encoding> wide = QStringConverter::encodingForData(text);
        wide && *wide != QStringConverter::Utf8) {
        // Digits in such a text are wider than a byte, "1" being 31 00 in little-endian UTF-16, so
        // the byte scan below would find no address without this conversion.
        QStringDecoder decode(*wide);
        bytes = QString(decode(text)).toUtf8();
    }
    QByteArray out;
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    while (p < end) {
        const char *lineEnd = p;
        // "\r\n" is met as two line ends with an empty line between them, which adds nothing.
        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r')
            ++lineEnd;
        appendLineAddress(p, lineEnd, out);
        // A last line without a line end leaves p one beyond end, which is why the loop tests with
        // < and not with !=.
        p = lineEnd + 1;
    }
    return out;
}

namespace {

// Runs childRead in a fork so that the helper itself keeps its own rights, collects the bytes from
// the pipe and turns the exit status into either the data or a reason.
std::optional<QByteArray> readAsUser(const QString &path, const ClientUser &user, qint64 maxBytes, bool take,
                                     QString *error)
{
    auto refuse = [&](const QString &why) -> std::optional<QByteArray> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // A NUL would end the C string early and have the child open a shorter path than the one asked
    // for.
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty() || encoded.contains('\0'))
        return refuse(QStringLiteral("no such file"));
    // Everything the child needs is made before it exists: after fork it
    // may only make system calls.
    // The user's groups as the rest of the suite reads the user.
    const std::vector<gid_t> groups = ::geteuid() == 0 ? UserAccounts::groupIds(user.uid, user.gid) : std::vector<gid_t>{};
    // O_CLOEXEC keeps programs that other threads start meanwhile from holding the write end,
    // which would delay the end of the data.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return refuse(QStringLiteral("cannot make a pipe: ") + errnoText(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        // Saved first, as the closes may overwrite errno.
        const int failure = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return refuse(QStringLiteral("cannot start a reader: ") + errnoText(failure));
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        childRead(encoded.constData(), pipeFds[1], user.uid, user.gid, groups, maxBytes, take);
    }
    ::close(pipeFds[1]);
    // With the parent's write end closed, read returns 0 once the child is gone. The pipe is
    // drained before waitpid, since a child blocked on a full pipe would never exit.
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // The child stops itself past the limit; this bounds a misbehaving one.
        if (data.size() + n <= maxBytes)
            data.append(buffer, n);
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status))
        return refuse(QStringLiteral("the reader ended abnormally"));
    // What was collected counts only with status 0; otherwise it is dropped, so a caller never
    // gets part of a file that failed midway.
    switch (const int code = WEXITSTATUS(status)) {
    case 0:
        return data;
    case kNotRegular:
        return refuse(QStringLiteral("not a regular file"));
    case kTooLarge:
        return refuse(QStringLiteral("larger than %1 bytes").arg(maxBytes));
    case kNoRights:
        return refuse(QStringLiteral("cannot take the rights of user %1").arg(user.uid));
    case kNotStaged:
        return refuse(QStringLiteral("not a file of user %1 alone, with one link").arg(user.uid));
    case kReplaced:
        return refuse(QStringLiteral("replaced while it was read"));
    // The remaining codes are errno values handed through by the child, for example 2 (ENOENT).
    default:
        return refuse(errnoText(code));
    }
}

} // namespace

std::optional<QByteArray> readFileAsUser(const QString &path, const ClientUser &user, qint64 maxBytes, QString *error)
{
    return readAsUser(path, user, maxBytes, false, error);
}

std::optional<QByteArray> takeFileAsUser(const QString &path, const ClientUser &user, qint64 maxBytes, QString *error)
{
    return readAsUser(path, user, maxBytes, true, error);
}

// pfctl runs only as the last step, so each early return leaves the table's old content in place.
void loadListFile(const QString &path, const QString &table, const ClientUser &user)
{
    if (refuseTable(table, "loading a list file"))
        return;
    QString error;
    const std::optional<QByteArray> text = readFileAsUser(sysPath(path), user, kMaxListFileBytes, &error);
    if (!text) {
        systemLog(LOG_ERR, QStringLiteral("TARVO: table %1 left unchanged: cannot read %2 as user %3: %4")
                               .arg(table, path)
                               .arg(user.uid)
                               .arg(error));
        return;
    }
    if (text->isEmpty()) {
        systemLog(LOG_NOTICE, QStringLiteral("TARVO: table %1 left unchanged: %2 is empty").arg(table, path));
        return;
    }
    const QByteArray addresses = listTextAddresses(*text);
    // A damaged file (zeroed, another format, lines without an address)
    // must not empty the table it fed; a text the user emptied of addresses
    // (comments and blank lines alone) does.
    if (addresses.isEmpty() && isDamagedListText(*text)) {
        systemLog(LOG_ERR, QStringLiteral("TARVO: table %1 left unchanged: %2 is damaged, none of its lines holds an "
                                          "address")
                               .arg(table, path));
        return;
    }
    // input lives until the function returns and so outlasts the pfctl run that reads its file. An
    // undamaged text without addresses gets here with nothing to write, and the replace then
    // empties the table.
    const std::optional<ToolInput> input = ToolInput::write(addresses, &error);
    if (!input) {
        systemLog(LOG_ERR, QStringLiteral("Error saving file at %1: %2").arg(helperStagingFolder(), error));
        return;
    }
    runPfctl({QStringLiteral("-t"), table, QStringLiteral("-T"), QStringLiteral("replace"), QStringLiteral("-f"),
              input->path()});
}

void emptyTable(const QString &table)
{
    if (refuseTable(table, "emptying a table"))
        return;
    runPfctl({QStringLiteral("-t"), table, QStringLiteral("-T"), QStringLiteral("flush")});
}

std::optional<QStringList> removeAddressesArguments(const QString &anchor, const QString &table,
                                                    const QVariantList &addresses, QString *error)
{
    auto refuse = [&](const QString &why) -> std::optional<QStringList> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!isListTableName(table))
        return refuse(QStringLiteral("\"%1\" is not a PF table name").arg(table));
    if (anchor.isEmpty() || anchor.contains(QChar(0)))
        return refuse(QStringLiteral("no anchor"));
    QStringList arguments{QStringLiteral("-a"), anchor, QStringLiteral("-t"), table, QStringLiteral("-T"),
                          QStringLiteral("delete")};
    for (const QVariant &address : addresses) {
        // The type is tested as well because toString would also turn a number into text. One
        // failing element gives up the whole command, so a request is never carried out in part.
        if (address.typeId() != QMetaType::QString || !TVAddress::parse(address.toString()))
            return refuse(QStringLiteral("\"%1\" is not an address or a block").arg(address.toString()));
        arguments.append(address.toString());
    }
    return arguments;
}

QString removeAddressesLogLine(const QString &out, const QString &err)
{
    return QStringLiteral("TARVO2: (\"%1\", \"%2\")").arg(escapedForLog(out), escapedForLog(err));
}

void removeAddresses(const QString &anchor, const QString &table, const QVariantList &addresses)
{
    QString error;
    const std::optional<QStringList> arguments = removeAddressesArguments(anchor, table, addresses, &error);
    if (!arguments) {
        systemLog(LOG_ERR, QStringLiteral("TARVO: nothing deleted from table %1 of %2: %3").arg(table, anchor, error));
        return;
    }
    std::pair<QString, QString> answer;
    // The answer is filled on the queue and logged after leaving it, so the log write does not
    // hold up the queue.
    updatePathsQueue().sync([&] { answer = helperShell().runWithError(QStringLiteral("/sbin/pfctl"), *arguments); });
    systemLog(LOG_NOTICE, removeAddressesLogLine(answer.first, answer.second));
}

// Derived from the table name alone, so installing and removing meet at the same file. The name is
// not checked here; the callers run refuseTable first.
QString installedListJobPath(const QString &table)
{
    return kDaemonsFolder + urlListJobLabel(table) + QStringLiteral(".plist");
}

QString installedListScriptPath(const QString &table)
{
    return kScriptsFolder + urlListJobLabel(table) + QStringLiteral(".sh");
}

// The order is take over, check, stage, unload, commit, load. A failure before the unload leaves
// the installed job untouched.
void installListJob(const QString &table, uid_t clientUid)
{
    if (refuseTable(table, "installing a list job"))
        return;
    QString error;
    // Both files are taken before either result is tested, so a job that fails does not leave the
    // script untried.
    const std::optional<QByteArray> job =
        takeStagedFile(sysPath(urlListJobPlistTempPath(table, clientUid)), kMaxStagedJobBytes, clientUid, &error);
    const std::optional<QByteArray> script =
        takeStagedFile(sysPath(urlListJobScriptTempPath(table, clientUid)), kMaxStagedJobBytes, clientUid, &error);
    if (!job || !script)
        return;
    const std::optional<UrlListJob> parsed = parseUrlListJob(*job, *script, &error);
    // The name inside the job is compared too: a well-formed job for table b, sent in a request
    // for table a, would otherwise be installed under a's file names.
    if (!parsed || parsed->tableName != table) {
        systemLog(LOG_ERR, QStringLiteral("TARVO: not installing the list job of %1: %2")
                               .arg(table, parsed ? QStringLiteral("the job names another table") : error));
        return;
    }
    const QString jobPath = installedListJobPath(table);
    const QString scriptPath = installedListScriptPath(table);
    // Both files are written whole before the running job is touched: one
    // that cannot be (a full disk) leaves the installed job and script
    // loaded as they were.
    const bool folders = makeFolders(sysPath(kScriptsFolder), &error) && makeFolders(sysPath(kDaemonsFolder), &error);
    // Each step runs only if the one before it succeeded, so testing stagedJob alone covers the
    // folders and both files, and error still holds the first failure.
    std::optional<StagedFile> stagedScript =
        folders ? StagedFile::stage(sysPath(scriptPath), *script, &error, 0755) : std::nullopt;
    std::optional<StagedFile> stagedJob = stagedScript ? StagedFile::stage(sysPath(jobPath), *job, &error, 0644) : std::nullopt;
    if (!stagedJob) {
        systemLog(LOG_ERR, QStringLiteral("TARVO: the list job of %1 was left as it was: %2").arg(table, error));
        return;
    }
    // launchd ignores a load over a loaded job: the old one goes first.
    launchctl("unload", jobPath);
    // The script goes first: if its commit fails, the job's is not tried, so a new job is not put
    // in place without its script.
    if (!stagedScript->commit(&error) || !stagedJob->commit(&error))
        systemLog(LOG_ERR, QStringLiteral("TARVO: the list job of %1 was not replaced: %2").arg(table, error));
    // Runs after a failed commit too, because the old job is already unloaded and the job file
    // found at the path should be loaded again.
    launchctl("load", jobPath);
}

void removeListJob(const QString &table)
{
    if (refuseTable(table, "removing a list job"))
        return;
    const QString jobPath = installedListJobPath(table);
    // launchctl is given the job by its file, so the unload has to come before the file is
    // removed.
    launchctl("unload", jobPath);
    for (const QString &path : {jobPath, installedListScriptPath(table)}) {
        QFile file(sysPath(path));
        // A file that cannot be removed, an absent one included, is printed and the loop goes on
        // to the next.
        if (!file.remove())
            printLine(QStringLiteral("%1: %2").arg(path, file.errorString()));
    }
}

} // namespace listtables
