#include "configurator/engine/clients/TRVNationsDownload.h"
#include "configurator/engine/clients/TRVNationsRegistries.h"
#include "configurator/engine/store/EngineModelEffects.h"
#include "configurator/engine/tests/EngineTestSupport.h"
#include "platform/launchd/LaunchdClient.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace {

class SilentView : public TRVNationsDownload::View {
public:
    void setProgress(int, double) override {}
    void setLabel(int, const QString &) override {}
    void setStatestr(const QString &) override {}
    void buildEnded(const QString &, bool) override {}
};

// "--nations-folder": saves a registry's file where the nations download
// saves it, and prints that folder.
int saveNationsFile()
{
    SilentView view;
    QString error;
    const QString folder = TRVNationsDownload::make(&view)->downloadFolder(&error);
    QFile file(nationsDownloadFile(folder, QStringLiteral("lacnic")));
    if (folder.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write("2|lacnic|\n") < 0) {
        std::fprintf(stderr, "%s\n", qPrintable(folder.isEmpty() ? error : file.errorString()));
        return 1;
    }
    std::printf("%s\n", qPrintable(folder));
    return 0;
}

} // namespace

// The IPC clients and the notification listener deliver on the main queue,
// which needs an application object and its event loop. The model reaches
// the panes, the file observers and the helper as in the program.
int main(int argc, char **argv)
{
    // As the configurator does: its "--nations-folder" stands in for it.
    askLaunchdForUserFolders();
    QCoreApplication app(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--nations-folder") == 0)
        return saveNationsFile();
    if (argc == 2 && std::strcmp(argv[1], enginetest::kHandoffListenerArgument) == 0)
        return runHandoffListener();
    if (argc >= 3 && std::strcmp(argv[1], enginetest::kHandoffViewerArgument) == 0)
        return runHandoffViewer(QString::fromLocal8Bit(argv[2]), argc == 4 && std::strcmp(argv[3], "--linger") == 0);
    installModelEffects();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
