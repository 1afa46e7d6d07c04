#include "model/DictionaryValues.h"

#include <QVariant>
#include <gtest/gtest.h>

namespace {

// A value that counts its copies. Declared relocatable and small, so a
// QVariant holds it in place and copying the QVariant copies the value:
// a list of these shows whether a reader copied the list.
struct CountedValue {
    static inline int copies = 0;
    CountedValue() = default;
    CountedValue(const CountedValue &) { ++copies; }
    CountedValue &operator=(const CountedValue &)
    {
        ++copies;
        return *this;
    }
    bool operator==(const CountedValue &) const { return true; }
};

} // namespace

Q_DECLARE_TYPEINFO(CountedValue, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(CountedValue)

TEST(DictionaryValues, TextListReadsTheStoredListWithoutCopyingIt)
{
    const QVariantList stored{QStringLiteral("10.0.0.1"), QVariant::fromValue(CountedValue{}),
                              QVariant::fromValue(CountedValue{})};
    const QVariantMap d{{QStringLiteral("addresses"), stored}};
    CountedValue::copies = 0;
    // Refused at its second element, as a list of texts should be; the
    // elements themselves were never copied on the way.
    EXPECT_FALSE(DictionaryValues::textList(d, QStringLiteral("addresses")).has_value());
    EXPECT_EQ(CountedValue::copies, 0);
}

TEST(DictionaryValues, TextListAnswersTheTextsOrNothing)
{
    struct Case {
        const char *name;
        QVariant value;
        std::optional<QStringList> expected;
    };
    const QList<Case> cases{
        {"texts", QVariantList{QStringLiteral("a"), QStringLiteral("b")}, QStringList{"a", "b"}},
        {"empty list", QVariantList{}, QStringList{}},
        {"string list", QStringList{"c"}, QStringList{"c"}},
        {"a number inside", QVariantList{QStringLiteral("a"), 3}, std::nullopt},
        {"not a list", QStringLiteral("a"), std::nullopt},
        {"nothing", QVariant(), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DictionaryValues::textList(c.value), c.expected) << c.name;
}
