#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "Main.h"

namespace
{
// Descriptors 0, 1 and 2 are open before anything else takes a descriptor: a process started with
// one of them closed (by a service manager, "<&-", a container) would otherwise get a file or the
// game socket under that number, and the console would read the datagrams sent to the game port as
// typed lines. A closed one becomes "/dev/null", which the console reads as end of input. Without
// "/dev/null" the server cannot run safely and ends with status 1.
void openStandardDescriptors(int, char**, char**)
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is fd: those below it are open by now.
        const int opened = open("/dev/null", O_RDWR);
        if (opened != fd)
            _exit(1);
    }
}

// The executable's pre-initialisation functions run before the constructors of every library and of
// the process-wide objects, so the check above comes before any code of the server or its libraries.
__attribute__((section(".preinit_array"), used)) void (*g_openStandardDescriptors)(int, char**, char**) =
    openStandardDescriptors;
}

int main()
{
    return serverMain();
}
