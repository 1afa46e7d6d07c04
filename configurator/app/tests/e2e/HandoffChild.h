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
// lock opened (`unlocked`) and how many alerts it showed (`alerts`) in
// `exchange`, and ends once the test made `done` there.
inline constexpr const char *kFirstConfiguratorArgument = "--first-configurator";
int runFirstConfigurator(const QString &exchange, const QString &resources);
// The state watcher's side of a hand-off of one address; prints whether a
// configurator took it.
inline constexpr const char *kPostHandoffArgument = "--post-handoff";
int runHandoffPoster(const QString &address);
