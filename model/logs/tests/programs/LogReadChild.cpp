// Reads the log database with the configurator's reader and tells what it
// got, one "key value" line each: what the reader printed ("printed"), the
// row count ("count") and the rows of the range ("rows", then "epoch" per
// row). Run by the reader tests as another user.
//   tarvo_logread_child <database> <from epoch> <to epoch>
#include "model/logs/TRVSQLQuery.h"
#include "platform/foundation/SystemLog.h"

#include <cstdio>
#include <cstdlib>

namespace {

void sink(int, const QString &message, bool isPrint)
{
    if (isPrint)
        std::printf("printed %s\n", message.toUtf8().constData());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    setLogSink(&sink);
    const TRVSQLQuery reader(QString::fromLocal8Bit(argv[1]));
    std::printf("count %d\n", reader.getRowsCount());
    const QVariantList rows = reader.doQuery(std::strtod(argv[2], nullptr), std::strtod(argv[3], nullptr));
    std::printf("rows %lld\n", static_cast<long long>(rows.size()));
    for (const QVariant &row : rows)
        std::printf("epoch %.0f\n", row.toMap().value(QStringLiteral("epoch")).toDouble());
    return 0;
}
