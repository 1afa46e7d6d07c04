// Stands in for the companion its login launcher starts: writes the
// environment it was started with to "$TARVO_ROOT/markers/companion-<uid>",
// whole once it is there. Started by a set-group-ID program, its exec is a
// secure one: its /proc files are root's, and the loader has taken out only
// its own variables.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

extern char **environ;

int main()
{
    const char *root = std::getenv("TARVO_ROOT");
    if (!root)
        return 1;
    const std::string path = std::string(root) + "/markers/companion-" + std::to_string(::getuid());
    const std::string part = path + ".part";
    FILE *out = std::fopen(part.c_str(), "wb");
    if (!out)
        return 1;
    for (char **entry = environ; entry && *entry; ++entry)
        std::fwrite(*entry, 1, std::strlen(*entry) + 1, out);
    if (std::fclose(out) != 0)
        return 1;
    return std::rename(part.c_str(), path.c_str()) == 0 ? 0 : 1;
}
