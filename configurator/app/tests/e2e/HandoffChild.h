#pragma once
#include <QJsonObject>
#include <QString>

// The test program started again as another user, to hand addresses to the
// Main Block List as that user's configurator: `exchange` is the folder
// where it says it is ready and waits to go on, `resources` the bundle's
// resources it loads the configuration from. Prints one JSON event a line.
inline constexpr const char *kHandoffChildArgument = "--hand-off-as-this-user";
int runHandoffChild(const QString &exchange, const QString &resources);
// What such children share: one event on a line of standard output, the
// Main Block List's entries as one, and the start (the bundle's
// configuration loaded, every alert counted in *alerts and printed); false,
// said, when the configuration cannot be loaded.
void printHandoffEvent(const QJsonObject &event);
void printMainBlockListEntries();
bool startHandoffChild(const QString &resources, int *alerts);

// The first configurator of a user in a new root, observing and taking
// reopens as the program does; it says when it listens (`ready`), when its
// lock opened (`unlocked`) and when the viewers' hand-offs were told
// (`told`) in `exchange`. Of the questions it is asked it agrees to the one
// naming 192.0.2.86 alone.
inline constexpr const char *kFirstConfiguratorArgument = "--first-configurator";
int runFirstConfigurator(const QString &exchange, const QString &resources);
// A second copy of the configurator started with `blacklist ADDRESS`: it
// finds the first running and hands the address to it, as its start does.
inline constexpr const char *kSecondCopyArgument = "--second-copy";
int runSecondCopy(const QString &bundle, const QString &address);
// The state watcher's side of a hand-off of one address; prints whether a
// configurator took it.
inline constexpr const char *kPostHandoffArgument = "--post-handoff";
int runHandoffPoster(const QString &address);
