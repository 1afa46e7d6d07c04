#pragma once
// A web server on the loopback for tests that download: plain HTTP, or HTTPS
// with a certificate made for the test. Free of any test framework, so
// GoogleTest and Qt Test programs share it.
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QList>
#include <QPointer>
#include <map>
#include <memory>
#include <optional>

// A self-signed certificate for 127.0.0.1, made by openssl in `folder`
// (cert.pem, key.pem); none when openssl cannot make one.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    QString certificatePath;

    static std::optional<TestCertificate> make(const QString &folder)
    {
        QProcess openssl;
        openssl.setWorkingDirectory(folder);
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", "key.pem", "-out", "cert.pem", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1"});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return std::nullopt;
        QFile certFile(folder + QStringLiteral("/cert.pem")), keyFile(folder + QStringLiteral("/key.pem"));
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return std::nullopt;
        TestCertificate made{QSslCertificate(certFile.readAll(), QSsl::Pem), QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem),
                             certFile.fileName()};
        if (made.certificate.isNull() || made.key.isNull())
            return std::nullopt;
        return made;
    }

    // An HTTPS server that presents the certificate.
    QSslServer *server() const
    {
        auto *tls = new QSslServer;
        QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
        serving.setLocalCertificate(certificate);
        serving.setPrivateKey(key);
        tls->setSslConfiguration(serving);
        return tls;
    }
};

// Answers the routes it knows with their bodies, anything else with 404.
// With `hold` set, requests wait until the test releases them, so the test
// chooses the order in which answers arrive.
class LocalServer {
public:
    explicit LocalServer(QTcpServer *made = new QTcpServer)
        : server(made)
    {
        listening = server->listen(QHostAddress::LocalHost, 0);
        QObject::connect(server.get(), &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket *socket = server->nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Each connection gathers its own request.
                    const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
                    socket->setProperty("request", request);
                    if (!request.contains("\r\n\r\n"))
                        return;
                    socket->setProperty("request", QByteArray());
                    const QByteArray path = request.split(' ').value(1);
                    if (hold)
                        held.append({path, socket});
                    else
                        answer(socket, path);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // Answers the held request for the path; false when none waits.
    bool release(const QByteArray &path)
    {
        for (qsizetype i = 0; i < held.size(); ++i) {
            if (held[i].path == path) {
                const Held request = held.takeAt(i);
                if (request.socket)
                    answer(request.socket, path);
                return true;
            }
        }
        return false;
    }
    QList<QByteArray> heldPaths() const
    {
        QList<QByteArray> paths;
        for (const Held &request : held)
            paths.append(request.path);
        return paths;
    }

    QUrl url(const char *path, const char *scheme = "http") const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(QLatin1String(scheme)).arg(server->serverPort()).arg(path));
    }

    std::unique_ptr<QTcpServer> server;
    bool listening = false;
    std::map<QByteArray, QByteArray> routes;
    // Answers written as they are, status line and headers included, for
    // answers no sound server gives (cut short, without a length); with the
    // path also in `stalls` the connection then stays open, sending nothing.
    std::map<QByteArray, QByteArray> rawRoutes;
    QList<QByteArray> stalls;
    int served = 0;
    bool hold = false;

private:
    struct Held {
        QByteArray path;
        QPointer<QTcpSocket> socket;
    };
    QList<Held> held;

    void answer(QTcpSocket *socket, const QByteArray &path)
    {
        if (const auto raw = rawRoutes.find(path); raw != rawRoutes.end()) {
            socket->write(raw->second);
            socket->flush();
            if (!stalls.contains(path))
                socket->disconnectFromHost();
            ++served;
            return;
        }
        const auto found = routes.find(path);
        const int status = found == routes.end() ? 404 : 200;
        const QByteArray body = found == routes.end() ? QByteArray("not here\n") : found->second;
        socket->write("HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Not Found")
                      + "\r\nContent-Length: " + QByteArray::number(body.size())
                      + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
        ++served;
    }
};

