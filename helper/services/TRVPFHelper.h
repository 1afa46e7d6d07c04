#pragma once
#include "PFHelperService.h"

// The service of "tarvoapp.pf.helper.tarvo", for the configurator.
class TRVPFHelper : public PFHelperService {
public:
    TRVPFHelper() : PFHelperService(TRVPFHelperClass, QStringLiteral("tarvoapp.pf.helper.tarvo")) {}

    void flushDNS() override;

    // What is loaded and whether PF runs.
    void getPfStatus() override;
    void getPfRuntimeDataWithPath(QString path, ArrayReply reply) override;
    void getPfTableContentWithPath(QString path, QString table, TextReply reply) override;
    void readPFCountersWithAnchor(QString anchor, ArrayReply reply) override;
    void pfIsEnabledWithReply(BoolReply reply) override;

    // Ports, their owners and the state table.
    void getOpenPortsListWithReply(ArrayReply reply) override;
    void monitoredOpenPortsWithReply(ArrayReply reply) override;
    void getOpenPortsInfoWithPorts(QVariantMap ports, DictionaryReply reply) override;
    void getPFStatesWithReply(DictionaryReply reply) override;
    void flushStateWithState(unsigned int state) override;
    void flushStatesWithSource(QString source, QString destination) override;
    void flushAllStates() override;

    // A dotted-quad IPv4 address.
    static inline const QString validIpAddressRegex = QStringLiteral("(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)");
    // The previous major version's boot items and the table reset jobs.
    static inline const QString tarvo1plist = QStringLiteral("/Library/LaunchDaemons/tarvoapp.tarvofirewallrules.plist");
    static inline const QString tarvo1etc = QStringLiteral("/etc/tarvo.sh");
    static inline const QString tarvo2plist = QStringLiteral("/Library/LaunchDaemons/tarvoapp.updatethreats.plist");
    static inline const QString tarvo3plist = QStringLiteral("/Library/LaunchDaemons/tarvoapp.updateknocking.plist");
    static inline const QString tarvo4plist = QStringLiteral("/Library/LaunchDaemons/tarvoapp.updateadaptive.plist");
    static inline const QString pkplistpath = QStringLiteral("/Library/LaunchDaemons/tarvoapp.pkauthorizations.plist");
    static inline const QString pkbashpath =
        QStringLiteral("/Library/Application Support/Tarvo/Scripts/pkauthorizations.sh");
    static inline const QString adaptiveplistpath =
        QStringLiteral("/Library/LaunchDaemons/tarvoapp.asauthorizations.plist");
};
