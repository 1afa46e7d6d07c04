#pragma once
// Shared entry of the command-line stand-ins: runs the tool's in-process main
// and writes what it printed to the real streams.
#include "PfctlTool.h"

using ToolFunction = int (*)(const QStringList &args, ToolOutput *io);
int runToolMain(int argc, char **argv, ToolFunction tool);
