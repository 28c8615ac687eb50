/*
 * Turns the launcher's state into the page's JSON. A missing installed or shadowed_by value
 * becomes null, and an uninstall reply is the status object plus a removed array.
 */
#include "core/cli/status.h"

#include "core/json_util.h"

namespace vyn::cli {

nlohmann::json to_value(const CliStatus& status) {
  return nlohmann::json{{"installed", or_null(status.installed)},
                        {"shadowedBy", or_null(status.shadowed_by)},
                        {"candidates", status.candidates}};
}

nlohmann::json to_value(const UninstallReply& reply) {
  nlohmann::json out = to_value(reply.status);
  out["removed"] = reply.removed;
  return out;
}

}  // namespace vyn::cli
