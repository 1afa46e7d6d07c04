#pragma once
#include "platform/xpc/XPCInterface.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

// A protocol with one operation per kind of value, a two-value reply, a
// call without reply, a reply the server drops, and calls back into the
// client.
class XTestServiceProtocol : public XPCProtocol {
public:
    virtual void echoString(const QString &value, std::function<void(QString)> reply)
        XPC_FORWARD(echoString, value, std::move(reply))
    virtual void echoInt32(int value, std::function<void(int)> reply) XPC_FORWARD(echoInt32, value, std::move(reply))
    virtual void echoUInt32(uint32_t value, std::function<void(uint32_t)> reply)
        XPC_FORWARD(echoUInt32, value, std::move(reply))
    virtual void echoInt64(qlonglong value, std::function<void(qlonglong)> reply)
        XPC_FORWARD(echoInt64, value, std::move(reply))
    virtual void echoDouble(double value, std::function<void(double)> reply)
        XPC_FORWARD(echoDouble, value, std::move(reply))
    virtual void echoBool(bool value, std::function<void(bool)> reply) XPC_FORWARD(echoBool, value, std::move(reply))
    virtual void echoData(const QByteArray &value, std::function<void(QByteArray)> reply)
        XPC_FORWARD(echoData, value, std::move(reply))
    virtual void echoArray(const QVariantList &value, std::function<void(QVariantList)> reply)
        XPC_FORWARD(echoArray, value, std::move(reply))
    virtual void echoDictionary(const QVariantMap &value, std::function<void(QVariantMap)> reply)
        XPC_FORWARD(echoDictionary, value, std::move(reply))
    virtual void splitWithFirst(const QString &first, const QString &second,
                                std::function<void(QVariantList, QVariantList)> reply)
        XPC_FORWARD(splitWithFirst, first, second, std::move(reply))
    virtual void recordWithText(const QString &text) XPC_FORWARD(recordWithText, text)
    virtual void recordedTexts(std::function<void(QStringList)> reply) XPC_FORWARD(recordedTexts, std::move(reply))
    // The server keeps this reply block and never answers.
    virtual void holdWithReply(std::function<void(QString)> reply) XPC_FORWARD(holdWithReply, std::move(reply))
    // The server drops this reply block unanswered.
    virtual void dropWithReply(std::function<void(QString)> reply) XPC_FORWARD(dropWithReply, std::move(reply))
    virtual void callBackWithText(const QString &text) XPC_FORWARD(callBackWithText, text)
    virtual void peerPidWithReply(std::function<void(int, QByteArray)> reply)
        XPC_FORWARD(peerPidWithReply, std::move(reply))
    virtual void quitServer() XPC_FORWARD(quitServer)
    // Ends the request with an error outcome carrying the reason.
    virtual void failWithReason(const QString &reason, std::function<void(QString)> reply)
        XPC_FORWARD(failWithReason, reason, std::move(reply))
    // A reply of this many bytes.
    virtual void dataOfSize(qlonglong size, std::function<void(QByteArray)> reply)
        XPC_FORWARD(dataOfSize, size, std::move(reply))
    // The pid of the connection the service sees as delivering this request,
    // from the service's queue and from another thread.
    virtual void currentPeerWithReply(std::function<void(int, int)> reply)
        XPC_FORWARD(currentPeerWithReply, std::move(reply))
    // Declared here but never served by the test server.
    virtual void notServedWithReply(std::function<void(QString)> reply) XPC_FORWARD(notServedWithReply, std::move(reply))
};

XPC_INTERFACE(XTestServiceProtocol,
    XPC_SELECTOR(echoString, "echoString:reply:"),
    XPC_SELECTOR(echoInt32, "echoInt32:reply:"),
    XPC_SELECTOR(echoUInt32, "echoUInt32:reply:"),
    XPC_SELECTOR(echoInt64, "echoInt64:reply:"),
    XPC_SELECTOR(echoDouble, "echoDouble:reply:"),
    XPC_SELECTOR(echoBool, "echoBool:reply:"),
    XPC_SELECTOR(echoData, "echoData:reply:"),
    XPC_SELECTOR(echoArray, "echoArray:reply:"),
    XPC_SELECTOR(echoDictionary, "echoDictionary:reply:"),
    XPC_SELECTOR(splitWithFirst, "splitWithFirst:second:reply:"),
    XPC_SELECTOR(recordWithText, "recordWithText:"),
    XPC_SELECTOR(recordedTexts, "recordedTexts:"),
    XPC_SELECTOR(holdWithReply, "holdWithReply:"),
    XPC_SELECTOR(dropWithReply, "dropWithReply:"),
    XPC_SELECTOR(callBackWithText, "callBackWithText:"),
    XPC_SELECTOR(peerPidWithReply, "peerPidWithReply:"),
    XPC_SELECTOR(quitServer, "quitServer"),
    XPC_SELECTOR(failWithReason, "failWithReason:reply:"),
    XPC_SELECTOR(dataOfSize, "dataOfSize:reply:"),
    XPC_SELECTOR(currentPeerWithReply, "currentPeerWithReply:"),
    XPC_SELECTOR(notServedWithReply, "notServedWithReply:"))

// What clients export for the server's calls back.
class XTestAgentProtocol : public XPCProtocol {
public:
    virtual void heardWithText(const QString &text) XPC_FORWARD(heardWithText, text)
};

XPC_INTERFACE(XTestAgentProtocol, XPC_SELECTOR(heardWithText, "heardWithText:"))
