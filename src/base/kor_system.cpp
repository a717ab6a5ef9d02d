#include "base/kor_system.hpp"

#include <cerrno>
#include <cstring>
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

} // namespace kor
