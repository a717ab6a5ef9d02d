// kor_file_sync: the few file-system calls a writer needs to replace a file
// safely: a temporary of its own beside the target, forcing data and
// directory entries to the device around the rename, and opening a result
// file without ever writing through a link planted under its name.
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

// Flushes the stream and forces its data to the device; false on failure.
bool file_sync_data(std::FILE* file);

// Forces the entries of the directory holding path (a rename into it) to the
// device. A file system that cannot sync a directory counts as success.
bool file_sync_directory_of(const std::string& path);

// How a result file is opened for writing.
enum class file_write_mode {
  replace, // created, or emptied when it exists
  append,  // created, or written at its end
  update,  // must exist; written where the caller seeks, nothing emptied
};

// Opens path for writing without following a link at its final name: a
// link found there is removed (its target is never touched) and a fresh
// file made in its place, exclusively; update mode does not replace a link
// and fails instead. nullptr on failure, with the system's error number in
// error.
std::FILE* file_open_for_writing(const std::string& path, file_write_mode mode, int& error);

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

} // namespace kor
