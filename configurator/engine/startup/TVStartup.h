#pragma once
#include "model/state/SuiteFolders.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class DistributedNotificationCenter;
struct TRVAlert;

inline const QString kTarvoHasStarted = QStringLiteral("tarvoHasStarted");

// Selects the inbound rules section of the main window (sidebar node
// [2, 1]) and shows its pane; with alsoUnmanagedOpenPorts the containers
// list, when shown, then selects its unmanaged open ports.
void selectInboundRulesSection(bool alsoUnmanagedOpenPorts);

// Everything the configurator does once per launch, after the privileged
// helper was found or installed, up to the main window: folders, carried
// tables, daemon and boot-script updates, nations, users, leftovers of older
// versions, the working configuration, the update question, the daemon's
// port lists, the main window, the listener and the command-line addresses.
// It ends by posting "tarvoHasStarted". Every step runs on the main queue.
class TVStartup {
public:
    // Posts on the given centre (the default one when none is given).
    explicit TVStartup(DistributedNotificationCenter *center = nullptr);

    QVariantList hardcodedServices;   // not used by the sequence
    const QString tarvo1plist = QStringLiteral("/Library/LaunchDaemons/tarvoapp.tarvofirewallrules.plist");
    const QString tarvo1etc = QStringLiteral("/etc/tarvo.sh");

    // Schedules the whole sequence on the main queue; callable from any
    // thread.
    void start();
    void checkDirectories();
    // The steps after the folders; returns early when the application is
    // ending (1.x question cancelled, unreadable default configuration).
    void run();

    enum class TableValues { Texts, TextArrays };
    // The top-level dictionary of the resource "<name>.plist"; none when it
    // is missing or cannot be read or parsed; empty when its values are not
    // of the expected type.
    static std::optional<QVariantMap> loadBundledTable(const QString &name, TableValues values);

    void updateLoggingDaemon();
    bool bootScriptNeedsUpdate() const;
    void updateBootScript();
    void loadNations();
    bool hasTarvo1Leftovers() const;
    // False when the user chose to quit instead.
    bool removeTarvo1BootScripts();
    void removeOldMenulet();
    void checkForUpdatesAtStart();
    // What the update question's answer changes.
    void updateQuestionAnswered(const TRVAlert &alert, int response);
    // False when the process is ending (the default configuration is
    // unreadable).
    bool loadBundledDefaultConfiguration();

    // The update question (its texts and check box), as it is shown.
    static TRVAlert updateQuestion();

private:
    DistributedNotificationCenter &m_center;
};

// The process-wide instance, made on first use.
TVStartup &startup();
