// kor_log: tagged one-line messages "[LEVEL] message" to standard output and,
// while it is open, to the log file. Written from the main thread only.
#pragma once

#include <string>
#include <string_view>

namespace kor {

// Opens (replacing) the log file as a result file is opened: without
// following a link at its name (the link is replaced) and without waiting on
// a FIFO or a device there (refused). On failure ierr = 6000, nothing else is
// touched, and log_open_failure() gives the system's reason.
// The file stays locked while it is open: an open that finds it locked by
// another process fails, changing nothing, and log_open_held tells so with
// that process's id (0 when it cannot be told).
void log_open(std::string_view filename, int& ierr);
std::string log_open_failure();
bool log_open_held(long& holder);
void log_close();
bool log_is_open();
// Whether path names the open log's file: another writer there would write
// over it, and closing its own handle would drop the log's lock.
bool log_names_file(const std::string& path);

void log_write(std::string_view level, std::string_view message);
void log_error(std::string_view message);
void log_warning(std::string_view message);
void log_info(std::string_view message);

} // namespace kor

namespace kor {

// One line of the program's own text (version line, summaries, reports) to
// standard output only.
void console_line(std::string_view text);

// The same line also copied, untagged, into the log file while it is open, so
// that the log of a failed run says why it failed.
void console_and_log_line(std::string_view text);

} // namespace kor
