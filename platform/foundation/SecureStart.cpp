#include "platform/foundation/SecureStart.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>

#include "platform/foundation/core/OnlyRootChanges.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/auxv.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Qt's variables that name no code, kept: every other variable of Qt's goes,
// whether or not this version of Qt reads it, since the ones that find code
// (plugin folders; the theme, style, input method, generic, GL, shell and
// testability plugins by name; a library by path) keep growing. The platform
// is named, not found: only the installed Qt's folder is searched for it.
constexpr std::string_view kQtVariablesKept[] = {
    "QT_QPA_PLATFORM",
    // Set by the hardened start itself (NoExecutableMemory.cpp).
    "QT_ENABLE_REGEXP_JIT",
    "QT_SCALE_FACTOR",
    "QT_SCREEN_SCALE_FACTORS",
    "QT_ENABLE_HIGHDPI_SCALING",
    "QT_SCALE_FACTOR_ROUNDING_POLICY",
    "QT_FONT_DPI",
    "QT_USE_PHYSICAL_DPI",
    "QT_LOGGING_RULES",
    "QT_DEBUG_PLUGINS",
};

// Variables through which a library that Qt or its plugins load finds code.
constexpr std::string_view kLibraryCodeVariables[] = {
    // D-Bus addresses Qt reads itself (accessibility, the input-method
    // bus): libdbus starts the program that a "unixexec:" address names.
    "AT_SPI_BUS_ADDRESS",
    "IBUS_ADDRESS",
    "IBUS_ADDRESS_FILE",
    // GTK and GIO modules, for a theme plugin that loads them.
    "GTK_PATH",
    "GTK_MODULES",
    "GTK3_MODULES",
    "GTK_IM_MODULE",
    "GTK_IM_MODULE_FILE",
    "GTK_EXE_PREFIX",
    "GDK_PIXBUF_MODULE_FILE",
    "GDK_PIXBUF_MODULEDIR",
    "GIO_MODULE_DIR",
    "GIO_EXTRA_MODULES",
    "GSETTINGS_BACKEND",
    // GL, EGL, GBM and Vulkan drivers and layers.
    "LIBGL_DRIVERS_PATH",
    "LIBGL_DRIVERS_DIR",
    "EGL_DRIVERS_PATH",
    "GBM_BACKENDS_PATH",
    "__EGL_VENDOR_LIBRARY_DIRS",
    "__EGL_VENDOR_LIBRARY_FILENAMES",
    "__GLX_VENDOR_LIBRARY_NAME",
    "VK_ICD_FILENAMES",
    "VK_DRIVER_FILES",
    "VK_ADD_DRIVER_FILES",
    "VK_LAYER_PATH",
    "VK_ADD_LAYER_PATH",
    "VK_INSTANCE_LAYERS",
    // Xlib's loadable locale modules.
    "XLOCALEDIR",
    // Touch-screen filter modules of the touch plugins.
    "TSLIB_PLUGINDIR",
    "TSLIB_CONFFILE",
    // Engines and providers of the TLS plugin's library.
    "OPENSSL_CONF",
    "OPENSSL_ENGINES",
    "OPENSSL_MODULES",
};

// The suite's own variables a secure start keeps: none names a file, a
// folder or code. Every other "TARVO_" variable goes, the root and the log
// file among them, and any added later.
constexpr std::string_view kSuiteVariablesKept[] = {
    // The system version reported: it only chooses among the suite's own
    // ways of doing a thing.
    "TARVO_OS_VERSION",
    // Lines also to standard error, which is the starting user's already.
    "TARVO_LOG_STDERR",
    // The numbers of the descriptors launchd hands a job it starts: open in
    // the process already, as whoever started it gave them.
    "TARVO_LAUNCHD_SOCKETS",
};

// Where the install puts the set-group-ID programs, under the root: the
// configurator's bundle with the programs it carries (the client programs
// of tarvo_install_client_programs), and the companion as the helper
// installs it into the Tools folder.
constexpr std::string_view kInstalledPlaces[] = {
    "/Applications/Tarvo.app/Contents/MacOS/Tarvo",
    "/Applications/Tarvo.app/Contents/Resources/PF Log Viewer.app/Contents/MacOS/PF Log Viewer",
    "/Applications/Tarvo.app/Contents/Resources/PF State Watcher.app/Contents/MacOS/PF State Watcher",
    "/Applications/Tarvo.app/Contents/Resources/Tarvo Knocker.app/Contents/MacOS/Tarvo Knocker",
    "/Applications/Tarvo.app/Contents/Resources/Tarvo Menulet.app/Contents/MacOS/Tarvo",
    "/Applications/Tarvo.app/Contents/Resources/Tarvo Menulet.app/Contents/Library/LoginItems/TarvoLauncher.app"
    "/Contents/MacOS/TarvoLauncher",
    "/Library/Application Support/Tarvo/Tools/Tarvo Menulet.app/Contents/MacOS/Tarvo",
    "/Library/Application Support/Tarvo/Tools/Tarvo Menulet.app/Contents/Library/LoginItems/TarvoLauncher.app"
    "/Contents/MacOS/TarvoLauncher",
};

// Qt's options that name a plugin folder or a plugin, each with the value
// that follows it; Qt takes "--x" for "-x".
constexpr std::string_view kOptionsWithValue[] = {"-platformpluginpath", "-platformtheme", "-plugin", "-style"};
// A library of the loader's search path.
constexpr std::string_view kOptionsAlone[] = {"-testability"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name)
{
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

bool dropped(std::string_view variable)
{
    if (variable.starts_with("QT_"))
        return !listed(kQtVariablesKept, variable);
    if (variable.starts_with("TARVO_"))
        return !listed(kSuiteVariablesKept, variable);
    return listed(kLibraryCodeVariables, variable);
}

void clearEnvironment()
{
    std::vector<std::string> names;
    for (char **entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (dropped(name))
            names.emplace_back(name);
    }
    for (const std::string &name : names)
        ::unsetenv(name.c_str());
}

void clearArguments(int &argc, char **argv)
{
    int kept = argc > 0 ? 1 : 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view option(argv[i] ? argv[i] : "");
        if (!option.starts_with('-')) {
            argv[kept++] = argv[i];
            continue;
        }
        if (option.starts_with("--"))
            option.remove_prefix(1);
        if (listed(kOptionsWithValue, option)) {
            ++i;
            continue;
        }
        // Qt takes a style from any option holding "-style=".
        if (listed(kOptionsAlone, option) || option.find("-style=") != std::string_view::npos)
            continue;
        argv[kept++] = argv[i];
    }
    if (kept < argc) {
        argv[kept] = nullptr;
        argc = kept;
    }
}

// The root the program is installed in ("/" for the host's): the real path
// of its executable less the place the install puts it there, when only
// root could have put it there. Empty, with the reason in *why, otherwise.
std::string installedRoot(std::string *why)
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        *why = std::string("/proc/self/exe: ") + std::strerror(errno);
        return {};
    }
    const std::string path(self, size_t(n));
    for (const std::string_view place : kInstalledPlaces) {
        if (!path.ends_with(place))
            continue;
        std::string root = path.substr(0, path.size() - place.size());
        if (rootFileOnlyRootChanges(root, std::string(place), why).empty())
            return {};
        return root.empty() ? std::string("/") : root;
    }
    *why = path + " is not where the install puts the suite's programs";
    return {};
}

// The installed Qt's plugin folder, read before the application exists and
// so before Qt could read a qt.conf beside the program.
QString &installedPluginFolder()
{
    static QString folder;
    return folder;
}

void useInstalledPluginsOnly()
{
    QCoreApplication::setLibraryPaths({installedPluginFolder()});
}

} // namespace

namespace SecureStart {

bool isSecure()
{
    return ::getauxval(AT_SECURE) != 0;
}

void begin(int &argc, char **argv)
{
    if (!isSecure())
        return;
    clearEnvironment();
    // The system root is where the program is installed, whatever the
    // environment said: the administrators, the PAM service and every
    // system path the program uses are that root's. A program elsewhere
    // has no root it could trust, and does not run.
    std::string why;
    const std::string root = installedRoot(&why);
    if (root.empty()) {
        std::fprintf(stderr, "%s: not started: %s\n", argc > 0 && argv[0] ? argv[0] : "tarvo", why.c_str());
        std::exit(EXIT_FAILURE);
    }
    // Set, so that what the program starts runs in the same root.
    ::setenv("TARVO_ROOT", root.c_str(), 1);
    clearArguments(argc, argv);
    installedPluginFolder() = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    // Before the application: the platform, its theme and input method are
    // loaded while it is made, from these folders and the program's own
    // (root's, where the install put it).
    useInstalledPluginsOnly();
    // Once it exists: the program's folder and a platform plugin folder go.
    qAddPreRoutine(useInstalledPluginsOnly);
}

bool dropBorrowedGroup()
{
    const gid_t real = ::getgid();
    return ::setresgid(real, real, real) == 0;
}

} // namespace SecureStart
