#pragma once
// The pflog0 stream: a pcap savefile (host byte order, version 2.4, link
// type DLT_PFLOG) that pf-kernel writes to every reader of the log socket,
// and the capture call that opens it through libpcap.
#include "PfRecords.h"

#include <QByteArray>
#include <QString>
#include <pcap/pcap.h>

inline constexpr int kPflogSnapLen = 500;

// The global header every reader gets first.
QByteArray pflogPcapFileHeader();
// One pcap packet record: the pflog header, then the captured bytes of the
// packet (cut to the snapshot length); `wireLength` is the packet's length
// on the wire without the pflog header.
QByteArray pflogPcapRecord(const pfloghdr &header, const QByteArray &packet, uint32_t wireLength,
                           int64_t sec, int32_t usec);

// Path of the log socket inside the system root.
QString pflogSocketPath();

// Stands in for pcap_open_live(): "pflog0" connects to pf-kernel's log stream
// and wraps it with pcap_fopen_offline, so the caller sees datalink 117 and
// uses libpcap for everything else. Other devices go to libpcap itself.
pcap_t *pflog_pcap_open_live(const char *device, int snaplen, int promisc, int to_ms, char *errbuf);
