/*
 * Answers questions about the machine and the process from POSIX calls, /proc and the cgroup
 * files, and passes memory advice to the kernel. Failures come back as values, not errors: 0, -1
 * or a reason text, depending on the function. The processor count combines the affinity mask with
 * the container quota, and the busy time is limited to that same mask.
 */
#include "base/kor_system.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kor {

// Both factors are converted before multiplying, so the product cannot overflow a long. 0.0 means
// the size is unknown.
double system_physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 0.0;
}

// Checks in order existence, type and permission, so the reason names the first obstacle. stat
// follows links, so a link to a directory passes.
bool system_directory_writable(const std::string& path, std::string& reason) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    // stat succeeded here and left no useful errno, so the code is named directly.
    reason = std::strerror(ENOTDIR);
    return false;
  }
  // Writing a file needs write and search permission on the directory.
  if (access(path.c_str(), W_OK | X_OK) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  reason.clear();
  return true;
}

namespace {

// madvise(advice) on the whole small pages of [p, p + bytes): it takes no
// other range.
[[maybe_unused]] void advise_whole_pages(void* p, std::size_t bytes, int advice) {
  const long page = sysconf(_SC_PAGESIZE);
  if (p == nullptr || page <= 0) return;
  const auto step = static_cast<std::uintptr_t>(page);
  // Rounds the start up and the end down. With 4096-byte pages, address 5000 and 10000 bytes,
  // first is 8192 and last is 12288: one page. A range holding no whole page gives last <= first
  // and is skipped.
  const auto first = (reinterpret_cast<std::uintptr_t>(p) + step - 1) / step * step;
  const auto last = (reinterpret_cast<std::uintptr_t>(p) + bytes) / step * step;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
}

} // namespace

void system_advise_large_pages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  advise_whole_pages(p, bytes, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void system_prefault_for_writing(void* p, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  advise_whole_pages(p, bytes, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}

// Allows up to half of the physical memory, and any request when its size is unknown.
bool system_memory_allows(double bytes) {
  const double memory = system_physical_memory_bytes();
  return memory <= 0.0 || bytes <= 0.5 * memory;
}

namespace {

// Reads up to two integers from the start of a small file ("max" reads as
// -1); returns how many were read.
int read_quota_numbers(const char* path, long long& first, long long& second) {
  // A value that cannot be read leaves its variable as the caller set it, so callers must check
  // the count.
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return 0;
  char text[128] = {0};
  const std::size_t got = std::fread(text, 1, sizeof(text) - 1, file);
  std::fclose(file);
  text[got] = '\0';
  const char* p = text;
  int count = 0;
  for (long long* value : {&first, &second}) {
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    if (std::strncmp(p, "max", 3) == 0) {
      *value = -1;
      p += 3;
    } else {
      char* end = nullptr;
      // strtoll reports overflow only through errno and does not clear it, so an old error would
      // reject a good number.
      errno = 0;
      const long long v = std::strtoll(p, &end, 10);
      if (end == p || errno != 0) break;
      *value = v;
      p = end;
    }
    ++count;
  }
  return count;
}

// The processors a container's processor-time quota allows, 0 when none is
// set: a process limited to two processors' time but free to run on all of
// them is best served by a team of two.
int cpu_quota_processors() {
  long long quota = 0;
  long long period = 0;
  // One file holds both numbers here. "max 100000" reads as -1 and 100000, which counts as two
  // values and yields 0, no quota.
  if (read_quota_numbers("/sys/fs/cgroup/cpu.max", quota, period) == 2)
    return system_quota_processors(quota, period);
  for (const char* dir : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
    long long unused = 0;
    const std::string base(dir);
    // Here quota and period are in separate files, so one number from each is enough.
    if (read_quota_numbers((base + "/cpu.cfs_quota_us").c_str(), quota, unused) >= 1 &&
        read_quota_numbers((base + "/cpu.cfs_period_us").c_str(), period, unused) >= 1)
      return system_quota_processors(quota, period);
  }
  return 0;
}

} // namespace

// Rounds up: a quota of 150000 per period of 100000 gives 249999 / 100000 = 2 processors. The cap
// keeps the result within int.
int system_quota_processors(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  const long long whole = (quota + period - 1) / period;
  return whole > 4096 ? 4096 : static_cast<int>(whole);
}

int system_cpu_count() {
  int count = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) count = CPU_COUNT(&set);
  // The affinity call fails where the kernel's mask is larger than cpu_set_t; the online count
  // stands in, and the result is at least 1.
  if (count <= 0) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? static_cast<int>(online) : 1;
  }
  const int quota = cpu_quota_processors();
  // A quota can only lower the count, never raise it.
  return quota > 0 && quota < count ? quota : count;
}

// The figure covers the whole machine and includes the calling thread; -1 means it could not be
// read.
int system_running_tasks() {
  std::FILE* file = std::fopen("/proc/stat", "r");
  if (file == nullptr) return -1;
  char line[512];
  int count = -1;
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    if (std::strncmp(line, "procs_running ", 14) == 0) {
      count = std::atoi(line + 14);
      break;
    }
  }
  std::fclose(file);
  return count;
}

// The total runs since boot, so a load is the difference between two calls. -1.0 means no figure.
double system_busy_cpu_seconds() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const bool masked = sched_getaffinity(0, sizeof(set), &set) == 0;
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return -1.0;
  std::FILE* file = std::fopen("/proc/stat", "r");
  if (file == nullptr) return -1.0;
  char line[512];
  double busy_ticks = 0.0;
  bool found = false;
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    // Lines "cpuN user nice system idle iowait irq softirq steal ...".
    if (std::strncmp(line, "cpu", 3) != 0) {
      // The processor lines stand together, so the first other line after them ends the search.
      if (found) break;
      continue;
    }
    if (line[3] < '0' || line[3] > '9') continue; // the machine's total
    char* end = nullptr;
    const long cpu = std::strtol(line + 3, &end, 10);
    if (masked && (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(static_cast<int>(cpu), &set)))
      continue;
    // Columns an older kernel does not print stay 0.
    unsigned long long field[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const char* p = end;
    for (unsigned long long& f : field) {
      char* next = nullptr;
      f = std::strtoull(p, &next, 10);
      if (next == p) break;
      p = next;
    }
    // Busy: user, nice, system, irq, softirq, steal; idle and iowait are not.
    busy_ticks +=
        static_cast<double>(field[0] + field[1] + field[2] + field[5] + field[6] + field[7]);
    found = true;
  }
  std::fclose(file);
  // At 100 ticks per second, 250 busy ticks give 2.5 seconds.
  return found ? busy_ticks / static_cast<double>(ticks_per_second) : -1.0;
}

// Sums the time of all threads, so it can grow faster than the clock on the wall.
double system_process_cpu_seconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

} // namespace kor
