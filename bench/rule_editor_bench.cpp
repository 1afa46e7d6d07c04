// One edit in the rule editor draws every control again from the rule and
// rebuilds every menu first. On a large model (1,000 services, 500 groups,
// 250 nations, 50 pipes with two queues each), next to the menu builders
// alone: the rest is what filling the pop-ups and drawing the controls adds.
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/engine/editors/RuleEditorControls.h"
#include "configurator/ui/editors/TRVRuleEditorViewController.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVNation.h"
#include "model/TRVPipe.h"
#include "model/TRVService.h"
#include "model/state/FirewallModel.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int kServices = 1000;
constexpr int kGroups = 500;
constexpr int kNations = 250;
constexpr int kPipes = 50;

struct Environment {
    Environment()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("TARVO_ROOT", QFile::encodeName(root.path()));
        static int argc = 1;
        static char name[] = "bench_rule_editor";
        static char *argv[] = {name, nullptr};
        app = new QApplication(argc, argv);

        emptyModelLists();
        auto everyone = TRVGroup::make(firewallModel(), QStringLiteral("Everyone"), QStringList{QStringLiteral("0.0.0.0/0")}, true,
                                       std::nullopt);
        everyone->isEveryone = true;
        allGroups() << everyone;
        for (int i = 1; i < kGroups; ++i)
            allGroups() << TRVGroup::make(firewallModel(), QStringLiteral("group %1").arg(i),
                                          QStringList{QStringLiteral("10.%1.%2.0/24").arg(i / 256).arg(i % 256)}, false,
                                          std::nullopt);
        for (int i = 0; i < kServices; ++i)
            allServices() << TRVService::make(QStringLiteral("service %1").arg(i),
                                              {QString::number(1000 + i), QString::number(20000 + i)},
                                              QStringList{QStringLiteral("tcp")}, std::nullopt, std::nullopt, false);
        for (int i = 0; i < kNations; ++i)
            allNations() << TRVNation::make(QStringLiteral("%1%2").arg(QChar(u'a' + i / 26)).arg(QChar(u'a' + i % 26)),
                                            {QStringLiteral("10.%1.0.0/16").arg(i)});
        for (int i = 1; i <= kPipes; ++i) {
            auto pipe = TRVPipe::makePipe(i, 10, true);
            pipe->queues << TRVPipe::makeQueue(2 * i, 10) << TRVPipe::makeQueue(2 * i + 1, 20);
            allPipes() << pipe;
        }
    }
    QTemporaryDir root;
    QApplication *app;
};

Environment &environment()
{
    static Environment env;
    return env;
}

// The menus as the builders make them from the model.
void BM_MenuContents(benchmark::State &state)
{
    environment();
    for (auto _ : state) {
        RuleEditorMenuContents menus = currentMenuContents();
        benchmark::DoNotOptimize(menus);
    }
}
BENCHMARK(BM_MenuContents)->Unit(benchmark::kMillisecond);

// One edit: the rule's text, every menu rebuilt, the controls drawn again.
void BM_RefreshAfterEdit(benchmark::State &state)
{
    environment();
    TRVRuleEditorViewController view(RuleEditorKind::customFiltering, TRVCustomContainer::make(0), nullptr);
    view.resize(500, 570);
    view.show();
    QCoreApplication::processEvents();
    bool block = false;
    for (auto _ : state) {
        block = !block;
        RuleEdits::setAction(*view.rule(), RuleType::filtering, block ? 1 : 0);
        view.refreshAfterEdit();
    }
}
BENCHMARK(BM_RefreshAfterEdit)->Unit(benchmark::kMillisecond);

} // namespace
