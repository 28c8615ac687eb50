/*
 * Finds the configuration folder: an explicit VYN_CONFIG_DIR first, else the per-user folder from
 * XDG_CONFIG_HOME, HOME or the user database. Only the per-user route runs migrate_config, copying
 * from the kOlderAppId sibling into it.
 */
#include "core/store/config_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/store/app_identity.h"
#include "core/store/migrate.h"

namespace vyn::store {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so an empty HOME or VYN_CONFIG_DIR is passed over.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_folder() {
  if (auto home = env("HOME")) return home;
  // getpwuid_r: other threads may be looking up users too.
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  // A home entry longer than the buffer makes getpwuid_r fail, and then no home folder is found.
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

Result<fs::path> user_config_folder(std::string_view id) {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) return fs::path(*xdg) / id;
  if (auto home = home_folder()) return fs::path(*home) / ".config" / id;
  return fail(ErrorCode::io, "Could not find the app's config folder",
              "neither XDG_CONFIG_HOME nor HOME is set, and the user database has no home folder");
}

Result<fs::path> resolve_config_dir() {
  // A given folder is taken as is, and no migration runs for it.
  if (auto given = env("VYN_CONFIG_DIR")) return fs::path(*given);
  auto folder = user_config_folder(kAppId);
  if (!folder) return folder;
  // A folder with no parent has no sibling to migrate from.
  if (folder->has_parent_path()) {
    auto migrated = migrate_config(folder->parent_path() / kOlderAppId, *folder);
    if (!migrated) {
      const CoreError& e = migrated.error();
      std::fprintf(stderr, "vyn: %s: %s\n", e.message.c_str(), e.detail.value_or("").c_str());
    }
  }
  return folder;
}

}  // namespace vyn::store
