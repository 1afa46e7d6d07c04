#include "ProgramStart.h"

#include "platform/foundation/PrivateFolder.h"
#include "platform/foundation/SecureStart.h"
#include "platform/foundation/SysPath.h"
#include "platform/launchd/LaunchdClient.h"

#include <QByteArray>
#include <QFile>

#include <optional>

namespace ProgramStart {

void begin(int &argc, char **argv)
{
    SecureStart::begin(argc, argv);
    askLaunchdForUserFolders();
    // Qt makes "runtime-<user>" in the host's temporary folder for a process
    // whose session names no runtime folder of its own (a set-group-ID start
    // loses TMPDIR too), and leaves it there: the user's private one in the
    // root serves instead.
    if (const std::optional<QString> runtime = userRuntimeFolder())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(*runtime));
    else if (qEnvironmentVariableIsEmpty("TMPDIR"))
        // Without one (launchd cannot be asked and the user may not make
        // it), Qt's own fallback goes into the root's temporary folder, as
        // every fixed path of the suite does.
        qputenv("TMPDIR", QFile::encodeName(sysPath(QStringLiteral("/tmp"))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace ProgramStart
