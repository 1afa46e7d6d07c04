#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/SysPath.h"

#include <QDateTime>
#include <QFile>
#include <QPoint>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QVariant nested(int depth)
{
    QVariant v = QVariantList{};
    for (int i = 0; i < depth; ++i)
        v = QVariantList{v};
    return v;
}

struct RoundTripCase {
    const char *name;
    QVariant value;
};

std::vector<RoundTripCase> roundTripCases()
{
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC);
    const QDateTime early = QDateTime::fromMSecsSinceEpoch(-1000000000000LL, Qt::UTC); // 1938
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.append(char(i));
    return {
        {"negative integer", QVariant(qlonglong(-5))},
        {"int64 min", QVariant(qlonglong(std::numeric_limits<qint64>::min()))},
        {"int64 max", QVariant(qlonglong(std::numeric_limits<qint64>::max()))},
        {"zero", QVariant(qlonglong(0))},
        {"above 32 bits", QVariant(qlonglong(0x1'0000'0001LL))},
        {"real", QVariant(0.1)},
        {"negative real", QVariant(-12345.678)},
        {"true", QVariant(true)},
        {"false", QVariant(false)},
        {"empty string", QVariant(QString())},
        {"ascii string", QVariant(QStringLiteral("pass in quick on en0"))},
        {"markup characters", QVariant(QStringLiteral("a<b>&c\"d'e"))},
        {"non-ascii string", QVariant(QString::fromUtf8("Zürich – 東京 🔥"))},
        {"data", QVariant(allBytes)},
        {"empty data", QVariant(QByteArray())},
        {"date", QVariant(date)},
        {"date before 2001", QVariant(early)},
        {"empty array", QVariant(QVariantList{})},
        {"empty dictionary", QVariant(QVariantMap{})},
        {"mixed dictionary",
         QVariant(QVariantMap{{"name", "ssh"},
                              {"ports", QVariantList{qlonglong(22), qlonglong(2222)}},
                              {"enabled", true},
                              {"inner", QVariantMap{{"é", QVariantList{}}}}})},
        {"deep nesting", nested(PropertyList::kMaxDepth - 1)},
        {"uid", QVariant::fromValue(PlistUID{42})},
    };
}

// A few objects of the configuration file: containers with their rules.
QVariant configurationShaped()
{
    QVariantList containers;
    for (int n = 0; n < 3; ++n) {
        QVariantList rules;
        for (int r = 0; r < 20; ++r)
            rules.append(QVariantMap{{"TarvoClassName", "TRVRule"},
                                     {"identifier", QStringLiteral("rule-%1-%2").arg(n).arg(r)},
                                     {"type", qlonglong(r % 10)},
                                     {"action", r % 2 ? "pass" : "block"},
                                     {"quick", true},
                                     {"log", r % 3 == 0},
                                     {"ports", QVariantList{qlonglong(1000 + r), QStringLiteral("6000:60%1").arg(r)}},
                                     {"weight", 0.5 * r},
                                     {"comment", QString::fromUtf8("Zoë's rule – généré")}});
        containers.append(QVariantMap{{"tarvoClassName", "TRVInboundContainer"},
                                      {"name", QStringLiteral("Service %1").arg(n)},
                                      {"enabled", n % 2 == 0},
                                      {"modified", QDateTime::fromMSecsSinceEpoch(1700000000000LL + n * 1500LL, Qt::UTC)},
                                      {"image", QByteArray(48, char(n))},
                                      {"rules", rules}});
    }
    return containers;
}

QVariant normalised(const QVariant &v)
{
    // Ints come back as qlonglong; compare on that footing.
    if (v.typeId() == QMetaType::Int)
        return QVariant(qlonglong(v.toInt()));
    return v;
}

} // namespace

TEST(PropertyList, RoundTripsEveryKindInBothFormats)
{
    for (const auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
        for (const auto &c : roundTripCases()) {
            if (format == PropertyList::Format::XML && c.value.metaType() == QMetaType::fromType<PlistUID>())
                continue; // UIDs exist only in binary lists
            SCOPED_TRACE(std::string(c.name) + (format == PropertyList::Format::XML ? " (xml)" : " (binary)"));
            QString error;
            const QByteArray bytes = PropertyList::serialize(c.value, format, &error);
            ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
            PropertyList::Format seen{};
            const auto back = PropertyList::parse(bytes, &error, &seen);
            ASSERT_TRUE(back.has_value()) << error.toStdString();
            EXPECT_EQ(seen, format);
            QVariant expected = normalised(c.value);
            if (format == PropertyList::Format::XML && expected.typeId() == QMetaType::QDateTime) {
                // XML dates carry whole seconds only.
                const qint64 ms = expected.toDateTime().toMSecsSinceEpoch();
                expected = QDateTime::fromMSecsSinceEpoch(ms - ((ms % 1000) + 1000) % 1000, Qt::UTC);
            }
            EXPECT_EQ(*back, expected);
        }
    }
}

namespace {

struct PlistFree {
    void operator()(void *p) const { plist_free(static_cast<plist_t>(p)); }
};

// What libplist reads from a node, in the layer's own values.
QVariant fromLibplist(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return bool(b);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return qlonglong(v);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return d;
    }
    case PLIST_STRING: {
        uint64_t n = 0;
        const char *p = plist_get_string_ptr(node, &n);
        return QString::fromUtf8(p, qsizetype(n));
    }
    case PLIST_DATA: {
        uint64_t n = 0;
        const char *p = plist_get_data_ptr(node, &n);
        return QByteArray(p, qsizetype(n));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return QDateTime::fromMSecsSinceEpoch((978307200LL + sec) * 1000 + std::llround(usec / 1000.0), Qt::UTC);
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return QVariant::fromValue(PlistUID{v});
    }
    case PLIST_ARRAY: {
        // Walked with an iterator: fetching by index costs linear time here.
        QVariantList list;
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        for (plist_t item = nullptr;;) {
            plist_array_next_item(node, it, &item);
            if (!item)
                break;
            list.append(fromLibplist(item));
        }
        free(it);
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!key)
                break;
            map.insert(QString::fromUtf8(key), fromLibplist(value));
            free(key);
        }
        free(it);
        return map;
    }
    default:
        return QStringLiteral("<unexpected node>");
    }
}

} // namespace

TEST(PropertyList, BinaryFilesReadTheSameInBothReadersAndOldFilesStillDo)
{
    QVariantList distinct; // more than 65,535 objects: four-byte references and offsets
    for (int i = 0; i < 70000; ++i)
        distinct.append(qlonglong(i) * 3);
    auto cases = roundTripCases();
    cases.push_back({"configuration-shaped", configurationShaped()});
    cases.push_back({"many objects", distinct});
    cases.push_back({"big unsigned", QVariantList{quint64(1) << 63, std::numeric_limits<quint64>::max(), -1}});
    cases.push_back({"hash", QVariantHash{{"b", 1}, {"a", QVariantList{"x", "y"}}}});
    // Neighbouring dictionaries whose keys at one position differ in a
    // character only, whose values change kind, with a large one and other
    // values between them.
    QVariantList neighbours;
    QVariantMap large;
    for (int k = 0; k < 17; ++k)
        large.insert(QStringLiteral("key%1").arg(k, 2, 10, QChar('0')), k % 2 ? QVariant(k) : QVariant(QString::number(k)));
    for (int i = 0; i < 12; ++i) {
        neighbours.append(QVariantMap{{i % 2 ? "abc" : "abd", i % 3 ? QVariant(qlonglong(i)) : QVariant(QString::number(i))},
                                      {"kind", i % 4 ? QVariant("text") : QVariant(i % 8 == 0)},
                                      {"list", QVariantList{QVariantMap{{"abd", i}}, "x", QVariantMap{}}}});
        if (i % 5 == 0)
            neighbours.append(i == 5 ? QVariant(large) : QVariant(QStringLiteral("between")));
    }
    cases.push_back({"neighbouring dictionaries", neighbours});
    // A long array whose elements change shape from one to the next: small
    // dictionaries whose keys, kinds and sizes vary, a large one, texts,
    // numbers and arrays nested deeper than the writer takes them in
    // batches.
    QVariant nested = QVariantList{QVariantMap{{"deep", "end"}}};
    for (int level = 0; level < 6; ++level)
        nested = QVariantList{nested, QVariantMap{{"level", level}}, QVariantList{}};
    QVariantList mixed;
    for (int i = 0; i < 300; ++i) {
        switch (i % 7) {
        case 0:
            mixed.append(QVariantMap{{"id", QStringLiteral("entry-%1").arg(i)}, {"n", qlonglong(i)}});
            break;
        case 1:
            mixed.append(QVariantMap{{"id", i}, {QStringLiteral("k%1").arg(i % 3), QStringLiteral("v%1").arg(i % 4)}});
            break;
        case 2:
            mixed.append(QStringLiteral("text %1").arg(i % 10));
            break;
        case 3:
            mixed.append(i % 2 ? QVariant(large) : nested);
            break;
        case 4:
            mixed.append(QVariantMap{});
            break;
        case 5:
            mixed.append(QVariantMap{{"id", QStringLiteral("entry-%1").arg(i - 5)}, {"n", QVariantList{i, "x"}}});
            break;
        default:
            mixed.append(qlonglong(i % 50));
        }
    }
    cases.push_back({"long array of changing elements", mixed});
    // More objects than one and then two bytes can name, met where no long
    // array lets their number be foreseen; and a long array whose first
    // elements hold many more distinct values than the rest.
    QVariantList groups;
    for (int g = 0; g < 20; ++g) {
        QVariantList group;
        for (int i = 0; i < 3500; ++i)
            group.append(qlonglong(g * 3500 + i));
        groups.append(QVariant(group));
    }
    cases.push_back({"many objects in groups", groups});
    QVariantList heavyStart;
    for (int i = 0; i < 150; ++i) {
        QVariantMap record;
        for (int k = 0; k < 12; ++k)
            record.insert(QStringLiteral("key%1").arg(k), QStringLiteral("value %1 of %2").arg(k).arg(i));
        heavyStart.append(i >= 16 && i < 32 ? QVariant(record) : QVariant("plain"));
    }
    cases.push_back({"long array heavy at its start", heavyStart});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const QByteArray bytes = PropertyList::toBinary(c.value, &error);
        ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
        const auto ours = PropertyList::parse(bytes, &error);
        ASSERT_TRUE(ours) << error.toStdString();
        QVariant expected = normalised(c.value);
        if (c.value.typeId() == QMetaType::QVariantHash)
            expected = c.value.toMap();
        if (std::string(c.name) == "big unsigned") // readers keep the low 64 bits, signed
            expected = QVariantList{std::numeric_limits<qlonglong>::min(), qlonglong(-1), qlonglong(-1)};
        EXPECT_EQ(*ours, expected);

        plist_t raw = nullptr;
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &raw);
        ASSERT_NE(raw, nullptr);
        std::unique_ptr<void, PlistFree> guard(raw);
        const QVariant theirs = fromLibplist(raw);
        EXPECT_EQ(theirs, *ours);

        // What the previous writer made of the same value reads as it did
        // (it takes seconds over the largest case).
        if (c.value.toList().size() == distinct.size() || c.value.toList().size() == groups.size())
            continue;
        const QByteArray old = PropertyList::detail::serializeThroughLibplist(c.value, PropertyList::Format::Binary);
        ASSERT_FALSE(old.isEmpty());
        EXPECT_EQ(PropertyList::parse(old), ours);
    }
}

TEST(PropertyList, BinaryWritesEachDistinctValueOnce)
{
    // Five thousand equal records: their texts, numbers and data are stored
    // once and referred to, so the file stays near the size of one record
    // plus the references.
    const QVariantMap record{{"identifier", QStringLiteral("a fairly long identifier text")},
                             {"count", qlonglong(123456789)},
                             {"weight", 0.25},
                             {"image", QByteArray(200, 'x')},
                             {"when", QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC)}};
    const QVariantList records(5000, record);
    const QByteArray bytes = PropertyList::toBinary(records);
    // Each dictionary: marker, ten two-byte references, its offset and the
    // array's reference to it.
    EXPECT_LT(bytes.size(), 5000 * (1 + 10 * 2 + 4 + 2) + 2000);
    EXPECT_EQ(PropertyList::parse(bytes), QVariant(records));
}

namespace {

// A large value of distinct records, written to a few megabytes.
QVariantList distinctRecords(int count, const QString &tag)
{
    QVariantList records;
    for (int n = 0; n < count; ++n)
        records.append(QVariantMap{{"identifier", QStringLiteral("%1-%2").arg(tag).arg(n)},
                                   {"hits", qlonglong(n) * 7},
                                   {"enabled", n % 2 == 0}});
    return records;
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

} // namespace

TEST(PropertyList, RepeatedLargeWritesTouchNoFreshMemory)
{
    const QVariant value = distinctRecords(100000, QStringLiteral("entry"));
    qsizetype size = 0;
    for (int round = 0; round < 2; ++round)
        size = PropertyList::toBinary(value).size();
    ASSERT_GT(size, 2 * 1024 * 1024);
    // The output, the object offsets and the tables of the last write are
    // written into again: far fewer faults than the output has pages.
    const long before = minorFaults();
    const QByteArray bytes = PropertyList::toBinary(value);
    const long faults = minorFaults() - before;
    EXPECT_LT(faults, size / 4096 / 8);
    EXPECT_EQ(PropertyList::parse(bytes), value);
}

TEST(PropertyList, ALargeOutputStillHeldIsNeverWrittenInto)
{
    const QVariant first = distinctRecords(20000, QStringLiteral("first"));
    const QVariant second = distinctRecords(20000, QStringLiteral("second"));
    const QByteArray held = PropertyList::toBinary(first);
    const QByteArray copy(held.constData(), held.size());
    QByteArray changed = PropertyList::toBinary(second);
    // Changing an output, or writing while one is held, leaves the others.
    changed[100] = changed[100] ^ 1;
    const QByteArray third = PropertyList::toBinary(second);
    EXPECT_EQ(held, copy);
    EXPECT_EQ(PropertyList::parse(held), first);
    EXPECT_EQ(PropertyList::parse(third), second);
    EXPECT_NE(changed, third);
}

namespace {

// toBinary()'s bytes and refusal are the table writer's; answers what they
// read back as, none when refused.
std::optional<QVariant> sameBytesAsTheTableWriter(const QVariant &value)
{
    QString error;
    QString tableError;
    const QByteArray bytes = PropertyList::toBinary(value, &error);
    EXPECT_EQ(bytes, PropertyList::detail::toBinaryThroughTables(value, &tableError));
    EXPECT_EQ(error, tableError);
    if (bytes.isEmpty())
        return std::nullopt;
    // A fault in both writers alike would still read back wrong.
    const auto read = PropertyList::parse(bytes, &error);
    EXPECT_TRUE(read) << error.toStdString();
    return read;
}

} // namespace

// Values of a few objects are written without the tables the writer uses
// for large ones; both must write the same bytes, refuse the same values and
// share equal values alike.
TEST(PropertyList, SmallValuesWriteTheBytesOfTheTableWriter)
{
    const auto integers = [](int count, bool distinct) {
        QVariantList list;
        for (int i = 0; i < count; ++i)
            list.append(qlonglong(distinct ? i * 1000 : 7));
        return list;
    };
    const auto entries = [](int count) {
        QVariantMap map;
        for (int i = 0; i < count; ++i)
            map.insert(QStringLiteral("k%1").arg(i), i % 3 ? QVariant(i) : QVariant(QStringLiteral("k%1").arg(i)));
        return map;
    };
    const QString lone = QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y");
    // Texts of a long list are hashed some places ahead of where they are
    // written: equal ones close together and far apart, a shared one, and
    // the other kinds of text among them.
    const auto textsMetAgain = [&lone] {
        QStringList texts;
        for (int i = 0; i < 60; ++i)
            texts.append(QStringLiteral("t%1").arg(i % 13 == 0 ? 0 : i % 7));
        texts.insert(5, lone);
        texts.insert(20, QString::fromUtf8("é"));
        texts.append(texts.at(5));
        texts.append(QString());
        return QVariantList{texts, QStringLiteral("t3"), QStringList{QStringLiteral("t3"), QString::fromUtf8("é")}};
    };
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC);
    auto cases = roundTripCases();
    const std::vector<RoundTripCase> more = {
        {"request", QVariantMap{{"args", QVariantList{qlonglong(3), QStringLiteral("en0"), true}},
                                {"id", qlonglong(41)},
                                {"sel", QStringLiteral("setEnabled:forInterface:withReply:")},
                                {"tags", QStringLiteral("qsB")}}},
        {"reply", QVariantMap{{"args", QVariantList{QVariantMap{{"state", "up"}, {"rules", qlonglong(12)}}}},
                              {"re", qlonglong(41)},
                              {"tags", QStringLiteral("@")}}},
        {"key equal to a value", QVariantMap{{"a", "a"}, {"b", QVariantList{"a", "b", QByteArray("a")}}}},
        {"equal scalars", QVariantList{1, qlonglong(1), 1u, 1.0, 1.0f, true, true, false, when, when, 1.0,
                                       QVariant::fromValue(PlistUID{1}), QVariant::fromValue(PlistUID{1})}},
        {"empty values", QVariantList{QString(), QString(), QByteArray(), QByteArray(), QVariantList{}, QVariantList{},
                                      QVariantMap{}, QVariantMap{}}},
        {"equal texts in lists and hashes", QVariantList{QStringList{"x", "x", "é", "é"}, QVariantHash{{"x", "é"}},
                                                         QString::fromUtf8("é"), QStringLiteral("x")}},
        {"long list of texts met again before and after they are looked up", textsMetAgain()},
        {"negative and huge numbers", QVariantList{-1, qlonglong(-1), std::numeric_limits<quint64>::max(),
                                                   std::numeric_limits<quint64>::max(), quint64(1) << 63, 255, 256, 65536}},
        {"long text and data", QVariantList{QString(300, QChar('t')), QString(300, QChar('t')), QByteArray(5000, 'd'),
                                            QString(20, QChar(0x4E2D))}},
        {"lone surrogate met twice", QVariantList{lone, lone, QString(lone.constData(), lone.size()), "x"}},
        {"lone surrogate as a key", QVariantMap{{lone, 1}, {"b", lone}}},
        {"distinct numbers up to where references widen", integers(254, true)},
        {"63 distinct numbers", integers(63, true)},
        {"64 distinct numbers", integers(64, true)},
        {"equal numbers", integers(63, false)},
        {"dictionary of 31 entries", entries(31)},
        {"dictionary of 32 entries", entries(32)},
        {"text with a NUL", QVariantList{"a", QString(QChar(0))}},
        {"texts just past ASCII", QVariantList{QStringLiteral("abcdefg") + QChar(0x80), QString(9, QChar(0x100))}},
        {"date out of range", QVariantList{QDateTime::fromMSecsSinceEpoch(1LL << 50, Qt::UTC)}},
        {"reference too large", QVariantMap{{"u", QVariant::fromValue(PlistUID{0x100000000ull})}}},
        {"kind a list cannot hold", QVariantList{QVariant::fromValue(QPoint(1, 2))}},
        {"too deep", nested(PropertyList::kMaxDepth + 1)},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sameBytesAsTheTableWriter(c.value);
    }
}

// A dictionary of long lists of texts (the nations database's shape) is
// written its own way: the same bytes as the table writer's, equal texts
// shared wherever they are met, references as wide as the objects need,
// and any text it does not take on left to the table writer.
TEST(PropertyList, TablesOfTextsWriteTheBytesOfTheTableWriter)
{
    const auto table = [](int keys, int texts, int distinct) {
        QVariantMap map;
        for (int k = 0; k < keys; ++k) {
            QStringList list;
            for (int i = 0; i < texts; ++i)
                list.append(QStringLiteral("%1.0.0.0/%2").arg((qint64(k) * 7919 + qint64(i) * 104729) % distinct).arg(i % 3 ? 24 : 8));
            map.insert(QStringLiteral("k%1").arg(k), list);
        }
        return map;
    };
    QVariantMap shared = table(12, 400, 1500);
    // Keys met before and after as texts of the lists, an empty list, an
    // empty text and texts past fourteen characters.
    shared.insert(QStringLiteral("0.0.0.0/8"), QStringList{QStringLiteral("k3"), QString(), QString(40, QChar('x'))});
    shared.insert(QStringLiteral("m"), QStringList{});
    shared.insert(QStringLiteral("n"), QStringList{QStringLiteral("k11"), QString(), QString(40, QChar('x')),
                                                   QStringLiteral("0.0.0.0/8"), QStringLiteral("1.0.0.0/24")});
    QVariantMap accented = table(3, 2000, 50);
    accented.insert(QStringLiteral("z"), QStringList{QStringLiteral("caf") + QChar(0xE9)});
    QVariantMap nul = table(3, 2000, 50);
    nul.insert(QStringLiteral("z"), QStringList{QString(1, QChar(0))});
    QVariantMap other = table(3, 2000, 50);
    other.insert(QStringLiteral("z"), QVariantList{QStringLiteral("a")});
    const std::vector<RoundTripCase> cases = {
        {"texts met again within and across lists", shared},
        {"two-byte references", table(5, 1000, 2000)},
        {"three-byte references", table(2, 40000, 100000)},
        {"one-byte references, all texts equal but a few", table(20, 300, 1)},
        {"a text past ASCII", accented},
        {"a text with a NUL", nul},
        {"a list that is not of texts", other},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QVariant> read = sameBytesAsTheTableWriter(c.value);
        if (!read)
            continue;
        EXPECT_EQ(read->toMap().size(), c.value.toMap().size());
        EXPECT_EQ(read->toMap().value(QStringLiteral("k1")).toStringList(),
                  c.value.toMap().value(QStringLiteral("k1")).toStringList());
    }
}

TEST(PropertyList, BinaryStoresNonAsciiStringsAsUtf16)
{
    const QByteArray bytes = PropertyList::toBinary(QString::fromUtf8("é"));
    // Marker 0x61: a UTF-16 string of one unit, then 0x00E9 big-endian.
    EXPECT_TRUE(bytes.contains(QByteArray::fromHex("6100e9")));
}

TEST(PropertyList, WritesXmlAsTheHomePlatformDoes)
{
    const QVariantMap value{{"a", qlonglong(-1)}, {"b", QVariantList{true, QString("x")}}, {"c", QVariantMap{}}};
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>a</key>\n"
        "\t<integer>-1</integer>\n"
        "\t<key>b</key>\n"
        "\t<array>\n"
        "\t\t<true/>\n"
        "\t\t<string>x</string>\n"
        "\t</array>\n"
        "\t<key>c</key>\n"
        "\t<dict/>\n"
        "</dict>\n"
        "</plist>\n";
    EXPECT_EQ(PropertyList::toXml(value), expected);
}

TEST(PropertyList, RefusesBadInputWithAReason)
{
    QByteArray truncatedBinary = PropertyList::toBinary(QVariantMap{{"k", QVariantList{1, 2, 3}}});
    truncatedBinary.chop(10);

    // A binary list whose single array refers to itself.
    QByteArray cycle("bplist00");
    cycle.append(char(0xA1)).append(char(0x00)); // array of one element: object 0
    const qsizetype tableOffset = cycle.size();
    cycle.append(char(0x08));                    // offset of object 0
    QByteArray trailer(32, '\0');
    trailer[6] = 1;  // offset size
    trailer[7] = 1;  // reference size
    trailer[15] = 1; // one object
    trailer[31] = char(tableOffset);
    cycle.append(trailer);

    QByteArray badOffsets = cycle;
    badOffsets[tableOffset] = char(0x7f); // object offset points past the table

    QByteArray deepXml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i <= PropertyList::kMaxDepth + 1; ++i)
        deepXml += "<array>";
    for (int i = 0; i <= PropertyList::kMaxDepth + 1; ++i)
        deepXml += "</array>";
    deepXml += "</plist>";

    const struct {
        const char *name;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"not a property list", QByteArray("hello world")},
        {"unclosed xml", QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>")},
        {"wrong binary magic", QByteArray("bplist15") + QByteArray(40, '\0')},
        {"truncated binary", truncatedBinary},
        {"binary cycle", cycle},
        {"binary offsets out of range", badOffsets},
        {"nesting too deep", deepXml},
        // 1905: libplist would clamp it to its earliest date without a word.
        {"binary date out of range",
         QByteArray::fromBase64("YnBsaXN0MDAzweZaC8AAAAAIAAAAAAAAAQEAAAAAAAAAAQAAAAAAAAAAAAAAAAAAABE=")},
        {"unpaired surrogate in a key", [] {
             QFile f(QStringLiteral(TARVO_TEST_DATA "/unpaired-surrogate-in-key.bplist"));
             return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
         }()},
        {"xml date out of range",
         QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><date>1905-12-06T00:00:00Z</date></plist>")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.data.isEmpty(), std::string(c.name) == "empty"); // every fixture is really there
        QString error;
        EXPECT_FALSE(PropertyList::parse(c.data, &error).has_value());
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(PropertyList, ReadsXmlAsPeopleAndOtherWritersWriteIt)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">";
    const struct {
        const char *name;
        QByteArray body;
        QVariant expected;
    } cases[] = {
        {"entities and character references", "<string>a &lt;b&gt; &amp; &quot;c&apos; &#233;&#x4E2D;</string>",
         QString::fromUtf8("a <b> & \"c' é中")},
        {"CDATA and comments", "<!-- note --><string><![CDATA[<pass>]]></string>", QString("<pass>")},
        {"empty elements", "<dict><key>s</key><string/><key>a</key><array/><key>d</key><dict/></dict>",
         QVariantMap{{"s", QString()}, {"a", QVariantList{}}, {"d", QVariantMap{}}}},
        {"indented base64 data", "<data>\n\tAAEC\n\tAw==\n\t</data>", QByteArray::fromHex("00010203")},
        {"integers", "<array><integer>-42</integer><integer> 7 </integer><integer>0x10</integer></array>",
         QVariantList{qlonglong(-42), qlonglong(7), qlonglong(16)}},
        {"reals and booleans", "<array><real>1.5</real><real>-1e3</real><true/><false/></array>",
         QVariantList{1.5, -1000.0, true, false}},
        {"date", "<date>2001-01-01T00:00:10Z</date>", QDateTime::fromMSecsSinceEpoch(978307210000LL, Qt::UTC)},
        {"raw line ends", "<string>a\r\nb\rc</string>", QString("a\nb\nc")},
        {"comments and instructions inside text", "<string>a<!-- x -->b<?pi y?>c</string>", QString("abc")},
        {"attributes and spelled-out booleans", "<array x='1'><true></true><string lang=\"en\">s</string></array>",
         QVariantList{true, QString("s")}},
        {"repeated and escaped keys",
         "<array><dict><key>a&amp;b</key><integer>1</integer></dict><dict><key>a&amp;b</key><integer>2</integer></dict></array>",
         QVariantList{QVariantMap{{"a&b", qlonglong(1)}}, QVariantMap{{"a&b", qlonglong(2)}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const auto v = PropertyList::parse(head + c.body + "</plist>\n", &error);
        ASSERT_TRUE(v) << error.toStdString();
        EXPECT_EQ(*v, c.expected);
    }
    for (const char *bad : {"<dict><string>no key</string></dict>", "<dict><key>k</key></dict>",
                            "<integer>twelve</integer>", "<data>!!!</data>", "<frob/>", "<string>x</string><string>y</string>",
                            "<array><string>x</array>", "<string>&nbsp;</string>", "<string>&#0;</string>",
                            "<string>&#xD800;</string>", "<string>&#x110000;</string>", "<string>a\x01</string>",
                            "<string>\xC3\x28</string>", "<string>\xED\xA0\x80</string>", "<string>a]]>b</string>",
                            "<key>k</key>", "<string>x</string></plist>junk<plist>"}) {
        SCOPED_TRACE(bad);
        QString error;
        EXPECT_FALSE(PropertyList::parse(head + bad + "</plist>\n", &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

// A data element's text reads as Qt's strict base64 decoder reads it with
// the white space taken out: the usual form, wrapped or not, and every
// shape at its edges (padding, unused bits, stray characters).
TEST(PropertyList, ReadsXmlDataAsBase64DecodersDo)
{
    QByteArray random(3000, Qt::Uninitialized);
    for (int i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + i / 13) & 0xFF);
    QByteArray wrapped;
    const QByteArray encoded = random.toBase64();
    for (qsizetype at = 0; at < encoded.size(); at += 68)
        wrapped += "\n\t" + encoded.mid(at, 68);
    wrapped += "\n";
    const QByteArray bodies[] = {"", " \n ", "QQ==", "QUI=", "QUJD", "QUJDRA==", "  QU\tJD\r\nRA = = ", wrapped,
                                 encoded, random.left(1000).toBase64(), random.left(1001).toBase64(),
                                 // Unused bits set, padding missing, short or misplaced.
                                 "QR==", "QUJ=", "QQ", "QUI", "Q===", "QQ=", "QQ=A", "QQ==QUJD", "=QUJD",
                                 // Characters outside the alphabet.
                                 "QU-D", "QU_D", "QUJD!", "QUJD\v", "QUJD\x80"};
    for (const QByteArray &body : bodies) {
        SCOPED_TRACE(body.left(40).toStdString());
        QByteArray plain = body;
        plain.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
        const auto expected = QByteArray::fromBase64Encoding(plain, QByteArray::AbortOnBase64DecodingErrors);
        QString error;
        const auto read = PropertyList::parse("<plist><data>" + body + "</data></plist>", &error);
        ASSERT_EQ(bool(read), bool(expected)) << error.toStdString();
        if (read) {
            EXPECT_EQ(read->toByteArray(), *expected);
        }
    }
}

TEST(PropertyList, ReadsXmlInTheEncodingItDeclares)
{
    const QString text = QString::fromUtf8("Zoë – 東京");
    const QString doc = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist version=\"1.0\"><string>%1</string></plist>")
                            .arg(text);
    QStringEncoder utf16(QStringConverter::Utf16, QStringConverter::Flag::WriteBom);
    EXPECT_EQ(PropertyList::parse(utf16.encode(doc)), QVariant(text));
    const QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>Zo\xEB</string></plist>";
    EXPECT_EQ(PropertyList::parse(latin1), QVariant(QString::fromUtf8("Zoë")));
    // A document type with its own entities: they are not expanded.
    const QByteArray declared = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x \"y\">]>"
                                "<plist><string>&x;</string></plist>";
    QString error;
    EXPECT_FALSE(PropertyList::parse(declared, &error));
    EXPECT_TRUE(error.contains("&x;")) << error.toStdString();
    EXPECT_EQ(PropertyList::parse(QByteArray(declared).replace("&x;", "x")), QVariant(QString("x")));
    EXPECT_FALSE(PropertyList::parse("<?xml version=\"1.0\" encoding=\"no-such\"?><plist><true/></plist>"));
}

// U+FEFF at the start of a text is a character of the text, not a mark.
TEST(PropertyList, KeepsAZeroWidthSpaceThatBeginsAText)
{
    const QString text = QString(QChar(0xFEFF)) + QStringLiteral("rü");
    const QVariant value = QVariantMap{{text, QVariantList{text, QString(QChar(0xFEFF))}}};
    for (const auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
        const std::optional<QVariant> back = PropertyList::parse(PropertyList::serialize(value, format));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, value) << (format == PropertyList::Format::XML ? "XML" : "binary");
    }
}

TEST(PropertyList, KeepsANulInsideAKey)
{
    // {"ü\0": 1} with a UTF-16 key.
    const auto v = PropertyList::parse(
        QByteArray::fromBase64("YnBsaXN0MDDRAQJiAPwAABABCAsQAAAAAAAAAQEAAAAAAAAAAwAAAAAAAAAAAAAAAAAAABI="));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, QVariant(QVariantMap{{QString(QChar(0xfc)) + QChar(0), QVariant(qlonglong(1))}}));
}

namespace {

// A binary list of the given objects (one byte per offset and reference),
// the first being the top one.
QByteArray binaryOf(const std::vector<QByteArray> &objects)
{
    QByteArray out("bplist00");
    QByteArray table;
    for (const QByteArray &o : objects) {
        table.append(char(out.size()));
        out.append(o);
    }
    const qsizetype tableOffset = out.size();
    out.append(table);
    QByteArray trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = char(objects.size());
    trailer[31] = char(tableOffset);
    return out + trailer;
}

QVariant roundTripCase(const char *name)
{
    for (const auto &c : roundTripCases())
        if (std::string(c.name) == name)
            return c.value;
    return {};
}

} // namespace

TEST(PropertyList, ReadsContainersThatRepeatOneObject)
{
    // Writers share equal objects: five references to one `true`.
    const auto v = PropertyList::parse(
        QByteArray::fromBase64("YnBsaXN0MDClAQEBAQEJCA4AAAAAAAABAQAAAAAAAAACAAAAAAAAAAAAAAAAAAAADw=="));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, QVariant(QVariantList(5, true)));
    const QVariant many = QVariantList(14, true);
    EXPECT_EQ(PropertyList::parse(PropertyList::toBinary(many)), many);

    // Sixty arrays, each holding the next one twice: read object by object
    // it would be 2^60 arrays; each is read once and its value shared.
    std::vector<QByteArray> objects;
    for (int i = 0; i < 60; ++i)
        objects.push_back(QByteArray::fromHex("a2") + char(i + 1) + char(i + 1));
    objects.push_back(QByteArray::fromHex("a0"));
    const auto bomb = PropertyList::parse(binaryOf(objects));
    ASSERT_TRUE(bomb);
    QVariant level = *bomb;
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(level.typeId(), QMetaType::QVariantList);
        const QVariantList list = level.toList();
        ASSERT_EQ(list.size(), 2);
        EXPECT_EQ(static_cast<const QVariantList *>(list[0].constData())->constData(),
                  static_cast<const QVariantList *>(list[1].constData())->constData());
        level = list[0];
    }
    EXPECT_EQ(level, QVariant(QVariantList{}));
}


TEST(PropertyList, ADictionaryOfKnownKeysIsWrittenAndReadWithoutAMap)
{
    const QVariantMap cases[] = {
        {},
        roundTripCase("mixed dictionary").toMap(),
        {{"a", "b"}, {"b", "a"}, {"é", qlonglong(7)}},   // keys shared with values; a key stored as UTF-16
        {{"args", QVariantList{QStringLiteral("echo"), configurationShaped()}}, {"id", qlonglong(3)}},
    };
    for (const QVariantMap &map : cases) {
        SCOPED_TRACE(PropertyList::toXml(map).toStdString());
        // Asked for every key plus one the dictionary lacks, which sorts first.
        std::vector<QString> keys{QStringLiteral("0absent")};
        std::vector<QVariant> values{QVariant()};
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            keys.push_back(it.key());
            values.push_back(it.value());
        }
        const QByteArray bytes = PropertyList::toBinaryDictionary(keys.data(), values.data(), qsizetype(keys.size()));
        EXPECT_EQ(bytes, PropertyList::toBinary(map));

        std::vector<QVariant> read(keys.size(), QVariant(true));
        ASSERT_TRUE(PropertyList::parseBinaryDictionary(bytes, keys.data(), qsizetype(keys.size()), read.data()));
        EXPECT_FALSE(read[0].isValid());
        for (size_t i = 1; i < keys.size(); ++i)
            EXPECT_EQ(read[i], normalised(values[i])) << keys[i].toStdString();
        // Only what is asked for is kept.
        if (map.size() > 1) {
            QVariant last;
            ASSERT_TRUE(PropertyList::parseBinaryDictionary(bytes, &keys.back(), 1, &last));
            EXPECT_EQ(last, normalised(values.back()));
        }
        // Asked for in the reverse of the order written.
        const std::vector<QString> reversed(keys.rbegin(), keys.rend());
        std::vector<QVariant> backwards(keys.size());
        ASSERT_TRUE(PropertyList::parseBinaryDictionary(bytes, reversed.data(), qsizetype(reversed.size()),
                                                        backwards.data()));
        for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(backwards[keys.size() - 1 - i], normalised(values[i])) << keys[i].toStdString();
    }

    // A key met twice keeps its last value, as in the map parse() gives.
    const QByteArray twice = binaryOf({QByteArray::fromHex("d201010203"), "Qa", QByteArray::fromHex("1001"),
                                       QByteArray::fromHex("1002")});
    const QString a = QStringLiteral("a");
    QVariant value;
    ASSERT_TRUE(PropertyList::parseBinaryDictionary(twice, &a, 1, &value));
    EXPECT_EQ(value, PropertyList::parse(twice)->toMap().value(a));
    EXPECT_EQ(value, QVariant(qlonglong(2)));
}

TEST(PropertyList, ADictionaryOfKnownKeysRefusesWhatParseRefuses)
{
    const QString keys[] = {QStringLiteral("a"), QStringLiteral("k")};
    QByteArray truncated = PropertyList::toBinary(QVariantMap{{"k", QVariantList{1, 2, 3}}});
    truncated.chop(10);
    // The value refers back to the dictionary itself.
    const QByteArray cycle = binaryOf({QByteArray::fromHex("d10100"), "Qa"});
    const struct {
        const char *name;
        QByteArray data;
    } cases[] = {
        {"not a dictionary", PropertyList::toBinary(QVariantList{1})},
        {"xml", PropertyList::toXml(QVariantMap{{"a", 1}})},
        {"truncated", truncated},
        {"a key that is not a text", binaryOf({QByteArray::fromHex("d10102"), QByteArray::fromHex("1005"), "\x09"})},
        {"a key out of range", binaryOf({QByteArray::fromHex("d10701"), "\x09"})},
        {"a cycle", cycle},
        {"a bad value under a key nobody asked for",
         binaryOf({QByteArray::fromHex("d10102"), "Qz", QByteArray::fromHex("5f")})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QVariant values[2] = {QVariant(1), QVariant(2)};
        QString error;
        EXPECT_FALSE(PropertyList::parseBinaryDictionary(c.data, keys, 2, values, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(values[0].isValid());
        EXPECT_FALSE(values[1].isValid());
        if (c.data.startsWith("bplist")) {
            const auto parsed = PropertyList::parse(c.data);
            EXPECT_TRUE(!parsed || parsed->typeId() != QMetaType::QVariantMap);
        }
    }
    // A value a list cannot hold is refused in writing too.
    const QString key = QStringLiteral("a");
    const QVariant bad = QString(QChar(0));
    QString error;
    EXPECT_TRUE(PropertyList::toBinaryDictionary(&key, &bad, 1, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(PropertyList, RefusesValuesItCannotHold)
{
    QString error;
    EXPECT_TRUE(PropertyList::toXml(QVariantMap{{"p", QVariant::fromValue(PlistNull{})}}, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(PropertyList::isPropertyList(QVariantList{QVariant()}));
    EXPECT_TRUE(PropertyList::isPropertyList(QVariantList{QString("a"), qlonglong(1)}));
    // A reference beyond 32 bits would be written as another one.
    error.clear();
    EXPECT_TRUE(PropertyList::toBinary(QVariant::fromValue(PlistUID{0x100000000ull}), &error).isEmpty());
    EXPECT_TRUE(error.contains("reference")) << error.toStdString();
    EXPECT_FALSE(PropertyList::toBinary(QVariant::fromValue(PlistUID{0xffffffffull})).isEmpty());
    error.clear();
    EXPECT_TRUE(PropertyList::toXml(QVariantList{QVariant::fromValue(PlistUID{0x100000000ull})}, &error).isEmpty());
    EXPECT_TRUE(error.contains("reference")) << error.toStdString();
    // Data nested deeper than the writer's own layout goes, is written by the
    // library; a text beside it that XML cannot carry is refused all the same.
    QVariant deep = QByteArray("data");
    for (int i = 0; i < 8; ++i)
        deep = QVariantList{deep};
    error.clear();
    EXPECT_TRUE(PropertyList::toXml(QVariantMap{{"a", deep}, {QString("z\x0e"), true}}, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(PropertyList::toXml(QVariantMap{{"a", deep}, {QString("z"), true}}).isEmpty());
    // Next to a reference, a text XML cannot carry is refused as anywhere.
    EXPECT_TRUE(PropertyList::toXml(QVariantList{QVariant::fromValue(PlistUID{3}), QString(QChar(0xffff))}).isEmpty());
}

TEST(PropertyList, TextsThatCannotBeWrittenAreRefusedNeverCut)
{
    // XML 1.0 has no form for NUL, most other control characters and the two
    // non-characters (a file holding them raw could not be read back at all);
    // the binary writer takes C strings and would cut a text at its NUL.
    const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    const QString laterNul = QStringLiteral("abcdefgh") + QChar(0) + QStringLiteral("ijk");
    struct Case { QString text; bool binaryWritable; };
    for (const Case &c : {Case{nul, false}, Case{laterNul, false}, Case{QStringLiteral("bell\x07"), true},
                          Case{QString(QChar(0xFFFE)), true}, Case{QString(QChar(0xFFFF)), true}}) {
        for (const QVariant &v : {QVariant(c.text), QVariant(QVariantMap{{c.text, qlonglong(1)}})}) {
            QString error;
            EXPECT_TRUE(PropertyList::toXml(QVariantList{v}, &error).isEmpty());
            EXPECT_FALSE(error.isEmpty());
            error.clear();
            const QByteArray binary = PropertyList::toBinary(QVariantList{v}, &error);
            if (c.binaryWritable) {
                EXPECT_EQ(PropertyList::parse(binary), QVariant(QVariantList{v})) << qPrintable(c.text.toUtf8().toHex());
            } else {
                EXPECT_TRUE(binary.isEmpty());
                EXPECT_FALSE(error.isEmpty());
            }
        }
    }
    // Met far into a long array of records, it is refused all the same.
    QVariantList records;
    for (int i = 0; i < 200; ++i)
        records.append(QVariantMap{{"id", i == 150 ? nul : QString::number(i)}, {"n", i}});
    QString error;
    EXPECT_TRUE(PropertyList::toBinary(records, &error).isEmpty());
    EXPECT_TRUE(error.contains("NUL")) << error.toStdString();
    // Tabs, line breaks, carriage returns and other characters come back as written.
    const QVariant fine = QVariantList{QStringLiteral("tab\tline\nreturn\r\n \u00fc \U0001F600")};
    EXPECT_EQ(PropertyList::parse(PropertyList::toXml(fine)), fine);
    EXPECT_EQ(PropertyList::parse(PropertyList::toBinary(fine)), fine);
}

TEST(PropertyList, FilesAreWrittenWholeAndRead)
{
    TestRoot root;
    const QString path = root.makeDir("/etc/tarvo") + "/x.plist";
    const QVariantMap value{{"TarvoVersion", "2.0"}};
    QString error;
    ASSERT_TRUE(PropertyList::writeFile(path, value, PropertyList::Format::XML, &error)) << error.toStdString();
    auto back = PropertyList::readFile(path, &error);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, QVariant(value));
    // A failed write leaves the previous file as it was.
    EXPECT_FALSE(PropertyList::writeFile(path, QVariantMap{{"bad", QVariant()}}, PropertyList::Format::XML, &error));
    EXPECT_EQ(*PropertyList::readFile(path), QVariant(value));
    // No temporary file is left behind.
    EXPECT_EQ(QDir(root.path() + "/etc/tarvo").entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// A file of many megabytes is read another way; what it reads, and what it
// refuses, are the same.
TEST(PropertyList, LargeFilesReadAsSmallOnes)
{
    QTemporaryDir dir;
    QByteArray bytes(9 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 131 + i / 4099);
    const QVariantMap value{{"payload", bytes}, {"name", QStringLiteral("gr\u00fc\u00dfe")}};
    for (const auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
        SCOPED_TRACE(format == PropertyList::Format::XML ? "XML" : "binary");
        const QString path = dir.path() + "/large.plist";
        QString error;
        ASSERT_TRUE(PropertyList::writeFile(path, value, format, &error)) << error.toStdString();
        ASSERT_GE(QFileInfo(path).size(), 8 * 1024 * 1024);
        PropertyList::Format read = format == PropertyList::Format::XML ? PropertyList::Format::Binary
                                                                        : PropertyList::Format::XML;
        const auto back = PropertyList::readFile(path, &error, &read);
        ASSERT_TRUE(back) << error.toStdString();
        EXPECT_EQ(*back, QVariant(value));
        EXPECT_EQ(read, format);

        // Cut short, it is refused with the reason a parse gives.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(file.size() - 40));
        file.close();
        QString parseError;
        QFile again(path);
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_FALSE(PropertyList::parse(again.readAll(), &parseError));
        EXPECT_FALSE(PropertyList::readFile(path, &error));
        EXPECT_EQ(error, path + QStringLiteral(": ") + parseError);
    }
}

TEST(PropertyList, RefusesAFileLargerThanTheLimitWithoutReadingIt)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/huge.plist";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(ftruncate(f.handle(), PropertyList::kMaxFileSize + 1), 0); // sparse: costs no disk
    f.close();
    QString error;
    EXPECT_FALSE(PropertyList::readFile(path, &error));
    EXPECT_TRUE(error.contains("larger")) << error.toStdString();
}

TEST(PropertyList, XmlIsWrittenExactlyAsTheLibraryWritesIt)
{
    QByteArray bytes;
    for (int i = 0; i < 200; ++i)
        bytes.append(char(i * 7));
    QVariant nestedData = bytes;
    for (int depth = 0; depth < 6; ++depth)
        nestedData = QVariantList{bytes.left(depth * 13), nestedData};
    const struct {
        const char *name;
        QVariant value;
    } cases[] = {
        {"reals",
         QVariantList{0.1, 3.0, -2.5, 1e300, 1e-7, 123456789.125, -0.0, 0.0, 1e16, 5e-324, 9007199254740993.0,
                      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}},
        {"integers", QVariantList{qlonglong(0), qlonglong(-1), std::numeric_limits<qlonglong>::min(),
                                  std::numeric_limits<qlonglong>::max(), 42, 7u}},
        {"texts needing escapes", QVariantMap{{"a&<b>", QString("x\r\ny\t\"' &amp; <tag>")}, {"", QString()}}},
        {"non-ascii", QVariantMap{{QString::fromUtf8("clé"), QString::fromUtf8("東京 🔥")}}},
        {"data at every depth", nestedData},
        {"empty data", QByteArray()},
        {"dates", QVariantList{QDateTime::fromMSecsSinceEpoch(1700000000999LL, Qt::UTC),
                               QDateTime::fromMSecsSinceEpoch(-1000000000500LL, Qt::UTC),
                               QDateTime::fromMSecsSinceEpoch(978307200000LL, Qt::UTC)}},
        {"empty containers", QVariantMap{{"a", QVariantList{}}, {"d", QVariantMap{}}, {"l", QStringList{"x", "y"}}}},
        {"booleans at the top", true},
        {"a string at the top", QString("top")},
        {"references", QVariantMap{{"$top", QVariantMap{{"root", QVariant::fromValue(PlistUID{1})}}},
                                   {"list", QVariantList{QVariant::fromValue(PlistUID{0xffffffffu})}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const QByteArray expected = PropertyList::detail::serializeThroughLibplist(c.value, PropertyList::Format::XML, &error);
        ASSERT_FALSE(expected.isEmpty()) << error.toStdString();
        // Except a carriage return, written as a reference: a raw one comes
        // back as a line feed from readers that normalise line ends.
        EXPECT_EQ(PropertyList::toXml(c.value), QByteArray(expected).replace("\r", "&#13;"));
    }
}
