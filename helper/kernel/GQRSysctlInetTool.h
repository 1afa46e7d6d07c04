#pragma once

class GQRSysctlInetTool {
public:
    // 0 when the port is in use: an established TCP connection with a remote
    // address set, or any UDP socket on it; 1 when it is not; 3 when a list
    // cannot be read.
    int isExpired(int port) const;
};
