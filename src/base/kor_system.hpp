// kor_system: the few machine facts the program asks the operating system.
#pragma once

namespace kor {

// Physical memory of the machine in bytes; 0 when the system does not say.
double system_physical_memory_bytes();

} // namespace kor
