/*
 * Describes, as typed C++ calls, both directions of the conversation between a firewall helper and
 * its clients: one class for the requests made to the helper, a second for the call that travels
 * back. Each class goes with a table that pairs its methods with the selector texts naming them in
 * messages, so an operation has to be added, renamed or removed in both places together. Results
 * come back through std::function reply parameters, as all the methods return void. The classes
 * declare no data of their own; a service gives an operation its behaviour by overriding the
 * virtual method.
 */
#pragma once
#include "platform/xpc/XPCInterface.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

// The privileged helper's interface, shared by the helper and every client.
// Operations answer through their reply blocks. A request the service
// refuses to this client (a change asked by a user who is neither root nor
// an administrator) is answered with the refusal instead, even one without
// a reply block when it is sent through a proxy with an error handler: the
// handler runs with an error marked denied (ServiceRefusal). A service that
// does not serve an operation ends a request with a reply block with the
// error outcome "operation not supported by <Mach service name>" (the
// caller's error handler runs; a plain proxy hears nothing); one without a
// reply block changes nothing.
class PFHelperProtocol : public XPCProtocol {
public:
    using TextReply = std::function<void(QString)>;
    using BoolReply = std::function<void(bool)>;
    using ArrayReply = std::function<void(QVariantList)>;
    using DictionaryReply = std::function<void(QVariantMap)>;

    // XPC_FORWARD repeats the method's name and then its parameters in declaration order, with the
    // reply block, where there is one, last. Keep that order when editing: neighbours often share
    // a type, such as path and table in getPfTableContentWithPath or source and destination in
    // flushStatesWithSource, so the compiler accepts a swapped pair. A method without a reply
    // block gives its caller no result: getPfStatus returns nothing through the call itself, while
    // pfIsEnabledWithReply hands a bool to its block. Reply blocks are taken by value, so an
    // implementation can keep its copy and answer after the method has returned.
    virtual void quitHelper() XPC_FORWARD(quitHelper)
    virtual void quitHelperAndDisablePf() XPC_FORWARD(quitHelperAndDisablePf)
    virtual void getVersionWithReply(TextReply reply) XPC_FORWARD(getVersionWithReply, reply)
    virtual void getPfStatus() XPC_FORWARD(getPfStatus)
    virtual void updatePFRuntimeRulesWithPath(QString path, QVariantMap info)
        XPC_FORWARD(updatePFRuntimeRulesWithPath, path, info)
    virtual void disablePF() XPC_FORWARD(disablePF)
    virtual void getPfRuntimeDataWithPath(QString path, ArrayReply reply)
        XPC_FORWARD(getPfRuntimeDataWithPath, path, reply)
    virtual void getPfTableContentWithPath(QString path, QString table, TextReply reply)
        XPC_FORWARD(getPfTableContentWithPath, path, table, reply)
    virtual void getPFStatesWithReply(DictionaryReply reply) XPC_FORWARD(getPFStatesWithReply, reply)
    virtual void getOpenPortsInfoWithPorts(QVariantMap ports, DictionaryReply reply)
        XPC_FORWARD(getOpenPortsInfoWithPorts, ports, reply)
    virtual void getOpenPortsListWithReply(ArrayReply reply) XPC_FORWARD(getOpenPortsListWithReply, reply)
    virtual void monitoredOpenPortsWithReply(ArrayReply reply) XPC_FORWARD(monitoredOpenPortsWithReply, reply)
    virtual void installDorskLaunchAgent() XPC_FORWARD(installDorskLaunchAgent)
    virtual void uninstallDorskLaunchAgent() XPC_FORWARD(uninstallDorskLaunchAgent)
    virtual void updateDummynetDictWithInfo(QVariantMap info) XPC_FORWARD(updateDummynetDictWithInfo, info)
    virtual void updateDummynetPipes() XPC_FORWARD(updateDummynetPipes)
    virtual void addDummynetRuleWithDirection(int direction, unsigned int port, int proto, int pipe, QString label)
        XPC_FORWARD(addDummynetRuleWithDirection, direction, port, proto, pipe, label)
    virtual void removeDummynetRuleWithPort(unsigned int port) XPC_FORWARD(removeDummynetRuleWithPort, port)
    virtual void removeAllKnowPort() XPC_FORWARD(removeAllKnowPort)
    virtual void glentAsStarted() XPC_FORWARD(glentAsStarted)
    virtual void addDummynetLan() XPC_FORWARD(addDummynetLan)
    virtual void delDummynetLan() XPC_FORWARD(delDummynetLan)
    virtual void saveTarvoConfigurationWithConf(QByteArray conf, QString path, BoolReply reply)
        XPC_FORWARD(saveTarvoConfigurationWithConf, conf, path, reply)
    virtual void pfIsEnabledWithReply(BoolReply reply) XPC_FORWARD(pfIsEnabledWithReply, reply)
    virtual void updateTarvoPFRuntimeRulesWithPath(QString path, ArrayReply reply)
        XPC_FORWARD(updateTarvoPFRuntimeRulesWithPath, path, reply)
    virtual void moveAndLoadPlistWithTableName(QString table) XPC_FORWARD(moveAndLoadPlistWithTableName, table)
    virtual void removeAndUnloadPlistWithTableName(QString table)
        XPC_FORWARD(removeAndUnloadPlistWithTableName, table)
    virtual void readListFileWithPath(QString path, QString tableName)
        XPC_FORWARD(readListFileWithPath, path, tableName)
    virtual void emptyTableWithTableName(QString table) XPC_FORWARD(emptyTableWithTableName, table)
    virtual void createDirectoryWithPath(QString path) XPC_FORWARD(createDirectoryWithPath, path)
    virtual void moveNationsDB() XPC_FORWARD(moveNationsDB)
    virtual void actionFileStatusWithFile(QString file, QString exten, qint64 action, QString path)
        XPC_FORWARD(actionFileStatusWithFile, file, exten, action, path)
    virtual void readPFCountersWithAnchor(QString anchor, ArrayReply reply)
        XPC_FORWARD(readPFCountersWithAnchor, anchor, reply)
    virtual void launchdItemStatusWithItem(QString item, TextReply reply)
        XPC_FORWARD(launchdItemStatusWithItem, item, reply)
    virtual void installPFRecorddWithBundlePath(QString path) XPC_FORWARD(installPFRecorddWithBundlePath, path)
    virtual void uninstallPFRecordd() XPC_FORWARD(uninstallPFRecordd)
    virtual void uninstallTarvo1Files() XPC_FORWARD(uninstallTarvo1Files)
    virtual void savePFFileWithRuleset(QString ruleset, QString path)
        XPC_FORWARD(savePFFileWithRuleset, ruleset, path)
    virtual void updateTarvoPFFilesAndRuntimeRulesWithPath(QString path, QVariantMap filesDict, bool clean,
                                                           ArrayReply reply)
        XPC_FORWARD(updateTarvoPFFilesAndRuntimeRulesWithPath, path, filesDict, clean, reply)
    virtual void removeAddressesFromPFTableWithAnchor(QString anchor, QString table, QVariantList addresses)
        XPC_FORWARD(removeAddressesFromPFTableWithAnchor, anchor, table, addresses)
    virtual void deleteTarvoCustomProfileWithPath(QString path) XPC_FORWARD(deleteTarvoCustomProfileWithPath, path)
    virtual void flushAllStates() XPC_FORWARD(flushAllStates)
    virtual void flushStateWithState(unsigned int state) XPC_FORWARD(flushStateWithState, state)
    virtual void flushStatesWithSource(QString source, QString destination)
        XPC_FORWARD(flushStatesWithSource, source, destination)
    virtual void installTarvoMenuletWithBundlePath(QString path) XPC_FORWARD(installTarvoMenuletWithBundlePath, path)
    virtual void uninstallTarvoMenuletWithBundlePath(QString path)
        XPC_FORWARD(uninstallTarvoMenuletWithBundlePath, path)
    virtual void enablePF() XPC_FORWARD(enablePF)
    virtual void installPortKnockingPlistWithInterval(qint64 seconds)
        XPC_FORWARD(installPortKnockingPlistWithInterval, seconds)
    virtual void uninstallPortKnockingPlist() XPC_FORWARD(uninstallPortKnockingPlist)
    virtual void installAdaptiveServicesPlistWithInterval(qint64 seconds)
        XPC_FORWARD(installAdaptiveServicesPlistWithInterval, seconds)
    virtual void uninstallAdaptiveServicesPlist() XPC_FORWARD(uninstallAdaptiveServicesPlist)
    virtual void deletePFConfiguration() XPC_FORWARD(deletePFConfiguration)
    virtual void installTarvoLaunchAgentWithBundlepath(QString path)
        XPC_FORWARD(installTarvoLaunchAgentWithBundlepath, path)
    virtual void deleteTarvoLaunchAgent() XPC_FORWARD(deleteTarvoLaunchAgent)
    virtual void flushDNS() XPC_FORWARD(flushDNS)
    virtual void updateHostsfileWithString(QString hosts) XPC_FORWARD(updateHostsfileWithString, hosts)
};

// The table follows the class because it names the class's methods. A selector is the method name
// followed by one colon per parameter, with the later parameters' names as labels and the reply
// block counted too. So addDummynetRuleWithDirection, with five parameters, becomes
// "addDummynetRuleWithDirection:port:proto:pipe:label:", and quitHelper, with none, has no colon.
// The text is what a peer sends: to call "getPfTableContentWithPath:table:reply:", xpc-probe puts
// it in "sel", the two strings in "args" with default tags "ss", and asks for the answer with a
// nonzero "id" instead of a third argument. Changing a text therefore breaks peers that still send
// the old one.
XPC_INTERFACE(PFHelperProtocol,
    XPC_SELECTOR(quitHelper, "quitHelper"),
    XPC_SELECTOR(quitHelperAndDisablePf, "quitHelperAndDisablePf"),
    XPC_SELECTOR(getVersionWithReply, "getVersionWithReply:"),
    XPC_SELECTOR(getPfStatus, "getPfStatus"),
    XPC_SELECTOR(updatePFRuntimeRulesWithPath, "updatePFRuntimeRulesWithPath:info:"),
    XPC_SELECTOR(disablePF, "disablePF"),
    XPC_SELECTOR(getPfRuntimeDataWithPath, "getPfRuntimeDataWithPath:reply:"),
    XPC_SELECTOR(getPfTableContentWithPath, "getPfTableContentWithPath:table:reply:"),
    XPC_SELECTOR(getPFStatesWithReply, "getPFStatesWithReply:"),
    XPC_SELECTOR(getOpenPortsInfoWithPorts, "getOpenPortsInfoWithPorts:reply:"),
    XPC_SELECTOR(getOpenPortsListWithReply, "getOpenPortsListWithReply:"),
    XPC_SELECTOR(monitoredOpenPortsWithReply, "monitoredOpenPortsWithReply:"),
    XPC_SELECTOR(installDorskLaunchAgent, "installDorskLaunchAgent"),
    XPC_SELECTOR(uninstallDorskLaunchAgent, "uninstallDorskLaunchAgent"),
    XPC_SELECTOR(updateDummynetDictWithInfo, "updateDummynetDictWithInfo:"),
    XPC_SELECTOR(updateDummynetPipes, "updateDummynetPipes"),
    XPC_SELECTOR(addDummynetRuleWithDirection, "addDummynetRuleWithDirection:port:proto:pipe:label:"),
    XPC_SELECTOR(removeDummynetRuleWithPort, "removeDummynetRuleWithPort:"),
    XPC_SELECTOR(removeAllKnowPort, "removeAllKnowPort"),
    XPC_SELECTOR(glentAsStarted, "glentAsStarted"),
    XPC_SELECTOR(addDummynetLan, "addDummynetLan"),
    XPC_SELECTOR(delDummynetLan, "delDummynetLan"),
    XPC_SELECTOR(saveTarvoConfigurationWithConf, "saveTarvoConfigurationWithConf:path:reply:"),
    XPC_SELECTOR(pfIsEnabledWithReply, "pfIsEnabledWithReply:"),
    XPC_SELECTOR(updateTarvoPFRuntimeRulesWithPath, "updateTarvoPFRuntimeRulesWithPath:reply:"),
    XPC_SELECTOR(moveAndLoadPlistWithTableName, "moveAndLoadPlistWithTableName:"),
    XPC_SELECTOR(removeAndUnloadPlistWithTableName, "removeAndUnloadPlistWithTableName:"),
    XPC_SELECTOR(readListFileWithPath, "readListFileWithPath:tableName:"),
    XPC_SELECTOR(emptyTableWithTableName, "emptyTableWithTableName:"),
    XPC_SELECTOR(createDirectoryWithPath, "createDirectoryWithPath:"),
    XPC_SELECTOR(moveNationsDB, "moveNationsDB"),
    XPC_SELECTOR(actionFileStatusWithFile, "actionFileStatusWithFile:exten:action:path:"),
    XPC_SELECTOR(readPFCountersWithAnchor, "readPFCountersWithAnchor:reply:"),
    XPC_SELECTOR(launchdItemStatusWithItem, "launchdItemStatusWithItem:reply:"),
    XPC_SELECTOR(installPFRecorddWithBundlePath, "installPFRecorddWithBundlePath:"),
    XPC_SELECTOR(uninstallPFRecordd, "uninstallPFRecordd"),
    XPC_SELECTOR(uninstallTarvo1Files, "uninstallTarvo1Files"),
    XPC_SELECTOR(savePFFileWithRuleset, "savePFFileWithRuleset:path:"),
    XPC_SELECTOR(updateTarvoPFFilesAndRuntimeRulesWithPath,
                 "updateTarvoPFFilesAndRuntimeRulesWithPath:filesDict:clean:reply:"),
    XPC_SELECTOR(removeAddressesFromPFTableWithAnchor, "removeAddressesFromPFTableWithAnchor:table:addresses:"),
    XPC_SELECTOR(deleteTarvoCustomProfileWithPath, "deleteTarvoCustomProfileWithPath:"),
    XPC_SELECTOR(flushAllStates, "flushAllStates"),
    XPC_SELECTOR(flushStateWithState, "flushStateWithState:"),
    XPC_SELECTOR(flushStatesWithSource, "flushStatesWithSource:destination:"),
    XPC_SELECTOR(installTarvoMenuletWithBundlePath, "installTarvoMenuletWithBundlePath:"),
    XPC_SELECTOR(uninstallTarvoMenuletWithBundlePath, "uninstallTarvoMenuletWithBundlePath:"),
    XPC_SELECTOR(enablePF, "enablePF"),
    XPC_SELECTOR(installPortKnockingPlistWithInterval, "installPortKnockingPlistWithInterval:"),
    XPC_SELECTOR(uninstallPortKnockingPlist, "uninstallPortKnockingPlist"),
    XPC_SELECTOR(installAdaptiveServicesPlistWithInterval, "installAdaptiveServicesPlistWithInterval:"),
    XPC_SELECTOR(uninstallAdaptiveServicesPlist, "uninstallAdaptiveServicesPlist"),
    XPC_SELECTOR(deletePFConfiguration, "deletePFConfiguration"),
    XPC_SELECTOR(installTarvoLaunchAgentWithBundlepath, "installTarvoLaunchAgentWithBundlepath:"),
    XPC_SELECTOR(deleteTarvoLaunchAgent, "deleteTarvoLaunchAgent"),
    XPC_SELECTOR(flushDNS, "flushDNS"),
    XPC_SELECTOR(updateHostsfileWithString, "updateHostsfileWithString:"))

// The one call-back the helper makes into a client.
class PFAgentProtocol : public XPCProtocol {
public:
    // Here the roles are reversed: the client implements the method and the helper calls it. There
    // is no reply block, so the helper gets no result back from the client. A client has to stay
    // connected to receive the call. With xpc-probe that means passing --listen, since after a
    // request without a reply its listening time is otherwise zero seconds and it stops almost at
    // once. The call is then printed as an event whose "callback" is "pfStatusWithEnabled:" and
    // whose "values" hold the single Boolean.
    virtual void pfStatusWithEnabled(bool enabled) XPC_FORWARD(pfStatusWithEnabled, enabled)
};

// This table is separate from the helper's because the two classes are implemented at opposite
// ends of the connection. The closing colon stands for the one bool parameter and is part of the
// name: "pfStatusWithEnabled" without it is a different selector.
XPC_INTERFACE(PFAgentProtocol, XPC_SELECTOR(pfStatusWithEnabled, "pfStatusWithEnabled:"))
