/*
 * Hands the command-line arguments to a tool function and prints its buffered output once it has
 * returned.
 */
#include "ToolMain.h"

#include <csignal>
#include <cstdio>

int runToolMain(int argc, char **argv, ToolFunction tool)
{
    // A reader that closes the pipe early then causes a failed write instead of killing the
    // process, so rc is still returned.
    std::signal(SIGPIPE, SIG_IGN);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    ToolOutput io;
    const int rc = tool(args, &io);
    std::fwrite(io.out.constData(), 1, size_t(io.out.size()), stdout);
    std::fwrite(io.err.constData(), 1, size_t(io.err.size()), stderr);
    return rc;
}
