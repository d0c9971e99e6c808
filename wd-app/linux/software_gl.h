// Whether this machine's GL is the processor's own (Mesa's llvmpipe, as on a machine or container
// without a card, and under Xvfb), and what the web processes do differently there.
//
// Two of WebKitGTK's uses of GL run on threads of their own that share the page's GL: GStreamer's
// GL video sink uploads a <video>'s pictures on "gstglcontext", and Skia paints the page's layers
// on "SkiaGPUWorker" threads. On software GL each of them has ended the web process with a
// segfault inside swrast_dri.so, and neither gains anything there: GL painting on the processor
// is the processor's painting with more steps, and without the sink the preview draws more
// pictures a second (measured with the preview benchmark, side by side). So where the GL is
// software the sink is turned off and Skia paints on the processor, before the first web process
// starts (the web processes take the program's environment); WebGL and the compositing keep their
// GL. A machine with a card keeps both, and a variable the person set is left as it is.
#pragma once

#include <optional>
#include <string>

namespace wd {

// Why the GL here is software: "LIBGL_ALWAYS_SOFTWARE is set" (Mesa's own switch, read as Mesa
// reads it: 1, true, yes or y), or "no render node opens" (no renderD* in `dri_folder` that opens
// for reading and writing, as Mesa opens it); none where a card can serve it.
std::optional<std::string> software_gl_reason(const std::string& dri_folder = "/dev/dri");

// Where the GL is software, sets WEBKIT_GST_DISABLE_GL_SINK=1 and WEBKIT_SKIA_ENABLE_CPU_RENDERING=1,
// each unless the person has set it, and answers why (for the log); none where the GL is a card's.
// Must run before any thread other than the first is started, as it changes the environment.
std::optional<std::string> keep_web_processes_off_software_gl_threads(const std::string& dri_folder = "/dev/dri");

}  // namespace wd
