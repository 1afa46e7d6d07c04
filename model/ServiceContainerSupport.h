#pragma once
#include "RuleTypes.h"
#include "TRVContainer.h"
#include "TRVService.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

class FirewallModel;
class TRVPipe;

// What the inbound and outbound service containers have in common: how a
// filtering type becomes flags and a state option, how a container takes
// its texts from its service, how a stored service is found in the library
// and how a pipe reference becomes the pipe and queue of a dummynet rule.
namespace ServiceContainer {

struct StateChoice {
    std::optional<FlagsOption> flags;
    StateOption state = StateOption::keepState;
};

// 2: any flags, no state; 1: any flags for TCP, keep state; anything else:
// S/SA for TCP, keep state. Services without TCP get no flags unless stateless.
StateChoice stateChoice(qlonglong filteringType, const QStringList &protocols);

// The traffic label option: `label "name"`, or the empty text.
QString labelOption(bool traffic, const QString &name);

// name, ports (joined by blanks), descr ("descr (p1,p2 tcp,udp)") and image.
void takeServiceTexts(TRVContainer &container, const TRVService &service);

// The model's first service equal to the one the stored dictionary
// describes, or nullptr. `describedName` receives the stored name.
TRVService::Ptr libraryService(const QVariantMap &serviceDictionary, const FirewallModel &model,
                               QString *describedName = nullptr);

struct PipeAndQueue {
    QString pipe;
    QString queue;
};
// 1 or more names a pipe; 0 or less the queue of the negated number, under
// the pipe of `pipes` that holds it (empty when no pipe does).
PipeAndQueue resolvePipeReference(qlonglong reference, const QList<std::shared_ptr<TRVPipe>> &pipes);

// The upload and download dummynet rules of a service container, in that
// order, for the references that are present. `portsOnSourceForUpload`
// tells which side of the upload rule carries the service ports (inbound
// services send from their own ports; outbound ones to the remote ports).
TRVRuleList dummynetRules(const TRVService &service, const QString &containerName,
                          const std::optional<qlonglong> &upload, const std::optional<qlonglong> &download,
                          bool portsOnSourceForUpload, const QString &commentWord,
                          const QList<std::shared_ptr<TRVPipe>> &pipes);

// When a value holds a list of rule dictionaries, the rules; otherwise none.
std::optional<TRVRuleList> storedRules(const QVariantMap &dictionary);

} // namespace ServiceContainer
