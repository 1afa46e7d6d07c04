/*
 * Runs a private Xvfb, with openbox and trayer on request, and answers questions about its windows
 * over a single xcb connection. The constructor starts the programs one after another and goes on
 * only when the one before is ready, which it learns by polling the X server for selection owners
 * and for a managed test window. The first thing that goes wrong ends the start and leaves its
 * reason in m_missing or m_failure, which ready() reads. The window queries each make a blocking
 * round trip to the server, and answer false or an empty rectangle when there is no connection or
 * no reply.
 */
#include "platform/foundation/testing/TestDisplay.h"

#include "platform/foundation/TestHelpers.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <cstdlib>
#include <xcb/xcb.h>

namespace testhelpers {

namespace {

// What a program said before it ended or gave up, for a failure's message.
QString said(QProcess &process)
{
    // Reading empties the process's buffer, so a second call returns only what was written since.
    const QString text = QString::fromLocal8Bit(process.readAll()).trimmed();
    return text.isEmpty() ? QStringLiteral("(nothing)") : text.right(2000);
}

} // namespace

// Looks up every tool before starting the first, so a missing one leaves no process behind.
TestDisplay::TestDisplay(const Options &options)
{
    QStringList tools{QStringLiteral("Xvfb")};
    if (options.windowManager)
        tools << QStringLiteral("openbox");
    if (options.trayHost)
        tools << QStringLiteral("trayer");
    for (const QString &tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            m_missing = tool;
            return;
        }
    }
    if (!startXvfb(options))
        return;
    // The window manager first, so that it takes the tray host's panel in
    // as it comes, as in a session.
    if (options.windowManager &&
        (!startAndWaitFor(m_windowManager, QStringLiteral("openbox"), {}, QByteArrayLiteral("WM_S")) ||
         !waitForWindowManagement()))
        return;
    // The result needs no test here: a failure has already set m_failure, and nothing follows.
    if (options.trayHost)
        startAndWaitFor(m_trayHost, QStringLiteral("trayer"), options.trayArguments,
                        QByteArrayLiteral("_NET_SYSTEM_TRAY_S"));
}

// Ends things in the reverse order of their start, so that the server outlives its clients. Each
// program gets 10 seconds to end by itself before it is killed.
TestDisplay::~TestDisplay()
{
    for (QProcess *p : {&m_trayHost, &m_windowManager}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(10000)) {
            p->kill();
            p->waitForFinished();
        }
    }
    // xcb_connect returns an object even when connecting fails, so a failed connection is released
    // here as well.
    if (m_connection)
        xcb_disconnect(m_connection);
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(10000)) {
            m_xvfb.kill();
            m_xvfb.waitForFinished();
        }
    }
}

bool TestDisplay::startXvfb(const Options &options)
{
    // Xvfb takes the first free display and writes its number to the
    // descriptor named once it accepts clients: here its standard output.
    // Where test runs share the machine with others that keep numbers of
    // their own, TARVO_TEST_DISPLAYS ("FIRST-LAST") names the ones this run
    // may take: each is tried until one is free.
    QList<int> numbers{-1};
    // "90-93" gives 90, 91, 92 and 93. With "90" alone, "93-90" or the variable unset, the list
    // keeps its single -1, which leaves the choice to Xvfb.
    const QStringList range = qEnvironmentVariable("TARVO_TEST_DISPLAYS").split(QLatin1Char('-'));
    bool firstRead = false, lastRead = false;
    const int first = range.value(0).toInt(&firstRead), last = range.value(1).toInt(&lastRead);
    if (range.size() == 2 && firstRead && lastRead && 0 <= first && first <= last) {
        numbers.clear();
        for (int n = first; n <= last; ++n)
            numbers.append(n);
    }
    bool numbered = false;
    int number = -1;
    for (const int wanted : numbers) {
        QStringList arguments{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"),
                              QStringLiteral("%1x%2x24").arg(options.screen.width()).arg(options.screen.height()),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp")};
        if (wanted >= 0)
            arguments.prepend(QStringLiteral(":%1").arg(wanted));
        m_xvfb.start(QStringLiteral("Xvfb"), arguments);
        // Each number tried gets the full time anew.
        QDeadlineTimer deadline(kStartMs);
        m_xvfb.waitForStarted(kStartMs);
        // Waits for a whole line, since the digits may arrive in pieces and half a number would
        // name another display. Xvfb ending or the deadline passing also stops the wait.
        while (!m_xvfb.canReadLine() && m_xvfb.state() == QProcess::Running && !deadline.hasExpired())
            m_xvfb.waitForReadyRead(100);
        number = m_xvfb.canReadLine() ? m_xvfb.readLine().trimmed().toInt(&numbered) : -1;
        // A number in use ends Xvfb at once; the next is tried.
        if (numbered || m_xvfb.state() != QProcess::NotRunning || wanted == numbers.last())
            break;
    }
    if (!numbered) {
        // The message takes standard error alone, because standard output is kept apart for the
        // display number.
        m_failure = QStringLiteral("Xvfb named no display within %1 s (%2); it said: %3")
                        .arg(kStartMs / 1000)
                        .arg(m_xvfb.state() == QProcess::NotRunning ? QStringLiteral("it ended")
                                                                    : QStringLiteral("it still runs"),
                             QString::fromLocal8Bit(m_xvfb.readAllStandardError()).trimmed());
        return false;
    }
    m_name = QStringLiteral(":%1").arg(number);
    // Also sets m_screen, the screen number that selectionOwned() appends to a selection's name.
    m_connection = xcb_connect(m_name.toLatin1().constData(), &m_screen);
    if (xcb_connection_has_error(m_connection)) {
        m_failure = QStringLiteral("cannot connect to the display %1 Xvfb named").arg(m_name);
        return false;
    }
    return true;
}

bool TestDisplay::startAndWaitFor(QProcess &process, const QString &program, const QStringList &arguments,
                                  const QByteArray &selection)
{
    // Needs m_name, so startXvfb() must have succeeded before.
    process.setProcessEnvironment(environment());
    // Merged so that said() also returns what the program wrote to standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that ends early cuts the wait short instead of using up the whole time.
    waitUntil([&] { return selectionOwned(selection) || process.state() == QProcess::NotRunning; }, kStartMs);
    // Asked again because the wait may have ended for either reason or run out; only the owned
    // selection counts as success.
    if (selectionOwned(selection))
        return true;
    m_failure =
        QStringLiteral("%1 did not take %2%3 on %4 within %5 s (%6); it said: %7")
            .arg(program, QString::fromLatin1(selection))
            .arg(m_screen)
            .arg(m_name)
            .arg(kStartMs / 1000)
            .arg(process.state() == QProcess::NotRunning ? QStringLiteral("it ended") : QStringLiteral("it still runs"),
                 said(process));
    return false;
}

bool TestDisplay::waitForWindowManagement()
{
    // The window manager holds its selection before it takes windows in: a
    // window mapped meanwhile may be left as it is, unframed and never
    // given the keyboard. A window of the display's own, mapped and taken
    // in, says it takes them now; one left out is mapped anew.
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    QDeadlineTimer deadline(kStartMs);
    bool taken = false;
    while (!taken && !deadline.hasExpired()) {
        // A fresh window for each try, with up to a second to be taken in, until 30 seconds have
        // passed in all.
        const xcb_window_t probe = xcb_generate_id(m_connection);
        // The value mask of 0 leaves override-redirect off. With it on, the window manager would
        // not be asked about the window and the probe could never become managed.
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(m_connection, probe);
        xcb_flush(m_connection);
        taken = waitUntil([&] { return managed(probe); }, 1000);
        // Destroyed whether taken in or not, so that no probe stays on the screen under test.
        xcb_destroy_window(m_connection, probe);
        xcb_flush(m_connection);
    }
    if (!taken)
        m_failure = QStringLiteral("the window manager on %1 took no window in within %2 s; it said: %3")
                        .arg(m_name)
                        .arg(kStartMs / 1000)
                        .arg(said(m_windowManager));
    return taken;
}

QProcessEnvironment TestDisplay::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_name);
    return env;
}

// Creates the atom if the server does not know the name yet, so asking for a selection nobody has
// used simply finds no owner. The callers check m_connection first; this method does not.
quint32 TestDisplay::atom(const QByteArray &name) const
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()), nullptr);
    const quint32 atom = reply ? reply->atom : quint32(XCB_ATOM_NONE);
    // xcb hands replies over as malloc'ed memory for the caller to free; a null reply is fine
    // here.
    std::free(reply);
    return atom;
}

bool TestDisplay::selectionOwned(const QByteArray &prefix) const
{
    if (!m_connection)
        return false;
    // Prefix "WM_S" on screen 0 asks for "WM_S0".
    const quint32 selection = atom(prefix + QByteArray::number(m_screen));
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

bool TestDisplay::viewable(quint32 window) const
{
    if (!m_connection)
        return false;
    xcb_get_window_attributes_reply_t *reply =
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
    // A mapped window below an unmapped one is reported as unviewable, not viewable, and so
    // answers false.
    const bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return shown;
}

bool TestDisplay::managed(quint32 window) const
{
    if (!m_connection)
        return false;
    const quint32 wmState = atom(QByteArrayLiteral("WM_STATE"));
    // Asks for two 32-bit words of type WM_STATE. A window without the property, or with one of
    // another type, yields no value, and the length test below, counted in bytes, keeps the first
    // word from being read then.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, wmState, wmState, 0, 2), nullptr);
    // The first of its two words is the state; 1 is NormalState.
    const bool normal = reply && xcb_get_property_value_length(reply) >= 4 &&
                        *static_cast<const quint32 *>(xcb_get_property_value(reply)) == 1;
    std::free(reply);
    return normal;
}

QRect TestDisplay::geometry(quint32 window) const
{
    if (!m_connection)
        return {};
    xcb_get_geometry_reply_t *size =
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
    if (!size)
        return {};
    // The position in the geometry reply is relative to the parent, which may be a window
    // manager's frame, so the window's own corner is translated to the root instead: at 1,20 in a
    // frame at 100,50 it gives 101,70. A window that vanishes between the two requests gives an
    // empty rectangle.
    xcb_translate_coordinates_reply_t *place = xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, size->root, 0, 0), nullptr);
    const QRect rect = place ? QRect(place->dst_x, place->dst_y, size->width, size->height) : QRect();
    std::free(place);
    std::free(size);
    return rect;
}

} // namespace testhelpers
