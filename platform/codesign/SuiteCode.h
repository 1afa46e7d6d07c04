#pragma once
#include <QByteArray>

// Does the process an audit token names run code signed by the suite's own
// team, as it did when the token was taken? False when the process has gone
// or become another program since, and when this process may not look at
// its code.
bool auditTokenRunsSuiteCode(const QByteArray &auditToken);

// Does the kernel hide the program of the process the token names from this
// process? It does for a process of another user, and for a non-dumpable
// one of the same user (the suite's hardened programs), from any process
// that is not root. False when the process has gone.
bool auditTokenCodeIsHidden(const QByteArray &auditToken);
