#pragma once
// The million-address configuration of the store and apply benchmarks: 100
// groups of 10,000 addresses, each listed by an inbound service, whose
// stored form carries its group's whole dictionary again. Its base rules
// include the tables file, as every configuration's do.
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/store/EngineModelEffects.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVRule.h"
#include "model/TRVService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

namespace groupsconfiguration {

inline constexpr int kGroups = 100;
inline constexpr int kAddressesPerGroup = 10000;

inline QString ipv4(quint32 n)
{
    return QStringLiteral("%1.%2.%3.%4").arg(n >> 24).arg((n >> 16) & 255).arg((n >> 8) & 255).arg(n & 255);
}

inline QStringList groupAddresses(int g)
{
    QStringList addresses;
    addresses.reserve(kAddressesPerGroup);
    for (int a = 0; a < kAddressesPerGroup; ++a)
        addresses << ipv4(0x0c000000u + quint32(g * kAddressesPerGroup + a));
    return addresses;
}

// The process a store benchmark runs in: its application (the lists set
// their entries on the main queue) and a private system root for everything
// the store touches.
struct StoreEnvironment {
    explicit StoreEnvironment(char *name)
    {
        static int argc = 1;
        static char *argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        qputenv("TARVO_ROOT", QFile::encodeName(root.path()));
        // Lists read as in the configurator: entries set on the main queue.
        installListReading();
        // The library the configurator carries, beside these sources.
        servicesLibraryPathOverride() = QFileInfo(QStringLiteral(__FILE__)).dir().filePath(
            QStringLiteral("../configurator/app/resources/servicesLibrary.plist"));
    }
    QCoreApplication *app;
    QTemporaryDir root;
    // Nobody follows the model here: its changes are not announced.
    const ModelChanges::Hold quiet = firewallModel().modified().hold();
};

// The configuration as the process's model.
inline void buildModel()
{
    emptyModelLists();
    for (int i = 0; i < 3; ++i)
        allBaseRuleContainers().append(std::make_shared<TRVBaseRuleContainer>());
    auto include = std::make_shared<TRVRule>();
    include->type = RuleType::include;
    include->include = workingDirectory + QStringLiteral("tarvo.tables");
    include->refreshText();
    allBaseRuleContainers().first()->rules.append(include);
    for (int g = 0; g < kGroups; ++g) {
        auto group = TRVGroup::make(firewallModel(), QStringLiteral("group%1").arg(g), groupAddresses(g), false, std::nullopt);
        allGroups().append(group);
        auto service = TRVService::make(QStringLiteral("svc%1").arg(g), {QString::number(2000 + g)}, std::nullopt,
                                        std::nullopt, std::nullopt, true);
        allServices().append(service);
        auto inbound = TRVInboundContainer::make(service, InboundPolicy::passListed);
        inbound->addressesContainers = {group};
        inbound->rules = inbound->buildRules(firewallModel());
        allInboundContainers().append(inbound);
    }
}

// The addresses of the configuration's own groups in the model (a load adds
// the built-in ones beside them).
inline qsizetype groupedAddresses()
{
    qsizetype n = 0;
    for (const TRVGroup::Ptr &group : allGroups()) {
        if (group->name.startsWith(QLatin1String("group")))
            n += group->addresses.size();
    }
    return n;
}

} // namespace groupsconfiguration
