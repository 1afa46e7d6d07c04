#include "SuiteInstalls.h"

#include "TRVPFHelper.h"

#include "helper/core/HelperFiles.h"
#include "helper/core/KPBShell.h"
#include "platform/auth/ClientGroup.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/system/ProcInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace suiteinstalls {

namespace {

constexpr qint64 kMaxCopyBytes = 512LL * 1024 * 1024;
constexpr int kMaxCopyDepth = 32;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void launchctl(const char *verb, const QString &job)
{
    helperShell().run(QStringLiteral("/bin/launchctl"), {QString::fromLatin1(verb), QStringLiteral("-w"), sysPath(job)});
}

void killall(const QString &name)
{
    helperShell().run(QStringLiteral("/usr/bin/killall"), {name});
}

// Ends the processes running an executable inside a bundle. The
// companion's executable is named "Tarvo", like the configurator's, so its
// name alone would find the wrong program or none.
void stopProgramsInside(const QString &bundle)
{
    const QString prefix = QFileInfo(sysPath(bundle)).absoluteFilePath() + QLatin1Char('/');
    const int bytes = proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0);
    if (bytes <= 0)
        return;
    std::vector<pid_t> pids(size_t(bytes) / sizeof(pid_t));
    const int filled = proc_listpids(PROC_ALL_PIDS, 0, pids.data(), int(pids.size() * sizeof(pid_t)));
    pids.resize(filled > 0 ? size_t(filled) / sizeof(pid_t) : 0);
    for (const pid_t pid : pids) {
        char path[PROC_PIDPATHINFO_MAXSIZE];
        if (pid == ::getpid() || proc_pidpath(pid, path, sizeof path) <= 0)
            continue;
        if (QFile::decodeName(path).startsWith(prefix))
            ::kill(pid, SIGTERM);
    }
}

// Removes a file, or a folder with everything in it, without following a
// link; the reason of a failure, else empty.
QString removeItem(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(encoded.constData(), &st) != 0)
        return QStringLiteral("%1: %2").arg(path, errnoText(errno));
    if (S_ISDIR(st.st_mode)) {
        if (!QDir(path).removeRecursively())
            return QStringLiteral("%1: cannot remove the folder").arg(path);
        return {};
    }
    if (::unlink(encoded.constData()) != 0)
        return QStringLiteral("%1: %2").arg(path, errnoText(errno));
    return {};
}

void removePrinted(const QString &path)
{
    if (const QString failure = removeItem(path); !failure.isEmpty())
        printLine(failure);
}

// Copies a file or a folder tree to `to`, which must not exist: links are
// copied as links and never followed (or refused, for a source that must be
// a file itself), files keep their execute bits (0755 or 0644), anything
// else is refused; a program set-group-ID to the suite's client group stays
// so. *executables receives the relative paths of the executable files
// copied.
class TreeCopy {
public:
    explicit TreeCopy(bool linksAllowed) : m_linksAllowed(linksAllowed) {}

    bool copy(const QString &from, const QString &to, const QString &relative, int depth)
    {
        const QByteArray source = QFile::encodeName(from);
        const QByteArray target = QFile::encodeName(to);
        struct stat st {};
        if (::lstat(source.constData(), &st) != 0)
            return fail(QStringLiteral("%1: %2").arg(from, errnoText(errno)));
        if (depth > kMaxCopyDepth)
            return fail(QStringLiteral("%1: folders nested too deep").arg(from));
        if (S_ISLNK(st.st_mode)) {
            if (!m_linksAllowed)
                return fail(QStringLiteral("%1 is a symbolic link, not a file").arg(from));
            char link[4096];
            const ssize_t n = ::readlink(source.constData(), link, sizeof link - 1);
            if (n < 0)
                return fail(QStringLiteral("%1: %2").arg(from, errnoText(errno)));
            link[n] = '\0';
            if (::symlink(link, target.constData()) != 0)
                return fail(QStringLiteral("%1: %2").arg(to, errnoText(errno)));
            return true;
        }
        if (S_ISDIR(st.st_mode)) {
            if (::mkdir(target.constData(), 0755) != 0)
                return fail(QStringLiteral("%1: %2").arg(to, errnoText(errno)));
            DIR *dir = ::opendir(source.constData());
            if (!dir)
                return fail(QStringLiteral("%1: %2").arg(from, errnoText(errno)));
            QStringList names;
            while (const dirent *entry = ::readdir(dir)) {
                const QString name = QFile::decodeName(entry->d_name);
                if (name != QLatin1String(".") && name != QLatin1String(".."))
                    names.append(name);
            }
            ::closedir(dir);
            for (const QString &name : names) {
                const QString inner = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
                if (!copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name, inner, depth + 1))
                    return false;
            }
            return true;
        }
        if (!S_ISREG(st.st_mode))
            return fail(QStringLiteral("%1 is neither a file, a folder nor a link").arg(from));
        return copyFile(source, target, st, from, to, relative);
    }

    QString error;
    QSet<QString> executables;

private:
    bool fail(const QString &why)
    {
        error = why;
        return false;
    }

    bool copyFile(const QByteArray &source, const QByteArray &target, const struct stat &st, const QString &from,
                  const QString &to, const QString &relative)
    {
        const bool executable = st.st_mode & 0111;
        const int in = ::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (in < 0)
            return fail(QStringLiteral("%1: %2").arg(from, errnoText(errno)));
        const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               executable ? 0755 : 0644);
        if (out < 0) {
            const int failure = errno;
            ::close(in);
            return fail(QStringLiteral("%1: %2").arg(to, errnoText(failure)));
        }
        struct stat opened {};
        bool ok = ::fstat(in, &opened) == 0 && S_ISREG(opened.st_mode);
        if (!ok)
            error = QStringLiteral("%1 is not a regular file").arg(from);
        char buffer[65536];
        while (ok) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0 || fail(QStringLiteral("%1: %2").arg(from, errnoText(errno)));
                break;
            }
            m_bytes += n;
            if (m_bytes > kMaxCopyBytes) {
                ok = fail(QStringLiteral("%1: more than %2 bytes").arg(from).arg(kMaxCopyBytes));
                break;
            }
            for (ssize_t done = 0; ok && done < n;) {
                const ssize_t w = ::write(out, buffer + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    ok = fail(QStringLiteral("%1: %2").arg(to, errnoText(errno)));
                else
                    done += w;
            }
        }
        // The mode asked at creation passed through the helper's mask.
        ok = ok && (::fchmod(out, executable ? 0755 : 0644) == 0 ||
                    fail(QStringLiteral("%1: %2").arg(to, errnoText(errno))));
        // A client program keeps the suite's client group, without which the
        // helper and the daemon serve it to root only; no other group or bit
        // is carried over.
        const std::optional<gid_t> clients = ClientGroup::identifier();
        if (ok && executable && (opened.st_mode & S_ISGID) && clients && *clients != 0 && opened.st_gid == *clients)
            ok = (::fchown(out, 0, *clients) == 0 && ::fchmod(out, 02755) == 0) ||
                 fail(QStringLiteral("%1: %2").arg(to, errnoText(errno)));
        ::close(in);
        if (::close(out) != 0 && ok)
            ok = fail(QStringLiteral("%1: %2").arg(to, errnoText(errno)));
        if (ok && executable)
            executables.insert(relative);
        return ok;
    }

    const bool m_linksAllowed;
    qint64 m_bytes = 0;
};

const QString kInstallFolderPrefix = QStringLiteral(".tarvo-install.");
// The install's commitment, written into its folder once everything new is
// staged: from then on the staged items count as the installed ones.
const QString kPlanName = QStringLiteral("plan");
// Made once the programs of the replaced install were stopped, so that a
// later finish does not stop their successors.
const QString kStoppedName = QStringLiteral("stopped");

std::function<void(int)> &stepHook()
{
    static std::function<void(int)> hook;
    return hook;
}

// The steps of one install, numbered from 0 for the test hook.
class Steps {
public:
    void done()
    {
        if (stepHook())
            stepHook()(m_next);
        ++m_next;
    }

private:
    int m_next = 0;
};

bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A private folder beside a destination, where copies are verified before
// they are renamed into place; removed with everything left in it, unless
// the process dies first: the helper's next start removes it then.
class InstallFolder {
public:
    static std::optional<InstallFolder> beside(const QString &destination, QString *error)
    {
        const QString parent = QFileInfo(destination).absolutePath();
        if (!makeFolders(parent, error))
            return std::nullopt;
        QByteArray pattern = QFile::encodeName(parent + QLatin1Char('/') + kInstallFolderPrefix) + "XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            *error = QStringLiteral("cannot make a folder in %1: %2").arg(parent, errnoText(errno));
            return std::nullopt;
        }
        return InstallFolder(QFile::decodeName(pattern));
    }
    InstallFolder(InstallFolder &&other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    InstallFolder &operator=(InstallFolder &&) = delete;
    InstallFolder(const InstallFolder &) = delete;
    InstallFolder &operator=(const InstallFolder &) = delete;
    ~InstallFolder()
    {
        if (!m_path.isEmpty())
            QDir(m_path).removeRecursively();
    }
    QString path(const QString &name) const { return m_path + QLatin1Char('/') + name; }
    QString name() const { return QFileInfo(m_path).fileName(); }
    QString location() const { return m_path; }

private:
    explicit InstallFolder(const QString &path) : m_path(path) {}
    QString m_path;
};

// Renames a staged item over its destination; one already moved (by an
// earlier, interrupted finish) is left alone.
void moveIfStaged(const QString &from, const QString &to)
{
    if (!exists(from))
        return;
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        printLine(QStringLiteral("cannot move %1 into place: %2").arg(to, errnoText(errno)));
}

// Puts a staged folder in the place of an installed one in one step, so the
// installed item is never missing; the replaced one ends up in the staged
// place. The staged folder is known by its inode, so a finish that finds it
// already swapped does not swap it back.
void swapIfStaged(const QString &staged, const QString &destination, const QString &aside, dev_t device,
                  ino_t inode)
{
    const QByteArray from = QFile::encodeName(staged), to = QFile::encodeName(destination);
    struct stat st {};
    const auto isStaged = [&](const QByteArray &path) {
        return ::lstat(path.constData(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
    };
    if (isStaged(to) || !isStaged(from))
        return;
    if (exists(destination)) {
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0)
            return;
        if (errno != EINVAL && errno != ENOSYS) {
            printLine(QStringLiteral("cannot move %1 into place: %2").arg(destination, errnoText(errno)));
            return;
        }
        // A file system without exchanges: aside, then in; a finish after a
        // kill between the two finds the destination empty and moves it in.
        if (::rename(to.constData(), QFile::encodeName(aside).constData()) != 0) {
            printLine(QStringLiteral("cannot move %1 aside: %2").arg(destination, errnoText(errno)));
            return;
        }
    }
    if (::rename(from.constData(), to.constData()) != 0)
        printLine(QStringLiteral("cannot move %1 into place: %2").arg(destination, errnoText(errno)));
}

// What an install commits to, beyond what its kind fixes: the folder beside
// the job or agent holding its new list (empty when the installed list is
// kept), and the inode of a staged bundle.
struct Plan {
    QString jobFolder;
    qulonglong device = 0;
    qulonglong inode = 0;
};

// Writes the plan into the install folder, after the staged items are on
// disk: the moment the install is committed.
bool commitPlan(const InstallFolder &folder, const Plan &plan, QString *error)
{
    const int fd = ::open(QFile::encodeName(folder.location()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
    const QVariantMap map{{QStringLiteral("jobFolder"), plan.jobFolder},
                          {QStringLiteral("device"), QString::number(plan.device)},
                          {QStringLiteral("inode"), QString::number(plan.inode)}};
    return writeFileAtomically(folder.path(kPlanName), PropertyList::toXml(map), error, 0600);
}

std::optional<Plan> readPlan(const QString &folder)
{
    QFile file(folder + QLatin1Char('/') + kPlanName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QVariant> parsed = PropertyList::parse(file.read(64 * 1024));
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = parsed->toMap();
    Plan plan;
    plan.jobFolder = map.value(QStringLiteral("jobFolder")).toString();
    plan.device = map.value(QStringLiteral("device")).toString().toULongLong();
    plan.inode = map.value(QStringLiteral("inode")).toString().toULongLong();
    // Only a folder of ours beside the job.
    if (!plan.jobFolder.isEmpty() &&
        (!plan.jobFolder.startsWith(kInstallFolderPrefix) || plan.jobFolder.contains(QLatin1Char('/'))))
        plan.jobFolder.clear();
    return plan;
}

QString besideJob(const QString &job, const Plan &plan)
{
    const QString path = sysPath(job);
    return QFileInfo(path).absolutePath() + QLatin1Char('/') + plan.jobFolder + QLatin1Char('/') +
           QFileInfo(path).fileName();
}

// Whether the job list installed at `job` is already `text`: then launchd's
// loaded job stays as it is.
bool jobIsInstalled(const QString &job, const QByteArray &text)
{
    QFile file(sysPath(job));
    return file.open(QIODevice::ReadOnly) && file.read(text.size() + 1) == text;
}

// A changed job list waits beside the installed one until the plan is
// committed; an unchanged one stages nothing, so its job is not reloaded.
bool stageJobList(const QString &job, const QByteArray &text, std::optional<InstallFolder> &staged, Steps &steps,
                  QString *error)
{
    if (jobIsInstalled(job, text))
        return true;
    std::optional<InstallFolder> folder = InstallFolder::beside(sysPath(job), error);
    if (!folder || !writeFileAtomically(folder->path(QFileInfo(job).fileName()), text, error, 0644))
        return false;
    staged.emplace(std::move(*folder));
    steps.done();
    return true;
}

void markStopped(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder + QLatin1Char('/') + kStoppedName).constData(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// What differs between the daemon's and the companion's install once
// committed: the job or agent, how the staged items take their places (one
// step each) and how the replaced programs stop.
struct InstallKind {
    QString destination;
    QString job;
    std::vector<std::function<void(const QString &folder, const Plan &plan)>> placeItems;
    std::function<void(const QString &folder)> stopReplaced;
};

const InstallKind &daemonInstall()
{
    static const InstallKind kind{
        kDaemonExecutable,
        kDaemonJob,
        {[](const QString &folder, const Plan &) {
             moveIfStaged(CodeSignature::pathFor(folder + QStringLiteral("/pfrecordd")),
                          CodeSignature::pathFor(sysPath(kDaemonExecutable)));
         },
         [](const QString &folder, const Plan &) {
             moveIfStaged(folder + QStringLiteral("/pfrecordd"), sysPath(kDaemonExecutable));
         }},
        // launchd starts the new executable of a job it keeps.
        [](const QString &) { killall(QStringLiteral("pfrecordd")); },
    };
    return kind;
}

const InstallKind &companionInstall()
{
    static const InstallKind kind{
        kCompanionBundle,
        kCompanionAgent,
        {[](const QString &folder, const Plan &plan) {
            swapIfStaged(folder + QStringLiteral("/Tarvo Menulet.app"), sysPath(kCompanionBundle),
                         folder + QStringLiteral("/replaced"), dev_t(plan.device), ino_t(plan.inode));
        }},
        // The replaced companion runs on from where the swap put it.
        [](const QString &folder) {
            killall(QStringLiteral("Tarvo Menulet"));
            stopProgramsInside(folder);
        },
    };
    return kind;
}

// An install from its commitment on: every step may be run again by a
// finish after a kill.
void finishInstall(const InstallKind &kind, const QString &folder, const Plan &plan, Steps &steps)
{
    for (const auto &place : kind.placeItems) {
        place(folder, plan);
        steps.done();
    }
    const bool newJob = !plan.jobFolder.isEmpty();
    if (newJob) {
        moveIfStaged(besideJob(kind.job, plan), sysPath(kind.job));
        steps.done();
    }
    if (!exists(folder + QLatin1Char('/') + kStoppedName)) {
        // launchd keeps a loaded job's definition: a new one needs the job
        // unloaded first.
        if (newJob) {
            launchctl("unload", kind.job);
            steps.done();
        }
        kind.stopReplaced(folder);
        markStopped(folder);
        steps.done();
    }
    launchctl("load", kind.job);
    steps.done();
}

// The install folders directly in `parent`.
QStringList installFolders(const QString &parent)
{
    QStringList folders;
    const QByteArray encoded = QFile::encodeName(parent);
    DIR *dir = ::opendir(encoded.constData());
    if (!dir)
        return folders;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        struct stat st {};
        if (name.startsWith(kInstallFolderPrefix) &&
            ::lstat(QFile::encodeName(parent + QLatin1Char('/') + name).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            folders.append(parent + QLatin1Char('/') + name);
    }
    ::closedir(dir);
    return folders;
}

// Temporary files of single-file writes cut short: "." + name + "." and
// six characters.
void removeWriteLeftovers(const QString &parent, const QStringList &names)
{
    const QByteArray encoded = QFile::encodeName(parent);
    DIR *dir = ::opendir(encoded.constData());
    if (!dir)
        return;
    QStringList found;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        for (const QString &target : names) {
            const QString prefix = QLatin1Char('.') + target + QLatin1Char('.');
            if (name.startsWith(prefix) && name.size() == prefix.size() + 6)
                found.append(name);
        }
    }
    ::closedir(dir);
    for (const QString &name : found) {
        const QString path = parent + QLatin1Char('/') + name;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
            systemLog(LOG_NOTICE, QStringLiteral("TARVO: removing %1, left by a write cut short").arg(path));
            ::unlink(QFile::encodeName(path).constData());
        }
    }
}

// A carried job list, verified and checked, or nothing (reason in *error).
std::optional<QByteArray> takeJobList(const QString &resources, const QString &name, const QString &label,
                                      const std::function<bool(const QString &)> &allowedProgram, QString *error)
{
    const std::optional<QByteArray> data =
        takeVerifiedCarriedFile(resources + QLatin1Char('/') + name, QStringLiteral("tarvoapp.") + name, error);
    if (!data)
        return std::nullopt;
    QString reason;
    const std::optional<QVariant> job = PropertyList::parse(*data, &reason);
    if (!job) {
        *error = QStringLiteral("%1 is not a property list: %2").arg(name, reason);
        return std::nullopt;
    }
    if (const QString problem = jobProblem(*job, label, allowedProgram); !problem.isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(name, problem);
        return std::nullopt;
    }
    return data;
}

void refused(const char *what, const QString &why)
{
    systemLog(LOG_ERR, QStringLiteral("TARVO: not installing %1: %2").arg(QLatin1String(what), why));
}

// The copy of the companion bundle, verified: its main executable as the
// companion, every executable in it as the suite's. The relative paths of
// its executables, or nothing.
std::optional<QSet<QString>> copyCompanion(const QString &source, const QString &copy, QString *error)
{
    // A bundle may hold links; the signature seals them by their text.
    TreeCopy tree(true);
    if (!tree.copy(source, copy, {}, 0)) {
        *error = tree.error;
        return std::nullopt;
    }
    if (!isSuiteCode(copy, QStringLiteral("tarvoapp.Tarvo-Menulet"), error))
        return std::nullopt;
    for (const QString &relative : tree.executables) {
        if (!isSuiteCode(copy + QLatin1Char('/') + relative, {}, error))
            return std::nullopt;
    }
    return tree.executables;
}

} // namespace

QString jobProblem(const QVariant &job, const QString &label,
                   const std::function<bool(const QString &program)> &allowedProgram)
{
    if (job.typeId() != QMetaType::QVariantMap)
        return QStringLiteral("not a dictionary");
    static const QStringList keys{QStringLiteral("Label"),         QStringLiteral("Program"),
                                  QStringLiteral("ProgramArguments"), QStringLiteral("RunAtLoad"),
                                  QStringLiteral("MachServices"),  QStringLiteral("StandardOutPath"),
                                  QStringLiteral("StandardErrorPath"), QStringLiteral("KeepAlive"),
                                  QStringLiteral("ThrottleInterval")};
    const QVariantMap map = job.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!keys.contains(it.key()))
            return QStringLiteral("the key %1 is not one of the suite's jobs").arg(it.key());
    }
    if (map.value(QStringLiteral("Label")) != QVariant(label))
        return QStringLiteral("the label is not %1").arg(label);
    QStringList programs;
    if (map.contains(QStringLiteral("Program"))) {
        if (map.value(QStringLiteral("Program")).typeId() != QMetaType::QString)
            return QStringLiteral("the program is not a text");
        programs.append(map.value(QStringLiteral("Program")).toString());
    }
    if (map.contains(QStringLiteral("ProgramArguments"))) {
        const QVariant arguments = map.value(QStringLiteral("ProgramArguments"));
        if (arguments.typeId() != QMetaType::QVariantList || arguments.toList().isEmpty() ||
            arguments.toList().first().typeId() != QMetaType::QString)
            return QStringLiteral("the program arguments do not start with a program");
        // launchd runs Program when there is one, else the first argument.
        if (programs.isEmpty())
            programs.append(arguments.toList().first().toString());
    }
    if (programs.isEmpty())
        return QStringLiteral("it names no program");
    if (!allowedProgram(programs.first()))
        return QStringLiteral("it runs %1, not the installed program").arg(programs.first());
    return {};
}

void setStepHookForTesting(std::function<void(int step)> hook)
{
    stepHook() = std::move(hook);
}

void installLoggingDaemon(const QString &resources)
{
    // Every source is checked before anything installed changes.
    Steps steps;
    QString error;
    const QString executable = sysPath(kDaemonExecutable);
    std::optional<InstallFolder> folder = InstallFolder::beside(executable, &error);
    const QString copy = folder ? folder->path(QStringLiteral("pfrecordd")) : QString();
    const QString source = resources + QStringLiteral("/pfrecordd");
    // What is verified and installed is the copy in the helper's own folder,
    // made from a file, never a link whose target its owner could change.
    TreeCopy files(false);
    if (!folder || !files.copy(source, copy, {}, 0) ||
        !files.copy(CodeSignature::pathFor(source), CodeSignature::pathFor(copy), {}, 0) ||
        !isSuiteCode(copy, QStringLiteral("tarvoapp.pfrecordd"), &error)) {
        refused("the logging daemon", files.error.isEmpty() ? error : files.error);
        return;
    }
    if (::chmod(QFile::encodeName(copy).constData(), 0755) != 0) {
        refused("the logging daemon", QStringLiteral("%1: %2").arg(copy, errnoText(errno)));
        return;
    }
    steps.done();
    const std::optional<QByteArray> job =
        takeJobList(resources, QStringLiteral("pfrecordd.plist"), QStringLiteral("tarvoapp.pfrecordd"),
                    [](const QString &program) { return program == kDaemonExecutable; }, &error);
    if (!job) {
        refused("the logging daemon", error);
        return;
    }
    std::optional<InstallFolder> jobFolder;
    if (!stageJobList(kDaemonJob, *job, jobFolder, steps, &error)) {
        refused("the logging daemon", error);
        return;
    }

    Plan plan;
    plan.jobFolder = jobFolder ? jobFolder->name() : QString();
    if (!commitPlan(*folder, plan, &error)) {
        refused("the logging daemon", error);
        return;
    }
    steps.done();
    finishInstall(daemonInstall(), folder->location(), plan, steps);
}

void uninstallLoggingDaemon()
{
    launchctl("unload", kDaemonJob);
    removePrinted(sysPath(kDaemonExecutable));
    removeItem(CodeSignature::pathFor(sysPath(kDaemonExecutable)));
    removePrinted(sysPath(kDaemonJob));
}

void installCompanion(const QString &resources)
{
    Steps steps;
    QString error;
    const QString bundle = sysPath(kCompanionBundle);
    // The Tools folder is one of the suite's: made when it is missing.
    std::optional<InstallFolder> folder = InstallFolder::beside(bundle, &error);
    const QString copy = folder ? folder->path(QStringLiteral("Tarvo Menulet.app")) : QString();
    const std::optional<QSet<QString>> executables =
        folder ? copyCompanion(resources + QStringLiteral("/Tarvo Menulet.app"), copy, &error) : std::nullopt;
    if (!executables) {
        refused("the menu-bar companion", error);
        return;
    }
    steps.done();
    const std::optional<QByteArray> agent = takeJobList(
        resources, QStringLiteral("tarvoapp.menulet.plist"), QStringLiteral("tarvoapp.menulet"),
        [&](const QString &program) {
            const QString prefix = kCompanionBundle + QLatin1Char('/');
            return program.startsWith(prefix) && executables->contains(program.mid(prefix.size()));
        },
        &error);
    if (!agent) {
        refused("the menu-bar companion", error);
        return;
    }
    std::optional<InstallFolder> agentFolder;
    if (!stageJobList(kCompanionAgent, *agent, agentFolder, steps, &error)) {
        refused("the menu-bar companion", error);
        return;
    }

    systemLog(LOG_NOTICE, QStringLiteral("uninstalling old Tarvo Menulet 1.x and 2.0beta..."));
    systemLog(LOG_NOTICE, QStringLiteral("uninstalling Tarvo 2 Menulet..."));
    launchctl("unload", QStringLiteral("/Library/LaunchDaemons/tarvoapp.tarvod.plist"));
    killall(QStringLiteral("Tarvo Menulet"));
    killall(QStringLiteral("tarvod"));
    for (const char *old : {"/Library/LaunchDaemons/tarvoapp.tarvod.plist", "/Applications/Tarvo Menulet.app",
                            "/Library/PrivilegedHelperTools/tarvoapp.helper", "/usr/local/bin/tarvod"})
        removePrinted(sysPath(QString::fromLatin1(old)));
    steps.done();

    systemLog(LOG_NOTICE, QStringLiteral("installing Tarvo 2 Menulet..."));
    struct stat st {};
    if (::lstat(QFile::encodeName(copy).constData(), &st) != 0) {
        refused("the menu-bar companion", QStringLiteral("%1: %2").arg(copy, errnoText(errno)));
        return;
    }
    Plan plan;
    plan.jobFolder = agentFolder ? agentFolder->name() : QString();
    plan.device = st.st_dev;
    plan.inode = st.st_ino;
    if (!commitPlan(*folder, plan, &error)) {
        refused("the menu-bar companion", error);
        return;
    }
    steps.done();
    finishInstall(companionInstall(), folder->location(), plan, steps);
}

void uninstallCompanion()
{
    launchctl("unload", kCompanionAgent);
    removeItem(sysPath(kCompanionAgent));
    killall(QStringLiteral("Tarvo Menulet"));
    stopProgramsInside(kCompanionBundle);
    removeItem(sysPath(kCompanionBundle));
}

void installConfiguratorAgent(const QString &resources, const QString &bundle)
{
    QString error;
    const std::optional<QByteArray> agent = takeJobList(
        resources, QStringLiteral("tarvoapp.tarvo.plist"), QStringLiteral("tarvoapp.Tarvo"),
        [&](const QString &program) {
            const QFileInfo info(sysPath(program));
            const QString real = info.canonicalFilePath();
            return real.startsWith(bundle + QLatin1Char('/')) && info.isFile() && info.isExecutable() &&
                   isSuiteCode(real, {});
        },
        &error);
    if (!agent) {
        refused("the configurator's launch agent", error);
        return;
    }
    const QString target = sysPath(kConfiguratorAgent);
    if (!makeFolders(QFileInfo(target).absolutePath(), &error) || !writeFileAtomically(target, *agent, &error, 0644))
        printLine(error);
}

void uninstallPreviousVersion()
{
    for (const QString &item : {TRVPFHelper::tarvo1plist, TRVPFHelper::tarvo1etc, TRVPFHelper::tarvo2plist,
                                TRVPFHelper::tarvo3plist, TRVPFHelper::tarvo4plist}) {
        const QString path = sysPath(item);
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        if (item != TRVPFHelper::tarvo1etc)
            launchctl("unload", item);
        removeItem(path);
    }
    killall(QStringLiteral("pfrecordd"));
}

void settleInterruptedInstalls()
{
    // Committed installs are finished first: one may still need its new job
    // list from a folder beside the job, which goes with the rest below.
    for (const InstallKind *kind : {&daemonInstall(), &companionInstall()}) {
        for (const QString &folder : installFolders(QFileInfo(sysPath(kind->destination)).absolutePath())) {
            if (const std::optional<Plan> plan = readPlan(folder)) {
                systemLog(LOG_NOTICE,
                          QStringLiteral("TARVO: finishing the install of %1 cut short").arg(kind->destination));
                Steps steps;
                finishInstall(*kind, folder, *plan, steps);
            }
        }
    }
    // Whatever else an install cut short left beside what it installs: its
    // copies, the items it replaced, and temporary files of the suite's job
    // lists and boot items.
    QStringList parents;
    for (const QString &item : {kDaemonExecutable, kDaemonJob, kCompanionBundle, kCompanionAgent, kConfiguratorAgent,
                                kBootScript, kBootJob}) {
        const QString parent = QFileInfo(sysPath(item)).absolutePath();
        if (!parents.contains(parent))
            parents.append(parent);
    }
    for (const QString &parent : parents) {
        for (const QString &folder : installFolders(parent)) {
            systemLog(LOG_NOTICE, QStringLiteral("TARVO: removing %1, left by an install cut short").arg(folder));
            QDir(folder).removeRecursively();
        }
        removeWriteLeftovers(parent, {QFileInfo(kDaemonJob).fileName(), QFileInfo(kCompanionAgent).fileName(),
                                      QFileInfo(kConfiguratorAgent).fileName(), QFileInfo(kBootScript).fileName(),
                                      QFileInfo(kBootJob).fileName()});
    }
}

} // namespace suiteinstalls
