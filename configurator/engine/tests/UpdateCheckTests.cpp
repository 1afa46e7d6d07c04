/*
 * Checks the update check from the comparison of build numbers up to a real HTTP request, and the
 * settings that hold its addresses. compareBuilds is called directly with a table of bodies, while
 * runCheck starts the whole check against a small local server and waits for its callback. Printed
 * lines and alerts are captured in each case, because an offer shows in both. AlertRecorder
 * replaces the process-wide presenter for as long as it lives, so no test waits for a person to
 * press a button.
 */
#include "configurator/engine/tests/EngineTestSupport.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/startup/TRVUpdateController.h"
#include "ui/common/AlertPresenter.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserDefaults.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <optional>

using namespace enginetest;

namespace {

// Records the alerts shown and answers "No, Thanks".
class AlertRecorder {
public:
    AlertRecorder()
    {
        // The old presenter must be saved before it is replaced. The new one refers to this
        // object, so the destructor has to put the old one back.
        m_saved = alertPresenter();
        alertPresenter() = [this](const TRVAlert &a) {
            alerts.append(a);
            return answer;
        };
    }
    ~AlertRecorder() { alertPresenter() = m_saved; }
    QList<TRVAlert> alerts;
    // Counted from zero in the order of the alert's buttons, so 1 is the second of the two.
    int answer = 1;

private:
    AlertPresenter m_saved;
};

TEST(UpdateCheck, CompareBuildsTable)
{
    struct Case {
        const char *name;
        QByteArray body;
        const char *current;
        bool offered;
        const char *latestPrinted;   // nullptr: nothing printed
    };
    // Builds compare as numbers: as text, 1000 would sort before 999 and the update would be
    // missed. Blanks around 617 are ignored, and 0616 equals 616 but is printed as received. A
    // body that is not UTF-8 offers nothing and prints nothing.
    const Case cases[] = {
        {"same build", "616\n", "616", false, "616"},
        {"newer with blanks", "  617 \n", "616", true, "617"},
        {"older", "615", "616", false, "615"},
        {"by value", "1000\n", "999", true, "1000"},
        {"leading zero", "0616\n", "616", false, "0616"},
        {"not UTF-8", QByteArray("\xff\xfe\x36", 3), "616", false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PrintCapture capture;
        AlertRecorder recorder;
        EXPECT_EQ(TRVUpdateController::compareBuilds(QString::fromLatin1(c.current), c.body), c.offered);
        // The two build lines appear whenever the body is readable, even without an offer; the
        // third follows only with one.
        QStringList expected;
        if (c.latestPrinted)
            expected << QStringLiteral("Current Tarvo 2 build: --%1--").arg(QLatin1String(c.current))
                     << QStringLiteral("Latest available Tarvo 2 build: --%1--").arg(QLatin1String(c.latestPrinted));
        if (c.offered)
            expected << QStringLiteral("TARVO NEEDS UPDATE !!!");
        EXPECT_EQ(capture.prints(), expected);
        // The size is asserted, not just expected, because the first alert is read right below.
        ASSERT_EQ(recorder.alerts.size(), c.offered ? 1 : 0);
        if (c.offered) {
            const TRVAlert &a = recorder.alerts[0];
            EXPECT_EQ(a.message, QStringLiteral("Tarvo Update Available!"));
            EXPECT_EQ(a.informativeText, QStringLiteral("Current Tarvo build: %1\nAvailable Tarvo build: %2.\n")
                                             .arg(QLatin1String(c.current), QLatin1String(c.latestPrinted)));
            EXPECT_EQ(a.buttons, (QStringList{QStringLiteral("Download Update"), QStringLiteral("No, Thanks")}));
        }
    }
}

// A one-answer HTTP server on 127.0.0.1 that keeps the request it got.
class OneShotHttpServer {
public:
    OneShotHttpServer(int status, QByteArray body) : m_status(status), m_body(std::move(body))
    {
        // Port 0 lets the system choose a free port, which url() reads back, so parallel runs do
        // not collide.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
                request += socket->readAll();
                // A request may arrive in several pieces. The answer waits for the blank line that
                // ends the headers, and request keeps growing until then.
                if (!request.contains("\r\n\r\n"))
                    return;
                socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Type: text/plain\r\n"
                              "Content-Length: " + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n"
                              + m_body);
                // Qt still sends the bytes waiting in the socket before it closes the connection.
                socket->disconnectFromHost();
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/versiontarvo2/version.txt").arg(m_server.serverPort())); }
    QByteArray request;

private:
    QTcpServer m_server;
    int m_status;
    QByteArray m_body;
};

// Runs one check to its end. An empty result means that the callback never came, which differs
// from false, the answer for no offer.
std::optional<bool> runCheck(const QUrl &url)
{
    std::optional<bool> result;
    TRVUpdateController::start(url, [&](bool offered) { result = offered; });
    if (!waitUntil([&] { return result.has_value(); }))
        return std::nullopt;
    // Objects handed to deleteLater are destroyed now, before the caller's server and captures go
    // out of scope.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}

TEST(UpdateCheck, AnswerOfTheServerIsCompared)
{
    PrintCapture capture;
    AlertRecorder recorder;
    OneShotHttpServer server(200, " 99999 \n");
    // Comparing the optional with true also fails when no answer came in time.
    ASSERT_EQ(runCheck(server.url()), true);
    ASSERT_EQ(recorder.alerts.size(), 1);
    EXPECT_TRUE(recorder.alerts[0].informativeText.contains(QStringLiteral("Available Tarvo build: 99999.")));
    EXPECT_TRUE(server.request.startsWith("GET /versiontarvo2/version.txt HTTP/1.1\r\n"));
    // Never answered from a cache.
    EXPECT_TRUE(server.request.toLower().contains("cache-control: no-cache")) << server.request.constData();
}

TEST(UpdateCheck, HttpErrorAndNoNetworkAreNoAnswer)
{
    AlertRecorder recorder;
    {
        PrintCapture capture;
        // The body would be an offer if it were read, so false shows that the 404 status keeps it
        // from being compared.
        OneShotHttpServer server(404, "99999");
        ASSERT_EQ(runCheck(server.url()), false);
        ASSERT_EQ(capture.prints().size(), 1);
        // Both lines that compareBuilds prints for a readable body contain this word, so its
        // absence shows that the one line is an error message.
        EXPECT_FALSE(capture.prints()[0].contains(QStringLiteral("build")));
    }
    {
        PrintCapture capture;
        QTcpServer closed;
        // Listening and closing again yields a port that was free a moment ago, so the connection
        // should be refused quickly.
        closed.listen(QHostAddress::LocalHost, 0);
        const quint16 port = closed.serverPort();
        closed.close();
        ASSERT_EQ(runCheck(QUrl(QStringLiteral("http://127.0.0.1:%1/v.txt").arg(port))), false);
        EXPECT_EQ(capture.prints().size(), 1);
    }
    // One recorder spans both blocks, so neither failure may have shown an alert.
    EXPECT_TRUE(recorder.alerts.isEmpty());
}

TEST(UpdateCheck, AddressesAreSettings)
{
    TestRoot root;
    const QByteArray savedHome = qgetenv("HOME");
    // The settings below are written under a private home, and the previous HOME returns at the
    // end.
    qputenv("HOME", root.path().toUtf8());
    EXPECT_EQ(updateCheckAddress().path(), QStringLiteral("/versiontarvo2/version.txt"));
    EXPECT_EQ(updateCheckAddress().scheme(), QStringLiteral("https"));
    EXPECT_EQ(updateDownloadPage().path(), QStringLiteral("/tarvo2"));
    userDefaults().setObject(QStringLiteral("updateCheckAddress"), QStringLiteral("https://mirror.example.org/v.txt"));
    // A usable address replaces the built-in one, but text that is no address is passed over, so
    // the download page keeps its default path.
    userDefaults().setObject(QStringLiteral("updateDownloadPage"), QStringLiteral("not an address"));
    EXPECT_EQ(updateCheckAddress(), QUrl(QStringLiteral("https://mirror.example.org/v.txt")));
    EXPECT_EQ(updateDownloadPage().path(), QStringLiteral("/tarvo2"));
    qputenv("HOME", savedHome);
}

} // namespace
