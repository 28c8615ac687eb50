// The strict JSON record reader: fault texts, value readers and the table-driven record reader
// that every argument record, nested record and operation body is read with. Pure functions
// over an already parsed value; no shared state, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyn::git {
struct HeadInfo;
}
namespace vyn::repo {
struct ViewOptions;
}

namespace vyn::dto {

using json = nlohmann::json;

// A reading gives the value or the text of its first fault.
template <class T>
using Read = std::expected<T, std::string>;

// ---- fault texts ----

// What a value is, as fault texts name it: "null", "boolean `true`", "integer `-1`",
// "floating point `2.0`", "string \"a\"", "sequence", "map".
std::string describe(const json& value);

// `a`; `a` or `b`; one of `a`, `b`, `c`.
std::string name_list(std::span<const std::string_view> names);

std::string invalid_type(const json& found, std::string_view expected);
std::string invalid_value(const json& found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
// The no-keys form when `keys` is empty.
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string missing_field(std::string_view key);

// A copy of `value` in which every array or object one level down is left empty. For a reader
// that judges the values below the top only by their JSON type: it reads the copy exactly as
// the original, and the copy costs no deep walk however deeply the input nests.
json copy_top_level(const json& value);

// ---- value readers ----
// Each takes the value over: strings and arrays are moved out of it.

Read<std::uint32_t> read_u32(json& value);
Read<std::uint64_t> read_u64(json& value);
Read<double> read_f64(json& value);
Read<bool> read_bool(json& value);
Read<std::string> read_string(json& value);
Read<std::filesystem::path> read_path(json& value);

template <auto Reader>
using ReadResult = std::remove_cvref_t<decltype(*Reader(std::declval<json&>()))>;

// Null reads as nothing; anything else as Reader reads it.
template <auto Reader>
Read<std::optional<ReadResult<Reader>>> read_optional(json& value) {
  if (value.is_null()) return std::optional<ReadResult<Reader>>{};
  auto read = Reader(value);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<ReadResult<Reader>>{std::move(*read)};
}

// A JSON array read element by element; the first faulty element ends the reading.
template <auto Reader>
Read<std::vector<ReadResult<Reader>>> read_list(json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<ReadResult<Reader>> out;
  auto& elements = value.get_ref<json::array_t&>();
  out.reserve(elements.size());
  for (auto& element : elements) {
    auto read = Reader(element);
    if (!read) return std::unexpected(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

inline Read<std::vector<std::string>> read_strings(json& value) {
  return read_list<read_string>(value);
}

// A value of a named set: a name, or a map whose single key is the name and whose value is
// unit. Gives the name's position in `names`. Values read from inside an operation request
// also take an empty map as unit; the other readers take only null.
Read<std::size_t> read_enum(json& value, std::span<const std::string_view> names,
                            bool empty_map_is_unit);

// ---- records ----

enum class Presence : std::uint8_t {
  required,   // must be present; null is a wrong type
  optional,   // absent or null: nothing
  defaulted,  // absent: the member's initial value; null is a wrong type
};

// What an array with more elements than keys is told. Values buffered inside an operation
// request say "{n} elements in sequence"; everything else "fewer elements in array".
enum class Overflow : std::uint8_t { fewer_elements_in_array, elements_in_sequence };

struct RecordForm {
  std::string_view title;  // "struct ViewOptions", "struct variant OpRequest::Pull"
  bool lenient = false;    // unknown keys are skipped instead of refused
  Overflow overflow = Overflow::fewer_elements_in_array;
};

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  // nullopt, or the fault text.
  std::optional<std::string> (*read)(json& value, R& record);
  void (*write)(const R& record, json& object, std::string_view key);
};

// ---- writing back ----
// Every key written, null where a value is absent. Members of types from other namespaces are
// written by these overloads (defined beside their readers), declared here so that the
// records holding them find them.

json to_value(const git::HeadInfo& head);
json to_value(const repo::ViewOptions& options);

template <class T>
json write_value(const T& value) {
  if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return value.string();
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                       std::is_arithmetic_v<T>) {
    return json(value);
  } else if constexpr (requires { value.has_value(); *value; }) {
    return value ? write_value(*value) : json(nullptr);
  } else if constexpr (requires { value.begin(); value.end(); }) {
    json out = json::array();
    for (const auto& element : value) out.push_back(write_value(element));
    return out;
  } else {
    return to_value(value);
  }
}

template <auto M>
struct MemberOf;
template <class R, class T, T R::*M>
struct MemberOf<M> {
  using record = R;
  using type = T;
};

template <auto M, auto Reader>
std::optional<std::string> read_member(json& value, typename MemberOf<M>::record& record) {
  auto read = Reader(value);
  if (!read) return std::move(read.error());
  record.*M = std::move(*read);
  return std::nullopt;
}

template <auto M>
void write_member(const typename MemberOf<M>::record& record, json& object,
                  std::string_view key) {
  object[std::string(key)] = write_value(record.*M);
}

// One row of a record's key table: the member M read by Reader under `key`.
template <auto M, auto Reader>
constexpr Field<typename MemberOf<M>::record> field(std::string_view key, Presence presence) {
  return {key, presence, &read_member<M, Reader>, &write_member<M>};
}

namespace detail {
std::string short_array(const RecordForm& form, std::size_t keys);
std::string long_array(const RecordForm& form, std::size_t keys);
}  // namespace detail

// Reads a record from a JSON object (keys met in byte order, each checked as it is met, then
// the missing keys in declaration order) or from its positional array form; any other value
// is a wrong type. The first fault ends the reading.
template <class R>
Read<R> read_record(json& value, const RecordForm& form, std::span<const Field<R>> fields) {
  R record{};
  if (value.is_object()) {
    std::uint64_t met = 0;  // no record has more than a handful of keys
    for (auto& [key, member] : value.get_ref<json::object_t&>()) {
      std::size_t i = 0;
      while (i < fields.size() && fields[i].key != key) ++i;
      if (i == fields.size()) {
        if (form.lenient) continue;
        std::vector<std::string_view> keys;
        for (const auto& f : fields) keys.push_back(f.key);
        return std::unexpected(unknown_field(key, keys));
      }
      if (auto fault = fields[i].read(member, record)) return std::unexpected(std::move(*fault));
      met |= std::uint64_t{1} << i;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!(met & (std::uint64_t{1} << i)) && fields[i].presence == Presence::required) {
        return std::unexpected(missing_field(fields[i].key));
      }
    }
    return record;
  }
  if (value.is_array()) {
    auto& elements = value.get_ref<json::array_t&>();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < elements.size()) {
        if (auto fault = fields[i].read(elements[i], record)) {
          return std::unexpected(std::move(*fault));
        }
      } else if (fields[i].presence != Presence::defaulted) {
        return std::unexpected(invalid_length(i, detail::short_array(form, fields.size())));
      }
    }
    if (elements.size() > fields.size()) {
      return std::unexpected(
          invalid_length(elements.size(), detail::long_array(form, fields.size())));
    }
    return record;
  }
  return std::unexpected(invalid_type(value, form.title));
}

template <class R>
json write_record(const R& record, std::span<const Field<R>> fields) {
  json out = json::object();
  for (const auto& f : fields) f.write(record, out, f.key);
  return out;
}

}  // namespace vyn::dto
