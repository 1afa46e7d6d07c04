#pragma once
// The pfctl stand-in: option handling, the listings and messages the suite
// reads, and loads through pf-kernel's private requests. Runs in-process for
// tests; tools/pfctl.cpp writes the two streams out.
#include <QByteArray>
#include <QStringList>

struct ToolOutput {
    QByteArray out;   // standard output
    QByteArray err;   // standard error
};

int pfctlMain(const QStringList &args, ToolOutput *io);
