#include "base/kor_system.hpp"

#include <unistd.h>

namespace kor {

double system_physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 0.0;
}

bool system_memory_allows(double bytes) {
  const double memory = system_physical_memory_bytes();
  return memory <= 0.0 || bytes <= 0.5 * memory;
}

} // namespace kor
