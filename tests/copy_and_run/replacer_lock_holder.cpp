// replacer_lock_holder FILE: holds the shared lock a running Tessavo holds on its own
// executable, says "locked" and keeps it until its standard input ends.
#include <cstdio>

#include "core/shared_file_lock.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const auto lock = tessavo::holdSharedLock(QString::fromLocal8Bit(argv[1]));
    if (!lock.isHeld())
        return 1;
    std::puts("locked");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
