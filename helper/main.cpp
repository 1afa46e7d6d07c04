// tarvoapp.pf.helper: the privileged helper. launchd starts it as root when a
// client opens one of its eight Mach services; it serves them until it is
// told to quit or the machine wakes from sleep.
#include "helper/core/HelperFiles.h"
#include "helper/core/HelperProcess.h"
#include "helper/core/KPBShell.h"
#include "helper/core/KPBSignInfo.h"
#include "helper/core/SleepController.h"
#include "helper/services/ApplyGeneration.h"
#include "helper/services/CVPFHelper.h"
#include "helper/services/DRSPFHelper.h"
#include "helper/services/DummynetSanityPass.h"
#include "helper/services/DWPFHelper.h"
#include "helper/services/GLNPFHelper.h"
#include "helper/services/GQRParsePath.h"
#include "helper/services/GQRTimer.h"
#include "helper/services/KernelObjects.h"
#include "helper/services/SuiteInstalls.h"
#include "helper/services/TRVPFHelper.h"
#include "helper/services/TVLPFHelper.h"
#include "helper/services/TVMPFHelper.h"
#include "helper/services/TVXPFHelper.h"
#include "model/CVGetAllPath.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/system/ProgramStart.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process-wide objects, in the order they are made.
struct HelperGlobals {
    SleepController sleepController;
    pid_t helperPid = 0;
    std::vector<std::shared_ptr<PFHelperService>> services;   // dorskHelper … glentHelper
};

// The program, until its own objects are gone.
int run(int argc, char **argv)
{
    // Files and folders the helper makes are 0644/0755 unless said otherwise.
    ::umask(022);
    ProgramStart::begin(argc, argv);
    QCoreApplication app(argc, argv);
    systemLog(LOG_NOTICE, QStringLiteral("Starting tarvoapp.pf.helper..."));

    static HelperGlobals globals;
    globals.sleepController.registerForWake();

    // The running helper counts itself; any other count is another instance.
    if (helperInstanceCount(CVGetAllPath().getAllPath(), systemRoot()) > 1) {
        systemLog(LOG_ERR, QStringLiteral("ERROR: can't launch tarvoapp.pf.helper: already running"));
        helperExit(0);
    }

    parsePath();
    helperShell();
    // Inputs of the tools the helper runs are written only here.
    if (QString error; !prepareStagingFolder(&error))
        systemLog(LOG_ERR, error);
    // An apply cut short leaves the PF files of one generation only.
    applygeneration::settle(QFileInfo(sysPath(TRVPFHelper::pfFilesFolder)).canonicalFilePath());
    // So does an install of the daemon or the companion; leftovers go.
    suiteinstalls::settleInterruptedInstalls();

    // dummynetAnchorName ("tarvo.bw") and firstPid (0) start in their
    // shared state; the queue is made here, in its place.
    DummynetAnchorState::shared();
    globals.helperPid = ::getpid();
    updatePathsQueue();
    pfUtility();
    // ... and the files of an apply cut short before its load agree with
    // the rules in force once this is done.
    TRVPFHelper::loadUnloadedPFFiles();
    pfCheckStatus();
    pfCheckStatus12();
    statesReader();
    openPortsReader();

    setDummynetSanityPass(runDummynetSanityPass);
    dummynetSanityCheck();

    // The timers fire on this thread once its loop runs; by then the
    // network monitor's service (the first one) exists. They live as long
    // as the process.
    static const GQRTimer *helperTimer = new GQRTimer(4.0, [] {
        return globals.services.empty() ? nullptr : globals.services.front()->lastConnection();
    });
    Q_UNUSED(helperTimer);
    signInfo();

    globals.services = {
        std::make_shared<DRSPFHelper>(), std::make_shared<CVPFHelper>(), std::make_shared<DWPFHelper>(),
        std::make_shared<TVXPFHelper>(), std::make_shared<TRVPFHelper>(), std::make_shared<TVMPFHelper>(),
        std::make_shared<TVLPFHelper>(), std::make_shared<GLNPFHelper>(),
    };
    // Every listener is resumed only once all eight objects exist.
    for (const auto &service : globals.services)
        DispatchQueue::global().async([service] { service->start(); });

    app.exec();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Ends without exit handlers: threads of the platform may still be at
    // work (ProcessEnd).
    ProcessEnd::end(run(argc, argv));
}
