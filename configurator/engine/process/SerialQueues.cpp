/*
 * Defines one accessor per serial queue through a macro; each queue is created on the first call
 * and the same one is returned afterwards.
 */
#include "configurator/engine/process/SerialQueues.h"

#include "platform/foundation/DispatchQueue.h"

#include <memory>

// The static shared pointer keeps the queue alive, so the returned reference stays valid after the
// call; callers must not delete it.
#define TARVO_QUEUE(name, label)                                       \
    DispatchQueue &name()                                              \
    {                                                                  \
        static const std::shared_ptr<DispatchQueue> queue =            \
            DispatchQueue::create(QStringLiteral(label));              \
        return *queue;                                                 \
    }

TARVO_QUEUE(mainOpQueue, "mainOpQueue")
TARVO_QUEUE(reverseQueue, "ReverseQueue")
TARVO_QUEUE(xpcQueue, "xpcQueue")
TARVO_QUEUE(mainSelectionQueue, "mainSelectionQueue")
TARVO_QUEUE(pfControlQueue, "pfControlQueue")
TARVO_QUEUE(openPortsQueue, "openPortsQueue")
TARVO_QUEUE(tipsQueue, "tipsQueue")
TARVO_QUEUE(searchQueue, "searchQueue")
TARVO_QUEUE(hostsFileQueue, "hostsFileQueue")

#undef TARVO_QUEUE
