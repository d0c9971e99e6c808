// The application facts a product gives the kit, and the process-wide current facts that
// messages take the application's name from.
#pragma once

#include <string>
#include <vector>

namespace wd {

struct AppInfo {
  std::string display_name;     // "Ostra Fenn": messages, app:info, folders, questions
  std::string short_name;       // "ostra-fenn": the updater's and the cache folders
  std::string scheme;           // "ostra-fenn": the page origin's scheme
  std::string second_id;        // "local.rarezevuda.ostra-fenn"
  std::string data_folder_name; // "Ostra Fenn": under the configuration folder
  std::string app_id;           // "local.rarezevuda.ostra-fenn": single instance, notifications
  std::string version;          // "0.2.0"
  std::vector<std::string> protected_settings_keys;  // keys pages may not set

  // "Test App", "test-app", "test-app", "local.rarezevuda.test-app", "Test App",
  // "local.rarezevuda.test-app", "0.0.1", no protected keys.
  static AppInfo for_tests();
  // Stores the facts when none are stored yet (the first call wins); answers the stored ones.
  static const AppInfo& make_current(const AppInfo& info);
};

// The stored facts, or the test facts when none were ever stored.
const AppInfo& current_app_info();

}  // namespace wd
