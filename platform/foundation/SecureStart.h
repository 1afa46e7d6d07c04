#pragma once

// The start of the programs the install makes set-group-ID to the suite's
// client group. Every exec of them is a secure one, which the kernel tells
// the process (AT_SECURE): the loader then ignores its own injection
// variables, but Qt and the libraries it loads do not look at that; they
// find plugins and other code through variables and command-line options
// of their own. The group is worth the services' trust only while the
// process runs the program's code and the installed libraries alone.
namespace SecureStart {

// Whether the kernel made this start a secure one.
bool isSecure();

// The first step of main() in each set-group-ID program, before any Qt
// object exists. On a secure start it takes out of the environment every
// variable of Qt's own but those that name no code (the platform by name,
// scaling, logging), those through which a library Qt may load finds code,
// and every one of the suite's own that could name a file, a folder or code
// (the root and the log file among them); sets TARVO_ROOT to the root the
// program is installed in, or ends the process with a message on standard
// error when it is not where the install puts it or others than root could
// have put it there; takes out of argv (argc shrinks) Qt's options that name a plugin,
// a style or a plugin folder; and has Qt load plugins from the installed
// Qt's plugin folder alone, now and again once the application exists
// (which drops the folders Qt adds while it is made). Any other start, a
// program run from the build folder among them, is left as it is.
void begin(int &argc, char **argv);

// In a child about to run another program: the group this program borrowed
// from its file goes, effective and saved, since the exec of a program that
// is not itself set-group-ID keeps it. A suite program started this way gets
// it again from its own file. Only system calls: safe between fork and exec.
// False when the kernel refused.
bool dropBorrowedGroup();

} // namespace SecureStart
