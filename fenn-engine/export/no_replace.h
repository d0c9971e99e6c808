// A move within one folder that never replaces a file already under the new name: the export's
// finished ".part" file and a saved frame's temporary file take their names this way. The one
// implementation, with its way for file systems that refuse the no-replace rename, is the kit's.
#pragma once

#include "wd-core/no_replace.h"

namespace fenn {

using wd::link_then_unlink;
using wd::move_no_replace;

}  // namespace fenn
