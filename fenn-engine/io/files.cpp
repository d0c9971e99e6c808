/*
 * Decides from stat alone, without opening the file.
 */
#include "fenn-engine/io/files.h"

#include <sys/stat.h>

#include <string>

namespace fenn {

Status require_file(std::string_view path) {
  struct stat st {};
  // stat needs a terminating null, which a string_view may lack.
  std::string p(path);
  if (p.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return EngineError::missing(file_name_of(path));
  }
  return {};
}

}  // namespace fenn
