/*
 * Turns dnctl command words into pipe and queue records for the PF device, and prints the records
 * the device holds. dnctlMain opens the device before it looks at the command, then shows, flushes
 * or configures. Configuration parses the whole batch first and sends the accepted commands in one
 * request, so a file of commands costs one exchange. dnctlCommandProblem runs the same parser on
 * lists it throws away, which keeps its verdict in step with what dnctlMain accepts.
 */
#include "DnctlTool.h"

#include "PfDevice.h"
#include "PfWire.h"
#include "platform/foundation/SysPath.h"

#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

void say(QByteArray *stream, const QString &text)
{
    stream->append(text.toUtf8());
}

// Takes a plain decimal number from 0 to max and leaves *out alone on failure. The first character
// must be a digit, which refuses "+5" and " 5" although toULongLong would read them. The range is
// checked before narrowing: 4294967301 would otherwise wrap to 5.
bool parseCount(const QString &w, quint32 max, quint32 *out)
{
    bool ok = false;
    const qulonglong v = w.toULongLong(&ok);
    if (!ok || w.isEmpty() || !w[0].isDigit() || v > max)
        return false;
    *out = quint32(v);
    return true;
}

bool parsePlr(const QString &w, double *out)
{
    static const QRegularExpression re(QStringLiteral("^(0|1|0?\\.[0-9]+|0\\.|1\\.0*|0\\.[0-9]*)$"));
    if (!re.match(w).hasMatch())
        return false;
    *out = w.toDouble();
    return *out >= 0 && *out <= 1;
}

// "10Mbit/s", "+512Kbit/s", or the number and the unit as two words.
bool parseBandwidth(const QStringList &words, int *i, quint64 *bits)
{
    if (*i >= words.size())
        return false;
    // Nine digits at most keep the later multiplication inside 64 bits: 999999999 Gbit/s is just
    // under 10^18. There is no GByte/s, so the factor of 8 is never added to the largest prefix.
    static const QRegularExpression re(QStringLiteral("^\\+?([0-9]{1,9})(bit/s|Kbit/s|Mbit/s|Gbit/s|Byte/s|KByte/s|MByte/s)?$"));
    const QRegularExpressionMatch m = re.match(words[*i]);
    if (!m.hasMatch())
        return false;
    // From here *i points past the number. It moves once more only if the number had no unit and
    // the next word is one; any other next word stays in place as the next option's key.
    ++*i;
    QString unit = m.captured(2);
    if (unit.isEmpty() && *i < words.size()
        && QRegularExpression(QStringLiteral("^(bit/s|Kbit/s|Mbit/s|Gbit/s|Byte/s|KByte/s|MByte/s)$")).match(words[*i]).hasMatch())
        unit = words[(*i)++];
    // Prefixes are decimal and a number without a unit counts as bits. "2MByte/s" becomes 2 *
    // 1000000 * 8 = 16000000, and "10 Mbit/s" becomes 10000000.
    quint64 v = m.captured(1).toULongLong();
    if (unit.startsWith(QLatin1Char('K')))
        v *= 1000;
    else if (unit.startsWith(QLatin1Char('M')))
        v *= 1000000;
    else if (unit.startsWith(QLatin1Char('G')))
        v *= 1000000000;
    if (unit.contains(QLatin1String("Byte")))
        v *= 8;
    *bits = v;
    return true;
}

// One command; pipes and queues it configures are added to the lists.
QString parseCommand(const QStringList &words, std::vector<DnPipe> *pipes, std::vector<DnQueue> *queues)
{
    // The size test comes first because words 0 to 2 are read without further checks. "pipe 1
    // config" with no options is accepted and keeps the record's defaults.
    if (words.size() < 3 || words[2] != QLatin1String("config"))
        return QStringLiteral("unrecognised command");
    const bool isPipe = words[0] == QLatin1String("pipe");
    if (!isPipe && words[0] != QLatin1String("queue"))
        return QStringLiteral("unrecognised command");
    quint32 nr = 0;
    // Numbers run from 1 to 65535; 0 parses as a count but is refused here.
    if (!parseCount(words[1], 65535, &nr) || nr == 0)
        return QStringLiteral("bad %1 number %2").arg(words[0], words[1]);
    DnPipe p;
    DnQueue q;
    p.nr = q.nr = nr;
    bool hasPipe = false;
    for (int i = 3; i < words.size();) {
        const QString key = words[i++];
        // A key at the end of the command gets a null value, which parseCount and parsePlr refuse,
        // so a missing value is reported as a bad one and no option needs its own bounds check.
        const QString value = i < words.size() ? words[i] : QString();
        if (isPipe && key == QLatin1String("bw")) {
            if (!parseBandwidth(words, &i, &p.bandwidth))
                return QStringLiteral("bad bandwidth %1").arg(value);
            // parseBandwidth has already moved i past one or two words, so the common step at the
            // end of the loop must be skipped or the next key would be lost.
            continue;
        }
        // Inside a command this word is a size in slots, from 1 to 100000, for pipes and queues
        // alike. It does not name a queue.
        if (key == QLatin1String("queue")) {
            quint32 s = 0;
            if (!parseCount(value, 100000, &s) || s == 0)
                return QStringLiteral("bad queue size %1").arg(value);
            (isPipe ? p.queueSlots : q.queueSlots) = s;
        } else if (isPipe && key == QLatin1String("delay")) {
            // Unlike the sizes and numbers around it, a delay of 0 is valid.
            if (!parseCount(value, 10000, &p.delay))
                return QStringLiteral("bad delay %1").arg(value);
        } else if (key == QLatin1String("plr")) {
            if (!parsePlr(value, isPipe ? &p.plr : &q.plr))
                return QStringLiteral("bad plr %1").arg(value);
        } else if (!isPipe && key == QLatin1String("pipe")) {
            if (!parseCount(value, 65535, &q.pipe) || q.pipe == 0)
                return QStringLiteral("bad pipe number %1").arg(value);
            hasPipe = true;
        } else if (!isPipe && key == QLatin1String("weight")) {
            if (!parseCount(value, 100, &q.weight) || q.weight == 0)
                return QStringLiteral("bad weight %1").arg(value);
        } else {
            return QStringLiteral("unrecognised option %1").arg(key);
        }
        ++i;
    }
    // Records are added only after every word has parsed, so a refused command contributes nothing
    // to the batch. When an option is repeated, the last value stands.
    if (isPipe) {
        pipes->push_back(p);
    } else {
        if (!hasPipe)
            return QStringLiteral("queue needs a pipe");
        queues->push_back(q);
    }
    return {};
}

// Picks the largest unit that leaves at least 1 before the point, and pads the number to seven
// characters so columns line up: 1500000 gives "  1.500 Mbit/s", 64000 gives " 64.000 Kbit/s".
// Zero means no limit.
QString bandwidthText(quint64 bits)
{
    if (bits == 0)
        return QStringLiteral("unlimited");
    if (bits >= 1000000)
        return QStringLiteral("%1 Mbit/s").arg(double(bits) / 1e6, 7, 'f', 3);
    if (bits >= 1000)
        return QStringLiteral("%1 Kbit/s").arg(double(bits) / 1e3, 7, 'f', 3);
    return QStringLiteral("%1 bit/s").arg(bits, 7);
}

// The leading space belongs to the text, so a pipe without loss leaves no gap in the printed line.
QString plrText(double plr)
{
    return plr > 0 ? QStringLiteral(" plr %1").arg(plr, 0, 'f', 6) : QString();
}

const char kMask[] = "    mask: 0x00 0x00000000/0x0000 -> 0x00000000/0x0000\n";

} // namespace

QString dnctlCommandProblem(const QStringList &words)
{
    std::vector<DnPipe> pipes;
    std::vector<DnQueue> queues;
    return parseCommand(words, &pipes, &queues);
}

int dnctlMain(const QStringList &argsIn, ToolOutput *io)
{
    QStringList args = argsIn;
    // One leading flag is dropped without effect; a second one would be taken as the command.
    if (!args.isEmpty() && (args[0] == QLatin1String("-f") || args[0] == QLatin1String("-q")))
        args.removeFirst();
    if (args.isEmpty()) {
        say(&io->err, QStringLiteral("usage: dnctl [-f] {pipe|queue} ... | show | file\n"));
        return 1;
    }
    // The device is needed even for a command that later fails to parse, so without it the user
    // sees the device error first.
    const int fd = pfdev_open(O_RDWR);
    if (fd < 0) {
        say(&io->err, QStringLiteral("dnctl: /dev/pf: %1\n").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }
    // Closes the descriptor on every return below, which lets the error paths leave directly.
    struct Closer {
        int fd;
        ~Closer() { pfdev_close(fd); }
    } closer{fd};

    const QString &first = args[0];
    // "show" works alone or as the second of two words, so it has to be recognised before "pipe"
    // and "queue" are taken as the start of a configuration command.
    if (first == QLatin1String("show") || (args.size() == 2 && args[1] == QLatin1String("show"))) {
        QByteArray out;
        std::vector<DnPipe> pipes;
        std::vector<DnQueue> queues;
        if (!pfdevRequest(fd, PFPRIV_DNSHOW, QByteArray(), &out) || !pfDecode(out, pipes, queues)) {
            say(&io->err, QStringLiteral("dnctl: show: %1\n").arg(QString::fromLocal8Bit(std::strerror(errno))));
            return 1;
        }
        // "pipe show" hides the queues and "queue show" hides the pipes; a plain "show" prints
        // both.
        const bool wantPipes = first != QLatin1String("queue"), wantQueues = first != QLatin1String("pipe");
        // Pipe 1 at 10000000 bit/s with a delay of 20 starts its line with "00001:  10.000 Mbit/s
        // 20 ms".
        if (wantPipes)
            for (const DnPipe &p : pipes)
                say(&io->out, QStringLiteral("%1: %2 %3 ms %4 sl.%5 0 queues (1 buckets) droptail\n%6")
                                  .arg(p.nr, 5, 10, QLatin1Char('0'))
                                  .arg(bandwidthText(p.bandwidth))
                                  .arg(p.delay, 4)
                                  .arg(p.queueSlots, 4)
                                  .arg(plrText(p.plr), QLatin1String(kMask)));
        if (wantQueues)
            for (const DnQueue &q : queues)
                say(&io->out, QStringLiteral("q%1: weight %2 pipe %3 %4 sl.%5 0 queues (1 buckets) droptail\n%6")
                                  .arg(q.nr, 5, 10, QLatin1Char('0'))
                                  .arg(q.weight)
                                  .arg(q.pipe)
                                  .arg(q.queueSlots, 4)
                                  .arg(plrText(q.plr), QLatin1String(kMask)));
        return 0;
    }
    // Both spellings send the same request with an empty record, so the word before "flush" does
    // not narrow what is asked for.
    if (args.size() == 2 && args[1] == QLatin1String("flush")
        && (first == QLatin1String("pipe") || first == QLatin1String("queue"))) {
        if (!pfdevRequest(fd, PFPRIV_DNFLUSH, QByteArray(), nullptr)) {
            say(&io->err, QStringLiteral("dnctl: flush: %1\n").arg(QString::fromLocal8Bit(std::strerror(errno))));
            return 1;
        }
        return 0;
    }

    // A command on the command line, or a file of commands.
    QList<QStringList> commands;
    // Runs parallel to commands. 0 marks a command from the command line, whose errors are printed
    // without a line number.
    QList<int> lineNumbers;
    if (first == QLatin1String("pipe") || first == QLatin1String("queue")) {
        commands << args;
        lineNumbers << 0;
    } else if (args.size() == 1) {
        QFile f(sysPath(first));
        if (!f.open(QIODevice::ReadOnly)) {
            say(&io->err, QStringLiteral("dnctl: %1: %2\n").arg(first, f.errorString()));
            return 1;
        }
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            // Everything from "#" on is dropped before splitting, so a line holding just a comment
            // ends up with no words and is skipped.
            QString line = lines[i];
            const int hash = int(line.indexOf(QLatin1Char('#')));
            if (hash >= 0)
                line.truncate(hash);
            QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            // A leading "dnctl" is optional, so lines written as shell commands work in a file
            // too.
            if (!words.isEmpty() && words[0] == QLatin1String("dnctl"))
                words.removeFirst();
            if (words.isEmpty())
                continue;
            commands << words;
            // Counts from 1 and includes blank and comment lines, so the number matches what an
            // editor shows.
            lineNumbers << i + 1;
        }
    } else {
        say(&io->err, QStringLiteral("dnctl: unrecognised command %1\n").arg(first));
        return 1;
    }
    int rc = 0;
    std::vector<DnPipe> pipes;
    std::vector<DnQueue> queues;
    // A bad command does not stop the batch. It is reported and makes the exit status 1, while the
    // remaining good commands are still configured below.
    for (int i = 0; i < commands.size(); ++i) {
        const QString problem = parseCommand(commands[i], &pipes, &queues);
        if (problem.isEmpty())
            continue;
        rc = 1;
        if (lineNumbers[i])
            say(&io->err, QStringLiteral("dnctl: line %1: %2\n").arg(lineNumbers[i]).arg(problem));
        else
            say(&io->err, QStringLiteral("dnctl: %1\n").arg(problem));
    }
    // With nothing accepted there is nothing to send, and the device's configuration is left as it
    // was.
    if ((!pipes.empty() || !queues.empty()) && !pfdevRequest(fd, PFPRIV_DNCONFIG, pfEncode(pipes, queues), nullptr)) {
        say(&io->err, QStringLiteral("dnctl: config: %1\n").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }
    return rc;
}
