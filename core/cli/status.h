// The launcher's state as the page sees it: the reply of install_cli and uninstall_cli and the
// payload of "cli-changed". Plain values; the writers are pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyn::cli {

struct CliStatus {
  std::optional<std::string> installed;    // the first launcher with the marker on the PATH
  std::optional<std::string> shadowed_by;  // what the login shell runs instead
  std::vector<std::string> candidates;     // the folders the launcher may go into
  bool operator==(const CliStatus&) const = default;
};

struct UninstallReply {
  CliStatus status;
  std::vector<std::string> removed;
  bool operator==(const UninstallReply&) const = default;
};

// {candidates, installed, shadowedBy}
nlohmann::json to_value(const CliStatus& status);
// The status's keys and removed.
nlohmann::json to_value(const UninstallReply& reply);

}  // namespace vyn::cli
