/*
 * Converts git::HeadInfo to and from JSON with one field table shared by the reader and the
 * writer.
 */
#include "core/dto/head_info.h"

namespace vyn::dto {
namespace {

using git::HeadInfo;

constexpr RecordForm kForm{"struct HeadInfo", true, Overflow::elements_in_sequence};
// Entry order is the [branch, hash] order of the array form; both keys may be absent or null.
constexpr Field<HeadInfo> kFields[] = {
    field<&HeadInfo::branch, read_optional<read_string>>("branch", Presence::optional),
    field<&HeadInfo::hash, read_optional<read_string>>("hash", Presence::optional),
};

}  // namespace

Read<HeadInfo> read_head_info(json& value) {
  return read_record<HeadInfo>(value, kForm, kFields);
}

json to_value(const HeadInfo& head) { return write_record<HeadInfo>(head, kFields); }

}  // namespace vyn::dto
