// The programs installed set-group-ID to the client group run their own code
// and the installed libraries only, in the root they are installed in. Each
// is started, as the install leaves it, by a user who is not root (nobody,
// and an administrator of the root) with each way Qt offers to name a plugin
// or a folder of plugins, pointed at a library of that user's: none loads it;
// and with a root and a log file of the user's: none touches them. The login
// launcher starts the companion with a fixed environment, whatever its own
// holds.
#include "platform/auth/AdministratorCheck.h"
#include "platform/auth/tests/ClientGroupFixture.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserAccounts.h"
#include "platform/xpc/tests/ProbeRun.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

struct Program {
    const char *name;
    const char *built;
    const char *place;   // where the install puts it in the root
};

#define TARVO_CARRIED "/Applications/Tarvo.app/Contents/Resources/"
#define TARVO_TOOLS_COMPANION "/Library/Application Support/Tarvo/Tools/Tarvo Menulet.app/Contents"
#define TARVO_LAUNCHER_IN_COMPANION "/Library/LoginItems/TarvoLauncher.app/Contents/MacOS/TarvoLauncher"

// As the build makes them; the test installs its copies.
const Program kPrograms[] = {
    {"configurator", TARVO_SECURE_CONFIGURATOR, "/Applications/Tarvo.app/Contents/MacOS/Tarvo"},
    {"log viewer", TARVO_SECURE_LOGVIEWER, TARVO_CARRIED "PF Log Viewer.app/Contents/MacOS/PF Log Viewer"},
    {"state watcher", TARVO_SECURE_STATEWATCHER, TARVO_CARRIED "PF State Watcher.app/Contents/MacOS/PF State Watcher"},
    {"knocker", TARVO_SECURE_KNOCKER, TARVO_CARRIED "Tarvo Knocker.app/Contents/MacOS/Tarvo Knocker"},
    {"companion", TARVO_SECURE_COMPANION, TARVO_CARRIED "Tarvo Menulet.app/Contents/MacOS/Tarvo"},
    // In the companion of the Tools folder, which holds no program here: it
    // ends once it has found none to start.
    {"login launcher", TARVO_SECURE_LAUNCHER, TARVO_TOOLS_COMPANION TARVO_LAUNCHER_IN_COMPANION},
};

struct User {
    QString what;
    uid_t uid = 0;
    gid_t gid = 0;
};

// A program started as a user, with where its marker and its output go.
struct Started {
    const User *user;
    const Program *program;
    pid_t pid;
    QString marker;
    QString output;
};

// The kinds of plugin the planted libraries are, each the folder Qt looks
// for it in under a plugin folder.
const char *const kKinds[] = {"platforms", "platformthemes", "styles", "generic", "platforminputcontexts"};

// A way to name a plugin or a plugin folder. In "tree" and "flat" the test
// puts the user's planted folders: tree is a plugin folder holding the one
// kind of the route, flat a folder holding a library of every kind.
struct Route {
    const char *name;
    QMap<QString, QString> environment;
    QStringList arguments;
    const char *kind = nullptr;   // the kind under "tree"
};

const QString kPlanted = QStringLiteral("tarvoplanted");

QList<Route> routes()
{
    const QString tree = QStringLiteral("$tree");
    const QString flat = QStringLiteral("$flat");
    return {
        {"-platformpluginpath DIR -platform NAME", {}, {"-platformpluginpath", flat, "-platform", kPlanted}},
        {"--platformpluginpath DIR --platform NAME", {}, {"--platformpluginpath", flat, "--platform", kPlanted}},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", {{"QT_QPA_PLATFORM_PLUGIN_PATH", flat}, {"QT_QPA_PLATFORM", kPlanted}}, {}},
        {"QT_PLUGIN_PATH with QT_QPA_PLATFORM", {{"QT_PLUGIN_PATH", tree}, {"QT_QPA_PLATFORM", kPlanted}}, {}, "platforms"},
        {"QT_STYLE_OVERRIDE", {{"QT_PLUGIN_PATH", tree}, {"QT_STYLE_OVERRIDE", kPlanted}}, {}, "styles"},
        {"-style NAME", {{"QT_PLUGIN_PATH", tree}}, {"-style", kPlanted}, "styles"},
        {"-style=NAME", {{"QT_PLUGIN_PATH", tree}}, {"-style=" + kPlanted}, "styles"},
        {"-plugin NAME", {{"QT_PLUGIN_PATH", tree}}, {"-plugin", kPlanted}, "generic"},
        {"QT_QPA_GENERIC_PLUGINS", {{"QT_PLUGIN_PATH", tree}, {"QT_QPA_GENERIC_PLUGINS", kPlanted}}, {}, "generic"},
        {"QT_QPA_PLATFORMTHEME", {{"QT_PLUGIN_PATH", tree}, {"QT_QPA_PLATFORMTHEME", kPlanted}}, {}, "platformthemes"},
        {"-platformtheme NAME -platformpluginpath DIR", {}, {"-platformtheme", kPlanted, "-platformpluginpath", flat}},
        {"QT_IM_MODULE", {{"QT_PLUGIN_PATH", tree}, {"QT_IM_MODULE", kPlanted}}, {}, "platforminputcontexts"},
    };
}

QString replaced(QString text, const QString &tree, const QString &flat)
{
    return text.replace(QStringLiteral("$tree"), tree).replace(QStringLiteral("$flat"), flat);
}

// A program started as another user, its output in a file.
pid_t startAs(const User &user, const QString &program, const QStringList &arguments,
              const QProcessEnvironment &environment, const QString &output)
{
    const ExecVectors exec(program, arguments, environment);
    const QByteArray outputPath = QFile::encodeName(output);

    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outputPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
            ::_exit(125);
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
            ::_exit(125);
        ::execve(exec.argv()[0], exec.argv(), exec.envp());
        ::_exit(127);
    }
    return child;
}

// Qt loads every plugin a route names while the application is being made,
// and a program waits for events only once it is made: a program whose
// main thread waits in one of these calls has passed the point, as has one
// that has ended.
bool waitsForEvents(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/task/%1/syscall").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const long call = file.readAll().split(' ').value(0).trimmed().toLong(&ok);
    return ok
        && (call == SYS_poll || call == SYS_ppoll || call == SYS_select || call == SYS_pselect6
            || call == SYS_epoll_wait || call == SYS_epoll_pwait);
}

struct Outcome {
    bool pastStart = false;
    bool ended = false;
    QStringList plantedMappings;   // files from the user's planted folder in its memory
};

// Waits (within a bound that only ends a hang) until the program is past
// the start, looks at what it has mapped, and ends it.
Outcome finish(pid_t pid, const QString &planted)
{
    Outcome outcome;
    const QDeadlineTimer deadline(120000);
    int status = 0;
    while (!deadline.hasExpired()) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            outcome.pastStart = outcome.ended = true;
            return outcome;
        }
        if (waitsForEvents(pid)) {
            outcome.pastStart = true;
            break;
        }
        QThread::msleep(20);
    }
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (maps.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : maps.readAll().split('\n')) {
            const qsizetype path = line.indexOf('/');
            if (path >= 0 && line.mid(path).startsWith(QFile::encodeName(planted)))
                outcome.plantedMappings.append(QString::fromLocal8Bit(line.mid(path)));
        }
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return outcome;
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString readText(const QString &path)
{
    return QString::fromLocal8Bit(readBytes(path));
}

// Everything done to a folder tree, its folders and files, by any process
// while the object lives: opening, reading, writing, making, removing.
class TreeWatch {
public:
    explicit TreeWatch(const QStringList &tops) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // Listed first: the listing itself is not what is watched for.
        QStringList folders = tops;
        for (qsizetype i = 0; i < folders.size(); ++i) {
            for (const QFileInfo &entry : QDir(folders[i]).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
                folders.append(entry.filePath());
        }
        for (const QString &folder : folders) {
            const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_ALL_EVENTS);
            if (wd >= 0)
                m_folders.insert(wd, folder);
        }
    }
    ~TreeWatch() { ::close(m_fd); }
    TreeWatch(const TreeWatch &) = delete;
    TreeWatch &operator=(const TreeWatch &) = delete;

    int folders() const { return m_fd >= 0 ? int(m_folders.size()) : 0; }
    // What was done since the start, as "path (event mask)".
    QStringList events()
    {
        QStringList seen;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return seen;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (!(event->mask & IN_IGNORED)) {
                    const QString name = event->len ? QLatin1Char('/') + QFile::decodeName(event->name) : QString();
                    seen.append(m_folders.value(event->wd) + name + QStringLiteral(" (0x%1)").arg(event->mask, 0, 16));
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    QMap<int, QString> m_folders;
};

class SecureStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "set-group-ID programs and other users need root";
        clients = clientgrouptest::giveRootClientGroup(root.path());
        ASSERT_NE(clients, 0u);
        users.append({QStringLiteral("nobody"), 65534, 65534});
        // An administrator of the root: a host account its own group file
        // lists among the administrators.
        const passwd *admin = nullptr;
        ::setpwent();
        while (const passwd *pw = ::getpwent()) {
            if (pw->pw_uid != 0 && pw->pw_uid != 65534) {
                admin = pw;
                break;
            }
        }
        ASSERT_NE(admin, nullptr);
        users.append({QStringLiteral("administrator ") + QString::fromLocal8Bit(admin->pw_name), admin->pw_uid,
                      admin->pw_gid});
        const QByteArray adminName = admin->pw_name;
        ::endpwent();
        const QString groupFile = root.path() + QStringLiteral("/etc/group");
        const QByteArray adminGroup = AdministratorCheck::settings().adminGroup.toLocal8Bit();
        QByteArrayList lines = readBytes(groupFile).split('\n');
        bool listed = false;
        for (QByteArray &line : lines) {
            if (line.startsWith(adminGroup + ':')) {
                line += (line.endsWith(':') ? "" : ",") + adminName;
                listed = true;
            }
        }
        if (!listed)
            lines.insert(0, adminGroup + ":x:4242:" + adminName);
        QFile group(groupFile);
        ASSERT_TRUE(group.open(QIODevice::WriteOnly | QIODevice::Truncate));
        group.write(lines.join('\n'));
        group.close();
        ASSERT_TRUE(AdministratorCheck::isRootOrAdministrator(users.last().uid));
        ASSERT_FALSE(AdministratorCheck::isRootOrAdministrator(65534));

        for (const Program &program : kPrograms)
            ASSERT_TRUE(install(QString::fromLocal8Bit(program.built), installed(program))) << program.name;
        QDir().mkpath(markers());
        ::chmod(QFile::encodeName(markers()).constData(), 01777);
        QDir().mkpath(outputs());
        for (const User &user : users)
            ASSERT_TRUE(plantLibraries(user));
    }

    // A copy of the program as the install leaves it, set-group-ID to the
    // client group, in a folder only root changes. Nothing here checks its
    // signature.
    bool install(const QString &built, const QString &to) const
    {
        QDir().mkpath(QFileInfo(to).absolutePath());
        clientgrouptest::openFoldersToOthers(root.path(), QFileInfo(to).absolutePath());
        return QFile::copy(built, to) && clientgrouptest::makeClientProgram(to, clients);
    }
    QString installed(const Program &program) const { return root.path() + QString::fromUtf8(program.place); }
    QString markers() const { return root.path() + QStringLiteral("/markers"); }
    QString outputs() const { return root.path() + QStringLiteral("/outputs"); }
    QString home(const User &user) const { return root.path() + QStringLiteral("/home/%1").arg(user.uid); }
    QString planted(const User &user) const { return home(user) + QStringLiteral("/planted"); }
    QString runtime(const User &user) const { return home(user) + QStringLiteral("/run"); }
    // A root of the user's own, with files that would make them an
    // administrator there and run their code through PAM.
    QString usersRoot(const User &user) const { return home(user) + QStringLiteral("/root"); }
    QString usersLog(const User &user) const { return home(user) + QStringLiteral("/log/tarvo.log"); }

    // The user's own libraries: "tree/<kind>/<kind>/libtarvoplanted.so" and
    // "flat/libtarvoplanted-<kind>.so", all the user's.
    bool plantLibraries(const User &user) const
    {
        for (const char *kind : kKinds) {
            const QString library = QStringLiteral(TARVO_PLANTED_FOLDER "/libtarvo_planted_%1.so").arg(QLatin1String(kind));
            const QString inTree = planted(user) + QStringLiteral("/tree/%1/%1/libtarvoplanted.so").arg(QLatin1String(kind));
            const QString inFlat = planted(user) + QStringLiteral("/flat/libtarvoplanted-%1.so").arg(QLatin1String(kind));
            for (const QString &to : {inTree, inFlat}) {
                QDir().mkpath(QFileInfo(to).absolutePath());
                if (!QFile::copy(library, to))
                    return false;
            }
        }
        clientgrouptest::openFoldersToOthers(root.path(), root.path() + QStringLiteral("/home"));
        const QByteArray name = UserAccounts::userName(user.uid).value_or(QString()).toLocal8Bit();
        const QMap<QString, QByteArray> usersFiles = {
            {QStringLiteral("/etc/group"), AdministratorCheck::settings().adminGroup.toLocal8Bit() + ":x:27:" + name + "\n"},
            {QStringLiteral("/etc/passwd"), name + ":x:" + QByteArray::number(user.uid) + ":0::/:/bin/sh\n"},
            {QStringLiteral("/etc/pam.d/tarvo"), "auth sufficient pam_permit.so\naccount sufficient pam_permit.so\n"},
            {QStringLiteral("/Library/Preferences/tarvoapp.Tarvo.plist"), QByteArray()},
        };
        for (auto it = usersFiles.begin(); it != usersFiles.end(); ++it) {
            QDir().mkpath(QFileInfo(usersRoot(user) + it.key()).absolutePath());
            QFile file(usersRoot(user) + it.key());
            if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
                return false;
        }
        QDir().mkpath(QFileInfo(usersLog(user)).absolutePath());
        QDir().mkpath(runtime(user));
        ::chmod(QFile::encodeName(runtime(user)).constData(), 0700);
        const QByteArray command = "chown -R " + QByteArray::number(user.uid) + ':' + QByteArray::number(user.gid)
            + " '" + QFile::encodeName(home(user)) + "'";
        return std::system(command.constData()) == 0;
    }

    QProcessEnvironment baseEnvironment(const User &user) const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), home(user));
        // A session's own, in the test's root: without one the toolkit makes
        // "runtime-<user>" in the host's temporary folder.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime(user));
        env.insert(QStringLiteral("TARVO_ROOT"), root.path());
        env.insert(QStringLiteral("TARVO_LOG_STDERR"), QStringLiteral("0"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(name))
                env.insert(QLatin1String(name), qEnvironmentVariable(name));
        }
        return env;
    }

    TestRoot root;
    gid_t clients = 0;
    QList<User> users;
};

TEST_F(SecureStartTest, NoRouteLoadsALibraryOfTheUsers)
{
    int run = 0;
    for (const Route &route : routes()) {
        SCOPED_TRACE(route.name);
        std::vector<Started> started;
        for (const User &user : users) {
            const QString tree = planted(user) + QStringLiteral("/tree/") + QLatin1String(route.kind ? route.kind : "none");
            const QString flat = planted(user) + QStringLiteral("/flat");
            for (const Program &program : kPrograms) {
                ++run;
                const QString marker = markers() + QStringLiteral("/%1").arg(run);
                const QString output = outputs() + QStringLiteral("/%1").arg(run);
                QProcessEnvironment env = baseEnvironment(user);
                for (auto it = route.environment.begin(); it != route.environment.end(); ++it)
                    env.insert(it.key(), replaced(it.value(), tree, flat));
                env.insert(QStringLiteral("TARVO_PLANTED_MARKER"), marker);
                QStringList arguments;
                for (const QString &a : route.arguments)
                    arguments.append(replaced(a, tree, flat));
                const pid_t pid = startAs(user, installed(program), arguments, env, output);
                ASSERT_GT(pid, 0);
                started.push_back({&user, &program, pid, marker, output});
            }
        }
        for (const Started &s : started) {
            const Outcome outcome = finish(s.pid, planted(*s.user));
            const std::string who = s.program->name + std::string(" as ") + s.user->what.toStdString();
            EXPECT_TRUE(outcome.pastStart) << who << " never got past its start:\n" << readText(s.output).toStdString();
            EXPECT_FALSE(QFileInfo::exists(s.marker)) << who << " ran the user's library: " << readText(s.marker).toStdString();
            EXPECT_TRUE(outcome.plantedMappings.isEmpty()) << who << " mapped " << outcome.plantedMappings.join(' ').toStdString();
        }
    }
}

TEST_F(SecureStartTest, NoProgramTouchesARootOrALogFileOfTheUsers)
{
    std::vector<Started> started;
    std::vector<std::unique_ptr<TreeWatch>> watches;
    for (const User &user : users) {
        const QStringList tops{usersRoot(user), QFileInfo(usersLog(user)).absolutePath()};
        watches.push_back(std::make_unique<TreeWatch>(tops));
        ASSERT_EQ(watches.back()->folders(), 6);
        for (const Program &program : kPrograms) {
            const QString output = outputs() + QStringLiteral("/%1-%2").arg(user.uid).arg(started.size());
            QProcessEnvironment env = baseEnvironment(user);
            env.insert(QStringLiteral("TARVO_ROOT"), usersRoot(user));
            env.insert(QStringLiteral("TARVO_LOG_FILE"), usersLog(user));
            const pid_t pid = startAs(user, installed(program), {}, env, output);
            ASSERT_GT(pid, 0);
            started.push_back({&user, &program, pid, QString(), output});
        }
    }
    for (const Started &s : started) {
        const Outcome outcome = finish(s.pid, planted(*s.user));
        EXPECT_TRUE(outcome.pastStart) << s.program->name << " as " << s.user->what.toStdString()
                                       << " never got past its start:\n" << readText(s.output).toStdString();
    }
    for (qsizetype i = 0; i < users.size(); ++i) {
        SCOPED_TRACE(users[i].what.toStdString());
        EXPECT_EQ(watches[size_t(i)]->events().join(QLatin1Char('\n')).toStdString(), "");
    }
}

TEST_F(SecureStartTest, AProgramWhereOnlyRootCouldNotHavePutItDoesNotStart)
{
    const Program &configurator = kPrograms[0];
    const User &user = users.first();
    // Where no install puts it; and at its place in a root of the user's, as
    // a hard link the user made there would be.
    const QString elsewhere = root.path() + QStringLiteral("/opt/Tarvo");
    const QString inUsersRoot = usersRoot(user) + QString::fromUtf8(configurator.place);
    ASSERT_TRUE(install(QString::fromLocal8Bit(configurator.built), elsewhere));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(inUsersRoot).absolutePath()));
    ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(configurator.built), inUsersRoot));
    ASSERT_TRUE(clientgrouptest::makeClientProgram(inUsersRoot, clients));
    for (const QString &program : {elsewhere, inUsersRoot}) {
        SCOPED_TRACE(program.toStdString());
        const QString output = outputs() + QStringLiteral("/elsewhere");
        const pid_t pid = startAs(user, program, {}, baseEnvironment(user), output);
        ASSERT_GT(pid, 0);
        int status = 0;
        const QDeadlineTimer deadline(120000);
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && !waitsForEvents(pid) && !deadline.hasExpired())
            QThread::msleep(20);
        if (ended != pid)
            finish(pid, planted(user));
        ASSERT_EQ(ended, pid) << "it runs:\n" << readText(output).toStdString();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_FAILURE);
        EXPECT_TRUE(readText(output).contains(QLatin1String("not started"))) << readText(output).toStdString();
    }
}

TEST_F(SecureStartTest, TheLauncherStartsTheCompanionWithAFixedEnvironment)
{
    // The launcher in its login-items folder inside the companion, as the
    // helper installs it into the Tools folder, whose program here records
    // what it was started with.
    const QString companion = root.path() + QStringLiteral(TARVO_TOOLS_COMPANION);
    const QString launcherBundle = companion + QStringLiteral("/Library/LoginItems/TarvoLauncher.app/Contents");
    const QString built = QString::fromLocal8Bit(TARVO_SECURE_LAUNCHER);
    ASSERT_TRUE(QFile::copy(QFileInfo(built).absolutePath() + QStringLiteral("/../Info.plist"),
                            launcherBundle + QStringLiteral("/Info.plist")));
    QDir().mkpath(companion + QStringLiteral("/MacOS"));
    clientgrouptest::openFoldersToOthers(root.path(), companion + QStringLiteral("/MacOS"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARVO_SECURE_RECORDER), companion + QStringLiteral("/MacOS/Tarvo")));
    ASSERT_TRUE(clientgrouptest::makeClientProgram(companion + QStringLiteral("/MacOS/Tarvo"), 0));

    for (const User &user : users) {
        SCOPED_TRACE(user.what.toStdString());
        QProcessEnvironment env = baseEnvironment(user);
        const QMap<QString, QString> session = {
            {"USER", "someone"},  {"LOGNAME", "someone"},   {"LANG", "de_DE.UTF-8"},
            {"LC_TIME", "C"},     {"DISPLAY", ":77"},       {"XDG_RUNTIME_DIR", runtime(user)},
        };
        for (auto it = session.begin(); it != session.end(); ++it)
            env.insert(it.key(), it.value());
        // What a login's environment may carry besides, the user's own.
        const QString tree = planted(user) + QStringLiteral("/tree/platformthemes");
        const QMap<QString, QString> foreign = {
            {"QT_PLUGIN_PATH", tree},
            {"QT_QPA_PLATFORMTHEME", kPlanted},
            {"GTK_MODULES", kPlanted},
            {"TARVO_LAUNCHD_SOCKETS", "tarvoapp.pf.helper=3"},
            {"TARVO_ROOT", usersRoot(user)},
            {"TARVO_LOG_FILE", usersLog(user)},
            {"PATH", planted(user) + QStringLiteral(":/usr/bin")},
            {"SOME_SETTING", "of the login"},
        };
        for (auto it = foreign.begin(); it != foreign.end(); ++it)
            env.insert(it.key(), it.value());

        const QString recorded = markers() + QStringLiteral("/companion-%1").arg(user.uid);
        const QString output = outputs() + QStringLiteral("/launcher-%1").arg(user.uid);
        const pid_t pid = startAs(user, launcherBundle + QStringLiteral("/MacOS/TarvoLauncher"), {}, env, output);
        ASSERT_GT(pid, 0);
        const QDeadlineTimer deadline(120000);
        while (!QFileInfo::exists(recorded) && !deadline.hasExpired())
            QThread::msleep(20);
        finish(pid, planted(user));
        ASSERT_TRUE(QFileInfo::exists(recorded)) << "the companion did not start:\n" << readText(output).toStdString();

        QMap<QString, QString> got;
        for (const QByteArray &entry : readBytes(recorded).split('\0')) {
            const qsizetype equals = entry.indexOf('=');
            if (equals > 0)
                got.insert(QString::fromLocal8Bit(entry.left(equals)), QString::fromLocal8Bit(entry.mid(equals + 1)));
        }
        QMap<QString, QString> expected = session;
        for (const char *name : {"HOME", "TARVO_LOG_STDERR", "QT_QPA_PLATFORM"})
            expected.insert(QLatin1String(name), env.value(QLatin1String(name)));
        // The root the launcher is installed in, never the user's.
        expected.insert(QStringLiteral("TARVO_ROOT"), root.path());
        expected.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
        const auto text = [](const QMap<QString, QString> &map) {
            QStringList entries;
            for (auto it = map.begin(); it != map.end(); ++it)
                entries.append(it.key() + QLatin1Char('=') + it.value());
            return entries.join(QLatin1Char('\n')).toStdString();
        };
        EXPECT_EQ(got, expected) << "got:\n" << text(got) << "\nexpected:\n" << text(expected);
    }
}

} // namespace
