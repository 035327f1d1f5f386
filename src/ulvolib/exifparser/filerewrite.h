#pragma once
// Changing an existing file without ever leaving it half-changed: the
// change is made on a copy beside it, which replaces the file only when the
// change succeeded.

#include <functional>
#include <string>

// Copies the regular file at path (a symbolic link is followed, so the link
// stays a link) to a staged file in the same folder, runs change on the
// copy's path and, when it returns true, moves the copy over the file with
// the file's permission bits. False (traced under function) when the file is
// missing, not a regular file, not writable, cannot be copied, or change
// fails; the file is then untouched.
// The file under the name is a new one afterwards: a staged export's hold,
// which is on the file, is lost this way, so a staged file is never
// rewritten through a copy.
[[nodiscard]] bool rewriteFileThroughCopy(const char* function, const char* path,
                                          const std::function<bool(const std::string& copyPath)>& change);
