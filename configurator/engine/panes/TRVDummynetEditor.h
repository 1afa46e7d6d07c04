#pragma once
#include "model/TRVPipe.h"

#include <QList>
#include <QString>
#include <optional>

// What the bandwidth pane does to the configuration's pipes and queues
// (allPipes()). It changes the shared objects in place and posts nothing:
// the changes reach the system at the next apply.
namespace TRVDummynetEditor {

// Appends a new pipe (the next free number, 1 Mbit/s) to allPipes().
TRVPipe::Ptr addPipe();
// Appends a new queue (the next free number, weight 50) to a pipe; nothing
// for a queue or no object, since queues live only directly under a pipe.
TRVPipe::Ptr addQueue(const TRVPipe::Ptr &pipe);
// Removes the objects: a pipe with its queues, a queue from its pipe. Then
// every upload and download of the inbound and outbound containers that
// names a pipe or queue no longer there is cleared. Dummynet rules are left
// as they are.
void remove(const QList<TRVPipe::Ptr> &objects);
// Clears the references of allInboundContainers() and
// allOutboundContainers() that no pipe or queue of allPipes() answers.
void clearDanglingReferences();

// The detail counters: the delay followed by "ms", percentages by "%".
QString delayText(int milliseconds);
QString percentText(int percent);

// Whether the speed field may hold this text while typing: empty, or at
// most four characters reading as a decimal integer from 1 to 9999 (a
// leading "+" allowed).
bool isSpeedFieldText(const QString &text);

} // namespace TRVDummynetEditor
