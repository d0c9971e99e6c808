// The environment a test gives a program it starts: this process's own, less the self-test
// names (a test run inside a self-test must not hand that on), with the test's own values over it.
#pragma once

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace wd::test {

// `set` is applied in order of its names; an empty value removes the name. Answers "NAME=value"
// texts for posix_spawn (keep them alive while their pointers are used).
inline std::vector<std::string> child_environment(const std::map<std::string, std::string>& set) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  vars.erase("WD_SELFTEST");
  vars.erase("WL_SELFTEST");
  for (const auto& [k, v] : set) {
    if (v.empty())
      vars.erase(k);
    else
      vars[k] = v;
  }
  std::vector<std::string> texts;
  for (const auto& [k, v] : vars) texts.push_back(k + "=" + v);
  return texts;
}

}  // namespace wd::test
