/*
 * Brackets the facade's life with one flag: kor_initialize raises it once the log is open,
 * kor_finalize lowers it, and the two output setters test it before forwarding to the CSV output.
 * Failures are reported through ierr and error_set.
 */
#include "base/kor_api.hpp"

#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_log.hpp"
#include "output/kor_output_csv.hpp"
#include "output/kor_output_vtk.hpp"

namespace kor {

namespace {

struct api_state {
  bool api_initialized = false;
};

// The function-local static is built on first use, so no static initialisation order matters.
api_state& api_store() {
  static api_state state;
  return state;
}

} // namespace

void kor_initialize(int& ierr) {
  error_clear(ierr);
  control_set_defaults();
  output_vtu_reset();
  log_open("korvane.log", ierr);
  if (ierr != 0) {
    // Covers a repeated initialise as well: a flag left by an earlier success must not outlive a
    // log that failed to open.
    api_store().api_initialized = false;
    error_set(kor_err_output, "failed to open korvane.log", ierr);
    return;
  }
  api_store().api_initialized = true;
  log_info("Korvane initialized");
  ierr = kor_success;
}

void kor_finalize(int& ierr) {
  log_info("Korvane finalized");
  log_close();
  api_store().api_initialized = false;
  ierr = kor_success;
}

void kor_get_version(int& major, int& minor, int& patch, int& ierr) {
  major = 0;
  minor = 6;
  patch = 4;
  ierr = kor_success;
}

void kor_set_output_interval(int interval, int& ierr) {
  if (!api_require_initialized("kor_set_output_interval", ierr)) return;
  output_csv_set_interval(interval, ierr);
}

void kor_set_output_directory(std::string_view path, int& ierr) {
  if (!api_require_initialized("kor_set_output_directory", ierr)) return;
  output_csv_set_directory(path, ierr);
}

bool api_is_initialized() {
  return api_store().api_initialized;
}

bool api_require_initialized(std::string_view operation, int& ierr) {
  if (api_store().api_initialized) return true;
  error_set(kor_err_internal, std::string(operation) + " called before kor_initialize", ierr);
  return false;
}

} // namespace kor
