#include "wd-app/print_page.h"

#include <cmath>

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
  if (it->is_number_unsigned()) return it->get<uint64_t>() >= 1;
  if (it->is_number_integer()) return it->get<int64_t>() >= 1;
  if (it->is_number_float()) {
    double v = it->get<double>();
    return std::isfinite(v) && v >= 1 && std::floor(v) == v;
  }
  return false;
}

}  // namespace wd
