// kor_file_sync: the few file-system calls a writer needs to replace a file
// safely: a temporary of its own beside the target, forcing data and
// directory entries to the device around the rename, opening a result file
// without ever writing through a link planted under its name (nor waiting on
// a FIFO or a device there), and the lock a run holds on its output
// directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kor {

// Creates a new file beside target that only this call names: target +
// ".tmp." + the process id + "." + a sequence number, made exclusively (never
// through an existing file or link) with the permissions a plain create
// would give. Returns the stream that writes it and its path in temporary;
// nullptr when no such file could be created.
std::FILE* file_sync_create_beside(const std::string& target, std::string& temporary);

// The error number given for a name that holds something other than a
// regular file (a FIFO, a device, a socket, a directory): such a name is
// never opened for writing nor replaced.
inline constexpr int file_error_not_regular = -1;

// The words for an error number of these calls ("not a regular file", or
// the system's reason).
std::string file_error_reason(int error);

// Whether a file may be put under path by a rename: nothing is there, or a
// regular file or a link (which the rename replaces; its target is never
// touched). false with error file_error_not_regular, or the system's error.
bool file_name_replaceable(const std::string& path, int& error);

// Renames temporary over target when target is replaceable; otherwise the
// temporary is removed. false with the error number on failure. Nothing is
// forced to the device: the rename alone makes the whole file appear at
// once.
bool file_commit_beside(const std::string& temporary, const std::string& target, int& error);

// Removes a temporary that will not be committed; no error is reported.
void file_discard(const std::string& temporary);

// Moves the file at path to the name kept, the first of stem, stem + ".1",
// stem + ".2", ... that names nothing: a file kept aside earlier is never
// replaced. false with the error number when it cannot be moved.
bool file_keep_aside(const std::string& path, const std::string& stem, std::string& kept,
                     int& error);

// Flushes the stream and forces its data to the device; false on failure.
bool file_sync_data(std::FILE* file);

// Forces the entries of the directory holding path (a rename into it) to the
// device. A file system that cannot sync a directory counts as success.
bool file_sync_directory_of(const std::string& path);

// How a result file is opened for writing.
enum class file_write_mode {
  replace, // created, or emptied when it exists
  append,  // created, or written at its end
  extend,  // as append, and a second name of a file is replaced by a copy
  update,  // must exist; written where the caller seeks, nothing emptied
};

// Opens path for writing without following a link at its final name: a
// link found there (symbolic, or a second name of a file: a link count above
// 1) is removed (its target is never touched) and a fresh file made in its
// place, exclusively; in extend mode a second name of a file is replaced by a
// copy of the file instead (a file that gains rows keeps the ones it had; a
// symbolic link still gives a fresh file); update mode does not replace a
// link and fails instead.
// A name holding anything but a regular file is refused
// (file_error_not_regular) without waiting on it. nullptr on failure, with
// the error number in error.
std::FILE* file_open_for_writing(const std::string& path, file_write_mode mode, int& error);

// Opens path as file_open_for_writing does in replace mode, holding an
// exclusive lock on the file until the stream is closed or the process
// ends, taken before the file is emptied: while another process holds it,
// nothing is changed and nullptr comes back with EWOULDBLOCK in error and
// that process's id in holder (0 when it cannot be told). The lock is a
// record lock: the process gives it up when it closes any descriptor of the
// file, so nothing else in the process may open that file meanwhile.
std::FILE* file_open_locked(const std::string& path, long& holder, int& error);

// Which file a stream writes and how far it reaches, to tell on a later
// open whether anything else has changed the file in between.
struct file_mark {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;
  std::int64_t mtime_ns = 0;
  bool operator==(const file_mark&) const = default;
};

// The mark of the stream's file after its buffered data was handed to the
// system; false when it cannot be taken.
bool file_mark_of(std::FILE* file, file_mark& mark);

// Takes an exclusive advisory lock on path, a file of the lock's own
// (created when missing; never a link), held until file_lock_release or the
// end of the process. Returns the lock's descriptor; -1 with EWOULDBLOCK in
// error when another process holds it, or with another error number.
int file_lock_take(const std::string& path, int& error);

// Whether the names a and b hold the same file (neither followed where it is
// a link); false when either names nothing.
bool file_names_same(const std::string& a, const std::string& b);

// Gives up a lock that file_lock_take returned for path and removes its
// file (nothing for -1). A process that ends without it leaves the file,
// unlocked.
void file_lock_release(int lock, const std::string& path);

} // namespace kor
