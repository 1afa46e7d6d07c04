#include "GuestProcess.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

// Layout of the 32-byte token: eight 32-bit words in host order, the pid in
// word 5 and the pid version (low 32 bits of the start time) in word 7.
constexpr int kTokenSize = 32;
constexpr int kPidWord = 5;
constexpr int kPidVersionWord = 7;

// Field 22 of /proc/<pid>/stat, counted after the last ')' of the name.
std::optional<quint64> startTime(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.read(4096);
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const quint64 value = fields[19].toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

} // namespace

std::optional<GuestProcess> GuestProcess::fromAuditToken(const QByteArray &token)
{
    if (token.size() != kTokenSize)
        return std::nullopt;
    uint32_t words[kTokenSize / 4];
    std::memcpy(words, token.constData(), kTokenSize);
    GuestProcess p;
    p.pid = static_cast<pid_t>(words[kPidWord]);
    p.pidVersion = words[kPidVersionWord];
    if (p.pid <= 0)
        return std::nullopt;
    return p;
}

bool GuestProcess::isCurrent(pid_t pid, uint32_t pidVersion)
{
    const auto start = startTime(pid);
    return start && static_cast<uint32_t>(*start) == pidVersion;
}

QString GuestProcess::executablePath(const GuestProcess &process)
{
    if (!isCurrent(process.pid, process.pidVersion))
        return {};
    const QString path = QFileInfo(QStringLiteral("/proc/%1/exe").arg(process.pid)).symLinkTarget();
    return isCurrent(process.pid, process.pidVersion) ? path : QString();
}
