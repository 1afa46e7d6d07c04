#pragma once
#include <QString>
#include <QStringList>
#include <utility>

// The one runner of external programs in the helper. Programs are named by
// their absolute home-platform path and resolved as launchd resolves a
// job's program (the root's copy when the root has one); they are started
// directly with an argument list, never through a shell. Every run blocks
// until the program ends and reads its output while it runs, so a program
// printing more than a pipe holds never stalls.
//
// A child gets a fixed environment (the system's PATH, the C.UTF-8 locale,
// TARVO_ROOT and TARVO_OS_VERSION) and no descriptor of the helper's but its
// three standard ones. Output that is not UTF-8 gives the empty text. A
// program that cannot be started answers the empty text too, as one that
// printed nothing does; the path and the reason are logged.
class KPBShell {
public:
    // Standard output and standard error together, on one pipe.
    QString run(const QString &launchPath, const QStringList &arguments) const;
    // Standard output; standard error goes to the helper's own.
    QString runReadingOutput(const QString &launchPath, const QStringList &arguments) const;
    // (standard output, standard error), each on its own pipe; the exit
    // status in *exitStatus (-1 when the program did not start or was ended
    // by a signal).
    std::pair<QString, QString> runWithError(const QString &launchPath, const QStringList &arguments,
                                             int *exitStatus = nullptr) const;
    // Standard output only; standard error goes to the helper's own.
    QString runOutputOnly(const QString &launchPath, const QStringList &arguments) const;

    // The scripting variants take a program and its arguments (first entry
    // the program) instead of command text for a shell, and run it directly:
    // this platform has no scripting system, and text pasted into a shell
    // command could change what runs. The helper runs as root already, so
    // the administrator variant needs no further rights. runAppleScript
    // answers the program's standard output, or "ERROR" when it cannot start.
    QString runAppleScript(const QStringList &command) const;
    void runAppleScriptAsAdministrator(const QStringList &command) const;
};

// The process-wide runner.
KPBShell &helperShell();

// Flushes the system's DNS caches in the background and returns at once.
void flushDNS();
