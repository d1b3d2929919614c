#ifndef PROCESS_USAGE_H
#define PROCESS_USAGE_H

#include <sys/types.h>

// What a running process uses, read from /proc: its resident memory in kilobytes, the processor
// time of all its threads (user and system) in seconds, and that of one of its threads (the main
// thread's id is the process id); 0 when it cannot be read.
long processResidentKb(pid_t pid);
double processCpuSeconds(pid_t pid);
double threadCpuSeconds(pid_t pid, pid_t tid);

#endif
