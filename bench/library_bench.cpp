// Pasting 100,000 addresses into a group (each line checked against what
// the group already covers) and importing them into the Main Block List,
// next to a bare parse of the same lines.
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/engine/panes/TRVGroupsPane.h"
#include "configurator/engine/panes/TRVListsPaneLogic.h"
#include "model/TRVGroup.h"
#include "model/TRVList.h"
#include "ui/common/FilePanelPresenter.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

// Times a paste into a group and an import into a list over one generated text, beside a parse
// that stores nothing. The panes work on model lists shared by the whole process, so each round
// empties them, adds one group or list, reloads a new pane and selects row 0 before the clock
// runs. That order matters: the paste and the import act on the selection, and the row has to
// exist before it can be selected.
constexpr int kLines = 100000;

QString addressText()
{
    static const QString text = [] {
        QStringList lines;
        lines.reserve(kLines);
        for (int i = 0; i < kLines; ++i) {
            // In the IPv4 lines i fills the lower three octets, so none of them repeats: 65540
            // becomes 10.1.0.4.
            if (i % 10 == 9)
                lines.append(QStringLiteral("2001:db8:%1::/48").arg(i, 0, 16));
            else
                lines.append(QStringLiteral("10.%1.%2.%3").arg((i >> 16) & 255).arg((i >> 8) & 255).arg(i & 255));
        }
        return lines.join(QLatin1Char('\n'));
    }();
    return text;
}

void BM_BareParse(benchmark::State &state)
{
    const QString text = addressText();
    for (auto _ : state) {
        int parsed = 0;
        for (const QString &line : text.split(QLatin1Char('\n')))
            parsed += TVAddress::parse(line).has_value();
        benchmark::DoNotOptimize(parsed);
    }
    // Reports a rate in lines, which makes the three benchmarks comparable.
    state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_PasteIntoGroup(benchmark::State &state)
{
    const QString text = addressText();
    for (auto _ : state) {
        // Without a new group each round, later pastes would meet addresses the group already
        // covers and measure another case.
        state.PauseTiming();
        // The last round's group and pane go outside the timing.
        emptyModelLists();
        auto group = TRVGroup::makeNamed(firewallModel(), QStringLiteral("bench"));
        allGroups().append(group);
        auto pane = std::make_unique<TRVGroupsPane>();
        pane->reloadGroups();
        pane->selectionChanged({0});
        state.ResumeTiming();
        pane->pasteAddresses(text);
        benchmark::DoNotOptimize(group->addresses.size());
        state.PauseTiming();
        pane.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_ImportIntoMainList(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("import.txt"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(addressText().toUtf8());
    // Closing flushes the text to disk before the import opens the file by its path.
    file.close();
    // Answers the file panel with the prepared path, so the import runs without a user.
    filePanelPresenter() = [path](const TRVFilePanel &) -> std::optional<QString> { return path; };
    for (auto _ : state) {
        state.PauseTiming();
        emptyModelLists();
        allLists().append(TRVList::make(TRVList::MainBlockList));
        auto pane = std::make_unique<TRVListsPaneLogic>();
        pane->reloadLists();
        pane->selectionChanged({0});
        state.ResumeTiming();
        pane->importFromFile();
        benchmark::DoNotOptimize(allLists().first()->addresses.size());
        state.PauseTiming();
        pane.reset();
        // Emptied here as well, so the last round does not leave its filled list in the shared
        // model.
        emptyModelLists();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

} // namespace

BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteIntoGroup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportIntoMainList)->Unit(benchmark::kMillisecond);
