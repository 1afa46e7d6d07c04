// Stays alive until its standard input closes, so a test can inspect it as a
// running process and end it by closing the pipe.
#include <unistd.h>

int main()
{
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}
