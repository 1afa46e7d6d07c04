#include "TestServer.h"
#include "platform/xpc/XPCWire.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/TestRoot.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <cstring>
#include <functional>
#include <thread>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QByteArray frame(const QByteArray &body, qint64 announced = -1)
{
    const quint32 n = announced < 0 ? quint32(body.size()) : quint32(announced);
    QByteArray out;
    out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return out + body;
}

void writeOrFail(int fd, const QByteArray &data)
{
    ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
}

TEST(XPCFrameReader, SkipsOversizedFramesAndStaysInStep)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    writeOrFail(fds[0], frame("first") + frame(QByteArray(100, 'x')) + frame("") + frame("third") + frame("cut", 10));
    ::close(fds[0]);
    XPCWire::FrameReader reader(fds[1], 16);
    QByteArray body;
    quint32 size = 0;
    EXPECT_EQ(reader.next(&body), XPCWire::FrameReader::Result::Frame);
    EXPECT_EQ(body, "first");
    EXPECT_EQ(reader.next(&body, &size), XPCWire::FrameReader::Result::Oversized);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(reader.next(&body), XPCWire::FrameReader::Result::Frame);
    EXPECT_TRUE(body.isEmpty());
    EXPECT_EQ(reader.next(&body), XPCWire::FrameReader::Result::Frame);
    EXPECT_EQ(body, "third");
    // A frame cut short by the end of the stream is the end, not a message.
    EXPECT_EQ(reader.next(&body), XPCWire::FrameReader::Result::Closed);
    ::close(fds[1]);
}

TEST(XPCWireMessages, OnlyBinaryDictionariesAreMessages)
{
    EXPECT_FALSE(XPCWire::decodeMessage("garbage"));
    EXPECT_FALSE(XPCWire::decodeMessage(PropertyList::toXml(QVariantMap{{"sel", "x"}})));
    EXPECT_FALSE(XPCWire::decodeMessage(PropertyList::toBinary(QVariantList{1})));
    EXPECT_FALSE(XPCWire::decodeMessage(QByteArray("bplist00") + QByteArray(40, '\xff')));
    const auto ok = XPCWire::decodeMessage(XPCWire::encodeMessage({{"sel", "a:"}}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->value("sel").toString(), "a:");
}

class MalformedPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        name = QStringLiteral("test.raw.") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        listener = std::make_unique<XPCListener>(name);
        listener->setDelegate(&server);
        ASSERT_TRUE(listener->resume());
    }
    void TearDown() override { listener.reset(); }

    int rawConnect()
    {
        const QByteArray path = QFile::encodeName(sysPath("/var/run/xpc/" + name));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        return fd;
    }

    bool serviceStillAnswers()
    {
        auto client = XPCConnection::create(name);
        client->setRemoteObjectInterface(XPCInterface::withProtocol<XTestServiceProtocol>());
        client->resume();
        bool matched = false;
        client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>([](const XPCError &) {})
            ->echoString(QStringLiteral("alive"), [&](QString s) { matched = s == QStringLiteral("alive"); });
        client->invalidate();
        return matched;
    }

    TestRoot root;
    QString name;
    TestServer server;
    std::unique_ptr<XPCListener> listener;
};

struct BadRequest {
    const char *name;
    QVariantMap message;
};

TEST_F(MalformedPeer, BadRequestsGetAnErrorAndTheConnectionLives)
{
    const BadRequest cases[] = {
        {"unknown selector", {{"sel", "noSuchThing:"}, {"id", 1}, {"tags", "i"}, {"args", QVariantList{1}}}},
        {"string for int32", {{"sel", "echoInt32:reply:"}, {"id", 2}, {"tags", "s"}, {"args", QVariantList{"1"}}}},
        {"int32 out of range",
         {{"sel", "echoInt32:reply:"}, {"id", 3}, {"tags", "i"}, {"args", QVariantList{qlonglong(1) << 40}}}},
        {"tag says int, value is a string",
         {{"sel", "echoInt32:reply:"}, {"id", 4}, {"tags", "i"}, {"args", QVariantList{"x"}}}},
        {"too many arguments",
         {{"sel", "echoInt32:reply:"}, {"id", 5}, {"tags", "ii"}, {"args", QVariantList{1, 2}}}},
        {"tags and values disagree",
         {{"sel", "echoInt32:reply:"}, {"id", 6}, {"tags", "ii"}, {"args", QVariantList{1}}}},
        {"nil where a number is declared",
         {{"sel", "echoInt32:reply:"}, {"id", 7}, {"tags", "n"}, {"args", QVariantList{""}}}},
        {"arguments not an array", {{"sel", "echoInt32:reply:"}, {"id", 8}, {"tags", "i"}, {"args", 1}}},
    };
    const int fd = rawConnect();
    XPCWire::FrameReader reader(fd, 1 << 20);
    for (const BadRequest &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(XPCWire::writeFrame(fd, XPCWire::encodeMessage(c.message)));
        QByteArray body;
        ASSERT_EQ(reader.next(&body), XPCWire::FrameReader::Result::Frame);
        const auto reply = XPCWire::decodeMessage(body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->value("re").toLongLong(), c.message.value("id").toLongLong());
        EXPECT_TRUE(reply->contains("error"));
    }
    // The same connection still serves a good request.
    ASSERT_TRUE(XPCWire::writeFrame(
        fd, XPCWire::encodeMessage({{"sel", "echoInt32:reply:"}, {"id", 9}, {"tags", "i"}, {"args", QVariantList{42}}})));
    QByteArray body;
    ASSERT_EQ(reader.next(&body), XPCWire::FrameReader::Result::Frame);
    const auto reply = XPCWire::decodeMessage(body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("args").toList().value(0).toLongLong(), 42);
    ::close(fd);
    EXPECT_TRUE(serviceStillAnswers());
}

// A small request damaged where a reader of its bytes must notice: each is
// dropped unanswered, and the good request after it is the first answered.
TEST_F(MalformedPeer, DamagedSmallRequestsAreDroppedUnanswered)
{
    const auto request = [](int id) {
        return XPCWire::encodeMessage({{"sel", "echoString:reply:"},
                                       {"id", id},
                                       {"tags", "s"},
                                       {"args", QVariantList{QString::fromUtf8("\xc3\xa9")}}});
    };
    // The one-byte references and offsets of a small message.
    const auto arrayAt = [](const QByteArray &body) { return body.indexOf("\xa1"); };
    const auto tableAt = [](const QByteArray &body) { return qsizetype(uchar(body.at(body.size() - 1))); };
    struct Damage {
        const char *name;
        std::function<bool(QByteArray &)> apply;   // false: the message is not shaped as expected
    };
    const Damage damages[] = {
        {"a lone surrogate in a text",
         [](QByteArray &b) {
             const qsizetype at = b.indexOf(QByteArray("\x61\x00\xe9", 3));
             return at >= 0 && (b.replace(at + 1, 2, QByteArray("\xd8\x00", 2)), true);
         }},
        {"a reference past the objects",
         [&](QByteArray &b) { return arrayAt(b) >= 0 && (b[arrayAt(b) + 1] = '\x7f', true); }},
        {"the arguments hold the message itself",
         [&](QByteArray &b) { return arrayAt(b) >= 0 && (b[arrayAt(b) + 1] = '\0', true); }},
        {"an object's offset past the objects",
         [&](QByteArray &b) {
             const qsizetype table = tableAt(b), array = arrayAt(b);
             for (qsizetype i = table; i < b.size() - 32; ++i)
                 if (uchar(b.at(i)) == array)
                     return b[i] = char(table), true;
             return false;
         }},
        {"a key that is not a text",
         [](QByteArray &b) {
             const qsizetype at = b.indexOf("\x54" "args");
             return at >= 0 && (b.replace(at, 2, QByteArray("\x10\x00", 2)), true);
         }},
    };
    const int fd = rawConnect();
    XPCWire::FrameReader reader(fd, 1 << 20);
    int id = 1;
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.name);
        QByteArray body = request(id);
        ASSERT_TRUE(d.apply(body));
        ASSERT_TRUE(XPCWire::writeFrame(fd, body));
        ASSERT_TRUE(XPCWire::writeFrame(fd, request(100 + id)));
        QByteArray answer;
        ASSERT_EQ(reader.next(&answer), XPCWire::FrameReader::Result::Frame);
        const auto reply = XPCWire::decodeMessage(answer);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->value("re").toLongLong(), 100 + id);
        EXPECT_EQ(reply->value("args").toList().value(0).toString(), QString::fromUtf8("\xc3\xa9"));
        ++id;
    }
    ::close(fd);
}

TEST_F(MalformedPeer, GarbageShortAndHugeFramesLeaveTheServiceAlive)
{
    const QByteArray streams[] = {
        frame("not a property list at all"),
        frame("bplist00") + frame(QByteArray("bplist00") + QByteArray(30, '\x7f')),
        frame(PropertyList::toBinary(QVariantList{1, 2})),
        QByteArray("\x00\x00", 2),                 // a header cut short
        frame("abc", 4000),                        // a body cut short
        frame("", 0xFFFFFFF0u),                    // announces far more than the limit
    };
    for (const QByteArray &bytes : streams) {
        const int fd = rawConnect();
        writeOrFail(fd, bytes);
        ::close(fd);
    }
    EXPECT_TRUE(serviceStillAnswers());
}

} // namespace

namespace {

// A hand-written service that answers each request with junk first.
TEST(MalformedServer, ClientDropsJunkAndReportsAWrongReplyThroughTheErrorHandler)
{
    TestRoot root;
    const QString name = QStringLiteral("test.junk.") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QDir().mkpath(sysPath("/var/run/xpc"));
    const QByteArray path = QFile::encodeName(sysPath("/var/run/xpc/" + name));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listenFd, 4), 0);

    std::thread server([listenFd] {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        XPCWire::FrameReader reader(fd, 1 << 20);
        for (int round = 0; round < 2; ++round) {
            QByteArray body;
            if (reader.next(&body) != XPCWire::FrameReader::Result::Frame)
                break;
            const qlonglong id = XPCWire::decodeMessage(body)->value("id").toLongLong();
            XPCWire::writeFrame(fd, "garbage");
            XPCWire::writeFrame(fd, PropertyList::toBinary(QVariantList{1}));
            XPCWire::writeFrame(fd, XPCWire::encodeMessage({{"re", 999}, {"tags", "i"}, {"args", QVariantList{1}}}));
            if (round == 0)   // a string where the reply block takes an int
                XPCWire::writeFrame(fd, XPCWire::encodeMessage({{"re", id}, {"tags", "s"}, {"args", QVariantList{"x"}}}));
            else
                XPCWire::writeFrame(fd, XPCWire::encodeMessage({{"re", id}, {"tags", "i"}, {"args", QVariantList{6}}}));
        }
        ::close(fd);
    });

    auto client = XPCConnection::create(name);
    client->setRemoteObjectInterface(XPCInterface::withProtocol<XTestServiceProtocol>());
    client->resume();
    int errorCode = 0;
    int value = 0;
    auto proxy = client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>(
        [&](const XPCError &e) { errorCode = e.code; });
    proxy->echoInt32(5, [&](int v) { value = v; });
    EXPECT_EQ(errorCode, XPCError::ReplyInvalid);
    EXPECT_EQ(value, 0);
    errorCode = 0;
    proxy->echoInt32(6, [&](int v) { value = v; });
    EXPECT_EQ(errorCode, 0);
    EXPECT_EQ(value, 6);
    server.join();
    client->invalidate();
    ::close(listenFd);
}

} // namespace
