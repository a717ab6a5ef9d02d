#include "base/kor_log.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/kor_error.hpp"
#include "base/kor_file_sync.hpp"
#include "base/kor_text.hpp"

namespace kor {

namespace {

struct log_state {
  std::FILE* file = nullptr;
  int open_error = 0; // of the last open that failed
  long holder = 0;    // the process that held the log then, 0 if none
  std::string path;   // of the open log
};

log_state& log_store() {
  static log_state state;
  return state;
}

} // namespace

void log_open(std::string_view filename, int& ierr) {
  log_close();
  const std::string path = text_trim_right(filename);
  // Locked for as long as it is open: a second run started in the same
  // directory would empty the log and write into it beside this one.
  std::FILE* f = file_open_locked(path, log_store().holder, log_store().open_error);
  if (f == nullptr) {
    ierr = kor_err_output;
    return;
  }
  log_store().file = f;
  log_store().path = path;
  ierr = kor_success;
}

std::string log_open_failure() {
  return file_error_reason(log_store().open_error);
}

bool log_open_held(long& holder) {
  holder = log_store().holder;
  return log_store().open_error == EWOULDBLOCK;
}

void log_close() {
  log_state& st = log_store();
  if (st.file != nullptr) {
    std::fclose(st.file);
    st.file = nullptr;
  }
}

bool log_is_open() { return log_store().file != nullptr; }

bool log_names_file(const std::string& path) {
  return log_is_open() && file_names_same(path, log_store().path);
}

void log_write(std::string_view level, std::string_view message) {
  std::string line;
  line.reserve(level.size() + message.size() + 4);
  line.append("[").append(text_trim_right(level)).append("] ").append(text_trim_right(message));
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  log_state& st = log_store();
  if (st.file != nullptr) {
    std::fwrite(line.data(), 1, line.size(), st.file);
    std::fflush(st.file);
  }
}

void log_error(std::string_view message) { log_write("ERROR", message); }
void log_warning(std::string_view message) { log_write("WARNING", message); }
void log_info(std::string_view message) { log_write("INFO", message); }

} // namespace kor

namespace kor {

void console_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void console_and_log_line(std::string_view text) {
  console_line(text);
  log_state& st = log_store();
  if (st.file != nullptr) {
    std::fwrite(text.data(), 1, text.size(), st.file);
    std::fputc('\n', st.file);
    std::fflush(st.file);
  }
}

} // namespace kor
