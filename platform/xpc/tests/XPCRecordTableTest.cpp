// Replies read in place as tables of records: the table's reading of a
// dictionary of records and of an array of them, and a client's view of
// operations whose reply blocks take a table, across a connection.
#include "InProcessService.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestRoot.h"
#include "platform/xpc/XPCRecordTable.h"

#include <QUuid>
#include <condition_variable>
#include <mutex>
#include <gtest/gtest.h>

namespace {

// A client's view of two of the test service's operations: the same
// selectors, the replies read as tables.
class XTestTableView : public XPCProtocol {
public:
    virtual void echoDictionary(const QVariantMap &value, std::function<void(XPCRecordTable)> reply)
        XPC_FORWARD(echoDictionary, value, std::move(reply))
    virtual void echoString(const QString &value, std::function<void(XPCRecordTable)> reply)
        XPC_FORWARD(echoString, value, std::move(reply))
    virtual void echoArray(const QVariantList &value, std::function<void(XPCRecordTable)> reply)
        XPC_FORWARD(echoArray, value, std::move(reply))
};

// An operation the test service does not have.
class XTestUnknownView : public XPCProtocol {
public:
    virtual void tableWithReply(std::function<void(XPCRecordTable)> reply) XPC_FORWARD(tableWithReply, std::move(reply))
};

} // namespace

XPC_INTERFACE(XTestTableView, XPC_SELECTOR(echoDictionary, "echoDictionary:reply:"),
              XPC_SELECTOR(echoString, "echoString:reply:"), XPC_SELECTOR(echoArray, "echoArray:reply:"))
XPC_INTERFACE(XTestUnknownView, XPC_SELECTOR(tableWithReply, "tableWithReply:"))

namespace {

std::optional<XPCRecordTable> readBytes(const QByteArray &bytes, QString *error = nullptr, bool list = false)
{
    PropertyList::BinaryObjects objects;
    if (!objects.open(bytes, error))
        return std::nullopt;
    return list ? XPCRecordTable::readList(objects, objects.top(), error)
                : XPCRecordTable::read(objects, objects.top(), error);
}

QVariantMap row(const XPCRecordTable &table, qsizetype r)
{
    QVariantMap map;
    for (int f = 0; f < table.fields().size(); ++f)
        map.insert(table.fields()[f], table.text(r, f));
    return map;
}

TEST(XPCRecordTable, KeysInOrderLastRecordKeptEveryFieldAsText)
{
    // Written in this order, one key twice: read sorted, the later record kept.
    const QString keys[] = {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b")};
    const QVariant values[] = {
        QVariantMap{{"x", "first"}},
        qlonglong(5),   // not a record: every field empty
        QVariantMap{{"x", "é ✓"}, {"y", "same"}},
        QVariantMap{{"z", qlonglong(7)}, {"y", "same"}, {"x", QVariantList{}}},
    };
    QString error;
    const std::optional<XPCRecordTable> table = readBytes(PropertyList::toBinaryDictionary(keys, values, 4), &error);
    ASSERT_TRUE(table) << qPrintable(error);
    ASSERT_EQ(table->size(), 3);
    EXPECT_EQ(table->fields(), (QStringList{"x", "y", "z"}));
    EXPECT_EQ(table->key(0), QStringLiteral("a"));
    EXPECT_EQ(table->key(1), QStringLiteral("b"));
    EXPECT_EQ(table->key(2), QStringLiteral("c"));
    EXPECT_EQ(row(*table, 0), (QVariantMap{{"x", ""}, {"y", ""}, {"z", ""}}));
    EXPECT_EQ(row(*table, 1), (QVariantMap{{"x", ""}, {"y", "same"}, {"z", "7"}}));
    EXPECT_EQ(row(*table, 2), (QVariantMap{{"x", "é ✓"}, {"y", "same"}, {"z", ""}}));
    EXPECT_EQ(&table->text(1, 1), &table->text(2, 1)) << "equal texts of the message are one string";
    EXPECT_TRUE(table->text(0, 7).isEmpty());
    EXPECT_TRUE(table->text(0, -1).isEmpty());

    const QVariantMap map{{"1", QVariantMap{{"proto", "tcp"}}}, {"2", QVariantMap{{"proto", "udp"}}}};
    EXPECT_EQ(XPCRecordTable::fromMap(map).toMap(), map);
}

TEST(XPCRecordTable, AnArrayKeepsItsRecordsInOrderWithoutKeys)
{
    const QVariantList records{
        QVariantMap{{"x", "b"}, {"y", "same"}},
        QString("not a record"),
        QVariantMap{{"x", "a"}, {"y", "same"}, {"z", qlonglong(7)}},
        QVariantMap{{"x", "b"}, {"y", "same"}},   // the same record again stays a row of its own
    };
    QString error;
    const std::optional<XPCRecordTable> table = readBytes(PropertyList::toBinary(records), &error, true);
    ASSERT_TRUE(table) << qPrintable(error);
    EXPECT_TRUE(table->isList());
    ASSERT_EQ(table->size(), 4);
    EXPECT_EQ(table->fields(), (QStringList{"x", "y", "z"}));
    EXPECT_EQ(row(*table, 0), (QVariantMap{{"x", "b"}, {"y", "same"}, {"z", ""}}));
    EXPECT_EQ(row(*table, 1), (QVariantMap{{"x", ""}, {"y", ""}, {"z", ""}}));
    EXPECT_EQ(row(*table, 2), (QVariantMap{{"x", "a"}, {"y", "same"}, {"z", "7"}}));
    EXPECT_EQ(row(*table, 3), row(*table, 0));
    for (qsizetype r = 0; r < table->size(); ++r)
        EXPECT_TRUE(table->key(r).isEmpty());
    EXPECT_EQ(&table->text(0, 1), &table->text(2, 1)) << "equal texts of the message are one string";

    const QVariantList list{QVariantMap{{"proto", "tcp"}, {"port", "22"}}, QVariantMap{{"proto", "udp"}, {"port", "53"}}};
    EXPECT_EQ(XPCRecordTable::fromList(list).toList(), list);
    EXPECT_TRUE(XPCRecordTable::fromList({}).isEmpty());
}

TEST(XPCRecordTable, WhatIsNotATableIsRefused)
{
    QString error;
    EXPECT_FALSE(readBytes(PropertyList::toBinary(QVariantList{QVariantMap{}}), &error));
    EXPECT_FALSE(error.isEmpty());
    // A record key that is not a text.
    QByteArray bytes = PropertyList::toBinary(QVariantMap{{"k", QVariantMap{{"x", "1"}}}});
    const qsizetype at = bytes.indexOf("\x51x");
    ASSERT_GE(at, 0);
    bytes[at] = '\x10';   // the one-character text "x" becomes the integer 120
    error.clear();
    EXPECT_FALSE(readBytes(bytes, &error));
    EXPECT_FALSE(error.isEmpty());
    // A damaged trailer.
    bytes = PropertyList::toBinary(QVariantMap{});
    bytes.chop(1);
    EXPECT_FALSE(readBytes(bytes, &error));
    // A dictionary is no array, nor an array a dictionary.
    error.clear();
    EXPECT_FALSE(readBytes(PropertyList::toBinary(QVariantMap{{"k", QVariantMap{}}}), &error, true));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(readBytes(PropertyList::toBinary(QVariantList{QVariantMap{}}), nullptr, true));
}

using TableView = InProcessService;

TEST_F(TableView, AReplyIsReadAsATableAndAWrongOneIsAnError)
{
    EXPECT_FALSE(client->remoteObjectViewProxyWithErrorHandler<XTestUnknownView>({}));
    EXPECT_FALSE(client->remoteObjectProxy<XTestTableView>()) << "a view is asked for as such";

    std::mutex mutex;
    std::condition_variable done;
    std::vector<int> errors;
    std::optional<XPCRecordTable> table;
    auto view = client->remoteObjectViewProxyWithErrorHandler<XTestTableView>([&](const XPCError &e) {
        std::lock_guard lock(mutex);
        errors.push_back(e.code);
        done.notify_all();
    });
    ASSERT_TRUE(view);
    QVariantMap records;
    for (int i = 0; i < 300; ++i)
        records.insert(QString::number(i), QVariantMap{{"remote", QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256)},
                                                        {"proto", i % 2 ? "udp" : "tcp"}});
    view->echoDictionary(records, [&](XPCRecordTable t) {
        std::lock_guard lock(mutex);
        table = std::move(t);
        done.notify_all();
    });
    view->echoString(QStringLiteral("not a table"), [&](XPCRecordTable) { ADD_FAILURE() << "a text read as a table"; });
    QVariantList rows;
    for (int i = 0; i < 300; ++i)
        rows.append(QVariantMap{{"srcip", QStringLiteral("192.0.2.%1").arg(i % 200)}, {"proto", i % 2 ? "udp" : "tcp"}});
    std::optional<XPCRecordTable> listed;
    view->echoArray(rows, [&](XPCRecordTable t) {
        std::lock_guard lock(mutex);
        listed = std::move(t);
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return table && listed && !errors.empty(); }));
    EXPECT_EQ(table->toMap(), records);
    EXPECT_FALSE(table->isList());
    EXPECT_TRUE(listed->isList());
    EXPECT_EQ(listed->toList(), rows);
    EXPECT_EQ(errors, std::vector<int>{XPCError::ReplyInvalid});
}

} // namespace
