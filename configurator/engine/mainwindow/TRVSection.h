#pragma once
#include <QList>
#include <QString>
#include <memory>
#include <optional>

// The kinds of sidebar rows; the raw values are stored, so they never move.
enum class SectionType : int {
    area = 0,
    services = 1,
    groups = 2,
    lists = 3,
    baserules = 4,
    inbound = 5,
    outbound = 6,
    custom = 7,
    overview = 8,
    nat = 9,
    browser = 10,
    dummynet = 11,
    dummynetruntime = 12,
    states = 13,
    assistant = 14,
    profiles = 15,
    proactivity = 16,
    pfcounters = 17,
    portknocking = 18,
    logs = 19,
    status = 20,
    nations = 21,
    authorizations = 22,
    hostsfile = 23,
    unknown = 24,
};

// The case of a raw value; none from 25 on (and below 0).
std::optional<SectionType> sectionTypeFromRaw(int raw);

// One sidebar item: a group row (type area, its rows in `sections`) or a row.
class TRVSection {
public:
    using Ptr = std::shared_ptr<TRVSection>;

    SectionType type = SectionType::unknown;
    QList<Ptr> sections;
    QString name;
    // Image name; "NSAdvanced" when none was given.
    QString image;
    bool error = false;

    TRVSection() = default;
    TRVSection(const QString &name, SectionType type, const QString &image = QString());
    static Ptr make(const QString &name, SectionType type, const QString &image = QString());

    // Every item but a group row is a leaf.
    bool section() const { return type != SectionType::area; }
};

// The four groups and their twenty rows, in sidebar order.
QList<TRVSection::Ptr> buildSidebarSections();
