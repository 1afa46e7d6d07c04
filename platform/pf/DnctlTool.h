#pragma once
// The dnctl stand-in: dummynet pipes and queues kept by pf-kernel.
#include "PfctlTool.h"

int dnctlMain(const QStringList &args, ToolOutput *io);

// Why dnctl would refuse one "pipe N config …" or "queue N config …"
// command, given as its words; empty when it takes it.
QString dnctlCommandProblem(const QStringList &words);
