// kor_system: the few machine facts the program asks the operating system.
#pragma once

#include <string>

namespace kor {

// Physical memory of the machine in bytes; 0 when the system does not say.
double system_physical_memory_bytes();

// True when path names a directory in which this process may create files;
// otherwise false with the system's reason ("Permission denied", "Not a
// directory", "Read-only file system", ...).
bool system_directory_writable(const std::string& path, std::string& reason);

} // namespace kor
