// Built into each program signed with the hardened runtime. Services refuse
// a hardened client with executable memory that no file backs, since that is
// where injected code hides; Qt's regular expressions compile themselves
// into such memory unless told not to before their first use.
#include <cstdlib>

namespace {

[[gnu::constructor]] void makeNoExecutableMemory()
{
    ::setenv("QT_ENABLE_REGEXP_JIT", "0", 1);
}

} // namespace
