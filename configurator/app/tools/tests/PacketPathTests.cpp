// Configurations rendered by the configurator's generator, loaded by the boot
// script into the PF stand-in, and packets sent through them: what the user's
// settings promise is what PF does.
#include "BootRoot.h"

using namespace restest;

namespace {

class PacketPath : public BootScriptRoot {};

// "Home Network" turns "Always pass LAN" on; with outbound traffic blocked the
// local networks must still be reachable, and nothing else.
TEST_F(PacketPath, AlwaysPassLanPassesTheLocalNetworksOnly)
{
    const std::optional<QString> error = configuration().load(resource(QStringLiteral("preset1.conf")));
    ASSERT_FALSE(error) << error->toStdString();
    ASSERT_EQ(prefMainOutboundPassLAN(), 1);
    prefMainOutboundPolicy() = 1;
    ASSERT_TRUE(bootWithModel());

    const struct {
        const char *packet;
        const char *verdict;
    } cases[] = {
        {"-d out -p tcp -f S 192.168.1.2:40000 192.168.1.5:445", "pass"},
        {"-d out -p tcp -f S 10.0.0.2:40001 10.20.30.40:80", "pass"},
        {"-d out -p udp 192.168.1.2:40002 172.16.5.5:53", "pass"},
        {"-d out -p tcp -f S 192.168.1.2:40003 198.51.100.7:443", "block"},
    };
    for (const auto &c : cases) {
        const QString verdict = inject(QString::fromLatin1(c.packet));
        EXPECT_TRUE(verdict.startsWith(QLatin1String(c.verdict))) << c.packet << ": " << verdict.toStdString();
    }
}

} // namespace
