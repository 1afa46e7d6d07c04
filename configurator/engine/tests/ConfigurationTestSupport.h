#pragma once
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVList.h"
#include "model/TRVPipe.h"
#include "model/TRVRule.h"
#include "model/TRVService.h"
#include "platform/foundation/SystemLog.h"

#include <QString>
#include <QStringList>
#include <mutex>

namespace conftest {

// Every line logged or printed while it lives (the helper's writer logs from
// the connection's thread, hence the lock).
class LogCapture {
public:
    LogCapture() { setLogSink(&LogCapture::sink); clear(); }
    ~LogCapture() { setLogSink(nullptr); }
    QStringList lines() const
    {
        std::lock_guard lock(mutex());
        return store();
    }
    bool contains(const QString &line) const { return lines().contains(line); }
    void clear()
    {
        std::lock_guard lock(mutex());
        store().clear();
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList &store()
    {
        static QStringList l;
        return l;
    }
    static void sink(int, const QString &message, bool)
    {
        std::lock_guard lock(mutex());
        store().append(message);
    }
};

#ifdef TARVO_TEST_DATA
inline QString servicesLibraryFixture()
{
    return QStringLiteral(TARVO_TEST_DATA "/../../../app/resources/servicesLibrary.plist");
}
#endif

// A model small enough to read, big enough to load: preferences, one custom
// service, a pipe and the base rules every configuration needs.
inline void buildLoadableModel()
{
    emptyModelLists();
    auto custom = TRVService::makeCustom(firewallModel(), QStringLiteral("backup-agent"));
    custom->ports = {QStringLiteral("9102")};
    allServices().append(custom);
    allLists().append(TRVList::make(TRVList::MainPassList));
    allLists().append(TRVList::make(TRVList::MainBlockList));
    auto base = std::make_shared<TRVBaseRuleContainer>();
    base->subtype = BaseRulesSubType::pfoptions;
    base->rules = {TRVRule::makeOptionRule(std::nullopt, QStringLiteral("skip on lo0"), true)};
    allBaseRuleContainers().append(base);
    allPipes().append(TRVPipe::makePipe(3, 20, true));
}

} // namespace conftest
