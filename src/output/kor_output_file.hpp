// kor_output_file: the text file that every results writer writes line by
// line and reads back. Lines end with '\n'; files are opened in binary mode so
// that nothing translates the line ends, and a line read back loses a trailing
// carriage return. A file is never written through a link at its name: the
// link is replaced by a fresh file and its target left alone. Closing is
// explicit (the close status is part of a write) and also happens when the
// object goes out of scope (a replaced file is then dropped). A failed open,
// write, flush or close keeps the system's reason for the message.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_file_sync.hpp"

namespace kor {

class output_text_file {
public:
  output_text_file() = default;
  output_text_file(const output_text_file&) = delete;
  output_text_file& operator=(const output_text_file&) = delete;
  // A file replaced through a temporary that was never closed is dropped,
  // never put under its name.
  ~output_text_file() { discard(); }

  // mode "wb" replaces the file, "ab" appends to it, "rb" reads it. Files
  // are written without following a link at their name (kor_file_sync). A
  // replaced file is written to a temporary beside it and renamed over the
  // name by close() once whole, so that the name holds the old file or the
  // whole new one and never a part.
  bool open(const std::string& path, const char* mode) {
    discard();
    error_ = 0;
    failed_ = false;
    line_too_long_ = false;
    if (mode[0] == 'r') {
      file_ = std::fopen(path.c_str(), mode);
      if (file_ == nullptr) error_ = errno;
    } else if (mode[0] == 'a') {
      file_ = file_open_for_writing(path, file_write_mode::append, error_);
    } else if (file_name_replaceable(path, error_)) {
      file_ = file_sync_create_beside(path, temporary_);
      if (file_ == nullptr) error_ = errno;
      target_ = path;
    }
    if (mode[0] != 'r') use_write_buffer();
    return file_ != nullptr;
  }

  // As open(path, "ab"), and a second name of the file (a snapshot made of
  // hard links) is replaced by a copy of it: a table that gains rows keeps
  // the ones it had, and the other name keeps its file as it was.
  bool open_extend(const std::string& path) {
    discard();
    error_ = 0;
    failed_ = false;
    file_ = file_open_for_writing(path, file_write_mode::extend, error_);
    use_write_buffer();
    return file_ != nullptr;
  }

  // A file whose path the user gave (a report): written through a link
  // there, as the user set it up.
  bool open_named(const std::string& path, const char* mode) {
    discard();
    failed_ = false;
    file_ = std::fopen(path.c_str(), mode);
    error_ = file_ == nullptr ? errno : 0;
    return file_ != nullptr;
  }

  // Opens an existing file for writing in place from the given byte offset.
  bool open_at(const std::string& path, std::int64_t offset) {
    discard();
    failed_ = false;
    file_ = file_open_for_writing(path, file_write_mode::update, error_);
    use_write_buffer();
    if (file_ != nullptr && fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
      error_ = errno;
      discard();
    }
    return file_ != nullptr;
  }

  // Takes over a stream opened elsewhere (the file is then closed here).
  void adopt(std::FILE* file) {
    discard();
    failed_ = false;
    file_ = file;
  }

  // Writes text and the line end; false when any of it could not be written.
  bool put_line(std::string_view text) {
    if (file_ == nullptr) return false;
    if ((!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) ||
        std::fputc('\n', file_) == EOF)
      return failed();
    return true;
  }

  // Lines read from now on are refused beyond bytes characters (an endless
  // stream or a device named as the file would otherwise fill the memory).
  void limit_lines(std::size_t bytes) { line_limit_ = bytes; }
  // Whether a line was refused for its length; nothing is read after it.
  bool line_too_long() const { return line_too_long_; }

  // Reads the next whole line without its end. Returns false at the end of the
  // file, on a read error or at a line beyond the limit; read_failed() and
  // line_too_long() tell them apart.
  bool get_line(std::string& line) {
    line.clear();
    if (file_ == nullptr || line_too_long_) return false;
    int c;
    bool any = false;
    while ((c = std::fgetc(file_)) != EOF) {
      any = true;
      if (c == '\n') break;
      if (line.size() >= line_limit_) {
        line_too_long_ = true;
        line.clear();
        return false;
      }
      line.push_back(static_cast<char>(c));
    }
    if (c == EOF && (!any || std::ferror(file_))) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

  // Hands what was written so far to the system (a log read while its
  // writer runs, or after it was killed, holds every row put before).
  bool flush() { return file_ != nullptr && (std::fflush(file_) == 0 || failed()); }

  // Flushes and forces the data to the device before a rename makes the
  // file visible under its final name.
  bool sync() { return file_sync_data(file_) || failed(); }

  bool read_failed() const { return file_ != nullptr && std::ferror(file_) != 0; }

  // Byte offset at which the next line goes; -1 when unknown.
  std::int64_t position() const {
    return file_ != nullptr ? static_cast<std::int64_t>(ftello(file_)) : -1;
  }

  // Which file this is and how far it reaches, after what was put so far
  // (a flush that fails here fails the file's close as well).
  bool mark(file_mark& m) { return file_mark_of(file_, m) || failed(); }

  // Flushes and closes, and puts a replaced file under its name; false when
  // anything written since the open could not be (a failed write or flush is
  // remembered), the temporary is then dropped.
  bool close() {
    if (file_ == nullptr) return true;
    bool ok = !failed_ && std::ferror(file_) == 0;
    if (std::fclose(file_) != 0 && ok) ok = failed();
    file_ = nullptr;
    if (!ok && error_ == 0) error_ = EIO;
    if (!temporary_.empty()) {
      if (ok && !file_commit_beside(temporary_, target_, error_)) ok = false;
      if (!ok) file_discard(temporary_);
      temporary_.clear();
    }
    failed_ = failed_ || !ok;
    return ok;
  }

  // Closes without putting a replaced file under its name.
  void discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    file_discard(temporary_);
    temporary_.clear();
  }

  // The words for the last open, write or close that failed.
  std::string failure_reason() const { return file_error_reason(error_); }

private:
  // A table or a step file goes to the system in a few large writes, not
  // one per 4 kB; a buffer of our own also spares the stream the look at the
  // file it would take to size one. Set before the stream's first use.
  static constexpr std::size_t write_buffer_bytes = 64 * 1024;
  void use_write_buffer() {
    if (file_ == nullptr) return;
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(write_buffer_bytes);
    std::setvbuf(file_, buffer_.get(), _IOFBF, write_buffer_bytes);
  }

  bool failed() {
    if (!failed_ || error_ == 0) error_ = errno != 0 ? errno : EIO;
    failed_ = true;
    return false;
  }

  // Declared first: it outlives the stream that writes through it.
  std::unique_ptr<char[]> buffer_;
  std::FILE* file_ = nullptr;
  int error_ = 0;
  bool failed_ = false;
  std::size_t line_limit_ = static_cast<std::size_t>(-1);
  bool line_too_long_ = false;
  std::string temporary_;
  std::string target_;
};

// 6000 with the message, the file's name and the system's reason.
inline void output_file_fail(const std::string& message, const std::string& path,
                             const output_text_file& file, int& ierr) {
  error_set(kor_err_output, message + " " + path + ": " + file.failure_reason(), ierr);
}

// Lines made in a group at a time are put in order by the calling thread.
inline constexpr int output_line_group = 1024;
// Fewer lines than this are made on the calling thread alone.
inline constexpr int output_parallel_min_lines = 1024;

// The line slots of output_put_lines, kept on each thread that writes from
// one table to the next: a line's storage is had once, not per table.
inline std::vector<std::string>& output_line_slots() {
  thread_local std::vector<std::string> slots;
  return slots;
}

// Puts the lines make(line, k), k = 1..n, in order; false at the first that
// could not be written. The lines of a group are made on all threads, each
// into a slot of its own, then put one after another: the file is the same
// on any number of threads. For make functions that only read the model.
template <class MakeFn> bool output_put_lines(output_text_file& file, int n, MakeFn make) {
  if (n < output_parallel_min_lines) {
    // Not a parallel region of one thread either: entering one costs more
    // than a small table's lines.
    std::string line;
    for (int k = 1; k <= n; ++k) {
      make(line, k);
      if (!file.put_line(line)) return false;
    }
    return true;
  }
  std::vector<std::string>& slots = output_line_slots();
  if (slots.size() < static_cast<std::size_t>(output_line_group))
    slots.resize(static_cast<std::size_t>(output_line_group));
  for (int g0 = 0; g0 < n; g0 += output_line_group) {
    const int count = std::min(output_line_group, n - g0);
#pragma omp parallel for schedule(static)
    for (int k = 0; k < count; ++k)
      make(slots[static_cast<std::size_t>(k)], g0 + k + 1);
    for (int k = 0; k < count; ++k)
      if (!file.put_line(slots[static_cast<std::size_t>(k)])) return false;
  }
  return true;
}

// Creates or replaces a table, writes its header, its rows (row(line, k) for
// k = 1..nrow, line cleared by the caller's row) and closes it; the three
// messages (code 6000) name the failing phase and are followed by the file's
// name and the system's reason.
// With rows_in_parallel the rows are made as output_put_lines makes them (a
// row function that only reads the model).
template <bool rows_in_parallel = false, class RowFn>
void output_write_table(const std::string& filename, const char* header, int nrow, RowFn row,
                      const char* open_msg, const char* header_msg, const char* row_msg,
                      int& ierr) {
  output_text_file file;
  if (!file.open(filename, "wb")) {
    output_file_fail(open_msg, filename, file, ierr);
    return;
  }
  if (!file.put_line(header)) {
    file.close();
    output_file_fail(header_msg, filename, file, ierr);
    return;
  }
  bool rows_ok = true;
  if constexpr (rows_in_parallel) {
    rows_ok = output_put_lines(file, nrow, row);
  } else {
    std::string line;
    line.reserve(1024);
    for (int k = 1; k <= nrow && rows_ok; ++k) {
      row(line, k);
      rows_ok = file.put_line(line);
    }
  }
  if (!rows_ok || !file.close()) {
    file.close();
    output_file_fail(row_msg, filename, file, ierr);
    return;
  }
  ierr = kor_success;
}

} // namespace kor
