#pragma once
#include "SecCode.h"

#include <QByteArray>
#include <QString>

// Does the process an audit token names run code signed by the suite's own
// team, as it did when the token was taken? False when the process has gone
// or become another program since, and when this process may not look at
// its code.
bool auditTokenRunsSuiteCode(const QByteArray &auditToken);

// Does the kernel hide the program of the process the token names from this
// process? It does for a process of another user, and for a non-dumpable
// one of the same user (the suite's hardened programs), from any process
// that is not root; and, from a set-group-ID process, for every plain
// program of its own user. So it tells only that a look is impossible,
// never who the process is: whoever trusts such a process must have the
// kernel's word for it (its client group) first. False when the process
// has gone.
bool auditTokenCodeIsHidden(const QByteArray &auditToken);

// "anchor apple generic and certificate leaf[subject.OU] = <the suite's team>".
QString suiteRequirementText();

// Empty when the process the token names runs the suite's signed code as a
// client of its services must: signed by the suite's team, with the
// hardened runtime and without the entitlements that open it to other
// code, its running image matching the signature; *code then receives its
// code on disk. Else why not. (The client group, the kernel's part, is the
// caller's to check first.)
QString suiteClientProblem(const QByteArray &auditToken, SecStaticCodeRef *code);
