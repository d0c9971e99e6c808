// Media probing: kind, display size, rate, duration and sound of a file, tried as video/sound or
// as a picture first by its ending.
#pragma once

#include <string>
#include <string_view>

#include "fenn-engine/io/hdr.h"
#include "fenn-engine/io/media_info.h"
#include "fenn-engine/io/result.h"

namespace fenn {

// Missing for a file that isn't there; CantRead (the file's name) when no reader opens it.
// A picture larger than the picture reader reads gives its Project sentence, as reading would.
Result<MediaInfo> probe_media(const std::string& path);

// Whether the file name ends in one of the 29 video and sound endings (ASCII case-insensitive).
bool is_av_extension(std::string_view path);

// The two probes probe_media chooses between.
Result<MediaInfo> probe_av(const std::string& path);
Result<MediaInfo> probe_picture(const std::string& path);

// The transfer and primaries the first video stream of a file declares (what the reader
// converts from). SDR in BT.709 when it declares neither; CantRead for a file with no video.
Result<ColourKind> probe_colour_kind(const std::string& path);

// Whether the first video stream declares full-range levels (0-255, as cameras that write JPEG
// frames and some phones do): its range flag, or a JPEG pixel format. CantRead for a file with
// no video.
Result<bool> probe_full_range(const std::string& path);

}  // namespace fenn
