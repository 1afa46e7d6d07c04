#pragma once
// Address list files of a fixed pseudo-random mix, shared by the list
// benchmarks: addresses, blocks, IPv6, comments and noise, one kind a line
// in turn. Each file is written once per run, into a folder removed at exit.
#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>
#include <utility>

// What a list of one origin holds beside its addresses.
enum class ListMix {
    // A published block list: IPv6 blocks and ";" comments after blocks,
    // "\n" line ends.
    Published,
    // A hand-kept file: host-file lines, noise around addresses, and "\r\n"
    // on every third line.
    HandKept,
};

// The path of a file of `lines` lines of the mix (the first lines of a
// longer file of the same mix are the same), or an empty text when it
// cannot be written.
inline QString mixedListFile(ListMix mix, int lines)
{
    static QTemporaryDir dir;
    static QMap<std::pair<ListMix, int>, QString> written;
    if (const auto found = written.constFind({mix, lines}); found != written.cend())
        return *found;
    const bool published = mix == ListMix::Published;
    QRandomGenerator random(published ? 1000000 : 4109);
    QByteArray text;
    text.reserve(qsizetype(lines) * 32);
    for (int i = 0; i < lines; ++i) {
        const QByteArray a = QByteArray::number(random.bounded(1, 224)), b = QByteArray::number(random.bounded(256)),
                         c = QByteArray::number(random.bounded(256)), d = QByteArray::number(random.bounded(256));
        const QByteArray hex = QByteArray::number(random.bounded(65536), 16);
        switch (i % 10) {
        case 0: case 1: case 2: text += a + '.' + b + '.' + c + '.' + d; break;
        case 3: case 4: text += a + '.' + b + '.' + c + ".0/24"; break;
        case 5: text += "2001:db8:" + hex + "::" + hex; break;
        case 6:
            if (published)
                text += "2001:db8:" + hex + "::/48";
            else
                text += "host " + a + '.' + b + '.' + c + '.' + d + " gateway " + QByteArray::number(i);
            break;
        case 7: text += a + '.' + b + '.' + c + '.' + d + " # reported " + QByteArray::number(i); break;
        case 8:
            if (published)
                text += a + '.' + b + ".0.0/16 ; spam network";
            else
                text += "3" + a + '.' + b + ".0.0 noise 1.2.3.4.5";
            break;
        default: text += "# section " + QByteArray::number(i); break;
        }
        text += !published && i % 3 == 0 ? "\r\n" : "\n";
    }
    const QString path = dir.filePath(QStringLiteral("list-%1-%2.txt").arg(int(mix)).arg(lines));
    QFile out(path);
    if (!dir.isValid() || !out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
        return QString();
    written.insert({mix, lines}, path);
    return path;
}
