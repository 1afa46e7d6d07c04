// Linked into every GoogleTest program: each test process gets a temporary
// folder and a home folder of its own, and a Qt platform, before main() runs.
//
// User defaults and other per-user files live under $HOME, and the processes
// of one program's test cases run side by side, so they would otherwise read
// and write each other's settings.
//
// Everything a test makes in the temporary folder (private roots, homes,
// files) lies inside one folder of the process's, removed when the process
// ends. A test's child that never runs its destructors (a death test run
// again as a process of its own, which ends with _Exit) makes its roots and
// home inside its parent's folder, so the parent removes them too.
//
// A child run as another user has its temporary files, the toolkit's
// "runtime-<user>" among them, in that folder too: a set-group-ID copy, whose
// TMPDIR the loader removes, takes it back from the folder's name.
//
// That folder is kept short whatever TMPDIR says: the roots hold Unix
// sockets (XPC services, notifications, the PF device), whose whole path must
// fit in 108 bytes, and a long TMPDIR would leave every service of a root
// unable to listen.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names the folder a test process made, for its children to find.
constexpr const char kFolderVariable[] = "TARVO_TEST_TEMP";
// The longest temporary folder taken as it is (/tmp, /var/tmp, /dev/shm); a
// longer one gives way to /tmp. A root's deepest socket lies about 80 bytes
// below the folder the root is made in.
constexpr qsizetype kLongestParent = 8;

QByteArray makeFolder(const QByteArray &templ)
{
    QByteArray name = templ;
    return ::mkdtemp(name.data()) ? name : QByteArray();
}

struct PrivateTestFolders {
    QByteArray folder;
    pid_t owner = 0;

    PrivateTestFolders()
    {
        const QByteArray inherited = qgetenv(kFolderVariable);
        // A copy started set-group-ID or set-user-ID lost TMPDIR to the
        // loader, not the folder's name.
        const QByteArray temporary = qgetenv("TMPDIR");
        const bool secureStart = ::getauxval(AT_SECURE) != 0 && temporary.isEmpty();
        if (!inherited.isEmpty() && (temporary == inherited || secureStart)
            && QFileInfo(QFile::decodeName(inherited)).isDir()) {
            folder = inherited;
            qputenv("TMPDIR", folder);
        } else {
            QByteArrayList parents;
            const QByteArray given = QFile::encodeName(QDir::tempPath());
            if (given.size() <= kLongestParent)
                parents << given;
            parents << "/tmp" << given;
            for (const QByteArray &parent : parents) {
                folder = makeFolder(parent + "/tarvo-XXXXXX");
                if (!folder.isEmpty())
                    break;
            }
            if (folder.isEmpty())
                return;
            if (!folder.startsWith(given + '/') && given.size() > kLongestParent)
                std::fprintf(stderr, "TMPDIR is too long for the test roots' sockets: they are made in %s\n",
                             folder.constData());
            // Open to every user and sticky, as /tmp is: tests run programs
            // as other users, who make their own files here, and the suite's
            // root checks take such a folder above a root only when sticky.
            ::chmod(folder.constData(), 01777);
            owner = ::getpid();
            qputenv(kFolderVariable, folder);
            qputenv("TMPDIR", folder);
        }
        const QByteArray home = makeFolder(folder + "/home-XXXXXX");
        if (!home.isEmpty())
            qputenv("HOME", home);
    }
    ~PrivateTestFolders()
    {
        // A forked child that ends through exit() leaves its parent's folder.
        if (owner != 0 && owner == ::getpid())
            QDir(QFile::decodeName(folder)).removeRecursively();
    }
};

const PrivateTestFolders privateFolders;

// Widget tests draw offscreen, as the test command runs them, unless the run
// names a platform: ctest lists a program's cases by starting it, and an
// application object with no display to open would abort the listing.
struct OffscreenByDefault {
    OffscreenByDefault()
    {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
};

const OffscreenByDefault offscreenByDefault;

} // namespace
