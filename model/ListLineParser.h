#pragma once
#include "AddressEntries.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

// Reading the entries of address list files and downloads: one entry per
// line, written alone or inside other text (comments, other columns).

struct ListParseResult {
    AddressEntries entries;
    // Lines that are neither blank nor "#" comments and gave no entry.
    qsizetype skippedLines = 0;
};

// The line separator of a text: "\r\n" when it holds one, else "\n\r",
// else "\n", else "\r"; empty when it holds none (the text is one line).
QStringView listLineSeparator(QStringView text);

// The entries of every line, in file order; duplicates are kept. A line is
// read whole (without its "\r" characters) when it is written as PF reads
// an entry (isPFEntryText) and the entry parser takes it; otherwise the
// first dotted IPv4 address in it counts, together with a "/prefix" written
// right after it when the two make a block and nothing is attached to the
// prefix (a second "/", letters, digits after a dot). The update job's
// script extracts the same entries.
ListParseResult parseListText(QStringView text);

// The same for the bytes of a list file or download, in the encoding
// decodeListData chooses (and *lossy as it sets it): what parseListText
// gives for the decoded text, without decoding the whole text first.
ListParseResult parseListData(const QByteArray &data, bool *lossy = nullptr);

// Where the list pattern (four dot-separated numbers 0-255, searched as the
// regular expression of TRVList::validIpAddressRegex searches) first matches
// in the line: start and length, or nullopt.
std::optional<std::pair<qsizetype, qsizetype>> findIPv4Match(QStringView line);

// Text of a list file or download. A byte-order mark chooses the encoding,
// else UTF-8; bytes that are not UTF-8 are read as Latin-1 and *lossy is set
// (the caller reports it).
QString decodeListData(const QByteArray &data, bool *lossy = nullptr);

// Largest list file or download read; the rest of a bigger one is left out
// (cut at its last line break) and reported.
inline constexpr qint64 kMaxListBytes = 256LL * 1024 * 1024;

// The bytes of a list file, read into memory.
class ListFileBytes {
public:
    ListFileBytes() = default;
    explicit ListFileBytes(QByteArray read) : m_bytes(std::move(read)) {}

    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Whether list text that gave no address is a damaged file rather than a
// list the user emptied: nothing at all (a file cut to nothing, or caught
// between its truncation and its writing), bytes no text holds (a zeroed
// file, another format) in a text without a byte-order mark, or any line
// that is neither blank nor a "#" comment (an error page, garbage). A
// damaged list never empties its table; comments and blank lines alone do.
bool isDamagedListText(const QByteArray &data);

// The bytes of a list file: at most kMaxListBytes, a bigger file cut at its
// last line break with *cut set; nullopt when it cannot be read.
std::optional<ListFileBytes> readListFile(const QString &path, bool *cut);

// The entries of a list file, as parseListData gives them for the bytes
// readListFile reads (and *cut and *lossy as those set them), or nullopt
// when it cannot be read. Plain UTF-8 text is read in pieces of
// `pieceBytes` (grown for a longer line) and parsed as it comes, so the
// whole file is never held; any other text is read whole.
std::optional<ListParseResult> readListEntries(const QString &path, bool *cut, bool *lossy = nullptr,
                                               qsizetype pieceBytes = 256 * 1024);
