// kor_system: the few machine facts the program asks the operating system.
#pragma once

#include <cstddef>
#include <string>

namespace kor {

// Physical memory of the machine in bytes; 0 when the system does not say.
double system_physical_memory_bytes();

// True when path names a directory in which this process may create files;
// otherwise false with the system's reason ("Permission denied", "Not a
// directory", "Read-only file system", ...).
bool system_directory_writable(const std::string& path, std::string& reason);

// Whether a workspace of this many bytes may be obtained: at most half the
// physical memory, or any size when the system does not say. Zero-filled
// tables beyond the machine's memory are not refused by the allocator (pages
// are promised, then touched) and the process would be killed instead of
// failing, so such a workspace is refused before it is obtained.
bool system_memory_allows(double bytes);

// Asks the system to back the whole 2 MB stretches of [p, p + bytes), not yet
// touched, with large pages: one page fault where there would be 512. Only
// a hint: nothing changes when the system declines.
void system_advise_large_pages(void* p, std::size_t bytes);

// Asks the system to map the pages of [p, p + bytes) writable now, in one
// call, for a range about to be written whole: a page fault a page costs
// more than that, most of all on a virtual machine. Only a hint as well.
void system_prefault_for_writing(void* p, std::size_t bytes);

// Processors this process may run on (its affinity set, and no more than a
// processor-time quota of its control group allows); at least 1.
int system_cpu_count();

// Processors a quota of quota microseconds of processor time per period
// allows, rounded up; 0 when either is not positive (no quota).
int system_quota_processors(long long quota, long long period);

// Tasks that are running or ready to run on the whole machine at this
// moment, this one included; -1 when the system does not say.
int system_running_tasks();

// Time the processors of this process's affinity set have spent busy with
// any work since boot, in seconds; negative when the system does not say.
double system_busy_cpu_seconds();

// Processor time this process has used, all its threads together, in seconds.
double system_process_cpu_seconds();

} // namespace kor
