/*
 * Runs pfctl and dnctl and hands back their text with little or no parsing, and tells whether PF
 * is on. The pfctl listings, table contents and counters are read inside updatePathsQueue().sync,
 * which fills a local variable before the function returns. The dnctl listing and the two status
 * tests do not go through that queue.
 */
#include "RuntimeQueries.h"

#include "KernelObjects.h"
#include "helper/core/HelperProcess.h"
#include "helper/core/KPBShell.h"
#include "helper/kernel/GQRPFUtility.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/ProcessInfo.h"

#include <QVariantMap>

namespace runtimequeries {

namespace {
const QString kPfctl = QStringLiteral("/sbin/pfctl");
const QString kDnctl = QStringLiteral("/usr/sbin/dnctl");
} // namespace

QVariantList dummynetElements(const QString &listing)
{
    QVariantList elements;
    for (const QString &line : listing.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("    mask:")) || line.startsWith(QLatin1String("ipfw"))
            || line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1String("BKT")) || line.isEmpty())
            continue;
        // The first letter decides the label: "q00001 50 sl." becomes "Queue q00001 50 sl.", and a
        // line starting "00001:" becomes "Pipe 00001:" and so on.
        const QString label = line.startsWith(QLatin1Char('q')) ? QStringLiteral("Queue ") : QStringLiteral("Pipe ");
        elements.append(QVariantMap{{QStringLiteral("element"), label + line}});
    }
    return elements;
}

QVariantList runtimeData(const QString &path)
{
    if (path == kDummynetPath)
        return dummynetElements(helperShell().runReadingOutput(kDnctl, {QStringLiteral("show")}));
    return anchorListings(path);
}

QVariantList anchorListings(const QString &path)
{
    QVariantList listings;
    updatePathsQueue().sync([&] {
        // The elements carry no name of their listing, so a reader can tell them apart only by
        // position; changing this order changes the answer's meaning.
        for (const char *listing : {"-vvsn", "-vvsd", "-vvsr", "-sT"}) {
            const QString text =
                helperShell().runReadingOutput(kPfctl, {QLatin1String(listing), QStringLiteral("-a"), path});
            listings.append(QVariantMap{{QStringLiteral("stdOut"), text}});
        }
    });
    return listings;
}

QString tableContent(const QString &anchorPath, const QString &table)
{
    QString text;
    updatePathsQueue().sync([&] {
        text = helperShell().runReadingOutput(kPfctl, {QStringLiteral("-a"), anchorPath, QStringLiteral("-t"), table,
                                              QStringLiteral("-Ts")});
    });
    return text;
}

QVariantList counters(const QString &anchor)
{
    QString output;
    updatePathsQueue().sync(
        [&] { output = helperShell().runWithError(kPfctl, {QStringLiteral("-sl"), QStringLiteral("-a"), anchor}).first; });
    // The list has one element even when pfctl prints nothing.
    return {output};
}

bool pfIsEnabled()
{
    // The status test answers 0 for enabled, hence the comparison.
    return pfStatusTest() == 0;
}

bool pfIsEnabledAsPolled()
{
    // Output without this phrase, empty output included, counts as not enabled. The older record
    // below also uses 0 for active.
    if (ProcessInfo::operatingSystemVersion().majorVersion >= 12)
        return helperShell().runReadingOutput(kPfctl, {QStringLiteral("-si")}).contains(QStringLiteral("Status: Enabled for "));
    return pfCheckStatus().pfisActive() == 0;
}

} // namespace runtimequeries
