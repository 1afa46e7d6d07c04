// The main() of an executable of several test programs (TestPrograms.h):
// "<executable> <program> [its arguments]" runs that program alone.
#include "platform/foundation/testing/TestPrograms.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::map<std::string, testprograms::Entry> &programs()
{
    static std::map<std::string, testprograms::Entry> registered;
    return registered;
}

} // namespace

bool testprograms::add(const char *name, Entry entry)
{
    if (!programs().emplace(name, entry).second) {
        std::fprintf(stderr, "two test programs named %s\n", name);
        std::abort();
    }
    return true;
}

namespace {

// The toolkit makes "runtime-<user>" in the host's temporary folder for a
// process whose session names no runtime folder, and leaves it there: a
// test program without one gets one in its home (the test run's own), mode
// 0700 as the toolkit asks.
void giveRuntimeFolder()
{
    const char *home = std::getenv("HOME");
    const char *given = std::getenv("XDG_RUNTIME_DIR");
    if ((given && *given) || !home || *home != '/')
        return;
    const std::string folder = std::string(home) + "/.tarvo-test-runtime";
    struct stat st {};
    if ((::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && ::lstat(folder.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && ::chmod(folder.c_str(), 0700) == 0)
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

} // namespace

int main(int argc, char **argv)
{
    const auto found = argc > 1 ? programs().find(argv[1]) : programs().end();
    if (found == programs().end()) {
        std::fprintf(stderr, "usage: %s <program> [arguments]\nprograms:", argv[0]);
        for (const auto &program : programs())
            std::fprintf(stderr, " %s", program.first.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    giveRuntimeFolder();
    // The program sees its own name where the executable's was.
    argv[1] = argv[0];
    return found->second(argc - 1, argv + 1);
}
