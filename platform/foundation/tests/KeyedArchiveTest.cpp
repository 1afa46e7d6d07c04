/*
 * Checks KeyedArchive in both directions: values archived and read back, archives in the home
 * platform's layout, archives built by hand, and damaged ones that must be refused with a fitting
 * message. An archive is a property list whose $objects list holds the objects, which refer to
 * each other by their index, and whose $top names the root. The helpers below build such lists
 * directly, so the indexes in a case have to match the order of its objects. sameValue compares
 * the results because it also checks types, and the refusal tests look for a fragment of the
 * message, so that a case cannot pass for some other reason.
 */
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QSize>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A reference to the object at index n of $objects. Index 0 holds "$null", so uid(0) stands for
// nil.
QVariant uid(quint64 n) { return QVariant::fromValue(PlistUID{n}); }
// An explicit null inside a value, which is something else than an invalid QVariant.
QVariant null() { return QVariant::fromValue(PlistNull{}); }

// Builds a class entry whose $classes runs from the class up to NSObject:
// classEntry("NSMutableString", {"NSString"}) lists NSMutableString, NSString, NSObject.
QVariantMap classEntry(const QString &name, const QStringList &supers = {})
{
    QVariantList classes{name};
    for (const QString &s : supers)
        classes.append(s);
    classes.append(QStringLiteral("NSObject"));
    return {{"$classname", name}, {"$classes", classes}};
}

// A keyed archive assembled object by object, for cases our own writer never
// produces.
QByteArray handArchive(const QVariantList &objects, const QVariant &root = uid(1))
{
    // The root is index 1 unless a case says otherwise, because index 0 is kept for "$null".
    const QVariantMap top{{"$archiver", "NSKeyedArchiver"},
                          {"$version", qlonglong(100000)},
                          {"$top", QVariantMap{{"root", root}}},
                          {"$objects", objects}};
    QString error;
    const QByteArray data = PropertyList::toBinary(top, &error);
    // A list that cannot even be encoded is reported here, so it is not mistaken for a refusal by
    // the reader under test.
    EXPECT_FALSE(data.isEmpty()) << error.toStdString();
    return data;
}

// The trailing Z in the text makes the result a UTC time, which sameValue insists on.
QDateTime utc(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

// QVariant's == converts between numeric types; archives must keep the type.
testing::AssertionResult sameValue(const QVariant &a, const QVariant &b, const QString &path = QStringLiteral("root"))
{
    // Comes first, so that 1, 1.0 and true are three different values here.
    if (a.metaType() != b.metaType())
        return testing::AssertionFailure() << path.toStdString() << ": type " << a.metaType().name() << " vs "
                                           << b.metaType().name();
    if (a.metaType().id() == QMetaType::QVariantMap) {
        const QVariantMap ma = a.toMap(), mb = b.toMap();
        // A QVariantMap keeps its keys sorted, so equal lists mean the same keys, and each lookup
        // in the loop below finds its entry.
        if (ma.keys() != mb.keys())
            return testing::AssertionFailure() << path.toStdString() << ": keys "
                                               << ma.keys().join(',').toStdString() << " vs "
                                               << mb.keys().join(',').toStdString();
        // The path grows with each level, so a difference deep inside is reported as, say,
        // root[1].rules[0].log.
        for (auto it = ma.constBegin(); it != ma.constEnd(); ++it)
            if (auto r = sameValue(it.value(), mb.value(it.key()), path + '.' + it.key()); !r)
                return r;
        return testing::AssertionSuccess();
    }
    if (a.metaType().id() == QMetaType::QVariantList) {
        const QVariantList la = a.toList(), lb = b.toList();
        // Checked before the loop, which indexes both lists by the length of the first.
        if (la.size() != lb.size())
            return testing::AssertionFailure() << path.toStdString() << ": " << la.size() << " vs " << lb.size()
                                               << " elements";
        for (qsizetype i = 0; i < la.size(); ++i)
            if (auto r = sameValue(la[i], lb[i], path + '[' + QString::number(i) + ']'); !r)
                return r;
        return testing::AssertionSuccess();
    }
    // NaN is unequal to itself, so two of them have to be accepted before the plain comparison
    // below.
    if (a.metaType().id() == QMetaType::Double && std::isnan(a.toDouble()) && std::isnan(b.toDouble()))
        return testing::AssertionSuccess();
    // Equal instants compare equal in any zone; dates must come back in UTC.
    if (a.metaType().id() == QMetaType::QDateTime && a.toDateTime().timeSpec() != b.toDateTime().timeSpec())
        return testing::AssertionFailure() << path.toStdString() << ": time zones differ";
    if (a != b)
        return testing::AssertionFailure() << path.toStdString() << ": " << a.toString().toStdString() << " vs "
                                           << b.toString().toStdString();
    return testing::AssertionSuccess();
}

// A nested value in the shape of a real configuration. The same rule stands in the list twice, so
// the archive meets equal content more than once.
QVariant archivedConfiguration()
{
    const QVariantMap rule{{"TarvoClassName", "TRVRule"},
                           {"ports", QVariantList{"22", "6000:6010"}},
                           {"interface", "lo0"},
                           {"log", true},
                           {"quick", false},
                           {"comment", null()}};
    return QVariantList{
        QVariantMap{{"tarvoClassName", "TRVPreferences"}, {"defaultPolicy", qlonglong(1)}},
        QVariantMap{{"tarvoClassName", "TRVInboundContainer"},
                    {"name", "SSH"},
                    {"rules", QVariantList{rule, rule}},
                    {"modified", utc("2024-02-29T12:34:56.789Z")},
                    {"listURL", QUrl("https://lists.example.org/block.txt")}},
    };
}

struct ArchiveCase {
    const char *name;
    QVariant value;
};

std::vector<ArchiveCase> archiveCases()
{
    // 200 dictionaries around one array, which stays below the depth limit of 512 that the refusal
    // tests go beyond.
    QVariant deep = QVariantList{"bottom"};
    for (int i = 0; i < 200; ++i)
        deep = QVariantMap{{"level", deep}};
    // Values picked for their edges. The text "$null" equals the marker at index 0 and still has
    // to come back as text. The binary data gives its length, because it starts with a zero byte
    // that would otherwise end it. The dates lie on both sides of 2001, from which archives count
    // their seconds, and of 1970.
    return {
        {"empty string", QString()},
        {"ascii string", QStringLiteral("pfControlQueue")},
        {"non-ascii string", QStringLiteral("Zoë – Grüße 😀 中文")},
        {"string like $null", QStringLiteral("$null")},
        {"zero", qlonglong(0)},
        {"negative", qlonglong(-42)},
        {"int64 min", std::numeric_limits<qlonglong>::min()},
        {"int64 max", std::numeric_limits<qlonglong>::max()},
        {"above 32 bits", qlonglong(1) << 40},
        {"real", 0.1},
        {"negative real", -1.5e300},
        {"true", true},
        {"false", false},
        {"empty data", QByteArray()},
        {"binary data", QByteArray("\x00\xff\x10\x80zz", 6)},
        {"date with milliseconds", utc("2024-02-29T12:34:56.789Z")},
        {"date before 2001", utc("1970-01-01T00:00:00.000Z")},
        {"date before 1970", utc("1901-12-13T20:45:52.250Z")},
        {"date far ahead", utc("9999-12-31T23:59:59.999Z")},
        {"url", QUrl("https://example.com/a%20b?x=1&y=%C3%BC#frag")},
        {"file url", QUrl("file:///tmp/tarvo/pf.conf")},
        {"null", null()},
        {"empty dictionary", QVariantMap()},
        {"empty array", QVariantList()},
        {"array of nulls", QVariantList{null(), null()}},
        {"mixed array", QVariantList{"a", qlonglong(1), 1.0, true, QByteArray("x"), QVariantList{}}},
        {"dictionary with empty key", QVariantMap{{"", "empty key"}, {"k", QVariantMap{}}}},
        {"configuration", archivedConfiguration()},
        {"deep nesting", deep},
    };
}

// Each value goes through the binary form and then through XML made from that same archive, and
// both have to give the value back with its types.
TEST(KeyedArchive, RoundTripsEveryKindOfValue)
{
    for (const ArchiveCase &c : archiveCases()) {
        SCOPED_TRACE(c.name);
        QString error;
        const QByteArray data = KeyedArchive::archive(c.value, &error);
        // An empty result is how archive() reports a failure, so the rest of the case would have
        // nothing to read.
        ASSERT_FALSE(data.isEmpty()) << error.toStdString();
        EXPECT_TRUE(data.startsWith("bplist00"));
        const auto back = KeyedArchive::unarchive(data, &error);
        ASSERT_TRUE(back.has_value()) << error.toStdString();
        EXPECT_TRUE(sameValue(*back, c.value));

        // The same archive in XML, where references are "CF$UID" dictionaries.
        const auto plist = PropertyList::parse(data);
        ASSERT_TRUE(plist.has_value());
        // Built from the parsed binary archive and not by archiving again, so both readings start
        // from the same objects.
        const auto fromXml = KeyedArchive::unarchive(PropertyList::toXml(*plist), &error);
        ASSERT_TRUE(fromXml.has_value()) << error.toStdString();
        EXPECT_TRUE(sameValue(*fromXml, c.value));
    }
}

// Values Qt keeps in other types come back in the types property lists use.
TEST(KeyedArchive, WidensQtTypesToArchiveTypes)
{
    // 4000000000 does not fit a signed 32-bit number but fits 64 bits. 0.5 is exact as a float, so
    // widening it changes nothing. Noon at an offset of 7200 seconds is 10:00 in UTC.
    const struct {
        const char *name;
        QVariant in;
        QVariant out;
    } cases[] = {
        {"int", QVariant(int(-3)), qlonglong(-3)},
        {"unsigned", QVariant(uint(4000000000u)), qlonglong(4000000000LL)},
        {"float", QVariant(float(0.5f)), 0.5},
        {"string list", QStringList{"a", "b"}, QVariantList{"a", "b"}},
        {"local time", QDateTime(QDate(2020, 6, 1), QTime(12, 0), Qt::OffsetFromUTC, 7200),
         utc("2020-06-01T10:00:00.000Z")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // No error text is asked for: a failed archive is empty, and reading that gives no value,
        // which the next line catches.
        const auto back = KeyedArchive::unarchive(KeyedArchive::archive(c.in));
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(sameValue(*back, c.out));
    }
}

TEST(KeyedArchive, NilRootArchivesAsNullReference)
{
    // An invalid QVariant is accepted as the root, though not inside a container, where archive()
    // refuses it.
    const QByteArray data = KeyedArchive::archive(QVariant());
    ASSERT_FALSE(data.isEmpty());
    const auto top = PropertyList::parse(data);
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->toMap()["$top"].toMap()["root"].value<PlistUID>().value, 0u);
    const auto back = KeyedArchive::unarchive(data);
    ASSERT_TRUE(back.has_value());
    // Nil is a successful reading: the optional holds a value, and that value is an invalid
    // QVariant.
    EXPECT_FALSE(back->isValid());
}

TEST(KeyedArchive, WritesTheHomeArchiverLayout)
{
    // The keys sort as a, b, same, so the inner dictionary is at index 2 of the root's keys and
    // values.
    const QVariantMap value{{"a", "same"}, {"b", "same"}, {"same", QVariantMap{{"c", QUrl("https://x.example/")}}}};
    QString error;
    const auto top = PropertyList::parse(KeyedArchive::archive(value, &error));
    ASSERT_TRUE(top.has_value()) << error.toStdString();
    const QVariantMap map = top->toMap();
    EXPECT_EQ(map["$archiver"], QVariant("NSKeyedArchiver"));
    EXPECT_TRUE(sameValue(map["$version"], qlonglong(100000)));
    // The root comes right after the "$null" marker.
    EXPECT_EQ(map["$top"].toMap()["root"].value<PlistUID>().value, 1u);

    const QVariantList objects = map["$objects"].toList();
    ASSERT_GE(objects.size(), 2);
    EXPECT_EQ(objects[0], QVariant("$null"));
    // "same" is a value twice and a key once, and is stored once.
    EXPECT_EQ(objects.count(QVariant("same")), 1);

    // Follows a reference to the object it names.
    const auto object = [&](const QVariant &ref) { return objects.at(qsizetype(ref.value<PlistUID>().value)); };
    const QVariantMap root = objects[1].toMap();
    EXPECT_TRUE(sameValue(object(root["$class"]), QVariant(classEntry("NSDictionary"))));
    // Asserted and not merely expected, because the lines below index these lists up to 2.
    ASSERT_EQ(root["NS.keys"].toList().size(), 3);
    ASSERT_EQ(root["NS.objects"].toList().size(), 3);
    EXPECT_EQ(object(root["NS.keys"].toList()[0]), QVariant("a"));

    // The inner dictionary shares the class entry of the outer one.
    const QVariantMap inner = object(root["NS.objects"].toList()[2]).toMap();
    // Equal references mean one class entry for both dictionaries, and not two entries with equal
    // content.
    EXPECT_EQ(inner["$class"].value<PlistUID>(), root["$class"].value<PlistUID>());
    const QVariantMap url = object(inner["NS.objects"].toList()[0]).toMap();
    EXPECT_TRUE(sameValue(object(url["$class"]), QVariant(classEntry("NSURL"))));
    // Index 0 is nil: the URL is absolute, so the whole of it stands in NS.relative.
    EXPECT_EQ(url["NS.base"].value<PlistUID>().value, 0u);
    EXPECT_EQ(object(url["NS.relative"]), QVariant("https://x.example/"));
}

// The same archive, laid out as the home platform's archiver writes it, in
// both encodings (see data/make-home-archive.py).
TEST(KeyedArchive, ReadsArchivesOfTheHomePlatform)
{
    // Used by both entries of the expected value below.
    const QVariantList ruleList{QVariantMap{{"TarvoClassName", "TRVRule"},
                                            {"ports", QVariantList{"22", "6000:6010"}},
                                            {"interface", "lo0"},
                                            {"description", QString("")}}};
    const QString name = QStringLiteral("Zoë – Grüße");
    const QVariant expected = QVariantList{
        QVariantMap{{"tarvoClassName", "TRVPreferences"},
                    {"enabled", true},
                    {"count", qlonglong(42)},
                    {"offset", qlonglong(-7)},
                    {"limit", qlonglong(5000000000LL)},
                    {"ratio", 0.25},
                    {"name", name},
                    {"digest", QByteArray("\x00\x01\x02\xff", 4)},
                    {"created", utc("2021-01-01T00:00:00.500Z")},
                    {"site", QUrl("https://updates.example.net/tarvo/version.txt")},
                    {"note", null()},
                    {"rules", ruleList},
                    {"label", "Block List"},
                    {"payload", QByteArray("tarvo")}},
        QVariantMap{{"tarvoClassName", "TRVGroup"},
                    {"name", name},
                    {"rules", ruleList},
                    {"addresses", QVariantList{}},
                    {"home", QUrl("https://example.net/tarvo/docs/index.html")}},
    };
    // One expected value serves both files, so the two encodings also have to agree with each
    // other.
    for (const char *file : {"home-archive.xml", "home-archive.bplist"}) {
        SCOPED_TRACE(file);
        // TARVO_TEST_DATA is a string literal set by the build, joined here to the slash that
        // follows it.
        QFile f(QStringLiteral(TARVO_TEST_DATA "/") + file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QString error;
        const auto value = KeyedArchive::unarchive(f.readAll(), &error);
        ASSERT_TRUE(value.has_value()) << error.toStdString();
        EXPECT_TRUE(sameValue(*value, expected));
    }
}

TEST(KeyedArchive, ReadsHandBuiltForms)
{
    // The objects of each case are numbered from 0 in the order they are listed. In the first,
    // index 1 is an array naming index 2 twice, index 2 is an array holding index 3, the text "x",
    // and index 4 is the class of both. The unknown class TRVSortedArray is read through the
    // NSArray further along its $classes. A set comes back as a list, and time 0 is the start of
    // 2001 in UTC.
    const struct {
        const char *name;
        QVariantList objects;
        QVariant expected;
    } cases[] = {
        {"shared object referenced twice",
         {"$null", QVariantMap{{"NS.objects", QVariantList{uid(2), uid(2)}}, {"$class", uid(4)}},
          QVariantMap{{"NS.objects", QVariantList{uid(3)}}, {"$class", uid(4)}}, "x", classEntry("NSArray")},
         QVariantList{QVariantList{"x"}, QVariantList{"x"}}},
        {"unknown subclass falls back to a known superclass",
         {"$null", QVariantMap{{"NS.objects", QVariantList{}}, {"$class", uid(2)}},
          classEntry("TRVSortedArray", {"NSMutableArray", "NSArray"})},
         QVariantList{}},
        {"class entry without $classes",
         {"$null", QVariantMap{{"$class", uid(2)}}, QVariantMap{{"$classname", "NSNull"}}}, null()},
        {"string behind a reference",
         {"$null", QVariantMap{{"NS.string", uid(2)}, {"$class", uid(3)}}, "text",
          classEntry("NSMutableString", {"NSString"})},
         "text"},
        {"set", {"$null", QVariantMap{{"NS.objects", QVariantList{uid(2)}}, {"$class", uid(3)}}, qlonglong(5),
                 classEntry("NSSet")},
         QVariantList{qlonglong(5)}},
        {"integer time", {"$null", QVariantMap{{"NS.time", qlonglong(0)}, {"$class", uid(2)}}, classEntry("NSDate")},
         utc("2001-01-01T00:00:00.000Z")},
        {"bare real root", {"$null", 2.5}, 2.5},
        {"reference in the form XML gives it",
         {"$null", QVariantMap{{"NS.objects", QVariantList{QVariantMap{{"CF$UID", qlonglong(2)}}}}, {"$class", uid(3)}},
          "x", classEntry("NSArray")},
         QVariantList{"x"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        // The root is left at its default, so each case puts the object to be read at index 1.
        const auto value = KeyedArchive::unarchive(handArchive(c.objects), &error);
        ASSERT_TRUE(value.has_value()) << error.toStdString();
        EXPECT_TRUE(sameValue(*value, c.expected));
    }
}

// A dictionary archived twice stores its arrays twice, each listing the same
// objects: both read as the same value, decoded once; an array that differs
// in its last element is its own.
TEST(KeyedArchive, ReadsArraysListingTheSameObjectsOnce)
{
    constexpr quint64 kElements = 300;
    // Index 0 is "$null", 1 the outer array and 2 to 4 the three inner ones, so the texts start at
    // 5.
    const quint64 firstElement = 5;
    // With 300 texts at 5 to 304 the class entry falls on 305. Objects added before it would shift
    // this number.
    const quint64 arrayClass = firstElement + kElements;
    QVariantList refs;
    QVariantList expected;
    for (quint64 i = 0; i < kElements; ++i) {
        refs.append(uid(firstElement + i));
        expected.append(QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256));
    }
    QVariantList other = refs;
    // Same length and the same first 299 references, so taking the arrays for equal without
    // looking at the last one would give a wrong value.
    other.last() = uid(firstElement);
    QVariantList otherExpected = expected;
    otherExpected.last() = expected.first();
    QVariantList objects{"$null",
                         QVariantMap{{"NS.objects", QVariantList{uid(2), uid(3), uid(4)}}, {"$class", uid(arrayClass)}},
                         QVariantMap{{"NS.objects", refs}, {"$class", uid(arrayClass)}},
                         QVariantMap{{"NS.objects", refs}, {"$class", uid(arrayClass)}},
                         QVariantMap{{"NS.objects", other}, {"$class", uid(arrayClass)}}};
    // The texts are appended in the order their references were made, which puts text i at index 5
    // + i.
    for (const QVariant &text : expected)
        objects.append(text);
    objects.append(classEntry("NSArray"));

    QString error;
    const auto value = KeyedArchive::unarchive(handArchive(objects), &error);
    ASSERT_TRUE(value.has_value()) << error.toStdString();
    EXPECT_TRUE(sameValue(*value, QVariantList{expected, expected, otherExpected}));
    const QVariantList arrays = value->toList();
    ASSERT_EQ(arrays.size(), 3);
    // Equal data pointers mean that both lists share one buffer. Two separate decodings would
    // compare equal but have buffers of their own.
    EXPECT_EQ(arrays[0].toList().constData(), arrays[1].toList().constData());
}

// A binary archive is refused for any damaged object a parse of it would
// meet, even one no reference of the archive leads to.
TEST(KeyedArchive, RefusesADamagedObjectNothingRefersTo)
{
    // The root is index 1, the text "x", so nothing in this archive leads to the text at index 2.
    QByteArray data = handArchive({"$null", "x", QStringLiteral("\u00e9\u00e8unused")});
    // The unused text is stored in UTF-16; its first unit becomes a lone surrogate.
    const QByteArray unit("\x00\xe9\x00\xe8", 4);
    const qsizetype at = data.indexOf(unit);
    // If the text were stored in another form the search would find nothing, and the write below
    // would land outside the data.
    ASSERT_GE(at, 0);
    // Turns the unit 00E9 into D8E9, the first half of a surrogate pair. The 00E8 after it is no
    // second half, so the text is invalid.
    data[at] = char(0xD8);
    QString error;
    EXPECT_FALSE(KeyedArchive::unarchive(data, &error).has_value());
    // The message has to say both that the input is no property list and what is wrong in it.
    EXPECT_TRUE(error.contains(QStringLiteral("not a property list"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("not valid UTF-16"))) << error.toStdString();
    // The plain parser refuses the same bytes, so the two readers agree on what counts as damaged.
    EXPECT_FALSE(PropertyList::parse(data).has_value());
}

TEST(KeyedArchive, RefusesDamagedArchivesWithAReason)
{
    const QVariantMap arrayClass = classEntry("NSArray");
    const QVariantMap dictClass = classEntry("NSDictionary");
    // An array object with the given references. `cls` is the index at which the case puts the
    // class entry.
    const auto array = [](QVariantList refs, quint64 cls) {
        return QVariantMap{{"NS.objects", refs}, {"$class", uid(cls)}};
    };
    QVariantList tooDeep{"$null"};
    // Each array refers to the one after it, and the last to the text "bottom". The class is 0 for
    // now, because its index is known only when the chain is complete.
    for (int i = 1; i <= KeyedArchive::kMaxDepth + 5; ++i)
        tooDeep.append(array({uid(quint64(i) + 1)}, 0));
    tooDeep.append("bottom");
    // The size before the class entry is appended is the index that entry will get: with a limit
    // of 512 there are 517 arrays at 1 to 517, the text at 518 and the class at 519.
    const quint64 deepClass = quint64(tooDeep.size());
    for (qsizetype i = 1; i < tooDeep.size() - 1; ++i) {
        // toMap() gives a copy, so the changed map has to be stored back into the list.
        QVariantMap m = tooDeep[i].toMap();
        m["$class"] = uid(deepClass);
        tooDeep[i] = m;
    }
    tooDeep.append(arrayClass);

    // Each array holds the next one twice: 40 objects standing for 2^40 values.
    QVariantList doubling{"$null"};
    // The arrays take 1 to 40, the leaf 41 and the class entry 42. At 40 levels the depth limit
    // does not stop this, and there is no cycle, so only the count of expanded values can: 2^40 is
    // far above 16777216, which is 2^24.
    for (quint64 i = 1; i <= 40; ++i)
        doubling.append(array({uid(i + 1), uid(i + 1)}, 42));
    doubling.append("leaf");
    doubling.append(arrayClass);

    // Each case carries one kind of damage, and `reason` is the part of the message that names it,
    // often with the index of the object at fault. The others are kept well formed, so a new case
    // should not add a second fault that could be reported first.
    const struct {
        const char *name;
        QVariantList objects;
        // Given for each case, since some of the damage lies in the root reference itself and not
        // in the objects.
        QVariant root;
        const char *reason;
    } cases[] = {
        {"root out of range", {"$null", "x"}, uid(7), "refers to object 7, but the archive holds only 2"},
        {"element out of range", {"$null", array({uid(99)}, 2), arrayClass}, uid(1), "refers to object 99"},
        {"root not a reference", {"$null", "x"}, qlonglong(1), "the root is not an object reference"},
        {"negative CF$UID", {"$null", "x"}, QVariantMap{{"CF$UID", qlonglong(-1)}}, "the root is not an object reference"},
        {"array containing itself", {"$null", array({uid(1)}, 2), arrayClass}, uid(1), "cycle"},
        {"indirect cycle", {"$null", array({uid(2)}, 3), array({uid(1)}, 3), arrayClass}, uid(1), "cycle"},
        {"unknown class", {"$null", QVariantMap{{"$class", uid(2)}}, classEntry("TRVRule")}, uid(1),
         "object 1 is of class 'TRVRule', which cannot be unarchived"},
        {"class reference to a string", {"$null", QVariantMap{{"$class", uid(2)}}, "NSArray"}, uid(1),
         "is not a class entry"},
        {"class reference to nil", {"$null", QVariantMap{{"$class", uid(0)}}}, uid(1), "is not a class entry"},
        {"class reference out of range", {"$null", QVariantMap{{"$class", uid(9)}}}, uid(1),
         "refers to object 9"},
        {"$classes not an array",
         {"$null", QVariantMap{{"$class", uid(2)}}, QVariantMap{{"$classname", "NSNull"}, {"$classes", "NSNull"}}},
         uid(1), "$classes of class entry 2 is not an array"},
        {"dictionary without class", {"$null", QVariantMap{{"NS.objects", QVariantList{}}}}, uid(1),
         "object 1 is a dictionary without a class"},
        {"bare array", {"$null", QVariantList{}}, uid(1), "which an archive does not store bare"},
        {"bare date", {"$null", utc("2020-01-01T00:00:00.000Z")}, uid(1), "which an archive does not store bare"},
        {"keys and objects differ in length",
         {"$null", QVariantMap{{"NS.keys", QVariantList{uid(2)}}, {"NS.objects", QVariantList{}}, {"$class", uid(3)}},
          "k", dictClass},
         uid(1), "has 1 keys but 0 values"},
        {"key that is not a string",
         {"$null",
          QVariantMap{{"NS.keys", QVariantList{uid(2)}}, {"NS.objects", QVariantList{uid(2)}}, {"$class", uid(3)}},
          qlonglong(1), dictClass},
         uid(1), "key 0 of object 1 is not a string"},
        {"missing NS.keys", {"$null", QVariantMap{{"NS.objects", QVariantList{}}, {"$class", uid(2)}}, dictClass},
         uid(1), "object 1 has no NS.keys"},
        {"NS.objects not an array", {"$null", QVariantMap{{"NS.objects", "x"}, {"$class", uid(2)}}, arrayClass},
         uid(1), "NS.objects of object 1 is not an array"},
        {"inline element", {"$null", array({"inline"}, 2), arrayClass}, uid(1),
         "element 0 of object 1 is not an object reference"},
        {"nil element", {"$null", array({uid(0)}, 2), arrayClass}, uid(1), "element 0 of object 1 is nil"},
        {"nil dictionary value",
         {"$null",
          QVariantMap{{"NS.keys", QVariantList{uid(2)}}, {"NS.objects", QVariantList{uid(0)}}, {"$class", uid(3)}},
          "k", dictClass},
         uid(1), "the value of key 'k' of object 1 is nil"},
        {"NS.string of the wrong type",
         {"$null", QVariantMap{{"NS.string", qlonglong(3)}, {"$class", uid(2)}}, classEntry("NSString")}, uid(1),
         "NS.string of object 1 is not a string"},
        {"NS.data of the wrong type",
         {"$null", QVariantMap{{"NS.data", "text"}, {"$class", uid(2)}}, classEntry("NSData")}, uid(1),
         "NS.data of object 1 is not data"},
        {"NS.time not a number",
         {"$null", QVariantMap{{"NS.time", "noon"}, {"$class", uid(2)}}, classEntry("NSDate")}, uid(1),
         "NS.time of object 1 is missing or not a number"},
        {"NS.time not finite",
         {"$null", QVariantMap{{"NS.time", std::numeric_limits<double>::infinity()}, {"$class", uid(2)}},
          classEntry("NSDate")},
         uid(1), "NS.time of object 1 is out of range"},
        {"NS.time too large",
         {"$null", QVariantMap{{"NS.time", 1e300}, {"$class", uid(2)}}, classEntry("NSDate")}, uid(1),
         "NS.time of object 1 is out of range"},
        {"URL base that is not a URL",
         {"$null", QVariantMap{{"NS.base", uid(2)}, {"NS.relative", uid(2)}, {"$class", uid(3)}}, "x",
          classEntry("NSURL")},
         uid(1), "NS.base of object 1 is not a URL"},
        {"URL without relative part", {"$null", QVariantMap{{"NS.base", uid(0)}, {"$class", uid(2)}}, classEntry("NSURL")},
         uid(1), "object 1 has no NS.relative"},
        {"nesting deeper than the limit", tooDeep, uid(1), "nested deeper than 512 levels"},
        {"shared objects that expand without end", doubling, uid(1), "expands to more than 16777216 values"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        // The damage has to survive the encoding as a property list, so it is the archive reader
        // and not the parser that refuses it.
        const auto value = KeyedArchive::unarchive(handArchive(c.objects, c.root), &error);
        EXPECT_FALSE(value.has_value());
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << error.toStdString();
    }
}

// The damage here is in the outer frame, in the bytes or in the four top-level entries, and is to
// be refused before any object matters.
TEST(KeyedArchive, RefusesWhatIsNotAKeyedArchive)
{
    const auto plist = [](const QVariant &v) { return PropertyList::toBinary(v); };
    const QVariantList objects{"$null", "x"};
    // A complete small archive, from which the cases below differ in one entry each.
    const QVariantMap top{{"$archiver", "NSKeyedArchiver"},
                          {"$version", qlonglong(100000)},
                          {"$top", QVariantMap{{"root", uid(1)}}},
                          {"$objects", objects}};
    // Works on a copy, so the cases do not affect each other or `good`.
    const auto without = [&](const QString &key) {
        QVariantMap m = top;
        m.remove(key);
        return plist(m);
    };
    const auto with = [&](const QString &key, const QVariant &v) {
        QVariantMap m = top;
        m[key] = v;
        return plist(m);
    };
    const QByteArray good = plist(top);
    const struct {
        const char *name;
        QByteArray data;
        const char *reason;
    } cases[] = {
        {"empty input", QByteArray(), "not a property list"},
        {"text", QByteArray("hello"), "not a property list"},
        {"truncated", good.left(good.size() / 2), "not a property list"},
        {"array at the top", plist(QVariantList{"$null"}), "the property list is not a dictionary"},
        {"no $archiver", without("$archiver"), "$archiver is not NSKeyedArchiver"},
        {"other archiver", with("$archiver", "NSArchiver"), "$archiver is not NSKeyedArchiver"},
        {"other version", with("$version", qlonglong(99999)), "$version is not 100000"},
        {"version as text", with("$version", "100000"), "$version is not 100000"},
        {"no $objects", without("$objects"), "$objects is missing"},
        {"empty $objects", with("$objects", QVariantList{}), "$objects is missing, empty"},
        {"no $top", without("$top"), "$top is missing"},
        {"$top without root", with("$top", QVariantMap{{"object", uid(1)}}), "$top has no root"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(KeyedArchive::unarchive(c.data, &error).has_value());
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << error.toStdString();
    }
    // The unchanged archive is accepted, which shows that the refusals above come from the one
    // change made in each.
    EXPECT_TRUE(KeyedArchive::unarchive(good).has_value());
}

TEST(KeyedArchive, RefusesValuesItCannotArchive)
{
    // An empty list wrapped 517 times when the limit is 512, so the writer has to refuse what the
    // reader would not take back.
    QVariant tooDeep = QVariantList{};
    for (int i = 0; i < KeyedArchive::kMaxDepth + 5; ++i)
        tooDeep = QVariantList{tooDeep};
    // An empty value is refused inside a list or a dictionary, though it is accepted as the root.
    // The largest unsigned number, 2^64 - 1, is beyond the 2^63 - 1 that a signed 64-bit number
    // can hold. A bare UID is refused because it is the archive's own way of referring to objects.
    const struct {
        const char *name;
        QVariant value;
        const char *reason;
    } cases[] = {
        {"unsupported type", QSize(3, 4), "a value of type QSize cannot be archived"},
        {"empty value in an array", QVariantList{QVariant()}, "holds an empty value"},
        {"empty value in a dictionary", QVariantMap{{"k", QVariant()}}, "holds an empty value"},
        {"invalid date", QDateTime(), "an invalid date cannot be archived"},
        {"empty URL", QUrl(), "an empty or invalid URL"},
        {"unsigned beyond int64", std::numeric_limits<qulonglong>::max(), "too large"},
        {"UID", uid(3), "cannot be archived"},
        {"nesting deeper than the limit", tooDeep, "nested deeper than 512 levels"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        // Refusal shows as empty data, never as an archive with the offending value left out.
        EXPECT_TRUE(KeyedArchive::archive(c.value, &error).isEmpty());
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << error.toStdString();
    }
}

} // namespace
