/*
 * Drives packet logging end to end: rules are loaded and packets injected through the PF device,
 * and the log records are read back with ordinary libpcap calls. The first test keeps one device
 * descriptor and one capture handle for an IPv4 and then an IPv6 packet, and compares each record
 * with values worked out from the rule order and the packet arguments. It then stops the server to
 * see the capture end. The second test plays the log server itself on a Unix socket and breaks off
 * in the middle of a record.
 */
#include "platform/pf/PfInject.h"
#include "platform/pf/PfParser.h"
#include "PfTestSupport.h"

#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using PflogTest = PfKernelFixture;

TEST_F(PflogTest, LoggedPacketReadsBackThroughLibpcap)
{
    // Rule 12 of the main ruleset calls "tarvo.inbound", whose rule 3 logs.
    QString main;
    // Rules count from 0, so these twelve take numbers 0 to 11 and the anchor call added next is
    // number 12. In the same way the three pass rules of the anchor are 0 to 2, and its block rule
    // is 3.
    for (int i = 1; i <= 12; ++i)
        main += QStringLiteral("pass out proto udp to any port %1 no state\n").arg(i);
    main += QStringLiteral("anchor 'tarvo.inbound'\n");
    const QString inbound = QStringLiteral("pass out proto udp to any port 100 no state\n"
                                           "pass out proto udp to any port 101 no state\n"
                                           "pass out proto udp to any port 102 no state\n"
                                           "block in log proto tcp from any to any port 22\n");
    PfParser parser;
    PfLoadRequest load, anchor;
    ASSERT_TRUE(parser.parseText(main, QStringLiteral("m"), QString(), &load));
    PfParser parser2;
    ASSERT_TRUE(parser2.parseText(inbound, QStringLiteral("a"), QStringLiteral("tarvo.inbound"), &anchor));
    // Both texts are parsed separately, but a single load request carries the main ruleset and the
    // anchor's, so the anchor call has its target in the same load.
    load.rulesets.push_back(anchor.rulesets[0]);
    const int fd = pfdev_open(O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(pfdevRequest(fd, PFPRIV_LOAD, pfEncode(load), nullptr));
    ASSERT_EQ(pfdev_ioctl(fd, DIOCSTART, nullptr), 0);

    char errbuf[PCAP_ERRBUF_SIZE] = {};
    // The capture is opened before the packet is injected, so the record is produced while a
    // reader is attached.
    pcap_t *h = pflog_pcap_open_live("pflog0", 500, 1, 500, errbuf);
    ASSERT_NE(h, nullptr) << errbuf;
    EXPECT_EQ(pcap_datalink(h), 117);
    bpf_program prog{};
    ASSERT_EQ(pcap_compile(h, &prog, "", 1, 0), 0) << pcap_geterr(h);
    EXPECT_EQ(pcap_setfilter(h, &prog), 0);
    // pcap_setfilter has already installed the program, so the compiled copy can be freed while
    // the handle stays in use.
    pcap_freecode(&prog);

    PfPacket p;
    QString error;
    ASSERT_TRUE(pfParsePacketArgs(QStringLiteral("-i en0 -d in -p tcp -u 501 192.0.2.7:51000 198.51.100.2:22").split(QLatin1Char(' ')), &p, &error));
    QByteArray out;
    ASSERT_TRUE(pfdevRequest(fd, PFPRIV_INJECT, pfEncode(p), &out));
    PfInjectResult result;
    ASSERT_TRUE(pfDecode(out, result));
    EXPECT_FALSE(result.pass);
    EXPECT_TRUE(result.logged);

    pcap_pkthdr *hdr = nullptr;
    const u_char *data = nullptr;
    ASSERT_EQ(pcap_next_ex(h, &hdr, &data), 1);
    // 64 bytes of padded log header, 20 of IPv4 and 20 of TCP make 104, well under the snapshot
    // length of 500, so nothing should be cut.
    ASSERT_GE(hdr->caplen, 64u + 20 + 20);
    EXPECT_EQ(hdr->len, 64u + 40);
    pfloghdr lh;
    // Copied out because the capture buffer promises no alignment for the struct.
    std::memcpy(&lh, data, sizeof lh);
    EXPECT_EQ(lh.length, 61);
    EXPECT_EQ(lh.af, PF_AF_INET);
    EXPECT_EQ(lh.action, PFLOG_BLOCK);
    EXPECT_EQ(lh.reason, 0);
    EXPECT_STREQ(lh.ifname, "en0");
    EXPECT_STREQ(lh.ruleset, "tarvo.inbound");
    // Rule numbers travel in network byte order, hence ntohl, while the uid, the pid and the
    // address family are compared as they stand.
    EXPECT_EQ(ntohl(lh.rulenr), 12u);
    EXPECT_EQ(ntohl(lh.subrulenr), 3u);
    EXPECT_EQ(lh.uid, 501u);
    EXPECT_EQ(lh.rule_pid, getpid());
    EXPECT_EQ(lh.dir, PF_IN);
    // The length field leaves out the padding, so it is rounded up to a multiple of four to find
    // the packet: 61 + 3 = 64, and masking with 0x1FC keeps 64.
    const u_char *ip = data + ((lh.length + 3) & 0x1FC);
    EXPECT_EQ(ip[0] >> 4, 4);
    EXPECT_EQ(ip[9], 6);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(ip + 12), 4), QByteArray("\xC0\x00\x02\x07", 4));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(ip + 16), 4), QByteArray("\xC6\x33\x64\x02", 4));
    // The low half of the first IPv4 byte gives the header length in 32-bit words, so 5 means 20
    // bytes.
    const u_char *tcp = ip + (ip[0] & 0x0F) * 4;
    EXPECT_EQ(tcp[0] << 8 | tcp[1], 51000);
    EXPECT_EQ(tcp[2] << 8 | tcp[3], 22);

    // A main-ruleset rule logs with its own number and no subrule; IPv6 too.
    QByteArray rec;
    PfLoadRequest v6;
    PfParser parser3;
    ASSERT_TRUE(parser3.parseText(QStringLiteral("pass all no state\npass out log inet6 proto udp all no state"),
                                  QStringLiteral("m"), QString(), &v6));
    ASSERT_TRUE(pfdevRequest(fd, PFPRIV_LOAD, pfEncode(v6), nullptr));
    ASSERT_TRUE(pfParsePacketArgs(QStringLiteral("-d out -p udp [2001:db8::1]:5353 [ff02::fb]:5353").split(QLatin1Char(' ')), &p, &error));
    ASSERT_TRUE(pfdevRequest(fd, PFPRIV_INJECT, pfEncode(p), &out));
    ASSERT_EQ(pcap_next_ex(h, &hdr, &data), 1);
    std::memcpy(&lh, data, sizeof lh);
    EXPECT_EQ(lh.af, PF_AF_INET6);
    EXPECT_EQ(lh.action, PFLOG_PASS);
    EXPECT_STREQ(lh.ruleset, "");
    // The matching log rule is the second line of the new text, so it is number 1; the thirteen
    // main rules loaded earlier no longer count.
    EXPECT_EQ(ntohl(lh.rulenr), 1u);
    // All bits are set, which reads the same in either byte order, so no ntohl is needed.
    EXPECT_EQ(lh.subrulenr, 0xFFFFFFFFu);
    EXPECT_EQ(lh.uid, 2147483647u);
    // The pointers from the first read are not valid after another pcap_next_ex, so ip is set
    // anew. IPv6 has a fixed 40-byte header with the next-header byte at offset 6, which puts the
    // UDP source port at offset 40.
    ip = data + 64;
    EXPECT_EQ(ip[0] >> 4, 6);
    EXPECT_EQ(ip[6], 17);
    EXPECT_EQ(ip[40] << 8 | ip[41], 5353);
    pfdev_close(fd);

    // When the kernel goes away the capture ends.
    server->stop();
    // The thread has to finish before the server object is released.
    thread.join();
    server.reset();
    EXPECT_EQ(pcap_next_ex(h, &hdr, &data), PCAP_ERROR_BREAK);
    pcap_close(h);
}

TEST(Pflog, TruncatedStreamEndsTheCaptureCleanly)
{
    TestRoot root;
    root.makeDir(QStringLiteral("/dev"));
    const QByteArray path = pflogSocketPath().toLocal8Bit();
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // Listening starts before the capture is opened, so the connection can queue even if the
    // writer thread has not reached accept yet.
    ASSERT_EQ(listen(listener, 1), 0);
    std::thread writer([listener] {
        const int c = accept(listener, nullptr, nullptr);
        pfloghdr lh;
        std::memset(&lh, 0, sizeof lh);
        lh.length = PFLOG_HDRLEN;
        QByteArray data = pflogPcapFileHeader() + pflogPcapRecord(lh, QByteArray(40, '\x45'), 40, 1, 2);
        // The cut is smaller than the 40-byte payload, so the reader meets a record that has begun
        // but cannot be completed.
        data.chop(30);   // the last record stops short
        [[maybe_unused]] ssize_t w = write(c, data.constData(), size_t(data.size()));
        close(c);
    });
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t *h = pflog_pcap_open_live("pflog0", 500, 1, 500, errbuf);
    ASSERT_NE(h, nullptr) << errbuf;
    int seen = 0;
    // A count of -1 sets no packet limit, so the loop runs until the stream ends or fails. The
    // lambda captures nothing, as a C callback requires, and reaches the counter through the user
    // pointer.
    const int rc = pcap_loop(h, -1, [](u_char *user, const pcap_pkthdr *, const u_char *) { ++*reinterpret_cast<int *>(user); },
                             reinterpret_cast<u_char *>(&seen));
    EXPECT_LE(rc, 0);
    EXPECT_EQ(seen, 0);
    pcap_close(h);
    writer.join();
    close(listener);

    // Other device names go to libpcap itself.
    EXPECT_EQ(pflog_pcap_open_live("nosuchdev0", 500, 1, 500, errbuf), nullptr);
}
