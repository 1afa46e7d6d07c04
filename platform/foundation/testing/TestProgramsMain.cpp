// The main() of an executable of several test programs (TestPrograms.h):
// "<executable> <program> [its arguments]" runs that program alone.
#include "platform/foundation/testing/TestPrograms.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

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
    // The program sees its own name where the executable's was.
    argv[1] = argv[0];
    return found->second(argc - 1, argv + 1);
}
