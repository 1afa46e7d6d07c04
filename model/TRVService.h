#pragma once
#include "PFAttributedText.h"
#include "TRVObject.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

class FirewallModel;

// An entry of the service library: named TCP/UDP ports and port ranges with
// their protocols. Port texts are a single decimal port ("22") or an
// inclusive range "low:high"; only the parts before and after the first ":"
// count.
class TRVService : public TRVObject {
public:
    using Ptr = std::shared_ptr<TRVService>;

    QString name;
    QString localizedName;
    QStringList ports;
    QStringList proto;
    QString descr;
    // Image name; the display layer loads it.
    QString image;
    // The picture data of a stored service's "icon", kept as read so that it
    // is stored again; empty without one. `image` then names this data.
    QByteArray icon;
    bool isCustom = false;
    TextColour color = TextColour::label;
    bool isKnownRange = false;
    // Ranking of the port suggestions; never stored.
    double score = 0;

    TRVService() = default;

    // The ports joined by "," (no blanks).
    QString portsstrings() const;

    // A new custom service, or nullptr when the model's services already
    // hold one of exactly this name. Not added to the model here.
    static Ptr makeCustom(const FirewallModel &model, const QString &name);
    // A service from its fields; absent values take the defaults
    // (tcp and udp, "no description available", the generic icon).
    static Ptr make(const QString &name, const QStringList &ports, const std::optional<QStringList> &proto,
                    const std::optional<QString> &descr, const std::optional<QString> &image, bool isCustom);
    // A library service from an entry of the library resource; nullptr (with
    // a warning in the system log) without text "name", text "descr" or a
    // list of texts "ports".
    static Ptr fromLibraryEntry(const QVariantMap &entry);
    // A service from its stored form; nullptr (with a warning) without text
    // "name".
    static Ptr fromDictionary(const QVariantMap &dictionary);

    // Whether a port text covers the number; texts that do not parse are
    // passed over.
    virtual bool includesPort(qint64 port) const;
    virtual QVariantMap toDictionary() const;

    // Same name, ports, protocols (in order) and description.
    bool isEqual(const TRVService &other) const;
    bool operator==(const TRVService &other) const { return isEqual(other); }
};

// The services of the list whose name is exactly the text, in list order.
QList<TRVService::Ptr> servicesNamed(const QList<TRVService::Ptr> &list, const QString &name);

// The icon of services without one of their own.
inline const QString kGenericServiceImage = QStringLiteral("genericservice_serviceTemplate");
// Image names that carry picture data: this prefix, then the data in
// Base64. The display layer draws the data, or the generic service icon when
// it is no picture it can read.
inline const QString kImageDataPrefix = QStringLiteral("imagedata:");
QString imageNameForData(const QByteArray &data);
