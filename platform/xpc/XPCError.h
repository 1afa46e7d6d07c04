#pragma once
#include <QString>

// What an error handler receives. Codes follow the home platform's
// connection errors, so a printed error reads as the suite expects.
struct XPCError {
    enum Code {
        ConnectionInterrupted = 4097,   // the peer went away; the connection may be used again
        ConnectionInvalid = 4099,       // unknown service, refused, or invalidated
        ReplyInvalid = 4101,            // the peer could not use the message or its reply
    };

    int code = ConnectionInvalid;
    QString reason;   // one human-readable sentence
    // The service would not serve this request to this client (who it is,
    // not what it sent): its request filter said no, and `reason` says why.
    bool denied = false;
    // The service turned this client away when it connected (its program or
    // its user is not one the service serves); the connection is invalid.
    bool refused = false;
    // The service's own code for why it ended the request (XPCFailReply), 0
    // when it gave none.
    qint64 serviceCode = 0;

    // "Error Domain=NSCocoaErrorDomain Code=4099 \"…\"", what "%@" prints.
    QString description() const;
    QString localizedDescription() const { return reason; }
};
