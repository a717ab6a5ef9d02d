// The stored last error, for tests that check a failure's code and message.
#pragma once

#include <string>

#include "base/kor_error.hpp"

namespace kor_test {

inline std::string last_error_message() {
  int code = 0;
  int ierr = 0;
  std::string message;
  kor::kor_get_last_error(code, message, ierr);
  return message;
}

inline int last_error_code() { return kor::error_last_code(); }

} // namespace kor_test
