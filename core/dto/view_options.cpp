/*
 * Reads and writes repo::ViewOptions through read_record with one key table. The row order is also
 * the position order of the array form. A three-element array therefore reads branches,
 * showRemotes and showTags, and leaves showStashes at the member's initial value.
 */
#include "core/dto/view_options.h"

namespace vyn::dto {
namespace {

using repo::ViewOptions;

constexpr RecordForm kForm{"struct ViewOptions"};
constexpr Field<ViewOptions> kFields[] = {
    field<&ViewOptions::branches, read_optional<read_strings>>("branches", Presence::optional),
    field<&ViewOptions::show_remotes, read_bool>("showRemotes", Presence::required),
    field<&ViewOptions::show_tags, read_bool>("showTags", Presence::required),
    field<&ViewOptions::show_stashes, read_bool>("showStashes", Presence::defaulted),
};

}  // namespace

Read<ViewOptions> read_view_options(json& value) {
  return read_record<ViewOptions>(value, kForm, kFields);
}

json to_value(const ViewOptions& options) { return write_record<ViewOptions>(options, kFields); }

}  // namespace vyn::dto
