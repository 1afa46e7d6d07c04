#pragma once
#include "model/PFAttributedText.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>

// One line of the running system's pipes and queues.
struct TRVPipeElement {
    QString pipestring;
    PFAttributedText pipeAttributedString;
};

// The pipes and queues dnctl reports, read through the helper.
namespace TRVRuntimeDummynet {

// Three blanks become one, then two blanks become one, each in one pass from
// the left: runs of 4, 5 and 6 blanks end as 1, 2 and 1.
QString shrinkBlanks(QString text);
// The row of one reply entry (its "element", or an empty row without one),
// coloured as dummynet text of 11 points.
TRVPipeElement elementFromReply(const QVariant &entry);

// Sends the one request ("*Dummynet") from a block run synchronously on
// xpcQueue(); without a helper nothing is sent. Each entry of the reply is
// handed to addRow on the main queue, in reply order, while owner lives; a
// reply for an owner that is gone is dropped. Errors are printed by
// xpcServiceErrorHandler.
void requestPipes(QObject *owner, std::function<void(const TRVPipeElement &)> addRow);

} // namespace TRVRuntimeDummynet
