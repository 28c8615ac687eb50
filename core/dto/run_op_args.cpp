/*
 * Key tables that read and write the run_op argument records through read_record and write_record.
 * In each table, the row order is the order in which missing fields are checked and also the
 * position order of the array form. RunOpNumber's table is lenient and holds only the numbering
 * keys, so the order number can be taken from an argument object whose request cannot be read. The
 * RunOpArgs table refuses unknown keys.
 */
#include "core/dto/run_op_args.h"

namespace vyn::dto {
namespace {

constexpr Presence req = Presence::required;

constexpr RecordForm kConfirmedForm{"struct Confirmed"};
constexpr Field<Confirmed> kConfirmedFields[] = {
    field<&Confirmed::kind, read_danger_kind>("kind", req),
    field<&Confirmed::token, read_optional<read_string>>("token", Presence::optional),
};

// Lenient only skips unknown object keys. An array is still held to exactly three elements, in
// this table's order.
constexpr RecordForm kNumberForm{"struct RunOpNumber", /*lenient=*/true};
constexpr Field<RunOpNumber> kNumberFields[] = {
    field<&RunOpNumber::repo_id, read_u32>("repoId", req),
    field<&RunOpNumber::client_id, read_string>("clientId", req),
    field<&RunOpNumber::client_seq, read_u64>("clientSeq", req),
};

constexpr RecordForm kArgsForm{"struct RunOpArgs"};
// Every key is required, so "confirmed" must be sent even when it is an empty array.
constexpr Field<RunOpArgs> kArgsFields[] = {
    field<&RunOpArgs::repo_id, read_u32>("repoId", req),
    field<&RunOpArgs::request, OpRequest::deserialize>("request", req),
    field<&RunOpArgs::confirmed, read_list<read_confirmed>>("confirmed", req),
    field<&RunOpArgs::client_id, read_string>("clientId", req),
    field<&RunOpArgs::client_seq, read_u64>("clientSeq", req),
};

}  // namespace

Read<Confirmed> read_confirmed(json& value) {
  return read_record<Confirmed>(value, kConfirmedForm, kConfirmedFields);
}

json to_value(const Confirmed& confirmed) {
  return write_record<Confirmed>(confirmed, kConfirmedFields);
}

// Taking the value by value gives read_record a value of its own to move strings out of.
Read<RunOpNumber> RunOpNumber::from_value(json value) {
  return read_record<RunOpNumber>(value, kNumberForm, kNumberFields);
}

json to_value(const RunOpNumber& number) {
  return write_record<RunOpNumber>(number, kNumberFields);
}

Read<RunOpArgs> RunOpArgs::from_value(json value) {
  return read_record<RunOpArgs>(value, kArgsForm, kArgsFields);
}

json to_value(const RunOpArgs& args) { return write_record<RunOpArgs>(args, kArgsFields); }

}  // namespace vyn::dto
