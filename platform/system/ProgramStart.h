#pragma once

// The opening of every program's main(), before any Qt object exists, so
// that none can leave a step out and fall back in silence:
// - SecureStart::begin: on a set-group-ID start, nothing of the caller's
//   names code for Qt or a library to load (it may shrink argc);
// - the user's folders are asked of launchd when they are needed;
// - the session's runtime folder is one of the user's own, private, in the
//   root (PrivateFolder.h) where the session names none; where none can be
//   had, the temporary folder Qt falls back to is the root's;
// - without a display the program runs offscreen, as a program started by
//   launchd or a test without one must (a platform named in QT_QPA_PLATFORM
//   stays).
namespace ProgramStart {

void begin(int &argc, char **argv);

} // namespace ProgramStart
