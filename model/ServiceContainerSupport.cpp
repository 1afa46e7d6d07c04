/*
 * Builds the parts that service containers share: texts, state choice, labels, library lookup and
 * dummynet rules. The functions keep no state of their own; results depend on the arguments and,
 * for lookups, on the model's services or the pipe list passed in. The longest path is
 * dummynetRules, which sends each present reference through resolvePipeReference and fills one
 * rule from the answer.
 */
#include "ServiceContainerSupport.h"

#include "DictionaryValues.h"
#include "TRVPipe.h"
#include "model/state/FirewallModel.h"

namespace ServiceContainer {

StateChoice stateChoice(qlonglong filteringType, const QStringList &protocols)
{
    const bool tcp = protocols.contains(QStringLiteral("tcp"));
    // Tested before the protocols matter, so a stateless UDP service still gets the any flags,
    // while with type 1 it gets none.
    if (filteringType == 2)
        return {FlagsOption::any, StateOption::noState};
    if (filteringType == 1)
        return {tcp ? std::optional(FlagsOption::any) : std::nullopt, StateOption::keepState};
    return {tcp ? std::optional(FlagsOption::sSA) : std::nullopt, StateOption::keepState};
}

QString labelOption(bool traffic, const QString &name)
{
    if (!traffic)
        return QString();
    return QStringLiteral("label \"") + name + QLatin1Char('"');
}

void takeServiceTexts(TRVContainer &container, const TRVService &service)
{
    container.name = service.name;
    container.ports = service.ports.join(QLatin1Char(' '));
    container.descr = service.descr + QStringLiteral(" (") + service.ports.join(QLatin1Char(','))
                      + QLatin1Char(' ') + service.proto.join(QLatin1Char(',')) + QLatin1Char(')');
    container.image = service.image;
}

TRVService::Ptr libraryService(const QVariantMap &serviceDictionary, const FirewallModel &model,
                               QString *describedName)
{
    // Filled before the dictionary is parsed, so the caller has the stored name to show even when
    // nullptr comes back.
    if (describedName)
        *describedName = DictionaryValues::text(serviceDictionary, QStringLiteral("name")).value_or(QString());
    const TRVService::Ptr described = TRVService::fromDictionary(serviceDictionary);
    if (!described)
        return nullptr;
    for (const TRVService::Ptr &service : model.services) {
        // Hands out the model's own shared object, not the copy parsed above.
        if (service && service->isEqual(*described))
            return service;
    }
    return nullptr;
}

PipeAndQueue resolvePipeReference(qlonglong reference, const QList<TRVPipe::Ptr> &pipes)
{
    if (reference >= 1)
        return {QString::number(reference), QString()};
    // A reference of -3 gives queue "3" and 0 gives queue "0"; the pipe is then looked up by that
    // queue text.
    const QString queue = QString::number(-reference);
    return {pipeNumberForQueue(pipes, queue), queue};
}

TRVRuleList dummynetRules(const TRVService &service, const QString &containerName,
                          const std::optional<qlonglong> &upload, const std::optional<qlonglong> &download,
                          bool portsOnSourceForUpload, const QString &commentWord, const QList<TRVPipe::Ptr> &pipes)
{
    TRVRuleList out;
    const auto make = [&](qlonglong reference, bool out_, bool portsOnSource, const QString &what) {
        const PipeAndQueue pq = resolvePipeReference(reference, pipes);
        TRVRule::DummynetFields f;
        f.direction = out_;
        f.quick = false;
        f.match.protocols = service.proto;
        f.match.sourceAddress = QStringLiteral("any");
        f.match.targetAddress = QStringLiteral("any");
        // Exactly one side carries the service ports; the other stays unset.
        if (portsOnSource)
            f.match.sourcePorts = service.ports;
        else
            f.match.targetPorts = service.ports;
        f.pipe = pq.pipe;
        f.queue = pq.queue;
        f.comment = containerName + QLatin1Char(' ') + commentWord + QLatin1Char(' ') + what;
        return TRVRule::makeDummynetRule(f);
    };
    if (upload)
        out.append(make(*upload, true, portsOnSourceForUpload, QStringLiteral("upload")));
    // The port side flips because the packets run the other way: with ports 80 on the source of
    // the upload rule, the download rule has 80 on its target.
    if (download)
        out.append(make(*download, false, !portsOnSourceForUpload, QStringLiteral("download")));
    return out;
}

std::optional<TRVRuleList> storedRules(const QVariantMap &dictionary)
{
    const QVariant value = dictionary.value(QStringLiteral("rules"));
    // A missing key yields an invalid QVariant and ends here too. An empty list passes and gives
    // an engaged, empty result, so callers can tell "no rules stored" from "none present".
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return rulesFromDictionaries(value.toList());
}

} // namespace ServiceContainer
