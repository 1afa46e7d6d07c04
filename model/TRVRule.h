#pragma once
#include "PFAttributedText.h"
#include "RuleMatch.h"
#include "RuleTypes.h"
#include "TRVObject.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

// One line of PF ruleset text as the configurator models it: its kind, the
// anchor it is written into and the fields its kind uses. `string`,
// `attributedString` and `image` are derived and only refreshText() brings
// them up to date; code that changes fields afterwards calls it itself.
// The match fields (interface to destination ports) come from RuleMatch.
class TRVRule : public TRVObject, public RuleMatch {
public:
    using Ptr = std::shared_ptr<TRVRule>;

    RuleType type = RuleType::filtering;
    std::optional<qlonglong> tag;
    TargetAnchor targetAnchor = TargetAnchor::none;
    QString action;
    std::optional<QString> direction;
    bool log = false;
    bool quick = false;
    std::optional<QString> user;
    std::optional<QString> flags;
    std::optional<QString> stateful;
    std::optional<QString> args;
    QString pipe;
    QString queue;
    QString natWAN;
    QString natLAN;
    // Translates IPv4 only ("inet"): the NAT preference of the model the
    // rule was made for. Not stored; NAT rules are made from preferences.
    bool natInet = false;
    QString redirectToAddress;
    QStringList redirectToPorts;
    QString initAnchorName;
    QString anchorType;
    QString loadAnchorName;
    QString filePath;
    QString include;
    QString setOptions;
    qlonglong maxSegmentSize = 0;
    bool scrubinall = false;
    QString string;
    PFAttributedText attributedString;
    QString comment;
    // Name of the icon for the rule's first word; the display layer loads it.
    QString image;
    bool isHardcoded = false;
    bool isManuallyTyped = false;

    TRVRule() = default;

    RuleMatch &match() { return *this; }
    const RuleMatch &match() const { return *this; }

    // The rule's PF line; reads the fields only.
    QString pfText() const;
    // string, then image, then attributedString. A manual rule keeps its text.
    void refreshText();
    // "/" and the anchor's raw value.
    QString targetAnchorName() const;

    // Dictionary form of the configuration file.
    QVariantMap toDictionary() const;
    // nullptr when the dictionary is not a rule dictionary (no valid "type",
    // or a value its kind requires is missing or of another kind).
    static Ptr fromDictionary(const QVariantMap &dictionary);

    // Positions, in the given list of nation names, of the nations whose
    // tables ("_" + name with spaces as "_") this rule uses as source or
    // destination: the first match of each table, never twice the same.
    // The generator maps them back onto the model's nations, whose names they are.
    QList<qsizetype> referencedNationIndexes(const QStringList &nationNames) const;

    bool operator==(const TRVRule &other) const;

    // Constructor arguments. The record's members follow the call order of
    // the constructors, so designated initialisers read like the calls.
    // Optional directions: false gives "in", true "out", absent none.
    struct FilteringFields {
        std::optional<TargetAnchor> targetAnchor{};
        RuleAction action = RuleAction::pass;
        std::optional<bool> direction{};
        std::optional<bool> log{};
        std::optional<bool> quick{};
        RuleMatch match{};
        std::optional<FlagsOption> flags{};
        std::optional<StateOption> stateful{};
        std::optional<QString> args{};
        std::optional<QString> user{};
        std::optional<QString> comment{};
        bool isHardcoded = false;
        std::optional<qlonglong> tag{};
    };
    struct DummynetFields {
        bool no = false;
        std::optional<bool> direction{};
        std::optional<bool> quick{};
        RuleMatch match{};
        QString pipe{};
        QString queue{};
        std::optional<QString> comment{};
    };
    struct RedirectionFields {
        std::optional<TargetAnchor> targetAnchor{};
        std::optional<bool> quick{};
        RuleMatch match{};
        QString redirectToAddress{};
        QStringList redirectToPorts{};
        std::optional<QString> comment{};
        bool isHardcoded = false;
    };

    static Ptr makeFilteringRule(const FilteringFields &f);
    static Ptr makeDummynetRule(const DummynetFields &f);
    static Ptr makeNATRule(std::optional<TargetAnchor> targetAnchor, const QString &natWAN,
                           std::optional<QString> natLAN, std::optional<QString> sourceAddress,
                           bool isHardcoded, bool inetOnly = false);
    static Ptr makeAnchorRule(std::optional<TargetAnchor> targetAnchor,
                              const QString &initAnchorName, AnchorKind kind, bool isHardcoded,
                              std::optional<qlonglong> tag);
    static Ptr makeLoadAnchorRule(std::optional<TargetAnchor> targetAnchor,
                                  const QString &loadAnchorName, const QString &filePath,
                                  bool isHardcoded, std::optional<qlonglong> tag);
    static Ptr makeOptionRule(std::optional<TargetAnchor> targetAnchor, const QString &setOptions,
                              bool isHardcoded);
    static Ptr makeRedirectionRule(const RedirectionFields &f);
    static Ptr makeScrubRule(std::optional<TargetAnchor> targetAnchor,
                             std::optional<QString> interface, qlonglong maxSegmentSize,
                             bool scrubinall);
};

using TRVRuleList = QList<TRVRule::Ptr>;
