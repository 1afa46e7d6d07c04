/*
 * Builds the texts of two launchd jobs and of the script one of them runs; installing them is left
 * to the caller. Both jobs fill one template: knocking goes through a script because its tables
 * are looked up at each run, brute force calls pfctl directly on one fixed table.
 */
#include "TableResetJobs.h"

#include "TRVPFHelper.h"
#include "platform/foundation/SysPath.h"

namespace {

// argumentLines goes in unescaped, so callers pass finished string elements. The three values are
// filled in one pass, so a "%3" inside a path stays as it is.
QString jobText(const QString &label, const QString &argumentLines, qint64 interval)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n"
                          "<dict>\n"
                          "<key>RunAtLoad</key>\n"
                          "<true/>\n"
                          "<key>Label</key>\n"
                          "<string>%1</string>\n"
                          "<key>ProgramArguments</key>\n"
                          "<array>\n"
                          "%2"
                          "</array>\n"
                          "<key>StartInterval</key>\n"
                          "<integer>%3</integer>\n"
                          "</dict>\n"
                          "</plist>\n")
        .arg(label, argumentLines, QString::number(interval));
}

// The ampersand goes first: the other order would turn "<" into "&amp;lt;".
QString escaped(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&amp;")).replace(QLatin1Char('<'), QStringLiteral("&lt;"));
}

} // namespace

QString knockingResetScriptText()
{
    const QString pfctl = sysPath(QStringLiteral("/sbin/pfctl"));
    // Both "%1" take the same path. With no tables listed, the loop does nothing.
    return QStringLiteral("#!/bin/bash\n"
                          "for TABLE in $(%1 -a /tarvo.knocking -sT)\n"
                          "do\n"
                          "%1 -a /tarvo.knocking -t $TABLE -T flush\n"
                          "done\n")
        .arg(pfctl);
}

QString knockingResetJobText(qint64 interval)
{
    // The script path is one argument element, so its space in "Application Support" does not
    // split it.
    return jobText(QStringLiteral("tarvoapp.pkauthorizations"),
                   QStringLiteral("  <string>/bin/sh</string>\n  <string>%1</string>\n")
                       .arg(escaped(sysPath(TRVPFHelper::pkbashpath))),
                   interval);
}

QString bruteForceResetJobText(qint64 interval)
{
    return jobText(QStringLiteral("tarvoapp.asauthorizations"),
                   QStringLiteral("<string>/sbin/pfctl</string>\n<string>-a</string>\n<string>/tarvo.inbound</string>\n"
                                  "<string>-t</string>\n<string>bruteforce</string>\n <string>-T</string>\n"
                                  "<string>flush</string>\n"),
                   interval);
}
