/*
 * Describes the sidebar as a constant table and builds the section tree from it.
 * buildSidebarSections walks the table in order, making one area item per group and filling it
 * with rows from TRVSection::make. sectionTypeFromRaw goes the other way for stored numbers,
 * turning a raw value back into a type only when it is in range.
 */
#include "configurator/engine/mainwindow/TRVSection.h"

std::optional<SectionType> sectionTypeFromRaw(int raw)
{
    // Relies on the values running from 0 without gaps and on unknown being the last: 24 gives
    // unknown, 25 gives nothing. A case added after unknown would be refused until this bound
    // moves.
    if (raw < 0 || raw > static_cast<int>(SectionType::unknown))
        return std::nullopt;
    return static_cast<SectionType>(raw);
}

TRVSection::TRVSection(const QString &name, SectionType type, const QString &image)
    : type(type), name(name), image(image.isEmpty() ? QStringLiteral("NSAdvanced") : image)
{
}

TRVSection::Ptr TRVSection::make(const QString &name, SectionType type, const QString &image)
{
    return std::make_shared<TRVSection>(name, type, image);
}

QList<TRVSection::Ptr> buildSidebarSections()
{
    struct Row {
        const char *name;
        SectionType type;
        const char *image;
    };
    struct Group {
        const char *name;
        QList<Row> rows;
    };
    // The table is built once and only read. The types states, proactivity and portknocking have
    // no row here, so a valid SectionType doesn't imply a sidebar item.
    static const QList<Group> groups{
        {"FIREWALL",
         {{"Status", SectionType::status, "tarvostatusTemplate"},
          {"Assistant", SectionType::assistant, "assistantTemplate"},
          {"Import/Export", SectionType::profiles, "importexportTemplate"},
          {"Log", SectionType::logs, "logsStatsTemplate"}}},
        {"LIBRARIES",
         {{"Services", SectionType::services, "tarvoservicesTemplate"},
          {"Groups", SectionType::groups, "tarvogroupsTemplate"},
          {"Lists", SectionType::lists, "tarvolistsTemplate"},
          {"Nations", SectionType::nations, "tarvonationsTemplate"}}},
        {"CONFIGURATION",
         {{"Option Rules", SectionType::baserules, "optionsTemplate"},
          {"Inbound Rules", SectionType::inbound, "tarvoInboundTemplate"},
          {"Outbound Rules", SectionType::outbound, "tarvoOutboundTemplate"},
          {"Custom Rules", SectionType::custom, "globalRuleTemplate"},
          {"Bandwidth", SectionType::dummynet, "bandwidthTemplate"},
          {"NAT", SectionType::nat, "tarvoNATTemplate"},
          {"Hosts File", SectionType::hostsfile, "tarvoHostsfileTemplate"},
          {"Overview", SectionType::overview, "overviewTemplate"}}},
        {"RUNTIME",
         {{"PF Rules", SectionType::browser, "pfrulesTemplate"},
          {"PF Counters", SectionType::pfcounters, "tbLogsIconTemplate"},
          {"Pipes and Queues", SectionType::dummynetruntime, "dummynetsectionTemplate"},
          {"PF Authorizations", SectionType::authorizations, "pfauthorizationsTemplate"}}},
    };
    // Each call makes new items, so a caller that changes one, for example its error flag, doesn't
    // affect another caller's tree.
    QList<TRVSection::Ptr> result;
    for (const Group &group : groups) {
        // Uses the default constructor so the group's image stays empty; the other constructor
        // would put "NSAdvanced" there.
        auto area = std::make_shared<TRVSection>();
        area->type = SectionType::area;
        area->name = QString::fromLatin1(group.name);
        for (const Row &row : group.rows)
            area->sections << TRVSection::make(QString::fromLatin1(row.name), row.type, QString::fromLatin1(row.image));
        result << area;
    }
    return result;
}
