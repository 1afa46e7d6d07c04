#include "ProgramStart.h"

#include "platform/foundation/SecureStart.h"
#include "platform/launchd/LaunchdClient.h"

#include <QByteArray>

namespace ProgramStart {

void begin(int &argc, char **argv)
{
    SecureStart::begin(argc, argv);
    askLaunchdForUserFolders();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace ProgramStart
