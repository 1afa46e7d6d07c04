/*
 * Turns a name into a picture along three paths: picture data held in the name itself, a nation's
 * flag from the system, or an SVG fragment from a fixed table. The pixmap function picks the path
 * and draws afresh at each call, while icon draws three sizes once and keeps them in a cache
 * behind a mutex. The test in contains must accept the same names pixmap can draw, because icon
 * relies on it to tell an unknown name from a known one. Fragments are written on a 16 by 16 grid
 * and get their svg element only when drawn.
 */
#include "ImageCatalog.h"

#include "model/TRVService.h"
#include "platform/foundation/SystemLog.h"
#include "ui/common/NationFlags.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QSvgRenderer>

namespace {

// Template images are drawn in one ink; the status images keep their colours.
const char *const ink = "#4a4a4a";

// The group's attributes are inherited, so a shape in the body is an outline unless it sets its
// own fill. Ink and body go in with one arg call, so a percent sign in the body is not taken for a
// place marker.
QString stroke(const QString &body)
{
    return QStringLiteral("<g fill='none' stroke='%1' stroke-width='1.3' stroke-linecap='round' "
                          "stroke-linejoin='round'>%2</g>")
        .arg(QLatin1String(ink), body);
}

// The reverse of stroke: shapes inherit a fill and no outline, so a line in the body stays
// invisible unless it names its own stroke.
QString filled(const QString &colour, const QString &body)
{
    return QStringLiteral("<g fill='%1' stroke='none'>%2</g>").arg(colour, body);
}

// A radius of 5.5 around the centre at 8 leaves about two units free on each side of the 16 unit
// grid.
QString dot(const QString &colour)
{
    return QStringLiteral("<circle cx='8' cy='8' r='5.5' fill='%1' stroke='#00000040' stroke-width='0.8'/>").arg(colour);
}

// Both arrows share the head's outer points at x 4 and 12, y 8, and only the tip moves. Down runs
// from y 2 to a tip at 12, up from y 14 to a tip at 4.
QString arrow(bool down, const QString &colour)
{
    const QString shaft = down ? QStringLiteral("M8 2v10M4 8l4 4 4-4") : QStringLiteral("M8 14V4M4 8l4-4 4 4");
    return QStringLiteral("<path d='%1' fill='none' stroke='%2' stroke-width='2' stroke-linecap='round' "
                          "stroke-linejoin='round'/>")
        .arg(shaft, colour);
}

// The table is filled once, on the first call, and is const from then on, so later lookups need no
// lock of their own. The values are bare fragments that svgFor must wrap before they can be drawn.
const QHash<QString, QString> &bodies()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        // Sidebar.
        t["NSAdvanced"] = stroke("<circle cx='8' cy='8' r='2.2'/><path d='M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4'/>");
        t["tarvostatusTemplate"] = stroke("<path d='M8 1.5l5.5 2v4c0 3.5-2.4 6-5.5 7-3.1-1-5.5-3.5-5.5-7v-4z'/><path d='M5.5 8l1.8 1.8L10.8 6'/>");
        t["assistantTemplate"] = stroke("<path d='M2.5 13.5l8-8M9 3l1.5 1.5M12 1.5v2M14.5 4h-2M13.2 2.2l-1 1'/>");
        t["importexportTemplate"] = stroke("<path d='M5 2v11M2.5 10.5L5 13l2.5-2.5M11 14V3M8.5 5.5L11 3l2.5 2.5'/>");
        t["logsStatsTemplate"] = stroke("<path d='M2 14h12M4 14V9M7 14V5M10 14V8M13 14V3'/>");
        t["tarvoservicesTemplate"] = stroke("<rect x='2' y='2' width='5' height='5' rx='1'/><rect x='9' y='2' width='5' height='5' rx='1'/><rect x='2' y='9' width='5' height='5' rx='1'/><rect x='9' y='9' width='5' height='5' rx='1'/>");
        t["tarvogroupsTemplate"] = stroke("<circle cx='5.5' cy='5' r='2'/><circle cx='11' cy='6' r='1.7'/><path d='M1.5 13c0-2.5 1.8-4 4-4s4 1.5 4 4M9.5 9.3c2.3-.3 4.5 1 4.5 3.5'/>");
        t["tarvolistsTemplate"] = stroke("<path d='M6 4h8M6 8h8M6 12h8'/><circle cx='3' cy='4' r='.7'/><circle cx='3' cy='8' r='.7'/><circle cx='3' cy='12' r='.7'/>");
        t["tarvonationsTemplate"] = stroke("<circle cx='8' cy='8' r='6'/><path d='M2 8h12M8 2c-2.5 3-2.5 9 0 12M8 2c2.5 3 2.5 9 0 12'/>");
        // The knobs come after the lines and fill themselves white, which overrides the group's
        // empty fill and hides the line behind each knob.
        t["optionsTemplate"] = stroke("<path d='M2 4h12M2 8h12M2 12h12'/><circle cx='5' cy='4' r='1.4' fill='white'/><circle cx='10' cy='8' r='1.4' fill='white'/><circle cx='7' cy='12' r='1.4' fill='white'/>");
        t["tarvoInboundTemplate"] = stroke("<path d='M2.5 10v3.5h11V10M8 2v8M5 7l3 3 3-3'/>");
        t["tarvoOutboundTemplate"] = stroke("<path d='M2.5 10v3.5h11V10M8 10V2M5 5l3-3 3 3'/>");
        t["globalRuleTemplate"] = stroke("<path d='M3.5 1.5h6l3 3v10h-9z'/><path d='M6 8h4.5M6 11h4.5'/>");
        t["bandwidthTemplate"] = stroke("<path d='M2.5 12a5.5 5.5 0 1 1 11 0'/><path d='M8 12l3-4'/>");
        t["tarvoNATTemplate"] = stroke("<path d='M2 8h5l3-4h4M7 8l3 4h4M12 2.5L14 4l-2 1.5M12 10.5l2 1.5-2 1.5'/>");
        t["tarvoHostsfileTemplate"] = stroke("<path d='M3.5 1.5h6l3 3v10h-9z'/><path d='M5.5 7h1M8 7h3M5.5 10h1M8 10h3'/>");
        t["overviewTemplate"] = stroke("<path d='M3 2.5h4M5 2.5V13M5 6.5h3M5 10h3M5 13h3'/><rect x='8.5' y='5' width='5' height='3' rx='.8'/><rect x='8.5' y='8.5' width='5' height='3' rx='.8'/>");
        t["pfrulesTemplate"] = stroke("<rect x='1.5' y='2' width='13' height='12' rx='1.5'/><path d='M4 5.5h8M4 8h8M4 10.5h5'/>");
        t["tbLogsIconTemplate"] = stroke("<rect x='1.5' y='4' width='13' height='8' rx='1.5'/><path d='M4.5 6.5v3M7 6.5h2v1.5H7v1.5h2M11.5 6.5v3'/>");
        t["dummynetsectionTemplate"] = stroke("<path d='M1.5 5h13M1.5 11h13'/><path d='M4 5v6M8 5v6M12 5v6' stroke-dasharray='1.5 1.5'/>");
        t["pfauthorizationsTemplate"] = stroke("<circle cx='5' cy='8' r='3'/><path d='M8 8h6.5M12 8v2.5M14 8v2'/>");
        // Status and control strip.
        t["tarvoerror2"] = "<path d='M8 1.5l7 12.5H1z' fill='#e0382b'/><path d='M8 6v4' stroke='white' stroke-width='1.8' stroke-linecap='round'/><circle cx='8' cy='12.2' r='1' fill='white'/>";
        t["NSCaution"] = "<path d='M8 1.5l7 12.5H1z' fill='#f5b800'/><path d='M8 6v4' stroke='#222' stroke-width='1.8' stroke-linecap='round'/><circle cx='8' cy='12.2' r='1' fill='#222'/>";
        t["NSStatusAvailable"] = dot("#34c759");
        t["NSStatusUnavailable"] = dot("#ff3b30");
        t["NSStatusPartiallyAvailable"] = dot("#ffcc00");
        // An open grey ring instead of a filled dot, so this state differs from the other three by
        // shape and not by colour alone.
        t["NSStatusNone"] = "<circle cx='8' cy='8' r='5' fill='none' stroke='#9a9a9a' stroke-width='1.4'/>";
        t["action_block"] = "<circle cx='8' cy='8' r='6' fill='none' stroke='#e0382b' stroke-width='2'/><path d='M4 12L12 4' stroke='#e0382b' stroke-width='2'/>";
        t["playTemplate"] = filled(ink, "<path d='M4.5 2.5v11l9-5.5z'/>");
        t["playBlue"] = filled("#1a7cf5", "<path d='M4.5 2.5v11l9-5.5z'/>");
        t["stopTemplate"] = filled(ink, "<rect x='3.5' y='3.5' width='9' height='9' rx='1'/>");
        t["flushTemplate"] = filled(ink, "<path d='M2 2.5v11l6-5.5zM8 2.5v11l6-5.5z'/>");
        t["searchTemplate"] = stroke("<circle cx='6.5' cy='6.5' r='4'/><path d='M9.5 9.5l4.5 4.5'/>");
        t["helpTemplate"] = stroke("<circle cx='8' cy='8' r='6.3'/><path d='M6 6.2a2 2 0 1 1 2.8 1.8c-.6.3-.8.7-.8 1.4'/><circle cx='8' cy='11.6' r='.5'/>");
        t["pfstatesTemplate"] = stroke("<path d='M2 4.5h9M8.5 2l2.5 2.5L8.5 7M14 11.5H5M7.5 9L5 11.5 7.5 14'/>");
        t["pflogTemplate"] = stroke("<path d='M3.5 1.5h9v13h-9z'/><path d='M5.5 4.5h5M5.5 7h5M5.5 9.5h5M5.5 12h3'/>");
        // The runtime browser's toolbar.
        t["goBackTemplate"] = stroke("<path d='M10 3L5 8l5 5'/>");
        t["goHomeTemplate"] = stroke("<path d='M2 8l6-5.5L14 8M4 6.5v7h3v-4h2v4h3v-7'/>");
        t["lockTemplate"] = stroke("<rect x='3' y='7' width='10' height='7.5' rx='1.2'/><path d='M5 7V5a3 3 0 0 1 6 0v2'/>");
        t["tarvo"] = "<path d='M8 .8l6.5 2.4v4.6c0 4.2-2.8 7-6.5 8.2C4.3 14.8 1.5 12 1.5 7.8V3.2z' fill='#1d5fbf'/><path d='M8 3.2l4.3 1.6v3c0 2.8-1.8 4.7-4.3 5.6z' fill='#6fb2ff'/><path d='M5 7.5h6M5 9.5h6' stroke='white' stroke-width='1' opacity='.8'/>";
        // The tray companion's shield: before the first status, PF on, PF off.
        t["shield2Template"] = stroke("<path d='M8 1.5l5.5 2v4c0 3.5-2.4 6-5.5 7-3.1-1-5.5-3.5-5.5-7v-4z'/>");
        // The tick is added after the filled group has closed and brings its own white stroke,
        // since the group turns strokes off. Drawn last, it lies on top of the shield.
        t["pfstatus_enabledTemplate"] = filled(ink, "<path d='M8 1.5l5.5 2v4c0 3.5-2.4 6-5.5 7-3.1-1-5.5-3.5-5.5-7v-4z'/>") +
                                        "<path d='M5.5 8l1.8 1.8L10.8 6' fill='none' stroke='white' stroke-width='1.5' stroke-linecap='round' stroke-linejoin='round'/>";
        t["pfstatus_disabledTemplate"] = stroke("<path d='M8 1.5l5.5 2v4c0 3.5-2.4 6-5.5 7-3.1-1-5.5-3.5-5.5-7v-4z'/><path d='M2 14L14 2'/>");
        // Ruleset line icons.
        t["passeddown"] = arrow(true, "#2f9e44");
        t["passedup"] = arrow(false, "#2f9e44");
        t["blockeddown"] = arrow(true, "#e0382b");
        t["blockedup"] = arrow(false, "#e0382b");
        // Containers whose rules pass some and block others, and containers
        // of the user's own rules.
        t["yellowdown"] = arrow(true, "#e8a800");
        t["greydown"] = arrow(true, "#8e8e93");
        t["greyup"] = arrow(false, "#8e8e93");
        // Logged connections: passed in and out.
        t["action_passdn"] = arrow(true, "#2f9e44");
        t["action_passup"] = arrow(false, "#2f9e44");
        // The state watcher's byte counters: green when the counter moved
        // since the last refresh, grey when it did not.
        t["bytesup"] = arrow(false, "#b8b8bd");
        t["gbytesup"] = arrow(false, "#2f9e44");
        t["bytesdn"] = arrow(true, "#b8b8bd");
        // This arrow is blue where its upward partner is green, so the two moving counters differ
        // by colour as well as direction.
        t["gbytesdn"] = arrow(true, "#2f7fe0");
        t["anchorTemplate"] = stroke("<circle cx='8' cy='3.5' r='1.6'/><path d='M8 5v9M5 7.5h6M2.5 10a5.5 4 0 0 0 11 0'/>");
        t["redirectTemplate"] = stroke("<path d='M2 12V8a3 3 0 0 1 3-3h8M10.5 2.5L13 5l-2.5 2.5'/>");
        t["icon-lists"] = t["tarvolistsTemplate"];
        t["natTemplate"] = t["tarvoNATTemplate"];
        t["ghostTemplate"] = stroke("<path d='M3 14V7a5 5 0 0 1 10 0v7l-2-1.5L9.5 14 8 12.5 6.5 14 5 12.5z'/><circle cx='6.3' cy='7' r='.6'/><circle cx='9.7' cy='7' r='.6'/>");
        t["runtimepipesTemplate"] = stroke("<rect x='1.5' y='5' width='13' height='6' rx='3'/><path d='M5 5v6'/>");
        t["runtimequeueTemplate"] = stroke("<path d='M2 5h12M2 8h12M2 11h12'/>");
        t["icon_portrange"] = stroke("<path d='M2 8h12M2 5v6M14 5v6M5 6.5v3M8 6.5v3M11 6.5v3'/>");
        // The two strokes of length 0.1 show as round dots, because the group's round caps are as
        // wide as the stroke.
        t["genericservice_serviceTemplate"] = stroke("<rect x='2' y='3' width='12' height='10' rx='1.5'/><path d='M2 6h12M4 4.5h.1M6 4.5h.1'/>");
        // Groups, users and hosts.
        t["NSComputer"] = stroke("<rect x='2' y='2.5' width='12' height='8' rx='1'/><path d='M6 13.5h4M8 10.5v3'/>");
        t["NSUser"] = stroke("<circle cx='8' cy='5' r='2.7'/><path d='M2.5 14c0-3 2.5-5 5.5-5s5.5 2 5.5 5'/>");
        t["NSUserGroup"] = t["tarvogroupsTemplate"];
        t["NSUserGuest"] = stroke("<circle cx='8' cy='5' r='2.7' stroke-dasharray='1.5 1'/><path d='M2.5 14c0-3 2.5-5 5.5-5s5.5 2 5.5 5' stroke-dasharray='1.5 1'/>");
        t["NSEveryone"] = stroke("<circle cx='4' cy='5.5' r='1.6'/><circle cx='8' cy='4.5' r='1.8'/><circle cx='12' cy='5.5' r='1.6'/><path d='M1 12c0-2 1.3-3.5 3-3.5M15 12c0-2-1.3-3.5-3-3.5M4.5 13c0-2.5 1.5-4.5 3.5-4.5s3.5 2 3.5 4.5'/>");
        t["mine"] = stroke("<path d='M2.5 8L8 2.5 13.5 8M4 7v6.5h8V7'/>");
        t["other"] = t["tarvonationsTemplate"];
        // Lists.
        t["tarvolist_url"] = stroke("<circle cx='8' cy='8' r='6'/><path d='M2 8h12M8 2c-2.5 3-2.5 9 0 12M8 2c2.5 3 2.5 9 0 12'/>");
        t["tarvolist_file"] = stroke("<path d='M3.5 1.5h6l3 3v10h-9z'/><path d='M9.5 1.5v3h3'/>");
        t["tarvolist_empty"] = stroke("<rect x='2' y='3' width='12' height='10' rx='1' stroke-dasharray='2 1.3'/>");
        t["divacc"] = "<circle cx='8' cy='8' r='6.3' fill='#e0382b'/><path d='M4.5 8h7' stroke='white' stroke-width='2.2' stroke-linecap='round'/>";
        t["whitelisticon"] = "<circle cx='8' cy='8' r='6.3' fill='#2f9e44'/><path d='M5 8.2l2 2 4-4.2' fill='none' stroke='white' stroke-width='1.8' stroke-linecap='round' stroke-linejoin='round'/>";
        // A nation the system has no flag of.
        // The log viewer's location pictures: the globe of an address with no
        // flag, and the local network.
        t["terra"] = "<circle cx='8' cy='8' r='6.8' fill='#3d8fd6'/><path d='M4 4.2c1.4.2 2 1.3 1.6 2.3-.5 1-1.8 1-1.9 2.4 0 1.2 1.3 1.6 1.5 2.8.1.8-.3 1.6-.8 2.1M10.3 2.2c-.5 1 .2 1.8 1.2 2 1.1.2 1.4 1.3.9 2.1-.6.9-1.9.7-2.4 1.7-.4 1 .6 1.8 1.6 1.9 1 .1 1.6.8 1.9 1.6' fill='none' stroke='#8fd16a' stroke-width='1.6' stroke-linecap='round'/>";
        t["homelanicon"] = "<path d='M2 8.2L8 3l6 5.2' fill='none' stroke='#5b6b7f' stroke-width='1.3' stroke-linejoin='round'/><path d='M3.8 7.4v6.1h8.4V7.4L8 3.8z' fill='#e8eef6' stroke='#5b6b7f' stroke-width='1'/><circle cx='8' cy='10.3' r='.9' fill='#2f8f46'/><circle cx='5.6' cy='10.3' r='.7' fill='#2f8f46'/><circle cx='10.4' cy='10.3' r='.7' fill='#2f8f46'/><path d='M5.6 10.3h4.8' stroke='#2f8f46' stroke-width='.6'/>";
        t["nation"] = "<rect x='1.5' y='3.5' width='13' height='9' rx='1' fill='#d9e3ef' stroke='#7a8da6'/><circle cx='8' cy='8' r='2.3' fill='#7a8da6'/>";
        return t;
    }();
    return table;
}

// Tests the form only, not whether such a nation exists: "zz" passes, "DE" and "usa" do not. The
// expression is compiled once and reused.
bool isNationCode(const QString &name)
{
    static const QRegularExpression code(QStringLiteral("^[a-z]{2}$"));
    return code.match(name).hasMatch();
}

// A name's own entry wins over the nation placeholder. So "zz", which has no entry, gets the
// placeholder, while a longer unknown name gets an empty string, which pixmap takes to mean that
// there is nothing to draw.
QString svgFor(const QString &name)
{
    const auto &table = bodies();
    auto it = table.constFind(name);
    if (it == table.cend() && isNationCode(name))
        it = table.constFind(QStringLiteral("nation"));
    if (it == table.cend())
        return {};
    // The viewBox ties the fragment's coordinates to the 16 unit grid, so the renderer can scale
    // it to the target: at 64 pixels one unit covers 4 pixels.
    return QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'>") + *it + QStringLiteral("</svg>");
}

// Looks at the prefix only; whether the data behind it can be read comes out later, in dataPixmap.
bool isImageData(const QString &name)
{
    return name.startsWith(kImageDataPrefix);
}

// Picture data carried in the name, centred in a square of the size; data
// that is no picture Qt reads draws as the generic service icon.
QPixmap dataPixmap(const QString &name, int size)
{
    // What follows the prefix is base64. The decoder skips characters it does not know instead of
    // failing, so damaged data shows up only as a null image.
    const QImage image = QImage::fromData(QByteArray::fromBase64(name.mid(kImageDataPrefix.size()).toLatin1()));
    // kGenericServiceImage has to be a plain catalogue name: if it held unreadable picture data
    // itself, pixmap would lead back here without end.
    if (image.isNull())
        return ImageCatalog::pixmap(kGenericServiceImage, size);
    // The longer side is fitted to the square. At size 32 a 64 by 32 picture becomes 32 by 16 and
    // is drawn at x 0, y (32 - 16) / 2 = 8.
    const QImage scaled = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap square(size, size);
    // A new pixmap's contents are undefined, so the strips beside the picture must be cleared
    // before painting.
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.drawImage((size - scaled.width()) / 2, (size - scaled.height()) / 2, scaled);
    return square;
}

} // namespace

namespace ImageCatalog {

// Picture data counts as contained even when it cannot be decoded, and a nation code even without
// a flag, because pixmap has a fallback for both.
bool contains(const QString &name)
{
    return bodies().contains(name) || isNationCode(name) || isImageData(name);
}

QStringList names()
{
    // The hash gives its keys in no fixed order; sorting makes the list the same from run to run.
    QStringList list = bodies().keys();
    list.sort();
    return list;
}

// Tries picture data first, then a flag, then the table. The result is a null pixmap only for a
// name that none of them knows.
QPixmap pixmap(const QString &name, int size)
{
    if (isImageData(name))
        return dataPixmap(name, size);
    // A nation's flag across the square's width, centred; the placeholder
    // where the system has no drawing of it.
    if (isNationCode(name))
        if (const QImage flag = NationFlags::image(name, size * 3 / 4); !flag.isNull()) {
            // The flag was asked for at three quarters of the size, which at 4:3 makes it as wide
            // as the square. For size 16 the height is 12 and the width (12 * 4 + 1) / 3 = 16, so
            // it is drawn at y (16 - 12) / 2 = 2. A size of 1 gives height 0, hence a null flag
            // and the placeholder.
            QPixmap square(size, size);
            square.fill(Qt::transparent);
            QPainter painter(&square);
            painter.drawImage(0, (size - flag.height()) / 2, flag);
            return square;
        }
    // A nation code arrives here only when its flag could not be drawn, and svgFor then supplies
    // the placeholder.
    const QString svg = svgFor(name);
    if (svg.isEmpty())
        return {};
    QSvgRenderer renderer(svg.toUtf8());
    QPixmap image(size, size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

// Answers from the cache if it can, and otherwise draws the name and stores it. Entries are never
// dropped, so a flag drawn as the placeholder stays so until the program ends, even if its file
// appears later.
QIcon icon(const QString &name)
{
    static QMutex mutex;
    static QHash<QString, QIcon> cache;
    static QSet<QString> reported;
    // The lock covers the cache and the reported set, and is held while drawing. The mutex is not
    // recursive, so nothing pixmap calls may ask for an icon, or the thread would wait for itself.
    QMutexLocker lock(&mutex);
    if (const auto it = cache.constFind(name); it != cache.cend())
        return *it;
    if (!contains(name)) {
        // Unknown names are not cached, so each request for one comes through here again; the set
        // keeps the log to one line per name.
        if (!reported.contains(name)) {
            reported.insert(name);
            systemLog(LOG_NOTICE, QStringLiteral("TARVO: no image named ") + name);
        }
        return {};
    }
    QIcon result;
    // Each size is rendered from its source instead of scaled from one bitmap, which keeps thin
    // strokes sharp at 16 as well as at 64.
    for (const int size : {16, 32, 64})
        result.addPixmap(pixmap(name, size));
    cache.insert(name, result);
    return result;
}

} // namespace ImageCatalog
