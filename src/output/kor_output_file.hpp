// kor_output_file: the text file that every results writer writes line by
// line and reads back. Lines end with '\n'; files are opened in binary mode so
// that nothing translates the line ends, and a line read back loses a trailing
// carriage return. Closing is explicit (the close status is part of a write)
// and also happens when the object goes out of scope.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/kor_error.hpp"
#include "base/kor_file_sync.hpp"

namespace kor {

class output_text_file {
public:
  output_text_file() = default;
  output_text_file(const output_text_file&) = delete;
  output_text_file& operator=(const output_text_file&) = delete;
  ~output_text_file() { close(); }

  // mode "wb" replaces the file, "ab" appends to it, "rb" reads it.
  bool open(const std::string& path, const char* mode) {
    close();
    file_ = std::fopen(path.c_str(), mode);
    return file_ != nullptr;
  }

  // Takes over a stream opened elsewhere (the file is then closed here).
  void adopt(std::FILE* file) {
    close();
    file_ = file;
  }

  // Writes text and the line end; false when any of it could not be written.
  bool put_line(std::string_view text) {
    if (file_ == nullptr) return false;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
      return false;
    return std::fputc('\n', file_) != EOF;
  }

  // Reads the next whole line without its end. Returns false at the end of the
  // file or on a read error; read_failed() tells the two apart.
  bool get_line(std::string& line) {
    line.clear();
    if (file_ == nullptr) return false;
    int c;
    bool any = false;
    while ((c = std::fgetc(file_)) != EOF) {
      any = true;
      if (c == '\n') break;
      line.push_back(static_cast<char>(c));
    }
    if (c == EOF && (!any || std::ferror(file_))) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

  // Hands what was written so far to the system (a log read while its
  // writer runs, or after it was killed, holds every row put before).
  bool flush() { return file_ != nullptr && std::fflush(file_) == 0; }

  // Flushes and forces the data to the device before a rename makes the
  // file visible under its final name.
  bool sync() { return file_sync_data(file_); }

  bool read_failed() const { return file_ != nullptr && std::ferror(file_) != 0; }

  // Flushes and closes; false when buffered data could not be written.
  bool close() {
    if (file_ == nullptr) return true;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }

private:
  std::FILE* file_ = nullptr;
};

// Creates or replaces a table, writes its header, its rows (row(line, k) for
// k = 1..nrow, line cleared by the caller's row) and closes it; the three
// messages (code 6000) name the failing phase.
template <class RowFn>
void output_write_table(const std::string& filename, const char* header, int nrow, RowFn row,
                      const char* open_msg, const char* header_msg, const char* row_msg,
                      int& ierr) {
  output_text_file file;
  if (!file.open(filename, "wb")) {
    error_set(kor_err_output, open_msg, ierr);
    return;
  }
  if (!file.put_line(header)) {
    file.close();
    error_set(kor_err_output, header_msg, ierr);
    return;
  }
  std::string line;
  line.reserve(1024);
  for (int k = 1; k <= nrow; ++k) {
    row(line, k);
    if (!file.put_line(line)) {
      file.close();
      error_set(kor_err_output, row_msg, ierr);
      return;
    }
  }
  if (!file.close()) {
    error_set(kor_err_output, row_msg, ierr);
    return;
  }
  ierr = kor_success;
}

} // namespace kor
