#pragma once
#include "model/TRVGroup.h"
#include "model/TRVService.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class FirewallModel;

// One row of the assistant's inbound services table: a port this machine
// listens on, the library service that stands for it and what the user
// wants done with it.
class TRVAssistantService {
public:
    using Ptr = std::shared_ptr<TRVAssistantService>;

    // What the row asks of its service.
    enum Policy : int { DefaultPolicy = 0, AlwaysPass = 1, AlwaysBlock = 2, PassOnly = 3 };

    QString port;
    QString portname;
    QString servicename;
    TRVService::Ptr representedService = std::make_shared<TRVService>();
    // Image name; empty for none.
    QString image;
    int policy = DefaultPolicy;
    QString itemTitle = QStringLiteral("Pass only...");
    TRVGroup::Ptr group;

    // A row of the service, at the default policy; no image gives the empty one.
    static Ptr make(const QString &port, const QString &portname, const TRVService::Ptr &service,
                    const std::optional<QString> &image = std::nullopt);

    void set_DefaultPolicy();
    void set_AlwaysPass();
    void set_AlwaysBlock();
    // The title of the pass-only item names the group from now on, whatever
    // policy is chosen later.
    void setPassOnly(const TRVGroup::Ptr &group);

    // Rows are equal when their services are; nothing else counts.
    bool isEqual(const TRVAssistantService &other) const;
};

// The assistant's work on the configuration, without widgets. Main thread
// only, like the model lists it reads and changes.
namespace TRVAssistant {

// One preset of the slider: "name" and "descr".
using Preset = QMap<QString, QString>;

inline const QString kLastSelectedPresetKey = QStringLiteral("lastSelectedAssistantPreset");
inline const QString kUnknown = QStringLiteral("Unknown");

// The presets of "assistantPresets.plist" in the folder, in file order. A
// file that cannot be read or parsed answers none with the reason; a value
// that is not an array of dictionaries of texts gives the empty list.
std::optional<QList<Preset>> loadAssistantPresets(const QString &resourcesFolder, QString *error = nullptr);
// The slider position a stored value gives over `count` presets: 0 for
// anything but an integer, pinned to the range (0 for an empty list).
int presetPosition(const QVariant &stored, int count);
// The stored position, pinned to the list.
int storedPresetPosition(int count);
void storePresetPosition(int position);
// A preset's text under the key, "Unknown" when the key or the preset is missing.
QString presetText(const QList<Preset> &presets, int position, const QString &key);
// folder + "/preset" + position + ".conf"
QString presetPath(const QString &resourcesFolder, int position);
QString factoryConfigurationPath(const QString &resourcesFolder);

// The two loads of the presets page. Each asks first (application modal)
// and shows the outcome; false when it asked and was cancelled, or (the
// preset) when its file is missing. `inWindow`: whether the pane is in a
// window, where the outcome alert opens as a sheet.
bool loadPreset(const QString &resourcesFolder, int position, bool inWindow);
bool restoreDefaultConfiguration(const QString &resourcesFolder, bool inWindow);
// The outcome alert of a load, then the notification ports to the logging
// daemon; nothing when the pane is in no window.
void showLoadResult(const std::optional<QString> &error, bool inWindow);

// Replaces the configuration with the factory one and appends what the
// user made for themselves: custom services, own groups, and the lists
// other than the two main lists (each set to policy 0). A factory
// configuration that does not load leaves everything as it was and answers
// the loader's message.
std::optional<QString> rebuildFromFactory(const QString &resourcesFolder);

// The container policy a row asks for, or none (the default policy, or pass
// only without a group).
std::optional<qlonglong> inboundContainerPolicy(const TRVAssistantService &row);
// Makes the inbound containers of the rows, in order; a row whose service
// is not in the library, or whose container exists already, adds nothing.
void createInboundContainers(FirewallModel &model, const QList<TRVAssistantService::Ptr> &rows);

// The outbound service checkboxes, in order, with the library services each
// stands for; "DNS" is always added.
struct OutboundChoice {
    QString checkbox;
    QStringList services;
};
const QList<OutboundChoice> &outboundChoices();
inline const QString kAlwaysPassedOutboundService = QStringLiteral("DNS");
// When the outbound default blocks (policy 1): a container for every
// service of the ticked checkboxes and for "DNS" unless an equal one exists,
// then the two pass preferences. Any other policy changes nothing.
void createOutboundContainers(FirewallModel &model, const QStringList &checkedBoxes, bool logging, bool passLAN,
                              bool passDynamicPorts);

// The row for one entry of the helper's ports-info answer, and the line the
// assistant prints for it: the best library service that covers the port,
// or a new custom service (added to the library) when none does. None for
// an entry that is not [path, pid].
struct ServiceRowMatch {
    TRVAssistantService::Ptr row;
    QString line;
};
std::optional<ServiceRowMatch> matchServiceRow(FirewallModel &model, const QString &port, const QVariant &info);

// Fills the inbound table from the ports this machine listens on: `clear`
// first, then `add` once per port with a known process, all on the main
// queue. Returns at once; without a helper only `clear` runs.
void loadListeningServices(std::function<void()> clear, std::function<void(const TRVAssistantService::Ptr &)> add);
// Appends the row unless an equal one is there; false when dropped.
bool appendServiceRow(QList<TRVAssistantService::Ptr> &rows, const TRVAssistantService::Ptr &row);

} // namespace TRVAssistant
