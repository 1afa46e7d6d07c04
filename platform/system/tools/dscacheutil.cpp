// dscacheutil: the directory-service cache tool, as far as scripts and the
// helper use it. This platform keeps no such cache, so "-flushcache" has
// nothing to drop and succeeds; other uses are refused with a message.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "-flushcache") == 0)
        return 0;
    std::fprintf(stderr, "dscacheutil: only \"dscacheutil -flushcache\" is provided\n");
    return 64;
}
