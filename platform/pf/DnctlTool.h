#pragma once
// The dnctl stand-in: dummynet pipes and queues kept by pf-kernel.
#include "PfctlTool.h"

int dnctlMain(const QStringList &args, ToolOutput *io);
