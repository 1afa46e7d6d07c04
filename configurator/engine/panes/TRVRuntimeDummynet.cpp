/*
 * Reads the running pipes and queues through the helper and turns each reply entry into a coloured
 * row. Each entry makes its own hop to the main queue, where its text is tidied and coloured just
 * before addRow gets it.
 */
#include "configurator/engine/panes/TRVRuntimeDummynet.h"

#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/process/SerialQueues.h"
#include "model/PFSyntaxColouring.h"
#include "platform/foundation/DispatchQueue.h"

#include <QPointer>

namespace TRVRuntimeDummynet {

QString shrinkBlanks(QString text)
{
    // Three must come before two: the other way round, a run of three blanks would end as two.
    text.replace(QStringLiteral("   "), QStringLiteral(" "));
    text.replace(QStringLiteral("  "), QStringLiteral(" "));
    return text;
}

TRVPipeElement elementFromReply(const QVariant &entry)
{
    TRVPipeElement element;
    element.pipestring = shrinkBlanks(entry.toMap().value(QStringLiteral("element")).toString());
    element.pipeAttributedString = dummynetSyntaxColouring(false, std::nullopt, false, element.pipestring, 11);
    return element;
}

void requestPipes(QObject *owner, std::function<void(const TRVPipeElement &)> addRow)
{
    QPointer<QObject> guard(owner);
    xpcQueue().sync([guard, addRow = std::move(addRow)] {
        const auto helper = helperProxyWithErrorHandler(xpcServiceErrorHandler);
        if (!helper)
            return;
        helper->getPfRuntimeDataWithPath(QStringLiteral("*Dummynet"), [guard, addRow](const QVariantList &reply) {
            for (const QVariant &entry : reply)
                DispatchQueue::main().async([guard, addRow, entry] {
                    // Tested for each entry, since the owner can be destroyed between two rows.
                    if (guard)
                        addRow(elementFromReply(entry));
                });
        });
    });
}

} // namespace TRVRuntimeDummynet
