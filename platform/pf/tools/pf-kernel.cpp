// pf-kernel: owns the emulated PF state and serves the device at
// sysPath("/dev/pf") and the pflog0 stream beside it.
#include "platform/pf/PfDevice.h"
#include "platform/pf/PfKernel.h"
#include "platform/pf/PfKernelServer.h"
#include "platform/pf/PfLog.h"

#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <cstdio>

namespace {
PfKernelServer *g_server = nullptr;

void onSignal(int)
{
    if (g_server)
        g_server->stop();
}
} // namespace

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    // Writing to a client that has hung up then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const QString device = pfDevicePath();
    const QString log = pflogSocketPath();
    QDir().mkpath(QFileInfo(device).absolutePath());
    QDir().mkpath(QFileInfo(log).absolutePath());

    // Declared before the server, so it is destroyed after it.
    PfKernel kernel;
    PfKernelServer server(kernel);
    QString error;
    if (!server.listen(device, log, &error)) {
        std::fprintf(stderr, "pf-kernel: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    // Set before the handlers are installed, so the first signal already finds the server.
    g_server = &server;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    server.run();
    // The handlers stay installed after run() returns; with the pointer cleared, a late signal
    // does nothing.
    g_server = nullptr;
    return 0;
}
