/*
 * Looks up a process's executable path and cuts text to a bounded UTF-8 form.
 */
#include "systemtools.h"

#include "platform/system/ProcInfo.h"

#include <vector>

QString systemtools::infoprocess(pid_t pid) const
{
    std::vector<char> path(PROC_PIDPATHINFO_MAXSIZE, 0);
    if (proc_pidpath(pid, path.data(), PROC_PIDPATHINFO_MAXSIZE) <= 0)
        return QStringLiteral("/");
    return QString::fromUtf8(path.data());
}

QByteArray systemtools::copynsstring(const QString &text) const
{
    QByteArray bytes = text.toUtf8();
    constexpr qsizetype kMaximum = 4095;
    if (bytes.size() <= kMaximum)
        return bytes;
    // bytes[4095] is the first byte dropped. If it continues a character that began at 4094, the
    // cut moves back to 4094 and the whole character goes.
    qsizetype end = kMaximum;
    // Back up over continuation bytes to the start of the cut character.
    while (end > 0 && (uchar(bytes[end]) & 0xC0) == 0x80)
        --end;
    bytes.truncate(end);
    return bytes;
}
