// A move within one folder that never replaces a file already under the new name: the export's
// finished ".part" file and a saved frame's temporary file take their names this way.
// Header-only, so that the product's file tasks can use it without the engine's libraries.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace fenn {

// Gives the new name a second link to the file, then drops the old name. link() fails with
// EEXIST on a taken name just as the no-replace rename does. 0, or the errno.
inline int link_then_unlink(const char* from, const char* to) {
  if (::link(from, to) != 0) return errno;
  ::unlink(from);
  return 0;
}

// 0 when `from` now has the name `to`; EEXIST when something is there (nothing is moved); else
// the errno. A file system that can't rename without replacing (EINVAL, as some network file
// systems answer) gets the link and the unlink instead.
inline int move_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  return link_then_unlink(from, to);
}

}  // namespace fenn
