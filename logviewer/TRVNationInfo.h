#pragma once
#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One country of the nations database.
struct TRVNationVisualizer {
    QString isoName;               // as the database writes it
    QStringList nationAddresses;   // its IPv4 blocks, in database order
    QString name;                  // display name, or "Unknown (ISO:<code>)"
    bool hasFlag = false;          // the system has a drawing of its flag

    TRVNationVisualizer(const QString &isoName, const QStringList &nationAddresses);
};

// Where an address belongs: a country, or one of the labels "IPv6 Address
// Space", "Loopback Interface", "Local Area Network", "Unknown location".
struct NationResult {
    QString name;
    QImage image;   // the flag or symbol, round for the globe
    std::optional<QString> isoCode;
    QImage icon;    // small picture
};

// Nation lookups with their caches. Flags are drawn as images on first use
// by the lookups, which run on any one thread (the viewer's
// "nationinfoqueue").
class TRVNationInfo {
public:
    TRVNationInfo();

    // Replaces the list; prints "Error importing nations db" when the file
    // cannot be read, then "imported <n> nations".
    void loadNations(const QString &path, const std::function<void(const QString &)> &print);
    void setNations(QList<TRVNationVisualizer> nations);
    const QList<TRVNationVisualizer> &nations() const { return m_nations; }

    // The same result object for the same text, for the life of the process.
    std::shared_ptr<const NationResult> lookup(const QString &address);

private:
    struct Block {
        quint32 first, last;
        int nation;
    };
    std::shared_ptr<const NationResult> answer(const QString &address);
    // The nation's flag, round and small, or the globe's pair without one.
    std::pair<QImage, QImage> flagPictures(const TRVNationVisualizer &nation);

    QList<TRVNationVisualizer> m_nations;
    std::vector<Block> m_blocks;   // every block, in list order
    QHash<QString, std::shared_ptr<const NationResult>> m_cache;
    QHash<QString, std::pair<QImage, QImage>> m_flags;   // code: round picture, small icon
    QImage m_globe, m_globeIcon, m_computer, m_computerIcon, m_lan, m_lanIcon;
};
