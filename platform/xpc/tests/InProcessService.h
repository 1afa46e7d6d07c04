/*
 * Test fixture that runs a listener and a connected client in the same process, so that calls
 * cross a real connection. Each test gets its own service name, listener and client.
 */
#pragma once
// A service served by a listener in this process, and a client of it.
#include "TestServer.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/TestRoot.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/xpc/XPCListener.h"

#include <gtest/gtest.h>

using testhelpers::uniqueName;

inline std::shared_ptr<XPCConnection> clientFor(const QString &name)
{
    auto c = XPCConnection::create(name, XPCConnection::Privileged);
    c->setRemoteObjectInterface(XPCInterface::withProtocol<XTestServiceProtocol>());
    c->resume();
    return c;
}

class InProcessService : public ::testing::Test {
protected:
    void SetUp() override
    {
        name = uniqueName("local");
        listener = std::make_unique<XPCListener>(name);
        listener->setDelegate(&server);
        // The listener must be resumed before the client is made, since the client looks for it by
        // name.
        ASSERT_TRUE(listener->resume()) << qPrintable(listener->errorString());
        client = clientFor(name);
    }
    void TearDown() override
    {
        client->invalidate();
        listener.reset();
    }

    TestRoot root;
    QString name;
    // Declared before the listener, which is given its address, and so destroyed after it.
    TestServer server;
    std::unique_ptr<XPCListener> listener;
    std::shared_ptr<XPCConnection> client;
};

