#pragma once
#include "KPBIPTools.h"

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The IPv4 blocks the registries' delegation files give each country, and
// the nations database made of them: lower-case code -> block texts.
// Plain code without globals, so every caller (the download sheet, the
// benchmark) builds the same thing.
class NationsWorld {
public:
    struct Country {
        // As the file writes it (upper case).
        QByteArray code;
        // In the order found: by file, then by line.
        QList<IPv4Block> blocks;
    };

    // Adds the blocks of one registry file, given whole. A line is a record
    // when it has at least 7 "|" fields, field 2 is "ipv4" and field 1 (the
    // country) is not empty; every other line is passed over. Field 3 is the
    // first address, field 4 the number of addresses; a count of 0 or less
    // gives nothing. Answers the records whose address or count cannot be
    // read, which are left out.
    qsizetype parseDelegatedData(QByteArrayView data);

    // Why a downloaded registry file is not a whole delegation file (an
    // error page, a file cut short, zeroed or of another format), or the
    // empty text when it is: its first line, comments aside, is the version
    // line, and it holds as many IPv4 records as its IPv4 summary line
    // counts. A file that is not whole would drop countries from the
    // database built of it.
    static QString delegationFileProblem(QByteArrayView data);

    // The countries in the order first seen.
    const std::vector<Country> &countries() const { return m_countries; }
    void clear();

    // The database: the countries whose code is a key of `codes` (the
    // country table), under their code in lower case, each block as
    // ipv4BlockText. *subnets gets the number of blocks stored.
    QVariantMap database(const QHash<QString, QString> &codes, qsizetype *subnets = nullptr) const;

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    std::vector<Country> m_countries;
    std::unordered_map<std::string, size_t, Hash, std::equal_to<>> m_index;
};
