// The runtime rules browser with large replies:
// - a table of 300,000 addresses (a country block list), from the helper's
//   reply to the addresses list shown and painted, next to a bare split of
//   the same text into a QStringListModel shown in the same kind of view;
// - the runtime data of 10,000 rules, from the reply to the rules list shown
//   and painted, with the longest stretch the main thread was busy.
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/ui/monitor/TRVBrowserViewController.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QStringListModel>
#include <QTableView>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int kAddresses = 300000;
constexpr int kRules = 10000;

QString addressText()
{
    QString text;
    for (int i = 0; i < kAddresses; ++i)
        text += QStringLiteral("   %1.%2.%3.0/24\n").arg(1 + i / 65536).arg((i / 256) % 256).arg(i % 256);
    return text;
}

QVariantList runtimeReply()
{
    QString filter;
    for (int i = 0; i < kRules; ++i)
        filter += QStringLiteral("@%1 pass in quick proto tcp from any to any port = %2 flags S/SA keep state label \"service %1\"\n"
                                 "  [ Evaluations: 10         Packets: 0          Bytes: 0            States: 0     ]\n"
                                 "  [ Inserted: uid 0 pid 412 State Creations: 0     ]\n")
                      .arg(i)
                      .arg(1000 + i);
    return {QVariantMap{{"stdOut", QString()}}, QVariantMap{{"stdOut", QString()}}, QVariantMap{{"stdOut", filter}},
            QVariantMap{{"stdOut", QStringLiteral("big\n")}}};
}

class LargeHelper : public PFHelperProtocol {
public:
    QString addresses = addressText();
    QVariantList runtime = runtimeReply();

    // Replies come on another thread, as a connection's do.
    void getPfRuntimeDataWithPath(QString, ArrayReply reply) override
    {
        DispatchQueue::global().async([reply, data = runtime] { reply(data); });
    }
    void getPfTableContentWithPath(QString, QString, TextReply reply) override
    {
        DispatchQueue::global().async([reply, text = addresses] { reply(text); });
    }
};

struct Environment {
    Environment()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("TARVO_ROOT", QFile::encodeName(root.path()));
        qputenv("HOME", QFile::encodeName(root.path()));
        static int argc = 1;
        static char name[] = "bench_runtime_views";
        static char *argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        userDefaults().setObject(QStringLiteral("DoNotDisplayTipForRuntimeRulesBrowser"), true);
        setHelperProxySource([helper = helper](HelperErrorHandler) { return helper; });
    }
    QTemporaryDir root;
    QApplication *app = nullptr;
    std::shared_ptr<LargeHelper> helper = std::make_shared<LargeHelper>();
};

Environment &environment()
{
    static Environment env;
    return env;
}

// Runs the main queue until done; answers the longest single pass, in ms.
double runUntil(const std::function<bool()> &done)
{
    double longest = 0;
    QElapsedTimer pass;
    while (!done()) {
        pass.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        longest = std::max(longest, pass.nsecsElapsed() / 1e6);
    }
    return longest;
}

void BM_TableAddressesShown(benchmark::State &state)
{
    environment();
    TRVBrowserViewController view(QVariantMap{{"path", "/"}});
    view.resize(900, 600);
    view.show();
    runUntil([&] { return view.runtimeTablesArrayController->rowCount() == 1; });
    // Selecting the table opens the addresses pane, as a user sees it.
    view.tablesTableView->setCurrentIndex(view.runtimeTablesArrayController->index(0));
    runUntil([&] { return view.tableContentArrayController->rowCount() > kAddresses; });
    if (!view.addressesOpen() || view.tableContentView->height() < 100)
        state.SkipWithError("the addresses pane did not open");
    for (auto _ : state) {
        view.tableContentArrayController->clear();
        view.browser->askTableContent(QStringLiteral("big"));
        runUntil([&] { return view.tableContentArrayController->rowCount() > kAddresses; });
        view.tableContentView->viewport()->repaint();
    }
    state.SetItemsProcessed(state.iterations() * kAddresses);
}
BENCHMARK(BM_TableAddressesShown)->Unit(benchmark::kMillisecond);

void BM_TableAddressesBaseline(benchmark::State &state)
{
    Environment &env = environment();
    QStringListModel model;
    QListView list;
    list.setModel(&model);
    list.setUniformItemSizes(true);
    list.resize(240, 300);
    list.show();
    for (auto _ : state) {
        model.setStringList({});
        model.setStringList(env.helper->addresses.split(QLatin1Char('\n')));
        list.viewport()->repaint();
    }
    state.SetItemsProcessed(state.iterations() * kAddresses);
}
BENCHMARK(BM_TableAddressesBaseline)->Unit(benchmark::kMillisecond);

void BM_RuntimeDataShown(benchmark::State &state)
{
    environment();
    TRVBrowserViewController view(QVariantMap{{"path", "/"}});
    view.resize(900, 600);
    view.show();
    runUntil([&] { return view.runtimeRulesArrayController->rowCount() == kRules; });
    double longest = 0;
    for (auto _ : state) {
        lastRuntimeData().reset();
        int shown = 0;
        const auto connection = QObject::connect(view.browser, &TRVRuntimeBrowser::runtimeDataShown, [&] { ++shown; });
        // The request itself runs on the main thread too.
        QElapsedTimer paint;
        paint.start();
        view.askPFRulesAndTables();
        longest = std::max(longest, paint.nsecsElapsed() / 1e6);
        longest = std::max(longest, runUntil([&] { return shown > 0; }));
        QObject::disconnect(connection);
        paint.start();
        view.rulesTableView->viewport()->repaint();
        longest = std::max(longest, paint.nsecsElapsed() / 1e6);
    }
    state.counters["main_busy_max_ms"] = longest;
}
BENCHMARK(BM_RuntimeDataShown)->Unit(benchmark::kMillisecond);

} // namespace
