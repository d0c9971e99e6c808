/*
 * Runs a print as a loop of settling the page, printing it and comparing the two results. The
 * page's answer says whether it shows words; if it does and the PDF has none, the round is
 * repeated. The footer is stamped on the accepted PDF alone.
 */
#include "wd-app/print_page.h"

#include <cmath>

#include "wd-app/pdf_numbers.h"
#include "wd-core/log.h"

namespace wd {

const std::string& before_print_script() {
  static const std::string script = R"(// Before a print
(async () => {
  const settle = (p, ms) => Promise.race([Promise.resolve(p).catch(() => {}), new Promise((r) => setTimeout(r, ms))]);
  if (document.fonts && document.fonts.ready) await settle(document.fonts.ready, 3000);
  await settle(Promise.all(Array.from(document.images, (img) => (img.decode ? img.decode().catch(() => {}) : null))), 3000);
  for (let i = 0; i < 2; i++) {
    document.documentElement.getBoundingClientRect();
    if (document.visibilityState === 'visible') {
      await settle(new Promise((r) => requestAnimationFrame(() => r())), 300);
    } else {
      await new Promise((r) => setTimeout(r, 0));
    }
  }
  return { words: document.body ? document.body.innerText.trim().length : 0 };
})())";
  return script;
}

bool page_has_words(const Json& answer) {
  if (!answer.is_object()) return false;
  auto it = answer.find("words");
  if (it == answer.end()) return false;
  // Unsigned comes first because the integer test also accepts unsigned values, and a very large
  // one would turn negative as int64_t. A float passes when it is whole: 3.0 does, 2.5 doesn't.
  if (it->is_number_unsigned()) return it->get<uint64_t>() >= 1;
  if (it->is_number_integer()) return it->get<int64_t>() >= 1;
  if (it->is_number_float()) {
    double v = it->get<double>();
    return std::isfinite(v) && v >= 1 && std::floor(v) == v;
  }
  return false;
}

Task<Result<std::string>> print_with_reprints(Runtime& rt, std::string label, PrintOptions options,
                                              PrintSteps steps) {
  for (int reprints = 0;; ++reprints) {
    // Reset each round; a page that failed to settle is printed but never reprinted.
    bool words = false;
    auto settled = co_await steps.settle();
    if (settled) {
      words = page_has_words(*settled);
    } else {
      log_line("host", label + ": not settled before the print: " + settled.error().message);
    }
    auto pdf = co_await steps.print();
    // The outer optional means no window, the inner result a failed print.
    if (!pdf) co_return fail("There's no window called " + label + ".");
    if (!*pdf) co_return std::move(*pdf);
    // Counting parses the whole PDF, so it comes last. With reprints at 2 the third PDF is
    // accepted as it is.
    if (words && reprints < 2 && count_pdf_text(**pdf) == 0) {
      log_line("host", label + ": the PDF had no words though the page does; printing it again (" +
                           std::to_string(reprints + 1) + ")");
      co_await sleep_for(rt, std::chrono::milliseconds(300));
      continue;
    }
    if (options.footer) co_return stamp_page_numbers(**pdf, *options.footer);
    co_return std::move(*pdf);
  }
}

}  // namespace wd
