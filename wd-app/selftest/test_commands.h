// The "$test" channel: one command per call, the word first, its arguments after it. Commands act
// on windows through the host, on parts and events through the context, read what the host's
// record and the fake system services kept, queue answers for the next dialogs and menus, and
// write the checks that decide a run. Reached only in self-test mode.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wd-app/host.h"
#include "wd-core/async/task.h"
#include "wd-core/call_args.h"
#include "wd-core/ctx.h"
#include "wd-core/json.h"
#include "wd-core/result.h"

namespace wd {

Task<Result<Json>> run_test_command(std::shared_ptr<Ctx> ctx, std::shared_ptr<Host> host, CallArgs args);

// What the channel protocol runs for "$test": run_test_command with the context's host, or
// nothing outside self-test mode (the channel then answers like any unknown one).
std::function<Task<Result<Json>>(CallArgs)> test_channel_for(std::shared_ptr<Ctx> ctx);

// The argument readers (argument i is the element i places after the word).
std::optional<std::string> test_text_or_none(const CallArgs& args, size_t i);
std::vector<Json> test_list_arg(const CallArgs& args, size_t i);
std::vector<std::string> test_texts_arg(const CallArgs& args, size_t i);
// A JSON number from 100 to 8000 inclusive; anything else "not a size".
Result<double> test_size_arg(const CallArgs& args, size_t i);
// Whole coordinates: truncated toward zero, clamped to 32 bits; absent gives 0.
int32_t test_coordinate_arg(const CallArgs& args, size_t i);
OpenOptions test_open_options(const Json& options);
// "shots/<name>.png" and "pdfs/<name>.pdf": every "/" of the name made "-".
std::string test_file_name(const std::string& name, std::string_view extension);

// The largest "/Count" number, or the number of "/Type /Page" and "/Type/Page" not followed by
// "s", whichever is larger.
uint64_t count_pdf_pages(std::string_view pdf);
// Text-showing operations (Tj, TJ, ', ") in the content of all pages; 0 when it can't be read.
uint64_t pdf_summary(std::string_view pdf);
// The part after the last " Tm " of every line ending ") Tj", joined with blanks.
std::string pdf_stamped_text(std::string_view pdf);
// {"bytes", "head", "pages", "shows", "stamped"}.
Json pdf_report(std::string_view pdf);

// The window report of every window the host holds, by label.
Json list_windows_for_test(Host& host);

}  // namespace wd
