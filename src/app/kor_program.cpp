#include "app/kor_program.hpp"

#include "base/kor_log.hpp"

namespace kor {

int program_main(int argc, const char* const* argv) {
  (void)argc;
  (void)argv;
  int ierr = 0;
  log_open("korvane.log", ierr);
  log_info("Korvane initialized");
  console_line("Korvane 0.6.4");
  log_info("Korvane finalized");
  log_close();
  return 0;
}

} // namespace kor
