// The whole ruleset of a large model: 200 inbound services, 50 groups, 20
// lists of 10,000 addresses and 50 nations of 4,000 blocks, at 1x, 2x and 4x
// the addresses. Generation is the tree plus every file's text, as an apply
// makes them before sending. The configuration search runs over the same
// model beside the ruleset lines it starts from.
#include "model/RulesetRenderer.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVList.h"
#include "model/TRVNation.h"
#include "model/TRVService.h"
#include "model/TVAddress.h"
#include "model/state/FirewallModel.h"
#include "bench/PageFaults.h"
#ifdef TARVO_BENCH_SEARCH
#include "configurator/engine/mainwindow/TRVSearchEngine.h"
#endif

#include <benchmark/benchmark.h>

namespace {

QString ipv4(quint32 n)
{
    return QStringLiteral("%1.%2.%3.%4").arg(n >> 24).arg((n >> 16) & 255).arg((n >> 8) & 255).arg(n & 255);
}

void buildModel(FirewallModel &model, int scale)
{
    for (int i = 0; i < 3; ++i)
        model.baseRuleContainers.append(std::make_shared<TRVBaseRuleContainer>());
    quint32 next = 0x0b000000;
    for (int g = 0; g < 50; ++g) {
        QStringList addresses;
        for (int a = 0; a < 20; ++a)
            addresses << ipv4(next++);
        model.groups.append(TRVGroup::make(model, QStringLiteral("group%1").arg(g), addresses, false, std::nullopt));
    }
    for (int s = 0; s < 200; ++s) {
        auto service = TRVService::make(QStringLiteral("svc%1").arg(s), {QString::number(2000 + s)}, std::nullopt,
                                        std::nullopt, std::nullopt, false);
        model.services.append(service);
        auto container = TRVInboundContainer::make(service, s % 3);
        if (s % 3 == 2)
            container->addressesContainers = {model.groups[s % 50]};
        container->rules = container->buildRules(model);
        model.inboundContainers.append(container);
    }
    auto mainBlock = TRVList::make(TRVList::MainBlockList);
    model.lists.append(mainBlock);
    for (int l = 0; l < 20; ++l) {
        auto list = TRVList::make(TRVList::RunTime);
        list->name = QStringLiteral("List %1").arg(l);
        list->tableName = QStringLiteral("list%1").arg(l);
        list->policy = TRVList::BlockAll;
        for (int a = 0; a < 10000 * scale; ++a)
            list->addresses.append(TVAddress::make(ipv4(next++)));
        model.lists.append(list);
    }
    for (int n = 0; n < 50; ++n) {
        QStringList blocks;
        for (int b = 0; b < 4000 * scale; ++b) {
            blocks << ipv4(next) + QStringLiteral("/28");
            next += 16;
        }
        auto nation = TRVNation::make(QStringLiteral("%1%2").arg(QChar('a' + n / 26)).arg(QChar('a' + n % 26)), blocks);
        model.nations.append(nation);
        mainBlock->listedContainers.append(nation);
    }
}

// Bytes the text takes in UTF-8, counted without making the copy: the counter
// is not the work measured, and a copy of the 4x text costs its own fresh pages.
qint64 utf8Length(QStringView text)
{
    qint64 bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            bytes += 4, ++i;
        else
            bytes += 3;
    }
    return bytes;
}

void BM_WholeRuleset(benchmark::State &state)
{
    FirewallModel model;
    buildModel(model, static_cast<int>(state.range(0)));
    const RulesetSystem system = RulesetSystem::current();
    qint64 bytes = 0;
    // Kept from one render to the next, as a caller that renders often
    // would; the first render, which sizes its storage, is not timed.
    RulesetFiles ruleset;
    renderRuleset(model, system, ruleset);
    const PageFaultCounter faults;
    for (auto _ : state) {
        renderRuleset(model, system, ruleset);
        bytes = 0;
        for (const QString &text : ruleset.files)
            bytes += utf8Length(text);
        benchmark::DoNotOptimize(bytes);
    }
    faults.report(state);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["addresses"] = 20.0 * 10000 * state.range(0) + 50.0 * 4000 * state.range(0) + 1000;
}
BENCHMARK(BM_WholeRuleset)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_RulesetLines(benchmark::State &state)
{
    FirewallModel &model = firewallModel();
    model.clearConfiguration();
    model.nations.clear();
    buildModel(model, 1);
    const RulesetSystem system = RulesetSystem::current();
    for (auto _ : state)
        benchmark::DoNotOptimize(rulesetLines(model, system));
}
BENCHMARK(BM_RulesetLines)->Unit(benchmark::kMillisecond);

#ifdef TARVO_BENCH_SEARCH
// A whole configuration search over the process model: a name, an address
// held by a nation the main block list lists, a port.
void BM_Search(benchmark::State &state)
{
    FirewallModel &model = firewallModel();
    model.clearConfiguration();
    model.nations.clear();
    buildModel(model, 1);
    static const char *const texts[] = {"svc1", "11.3.42.7", "2100"};
    const QString text = QString::fromLatin1(texts[state.range(0)]);
    TRVSearchEngine engine;
    const RulesetSystem system = RulesetSystem::current();
    engine.rulesetLines = [&model, system] { return rulesetLines(model, system); };
    size_t rows = 0;
    for (auto _ : state) {
        rows = static_cast<size_t>(engine.search(text).size());
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.SetLabel(text.toStdString());
}
BENCHMARK(BM_Search)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
#endif

} // namespace
