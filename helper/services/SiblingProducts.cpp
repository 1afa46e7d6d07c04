/*
 * Checks and loads a client's file of dnctl commands, and checks, prints and installs the table of
 * pipes per application. The two problem functions return an empty string when the input is
 * acceptable and a readable reason otherwise. loadStagedPipes runs its check itself, but
 * appPipeTableText and replaceAppPipeTable do not, so a table has to pass appPipeTableProblem
 * before it reaches them.
 */
#include "SiblingProducts.h"

#include "GQRParsePath.h"
#include "helper/core/HelperFiles.h"
#include "helper/core/HelperProcess.h"
#include "helper/core/KPBShell.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/pf/DnctlTool.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <limits>

namespace siblings {

QString pipesFileProblem(const QByteArray &data)
{
    // Stateless makes a sequence cut off at the end of the data an error instead of keeping it for
    // a later call.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works only when its result is converted to QString. With auto here, hasError()
    // would be asked before anything was decoded.
    const QString text = decode(data);
    if (decode.hasError() || text.contains(QChar(0)))
        return QStringLiteral("it is not UTF-8 text");
    // The carriage return counts as a blank, so files with CRLF line ends split into the same
    // words.
    static const QRegularExpression blanks(QStringLiteral("[ \\t\\r]+"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList words = lines.at(i).split(blanks, Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        if (const QString problem = dnctlCommandProblem(words); !problem.isEmpty())
            return QStringLiteral("line %1: %2").arg(i + 1).arg(problem);
    }
    return {};
}

bool loadStagedPipes(const QString &stagedPath, std::optional<uid_t> owner)
{
    if (!owner) {
        systemLog(LOG_ERR, QStringLiteral("not loading the pipes of %1: the request has no client").arg(stagedPath));
        return false;
    }
    const std::optional<QByteArray> data = takeStagedFile(sysPath(stagedPath), kMaxPipesBytes, *owner);
    if (!data)
        return false;
    if (const QString problem = pipesFileProblem(*data); !problem.isEmpty()) {
        systemLog(LOG_ERR, QStringLiteral("not loading the pipes of %1: %2").arg(stagedPath, problem));
        return false;
    }
    QString error;
    // dnctl is given a fresh copy of the bytes just checked, not the staged path, so a later
    // change to the staged file cannot alter what it runs.
    const std::optional<ToolInput> copy = ToolInput::write(*data, &error);
    if (!copy) {
        systemLog(LOG_ERR, QStringLiteral("not loading the pipes of %1: %2").arg(stagedPath, error));
        return false;
    }
    helperShell().runReadingOutput(QStringLiteral("/usr/sbin/dnctl"), {copy->path()});
    // True means that dnctl was run; its output is not examined.
    return true;
}

QString appPipeTableProblem(const QVariantMap &table)
{
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QVariantMap)
            return QStringLiteral("the entry of \"%1\" is not a dictionary").arg(it.key());
        const QVariantMap pipes = it.value().toMap();
        for (auto p = pipes.cbegin(); p != pipes.cend(); ++p) {
            if (p.key() != QLatin1String("in") && p.key() != QLatin1String("out"))
                return QStringLiteral("the entry of \"%1\" has the key \"%2\"").arg(it.key(), p.key());
            bool whole = false;
            qlonglong pipe = 0;
            // Only integer types set whole. A string, a double or a bool falls to the default and
            // is refused, though toLongLong() could convert "5" or 1.5.
            switch (p.value().typeId()) {
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::Short:
                pipe = p.value().toLongLong(&whole);
                break;
            case QMetaType::UInt:
            case QMetaType::ULongLong:
            case QMetaType::UShort: {
                const qulonglong value = p.value().toULongLong(&whole);
                // The upper bound is tested while the value is still unsigned:
                // 18446744073709551615 would become -1 as a qlonglong and pass the range test
                // below.
                whole = whole && value <= qulonglong(std::numeric_limits<int32_t>::max());
                pipe = qlonglong(value);
                break;
            }
            default:
                break;
            }
            if (!whole || pipe < std::numeric_limits<int32_t>::min() || pipe > std::numeric_limits<int32_t>::max())
                return QStringLiteral("the \"%1\" pipe of \"%2\" is not a 32-bit whole number")
                    .arg(p.key(), it.key());
        }
    }
    return {};
}

// {"a": {"in": 1, "out": 2}} becomes {"a" = {in = 1; out = 2;};}. Entries come in key order, since
// both maps are sorted.
QString appPipeTableText(const QVariantMap &table)
{
    QStringList entries;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        QStringList pipes;
        const QVariantMap inner = it.value().toMap();
        for (auto p = inner.cbegin(); p != inner.cend(); ++p)
            pipes.append(QStringLiteral("%1 = %2;").arg(p.key(), p.value().toString()));
        entries.append(QStringLiteral("\"%1\" = {%2};").arg(it.key(), pipes.join(QLatin1Char(' '))));
    }
    return QLatin1Char('{') + entries.join(QLatin1Char(' ')) + QLatin1Char('}');
}

void replaceAppPipeTable(const QVariantMap &table)
{
    // The order matters: the new table is in place and the known rules are dropped before the last
    // port snapshot is parsed again, so that parse starts afresh. No new snapshot is taken here.
    DummynetAppRules::shared().setRules(table);
    GQRParsePath &resolver = parsePath();
    resolver.deleteallknownrules();
    resolver.parseWithPortfromsysctl(resolver.lastPortSnapshot());
}

} // namespace siblings
