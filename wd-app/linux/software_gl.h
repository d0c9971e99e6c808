// Whether this machine's GL is the processor's own (Mesa's llvmpipe, as on a machine or container
// without a card, and under Xvfb), and what the web processes do differently there.
//
// WebKitGTK hands a <video>'s pictures to GStreamer's GL video sink, which uploads them on a GL
// thread of its own ("gstglcontext") sharing the page's GL. On software GL that thread has ended
// the web process with a segfault inside swrast_dri.so while the preview played, and without the
// sink the preview draws more pictures a second there (measured with the preview benchmark, side
// by side). So where the GL is software the sink is turned off, before the first web process
// starts (the web processes take the program's environment); a machine with a card keeps it, and
// a WEBKIT_GST_DISABLE_GL_SINK that the person set is left as it is (0 keeps the sink).
#pragma once

#include <optional>
#include <string>

namespace wd {

// Why the GL here is software: "LIBGL_ALWAYS_SOFTWARE is set" (Mesa's own switch, read as Mesa
// reads it: 1, true, yes or y), or "no render node opens" (no renderD* in `dri_folder` that opens
// for reading and writing, as Mesa opens it); none where a card can serve it.
std::optional<std::string> software_gl_reason(const std::string& dri_folder = "/dev/dri");

// Sets WEBKIT_GST_DISABLE_GL_SINK=1 where the GL is software and the person hasn't set it, and
// answers why (for the log); none when the sink is left as it is. Must run before any thread
// other than the first is started, as it changes the environment.
std::optional<std::string> turn_gl_video_sink_off_on_software_gl(const std::string& dri_folder = "/dev/dri");

}  // namespace wd
