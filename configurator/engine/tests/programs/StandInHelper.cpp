// A privileged helper for the installation tests: launchd starts it for the
// helper's Mach service, it answers the version check with the build of its
// own embedded information dictionary, and appends the requests it serves
// (version checks, folder creation) to
// sysPath("/var/log/standin-helper.requests"), a line each, so a test can see
// what reached the installed helper.
#include "configurator/engine/XPCHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SysPath.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/xpc/XPCListener.h"
#include "protocols/PFHelperProtocol.h"

#include <QFile>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace {

class Recorder {
public:
    void add(const QString &line)
    {
        std::lock_guard lock(m_mutex);
        QFile file(sysPath(QStringLiteral("/var/log/standin-helper.requests")));
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write((line + QLatin1Char('\n')).toUtf8());
    }

private:
    std::mutex m_mutex;
};

class StandInHelper : public PFHelperProtocol {
public:
    StandInHelper(QString version, Recorder &recorder) : m_version(std::move(version)), m_recorder(recorder) {}
    void getVersionWithReply(TextReply reply) override
    {
        m_recorder.add(QStringLiteral("getVersionWithReply:"));
        reply(m_version);
    }
    void createDirectoryWithPath(QString path) override
    {
        m_recorder.add(QStringLiteral("createDirectoryWithPath: ") + path);
    }

private:
    const QString m_version;
    Recorder &m_recorder;
};

class Server : public XPCListenerDelegate {
public:
    explicit Server(QString version) : m_version(std::move(version)) {}
    bool shouldAcceptNewConnection(XPCListener &, const std::shared_ptr<XPCConnection> &connection) override
    {
        connection->setExportedInterface(XPCInterface::withProtocol<PFHelperProtocol>());
        connection->setExportedObject(std::make_shared<StandInHelper>(m_version, m_recorder));
        connection->resume();
        return true;
    }

private:
    const QString m_version;
    Recorder m_recorder;
};

} // namespace

int main()
{
    QString why;
    const auto info = Bundle::embeddedInfoDictionary(QStringLiteral("/proc/self/exe"), &why);
    if (!info) {
        std::fprintf(stderr, "no embedded information: %s\n", qPrintable(why));
        return 2;
    }
    Server server(info->value(QStringLiteral("CFBundleVersion")).toString());
    XPCListener listener(kHelperMachServiceName);
    listener.setDelegate(&server);
    // Only as launchd's job: the socket must be the one launchd owns.
    if (!listener.resume() || !listener.isCheckedIn()) {
        std::fprintf(stderr, "not started by launchd: %s\n", qPrintable(listener.errorString()));
        return 2;
    }
    for (;;)
        ::pause();
}
