#pragma once
#include <QString>

// The launchd jobs that empty the knocking tables and the brute-force table
// on a schedule, and the knocking job's script. Paths the texts name are
// system paths through sysPath(), so at the root "/" they read exactly as
// the suite's jobs always have, and in a private root they run there.
QString knockingResetScriptText();
QString knockingResetJobText(qint64 interval);
QString bruteForceResetJobText(qint64 interval);
