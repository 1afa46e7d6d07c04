// Stands in for the companion its login launcher starts: writes the
// environment it was started with, as the kernel keeps it, to
// "$TARVO_ROOT/markers/companion-<uid>", whole once it is there.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main()
{
    const char *root = std::getenv("TARVO_ROOT");
    FILE *in = std::fopen("/proc/self/environ", "rb");
    if (!root || !in)
        return 1;
    const std::string path = std::string(root) + "/markers/companion-" + std::to_string(::getuid());
    const std::string part = path + ".part";
    FILE *out = std::fopen(part.c_str(), "wb");
    if (!out)
        return 1;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        std::fwrite(buffer, 1, n, out);
    std::fclose(in);
    if (std::fclose(out) != 0)
        return 1;
    return std::rename(part.c_str(), path.c_str()) == 0 ? 0 : 1;
}
