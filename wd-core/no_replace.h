// Moving a file or a folder to a new name without ever replacing what is already there: an
// export's finished ".part" file, a saved frame, a damaged project set aside, a renamed project
// folder. Header-only, so the engine's export job can use it without the kit's libraries.
//
// The way is renameat2(RENAME_NOREPLACE). File systems that refuse the flag (EINVAL or ENOSYS,
// as NFS and CIFS answer) get the equivalent that holds there too: a file gets a second link
// under the new name and then loses the old one; a folder, which can't be linked, first takes
// the new name as an empty folder of its own (mkdir fails on a taken name) and is then renamed
// over it, which rename(2) allows only while it is empty, so nothing but that placeholder is
// ever replaced.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace wd {

// 0, or the errno of renameat2(RENAME_NOREPLACE).
inline int system_rename_no_replace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}
// The rename step of move_no_replace; tests put a file system that refuses the flag here.
inline int (*rename_no_replace_step)(const char* from, const char* to) = system_rename_no_replace;

// A file: link under the new name (EEXIST when it is taken), then unlink the old. 0, or the errno.
inline int link_then_unlink(const char* from, const char* to) {
  if (::link(from, to) != 0) return errno;
  ::unlink(from);
  return 0;
}

// A folder: an empty folder takes the new name, then the folder is renamed over it. 0, or the
// errno (EEXIST when the name is taken; the placeholder is removed on failure).
inline int mkdir_then_rename(const char* from, const char* to) {
  if (::mkdir(to, 0700) != 0) return errno;
  if (::rename(from, to) != 0) {
    const int err = errno;
    ::rmdir(to);  // only while it is still the empty placeholder
    return err;
  }
  return 0;
}

// 0 when `from` now has the name `to`; EEXIST when something is there (nothing is moved); else
// the errno.
inline int move_no_replace(const char* from, const char* to) {
  const int err = rename_no_replace_step(from, to);
  if (err != EINVAL && err != ENOSYS) return err;
  struct stat st {};
  if (::lstat(from, &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? mkdir_then_rename(from, to) : link_then_unlink(from, to);
}

}  // namespace wd
