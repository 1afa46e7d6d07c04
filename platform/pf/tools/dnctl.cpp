// dnctl: dummynet pipes and queues, kept by pf-kernel.
#include "DnctlTool.h"

#include <QStringList>
#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    ToolOutput io;
    const int rc = dnctlMain(args, &io);
    std::fwrite(io.out.constData(), 1, size_t(io.out.size()), stdout);
    std::fwrite(io.err.constData(), 1, size_t(io.err.size()), stderr);
    return rc;
}
