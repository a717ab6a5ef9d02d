#include "base/kor_system.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kor {

double system_physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 0.0;
}

bool system_directory_writable(const std::string& path, std::string& reason) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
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

bool system_memory_allows(double bytes) {
  const double memory = system_physical_memory_bytes();
  return memory <= 0.0 || bytes <= 0.5 * memory;
}

int system_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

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
      if (found) break;
      continue;
    }
    if (line[3] < '0' || line[3] > '9') continue; // the machine's total
    char* end = nullptr;
    const long cpu = std::strtol(line + 3, &end, 10);
    if (masked && (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(static_cast<int>(cpu), &set)))
      continue;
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
  return found ? busy_ticks / static_cast<double>(ticks_per_second) : -1.0;
}

double system_process_cpu_seconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

} // namespace kor
