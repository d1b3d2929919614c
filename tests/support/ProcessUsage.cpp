#include "ProcessUsage.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

long processResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

namespace
{
// User and system time of a stat file of /proc in seconds.
double statCpuSeconds(const std::string& path)
{
    std::ifstream stat(path);
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0.0;
    // After the name: the state is field 3, utime and stime are fields 14 and 15.
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index)
        if (index >= 14)
            ticks += std::strtoull(field.c_str(), nullptr, 10);
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}
}

double processCpuSeconds(pid_t pid)
{
    return statCpuSeconds("/proc/" + std::to_string(pid) + "/stat");
}

double threadCpuSeconds(pid_t pid, pid_t tid)
{
    return statCpuSeconds("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
}
