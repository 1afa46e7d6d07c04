#pragma once
#include "platform/xpc/XPCRecordTable.h"

#include <functional>

// A client's view of the helper's states request (PFHelperProtocol's
// "getPFStatesWithReply:", the same message both ways): the reply, a table
// of up to a million records, is read straight into a table rather than a
// map of maps. Ask for it with remoteObjectViewProxyWithErrorHandler.
class PFStatesTableRequest : public XPCProtocol {
public:
    using TableReply = std::function<void(XPCRecordTable)>;
    virtual void getPFStatesWithReply(TableReply reply) XPC_FORWARD(getPFStatesWithReply, reply)
};

XPC_INTERFACE(PFStatesTableRequest, XPC_SELECTOR(getPFStatesWithReply, "getPFStatesWithReply:"))
