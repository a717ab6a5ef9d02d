#include "output/kor_output_csv.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_text.hpp"

namespace kor {

namespace {

struct output_csv_state {
  std::string csv_output_directory = ".";
  bool history_header_written = false;
  bool lifecycle_header_written = false;
};

output_csv_state& output_csv_store() {
  static output_csv_state state;
  return state;
}

} // namespace

void output_csv_set_directory(std::string_view path, int& ierr) {
  std::string dir = text_trim_right(path);
  if (dir.empty()) {
    error_set(kor_err_output, "output directory path is empty", ierr);
    return;
  }
  dir.erase(0, dir.find_first_not_of(' '));
  output_csv_ensure_directory(dir, ierr);
  if (ierr != 0) return;
  output_csv_state& st = output_csv_store();
  st.csv_output_directory = dir;
  st.history_header_written = false;
  st.lifecycle_header_written = false;
  ierr = kor_success;
}

void output_csv_ensure_directory(std::string_view path, int& ierr) {
  const std::string dir = text_trim_right(path);
  if (!dir.empty() && dir != ".") {
    std::error_code ec;
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(dir, ec));
    if (!exists) {
      if (dir.find('\'') != std::string::npos) {
        error_set(kor_err_output, "output directory path must not contain single quotes", ierr);
        return;
      }
      std::filesystem::create_directories(dir, ec);
      if (ec || !std::filesystem::is_directory(dir, ec)) {
        error_set(kor_err_output, "failed to create output directory", ierr);
        return;
      }
    }
  }
  error_clear(ierr);
}

void output_csv_set_interval(int interval, int& ierr) {
  if (interval < 0) {
    error_set(kor_err_output, "output interval must be non-negative", ierr);
    return;
  }
  control.output_interval = interval;
  ierr = kor_success;
}

void output_csv_reset() {
  output_csv_state& st = output_csv_store();
  st.history_header_written = false;
  st.lifecycle_header_written = false;
}

} // namespace kor
