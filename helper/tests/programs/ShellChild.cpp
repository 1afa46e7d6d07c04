// A child for the shell runner's tests: prints what its one argument asks.
//   big        400 KiB of numbered lines on standard output
//   errflood   400 KiB on standard error, then "done\n" on standard output
//   erronly    "only error\n" on standard error
//   split      1023 "x", then "é" across byte 1024, then "end"
//   invalid    bytes that are not UTF-8
//   fds        its open descriptors, one a line
//   env        its environment, one entry a line
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

void writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

std::string lines(char prefix)
{
    std::string text;
    for (int i = 0; text.size() < 400 * 1024; ++i)
        text += prefix + std::to_string(i) + '\n';
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "big") {
        writeAll(1, lines('o'));
    } else if (mode == "errflood") {
        writeAll(2, lines('e'));
        writeAll(1, "done\n");
    } else if (mode == "erronly") {
        writeAll(2, "only error\n");
    } else if (mode == "split") {
        writeAll(1, std::string(1023, 'x') + "\xc3\xa9" + "end");
    } else if (mode == "invalid") {
        writeAll(1, "ok \xff\xfe\n");
    } else if (mode == "fds") {
        DIR *dir = ::opendir("/proc/self/fd");
        if (!dir)
            return 1;
        std::vector<int> fds;
        while (const dirent *e = ::readdir(dir)) {
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(dir))
                fds.push_back(std::atoi(e->d_name));
        }
        ::closedir(dir);
        std::sort(fds.begin(), fds.end());
        for (int fd : fds)
            writeAll(1, std::to_string(fd) + '\n');
    } else if (mode == "env") {
        std::vector<std::string> entries;
        for (char **e = environ; *e; ++e)
            entries.emplace_back(*e);
        std::sort(entries.begin(), entries.end());
        for (const std::string &e : entries)
            writeAll(1, e + '\n');
    } else {
        return 64;
    }
    return 0;
}
