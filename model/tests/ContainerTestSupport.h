#pragma once
#include "model/TRVRule.h"
#include "platform/foundation/KeyedArchive.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QVariantMap>
#include <string>

// The PF lines of rules, in order.
inline QStringList ruleTexts(const TRVRuleList &rules)
{
    QStringList out;
    for (const TRVRule::Ptr &rule : rules)
        out << rule->string;
    return out;
}

// Lines for a failure message, one per line.
inline std::string showLines(const QStringList &lines)
{
    return ("\n" + lines.join('\n')).toStdString();
}

// A dictionary after a trip through the archive the configuration file uses.
inline QVariantMap throughArchive(const QVariantMap &dictionary)
{
    QString error;
    const QByteArray data = KeyedArchive::archive(dictionary, &error);
    EXPECT_FALSE(data.isEmpty()) << error.toStdString();
    const std::optional<QVariant> back = KeyedArchive::unarchive(data, &error);
    EXPECT_TRUE(back) << error.toStdString();
    return back ? back->toMap() : QVariantMap();
}
