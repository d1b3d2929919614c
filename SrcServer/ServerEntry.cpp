#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "Main.h"
#include "Shutdown.h"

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

void requestStop(int)
{
    g_stopRequested = 1;
}

// SIGINT and SIGTERM shut the server down as the console's "exit" does. The handler resets itself: the
// same signal a second time while the server shuts down ends the process at once.
void installStopHandlers()
{
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
}

int main()
{
    installStopHandlers();
    return serverMain();
}
