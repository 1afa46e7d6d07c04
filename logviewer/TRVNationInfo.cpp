/*
 * Answers where an address belongs with a name, a flag or symbol and a small icon. Loading turns a
 * property list of country codes and IPv4 blocks into nations, and those into one flat table of
 * numeric ranges. A lookup tries the cache first, then fixed rules for IPv6, loopback and local
 * networks, and last the range table. Flag pictures have a cache of their own, which the lookups
 * fill. Nothing here takes a lock, so a load and a lookup must not run at the same time.
 */
#include "logviewer/TRVNationInfo.h"

#include "model/CountryNames.h"
#include "model/KPBIPTools.h"
#include "model/TVMatchIP.h"
#include "platform/foundation/PropertyList.h"
#include "ui/common/CVImageFX.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/NationFlags.h"

#include <QPixmap>

namespace {

// Converted to QImage because a QPixmap belongs to the GUI thread, while the lookups hand these
// pictures on from another one.
QImage catalogueImage(const QString &name, int size)
{
    return ImageCatalog::pixmap(name, size).toImage();
}

} // namespace

TRVNationVisualizer::TRVNationVisualizer(const QString &iso, const QStringList &addresses)
    : isoName(iso), nationAddresses(addresses), hasFlag(NationFlags::exists(iso))
{
    // The table is asked in upper case, but the fallback keeps the code as it was written: "zz",
    // if not in the table, becomes "Unknown (ISO:zz)".
    const QString known = countryNames().value(iso.toUpper());
    name = known.isEmpty() ? QStringLiteral("Unknown (ISO:") + iso + QLatin1Char(')') : known;
}

TRVNationInfo::TRVNationInfo()
{
    const QImage terra = catalogueImage(QStringLiteral("terra"), 32);
    m_globe = CVImageFX::roundedImage(terra, terra.width(), terra.height());
    m_globeIcon = CVImageFX::resizedImage(terra, 16, 16);
    m_computer = catalogueImage(QStringLiteral("NSComputer"), 32);
    m_lan = catalogueImage(QStringLiteral("homelanicon"), 32);
    // The rows show the small one, at the size of the globe's icon.
    m_computerIcon = CVImageFX::resizedImage(m_computer, 16, 16);
    m_lanIcon = CVImageFX::resizedImage(m_lan, 16, 16);
}

// Expects a dictionary of code to array of block strings. One value of another type rejects the
// whole file, so a half-read list never takes effect. In every case setNations runs, so a failed
// load also empties the previous list, and the closing line then reports 0 nations.
void TRVNationInfo::loadNations(const QString &path, const std::function<void(const QString &)> &print)
{
    QList<TRVNationVisualizer> nations;
    const std::optional<QVariant> list = PropertyList::readFile(path);
    if (!list) {
        print(QStringLiteral("Error importing nations db"));
    } else if (list->typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = list->toMap();
        bool wellFormed = true;
        for (auto it = map.cbegin(); it != map.cend() && wellFormed; ++it) {
            if (it->typeId() != QMetaType::QVariantList) {
                wellFormed = false;
                break;
            }
            QStringList blocks;
            for (const QVariant &block : it->toList()) {
                if (block.typeId() != QMetaType::QString) {
                    wellFormed = false;
                    break;
                }
                blocks << block.toString();
            }
            nations.append(TRVNationVisualizer(it.key(), blocks));
        }
        if (!wellFormed)
            nations.clear();
    }
    setNations(std::move(nations));
    print(QStringLiteral("imported %1 nations").arg(m_nations.size()));
}

// Blocks refer to nations by index, and cached answers were made from the old list, so all of them
// are rebuilt or dropped together with it. A block text that ipv4CIDRRange does not accept stays
// in its nation's list but gets no range.
void TRVNationInfo::setNations(QList<TRVNationVisualizer> nations)
{
    m_nations = std::move(nations);
    m_blocks.clear();
    m_cache.clear();
    m_flags.clear();
    for (int n = 0; n < m_nations.size(); ++n)
        for (const QString &text : m_nations[n].nationAddresses)
            if (const std::optional<IPv4Bounds> bounds = ipv4CIDRRange(text))
                m_blocks.push_back(Block{bounds->first, bounds->last, n});
}

std::shared_ptr<const NationResult> TRVNationInfo::lookup(const QString &address)
{
    // "Unknown location" is cached like any other answer, so the range table is scanned once per
    // address text until the next setNations.
    if (const auto it = m_cache.constFind(address); it != m_cache.cend())
        return *it;
    std::shared_ptr<const NationResult> result = answer(address);
    m_cache.insert(address, result);
    return result;
}

std::pair<QImage, QImage> TRVNationInfo::flagPictures(const TRVNationVisualizer &nation)
{
    if (!nation.hasFlag)
        return {m_globe, m_globeIcon};
    auto it = m_flags.find(nation.isoName);
    if (it == m_flags.end()) {
        // Drawn on first use, on the lookups' thread, once per flag.
        const QImage flag = NationFlags::image(nation.isoName, 32);
        // A flag that yields no drawing is answered with the globe and not stored in m_flags.
        if (flag.isNull())
            return {m_globe, m_globeIcon};
        it = m_flags.insert(nation.isoName, {CVImageFX::roundedImage(flag, flag.width(), flag.height()),
                                             CVImageFX::resizedImage(flag, 24, 16)});
    }
    return *it;
}

std::shared_ptr<const NationResult> TRVNationInfo::answer(const QString &address)
{
    const auto globe = [this](const QString &name) {
        return std::make_shared<const NationResult>(NationResult{name, m_globe, std::nullopt, m_globeIcon});
    };
    if (address.contains(QLatin1Char(':')))
        return globe(QStringLiteral("IPv6 Address Space"));
    // Loopback and the local networks are known without a database.
    if (address.startsWith(QLatin1String("127.")))
        return std::make_shared<const NationResult>(
            NationResult{QStringLiteral("Loopback Interface"), m_computer, std::nullopt, m_computerIcon});
    for (const char *block : {"192.168.0.0/16", "172.16.0.0/12", "10.0.0.0/8", "169.254.0.0/16"})
        if (TVMatchIP::matchIP(address, QString::fromLatin1(block)))
            return std::make_shared<const NationResult>(
                NationResult{QStringLiteral("Local Area Network"), m_lan, std::nullopt, m_lanIcon});
    if (address.startsWith(QLatin1String("fc")) || address.startsWith(QLatin1String("fd")))
        return std::make_shared<const NationResult>(
            NationResult{QStringLiteral("Local Area Network"), m_lan, std::nullopt, m_lanIcon});
    if (m_nations.isEmpty())
        return globe(QStringLiteral("Unknown location"));
    const std::optional<quint32> value = ipv4AddressValue(address);
    if (!value)
        return globe(QStringLiteral("Unknown location"));
    for (const Block &b : m_blocks) {
        if (*value < b.first || *value > b.last)
            continue;
        const TRVNationVisualizer &nation = m_nations[b.nation];
        // Looked up again rather than taken from nation.name, so a code without a known name reads
        // "Unknown location" here; the result still carries the code.
        const QString name = countryNames().value(nation.isoName.toUpper());
        const auto [image, icon] = flagPictures(nation);
        return std::make_shared<const NationResult>(
            NationResult{name.isEmpty() ? QStringLiteral("Unknown location") : name, image, nation.isoName, icon});
    }
    return globe(QStringLiteral("Unknown location"));
}
