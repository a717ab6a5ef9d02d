// kor_file_sync: the few file-system calls a writer needs to replace a file
// safely: a temporary of its own beside the target, and forcing data and
// directory entries to the device around the rename.
#pragma once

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

} // namespace kor
