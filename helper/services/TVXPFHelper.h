#pragma once
#include "PFHelperService.h"

// The service of "tarvoapp.pf.helper.tarvomenulet", for the menu-bar
// companion: the runtime listings, PF's state as the status poll reads it,
// the on/off switch (the loaded rules stay in the kernel), the open ports,
// and the tables fed from its observed list files.
class TVXPFHelper : public PFHelperService {
public:
    TVXPFHelper() : PFHelperService(TVXPFHelperClass, QStringLiteral("tarvoapp.pf.helper.tarvomenulet")) {}
    // A dotted-quad IPv4 address.
    static inline const QString validIpAddressRegex = QStringLiteral("(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)");

    void getPfRuntimeDataWithPath(QString path, ArrayReply reply) override;
    // From 12 on pfctl's "-si" text, before the kernel's status record.
    void pfIsEnabledWithReply(BoolReply reply) override;
    // pfctl "-d" and "-E": nothing is flushed or loaded.
    void disablePF() override;
    void enablePF() override;
    void getOpenPortsListWithReply(ArrayReply reply) override;
    void monitoredOpenPortsWithReply(ArrayReply reply) override;
    void getOpenPortsInfoWithPorts(QVariantMap ports, DictionaryReply reply) override;
    // A list file is read with the requesting user's own rights.
    void readListFileWithPath(QString path, QString tableName) override;
    void emptyTableWithTableName(QString table) override;
};
