/*
 * Checks that AddressEntries, which takes entries either as text with parsed bounds or as ready
 * TVAddress objects, behaves the same as a list of those objects. Fields and containment are
 * compared with what TVAddress itself gives for the same text, so these tests show agreement
 * between the two. The last test mixes both kinds of entry to cover order, identity and
 * independent copies.
 */
#include "model/AddressEntries.h"

#include <gtest/gtest.h>

namespace {

// Three IPv4 and three IPv6 texts, in each family a single address, a network and the range that
// covers everything.
const char *const kTexts[] = {"192.0.2.7", "198.51.100.0/24", "0.0.0.0/0", "2001:db8::5", "2001:db8::/48", "::/0"};

AddressEntries readEntries()
{
    AddressEntries entries;
    for (const char *text : kTexts) {
        const QString s = QString::fromLatin1(text);
        // The bounds are dereferenced unchecked, so a text added to kTexts must be one that
        // parseAddressBounds accepts.
        entries.appendRead(s, *parseAddressBounds(s));
    }
    return entries;
}

void expectSameEntry(const TVAddress &made, const TVAddress &parsed)
{
    EXPECT_EQ(made.address, parsed.address);
    EXPECT_EQ(made.version, parsed.version);
    EXPECT_EQ(made.isRange, parsed.isRange);
    EXPECT_EQ(made.min4, parsed.min4);
    EXPECT_EQ(made.max4, parsed.max4);
    EXPECT_EQ(made.min6, parsed.min6);
    EXPECT_EQ(made.max6, parsed.max6);
}

TEST(AddressEntries, ReadEntriesComeBackAsTheParserMadeThem)
{
    const AddressEntries entries = readEntries();
    ASSERT_EQ(entries.size(), qsizetype(std::size(kTexts)));
    EXPECT_EQ(entries.readCount(), entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString text = QString::fromLatin1(kTexts[i]);
        SCOPED_TRACE(kTexts[i]);
        EXPECT_EQ(entries.text(i), text);
        EXPECT_EQ(entries.typedEntry(i), nullptr);
        // Both pointers live until the comparison ends, so two separate objects cannot share one
        // address by chance.
        expectSameEntry(*entries.at(i), *TVAddress::make(text));
        // A read entry has no identity: it is made anew each time.
        EXPECT_NE(entries.at(i), entries.at(i));
    }
}

TEST(AddressEntries, HoldsAnswersAsTheEntryItself)
{
    const AddressEntries entries = readEntries();
    const char *const queries[] = {"192.0.2.7", "192.0.2.8", "198.51.100.200", "198.51.100.0/25", "198.51.0.0/16",
                                   "2001:db8::5", "2001:db8:0:1::1", "2001:db8::/64", "2001:db9::1", "::1"};
    for (const char *query : queries) {
        const TVAddress::Ptr q = TVAddress::make(QString::fromLatin1(query));
        ASSERT_TRUE(q) << query;
        for (qsizetype i = 0; i < entries.size(); ++i)
            EXPECT_EQ(entries.holds(i, *q), entries.at(i)->holds(*q)) << query << " in " << kTexts[i];
    }
}

TEST(AddressEntries, OrderIdentityAndSharing)
{
    AddressEntries entries = readEntries();
    const TVAddress::Ptr typed = TVAddress::make(QStringLiteral("10.0.0.1"));
    entries.append(typed);
    // Read after a typed entry: kept in the order of adding all the same.
    entries.appendRead(u"10.0.0.2", *parseAddressBounds(u"10.0.0.2"));
    // Six read entries, then the typed one at index 6 and another read one at index 7, so n is 8.
    const qsizetype n = entries.size();
    ASSERT_EQ(n, qsizetype(std::size(kTexts)) + 2);
    EXPECT_EQ(entries.at(n - 2), typed) << "a typed entry keeps its identity";
    EXPECT_EQ(entries.text(n - 1), QStringLiteral("10.0.0.2"));
    QStringList iterated;
    for (const TVAddress::Ptr &entry : entries)
        iterated << entry->address;
    EXPECT_EQ(iterated.size(), n);
    EXPECT_EQ(iterated.value(n - 2), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(QList<TVAddress::Ptr>(entries).size(), n);

    const AddressEntries copy = entries;
    EXPECT_TRUE(copy == entries);
    // Equality goes by the entries themselves and not by their texts, which is why only the copy
    // above compares equal.
    EXPECT_FALSE(readEntries() == readEntries()) << "two readings of the same texts are other entries";
    entries.removeOne(typed);
    EXPECT_EQ(entries.size(), n - 1);
    EXPECT_EQ(copy.size(), n) << "a copy keeps its entries when the original changes";
    EXPECT_FALSE(copy == entries);
}

} // namespace
