/*
 * Builds service entries from loose fields, from the library resource and from the stored form
 * that toDictionary writes. The two dictionary readers differ in strictness: a library entry needs
 * its name, description and ports, a stored one only its name, and a refusal is logged and
 * returned as nullptr. The rest matches port numbers against the port texts and looks services up
 * by exact name, which makeCustom relies on to refuse a name already taken.
 */
#include "TRVService.h"

#include "DictionaryValues.h"
#include "TextUtilities.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/SystemLog.h"

namespace {

const QStringList &defaultProtocols()
{
    static const QStringList protocols = {QStringLiteral("tcp"), QStringLiteral("udp")};
    return protocols;
}

// Library services take their localized name from the name itself; the
// translations table of the application is not part of the model.
QString localizedServiceName(const QString &name)
{
    return name;
}

} // namespace

QString TRVService::portsstrings() const
{
    return ports.join(QLatin1Char(','));
}

// The name is checked against the model as it is now. As the new service is not added here, a
// second call with the same name also succeeds until the caller has added the first. Its ports
// start out empty.
TRVService::Ptr TRVService::makeCustom(const FirewallModel &model, const QString &name)
{
    if (!servicesNamed(model.services, name).isEmpty())
        return nullptr;
    auto s = std::make_shared<TRVService>();
    s->name = s->localizedName = name;
    s->proto = defaultProtocols();
    s->descr = QStringLiteral("Custom Service");
    s->image = kGenericServiceImage;
    s->isCustom = true;
    return s;
}

TRVService::Ptr TRVService::make(const QString &name, const QStringList &ports,
                                 const std::optional<QStringList> &proto, const std::optional<QString> &descr,
                                 const std::optional<QString> &image, bool isCustom)
{
    auto s = std::make_shared<TRVService>();
    s->name = s->localizedName = name;
    s->ports = ports;
    // Only an absent optional takes the default; an empty protocol list passed in stays empty.
    s->proto = proto.value_or(defaultProtocols());
    s->descr = descr.value_or(QStringLiteral("no description available"));
    s->image = image.value_or(kGenericServiceImage);
    s->isCustom = isCustom;
    return s;
}

TRVService::Ptr TRVService::fromLibraryEntry(const QVariantMap &entry)
{
    using namespace DictionaryValues;
    const std::optional<QString> name = text(entry, QStringLiteral("name"));
    const std::optional<QString> descr = text(entry, QStringLiteral("descr"));
    const std::optional<QStringList> ports = textList(entry, QStringLiteral("ports"));
    if (!name || !descr || !ports) {
        systemLog(LOG_WARNING, QStringLiteral("WARNING: a service library entry lacks its name, description or "
                                              "ports and was left out"));
        return nullptr;
    }
    auto s = std::make_shared<TRVService>();
    s->name = s->localizedName = *name;
    s->descr = *descr;
    s->ports = *ports;
    s->proto = textList(entry, QStringLiteral("proto")).value_or(defaultProtocols());
    // The display layer falls back to the generic icon when the named image
    // is not among its resources.
    const std::optional<QString> imageName = text(entry, QStringLiteral("imageName"));
    s->image = imageName && !imageName->isEmpty() ? *imageName : kGenericServiceImage;
    s->isKnownRange = boolean(entry, QStringLiteral("isKnownRange")).value_or(false);
    return s;
}

TRVService::Ptr TRVService::fromDictionary(const QVariantMap &d)
{
    using namespace DictionaryValues;
    const std::optional<QString> name = text(d, QStringLiteral("name"));
    if (!name) {
        systemLog(LOG_WARNING, QStringLiteral("WARNING: a stored service has no name and was left out"));
        return nullptr;
    }
    auto s = std::make_shared<TRVService>();
    s->name = *name;
    s->localizedName = localizedServiceName(*name);
    s->proto = textList(d, QStringLiteral("proto")).value_or(defaultProtocols());
    s->descr = text(d, QStringLiteral("descr")).value_or(QString());
    s->ports = textList(d, QStringLiteral("ports")).value_or(QStringList());
    s->isCustom = boolean(d, QStringLiteral("isCustom")).value_or(false);
    s->image = kGenericServiceImage;
    // Anything but a byte array is ignored and leaves icon empty, so toDictionary will not write
    // it back. An empty array keeps the generic image.
    if (const QVariant icon = d.value(QStringLiteral("icon")); icon.typeId() == QMetaType::QByteArray) {
        s->icon = icon.toByteArray();
        if (!s->icon.isEmpty())
            s->image = imageNameForData(s->icon);
    }
    return s;
}

bool TRVService::includesPort(qint64 port) const
{
    for (const QString &text : ports) {
        const QStringView view(text);
        const qsizetype colon = view.indexOf(u':');
        if (colon < 0) {
            // wholeInteger gives an optional, and an empty one never equals a number, so a text
            // that does not parse is simply no match.
            if (wholeInteger(view) == port)
                return true;
            continue;
        }
        QStringView high = view.mid(colon + 1);
        const qsizetype second = high.indexOf(u':');
        // Cuts off whatever follows a second colon: "80:90:100" is read as 80 to 90.
        if (second >= 0)
            high = high.left(second);
        const std::optional<qint64> lo = wholeInteger(view.left(colon));
        const std::optional<qint64> hi = wholeInteger(high);
        // Both ends count: "80:90" covers 80 and 90 but not 91. A reversed "90:80" covers nothing,
        // since no port is at least 90 and at most 80.
        if (lo && hi && *lo <= port && *hi >= port)
            return true;
    }
    return false;
}

// Not every field is stored. fromDictionary derives localizedName and image again from the name
// and the icon; isKnownRange, color and score return to their defaults.
QVariantMap TRVService::toDictionary() const
{
    using namespace DictionaryValues;
    QVariantMap d{
        {QStringLiteral("tarvoClassName"), QStringLiteral("TRVService")},
        {QStringLiteral("name"), name},
        {QStringLiteral("proto"), textArray(proto)},
        {QStringLiteral("descr"), descr},
        {QStringLiteral("ports"), textArray(ports)},
        {QStringLiteral("isCustom"), isCustom},
    };
    // A stored icon goes back as it came, so saving never loses it.
    if (!icon.isEmpty())
        d.insert(QStringLiteral("icon"), icon);
    return d;
}

bool TRVService::isEqual(const TRVService &o) const
{
    // isCustom and the icon do not count, so a custom service equals a library one with the same
    // four values.
    return name == o.name && ports == o.ports && proto == o.proto && descr == o.descr;
}

QString imageNameForData(const QByteArray &data)
{
    // The three bytes "ABC" give "imagedata:QUJD". Base64 is plain ASCII, so the Latin-1
    // conversion loses nothing.
    return kImageDataPrefix + QString::fromLatin1(data.toBase64());
}

QList<TRVService::Ptr> servicesNamed(const QList<TRVService::Ptr> &list, const QString &name)
{
    QList<TRVService::Ptr> found;
    for (const TRVService::Ptr &s : list) {
        if (s && s->name == name)
            found << s;
    }
    return found;
}

