#pragma once
// pf-kernel's event loop: the device socket (mode 0600) and the pflog0
// stream socket, served by one epoll loop with nonblocking sockets. A slow
// or broken client never holds up another one.
#include "PfKernel.h"

#include <QByteArray>
#include <QString>
#include <map>

class PfKernelServer {
public:
    explicit PfKernelServer(PfKernel &kernel);
    ~PfKernelServer();
    PfKernelServer(const PfKernelServer &) = delete;
    PfKernelServer &operator=(const PfKernelServer &) = delete;

    // Binds both sockets; answers false with the reason in *error.
    bool listen(const QString &devicePath, const QString &logPath, QString *error);
    // Serves until stop() is called (from any thread or a signal handler).
    void run();
    void stop();

private:
    struct Client {
        QByteArray in, out;
        int32_t pid = 0;
        uint32_t uid = 0;
        // Size of the request whose body is arriving, or -1 between requests.
        qint64 expected = -1;
        bool logReader = false;
        bool closing = false;
    };
    // Bytes held for device clients other than `except`, counting a request
    // announced but not yet received at its full size.
    qint64 bufferedBytes(int except) const;
    void accept(int listenFd, bool logReader);
    void onReadable(int fd);
    void flush(int fd);
    void drop(int fd);
    void updateInterest(int fd);
    void publishLog(const QByteArray &record);

    PfKernel &m_kernel;
    int m_epoll = -1;
    int m_wake = -1;
    int m_deviceFd = -1;
    int m_logFd = -1;
    uint32_t m_ownUid = 0;
    QString m_devicePath, m_logPath;
    std::map<int, Client> m_clients;
};
