/*
 * Builds the fault texts that every reader returns, and reads single JSON values into plain types.
 * describe names the offending value for invalid_type and invalid_value. name_list joins the
 * expected names for unknown_field and unknown_variant. The two detail helpers give read_record
 * its texts for arrays that are too short or too long. read_u32 goes through read_u64, so both
 * share the sign and type checks. The string and path readers move the text out of the value they
 * are given, so the caller must not read that value again.
 */
#include "core/dto/reader.h"

#include <limits>

#include "core/text.h"

namespace vyn::dto {
namespace {

// Texts of values come from parsed JSON and are valid UTF-8; a value built in code might not
// be, and a fault text must never throw.
std::string compact(const json& value) {
  // An indent of -1 gives the one-line form. error_handler_t::replace puts U+FFFD in place of
  // invalid UTF-8 where the default handler would throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string elements(std::size_t n) {
  // 1 gives "1 element"; 0 or 3 give "0 elements" or "3 elements".
  return std::to_string(n) + (n == 1 ? " element" : " elements");
}

}  // namespace

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // The writer's shortest form that reads back as the same double; whole numbers keep ".0".
    case json::value_t::number_float: return "floating point `" + compact(value) + "`";
    // compact keeps the JSON quotes and escapes, so quoted_prefix is handed "a" (with its quotes)
    // for the string a.
    case json::value_t::string: return "string " + text::quoted_prefix(compact(value));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "bytes";
    // A discarded value falls out of the switch and is described as null.
    case json::value_t::discarded: break;
  }
  return "null";
}

std::string name_list(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  // An empty list gives an empty text. unknown_field checks for that case itself; unknown_variant
  // does not.
  if (names.empty()) return {};
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  // Three or more names, e.g. one of `system`, `light`, `dark`.
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  if (keys.empty()) return "unknown field `" + text::quoted_prefix(key) + "`, there are no fields";
  return "unknown field `" + text::quoted_prefix(key) + "`, expected " + name_list(keys);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return "unknown variant `" + text::quoted_prefix(name) + "`, expected " + name_list(names);
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

json copy_top_level(const json& value) {
  // Containers one level down become empty containers of the same JSON type, so their type still
  // reads the same. Scalars are copied as they are.
  auto hollow = [](const json& inner) -> json {
    if (inner.is_array()) return json::array();
    if (inner.is_object()) return json::object();
    return inner;
  };
  if (value.is_array()) {
    json out = json::array();
    for (const auto& element : value) out.push_back(hollow(element));
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    auto& members = out.get_ref<json::object_t&>();
    for (const auto& [key, inner] : value.get_ref<const json::object_t&>()) {
      // The source map is already in key order, so a hint at the end places each key without a
      // search.
      members.emplace_hint(members.end(), key, hollow(inner));
    }
    return out;
  }
  return value;
}

Read<std::uint32_t> read_u32(json& value) {
  auto u64 = read_u64(value);
  if (!u64) {
    // A negative integer has the right type but the wrong value, so it gets invalid_value; a float
    // or a string gets invalid_type. The text from read_u64 is dropped so that the fault names
    // u32. For example, -1 gives "invalid value: integer `-1`, expected u32".
    if (value.is_number_integer()) return std::unexpected(invalid_value(value, "u32"));
    return std::unexpected(invalid_type(value, "u32"));
  }
  // 4294967296 passes read_u64 but is one more than the u32 maximum, so it is refused here with
  // invalid_value.
  if (*u64 > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(invalid_value(value, "u32"));
  }
  return static_cast<std::uint32_t>(*u64);
}

Read<std::uint64_t> read_u64(json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    // Parsing gives non-negative integers the unsigned type; a value built in code may not.
    auto n = value.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return std::unexpected(invalid_value(value, "u64"));
  }
  return std::unexpected(invalid_type(value, "u64"));
}

Read<double> read_f64(json& value) {
  // is_number also holds for both integer types, so an integer such as 2 reads as 2.0.
  if (value.is_number()) return value.get<double>();
  return std::unexpected(invalid_type(value, "f64"));
}

Read<bool> read_bool(json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return std::unexpected(invalid_type(value, "a boolean"));
}

Read<std::string> read_string(json& value) {
  // The string is moved out; the value stays a string, but its text is unspecified afterwards.
  if (value.is_string()) return std::move(value.get_ref<std::string&>());
  return std::unexpected(invalid_type(value, "a string"));
}

Read<std::filesystem::path> read_path(json& value) {
  if (value.is_string()) return std::filesystem::path(std::move(value.get_ref<std::string&>()));
  return std::unexpected(invalid_type(value, "path string"));
}

// A string gives the name; an object of exactly one key gives both the name and a payload. Names
// are compared exactly and in table order, and the result is the position of the first equal
// entry. A null payload is unit. An empty object counts as unit only when empty_map_is_unit is
// set. For example, {"dark": {}} read with the flag off gives "invalid type: map, expected unit".
Read<std::size_t> read_enum(json& value, std::span<const std::string_view> names,
                            bool empty_map_is_unit) {
  const std::string* name = nullptr;
  const json* payload = nullptr;
  if (value.is_string()) {
    name = &value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    const auto& members = value.get_ref<const json::object_t&>();
    // {} and objects with two or more keys are refused here, before any name is looked up.
    if (members.size() != 1) return std::unexpected(invalid_value(value, "map with a single key"));
    name = &members.begin()->first;
    payload = &members.begin()->second;
  } else {
    return std::unexpected(invalid_type(value, "string or map"));
  }
  std::size_t index = 0;
  while (index < names.size() && names[index] != *name) ++index;
  if (index == names.size()) return std::unexpected(unknown_variant(*name, names));
  if (payload && !payload->is_null() &&
      !(empty_map_is_unit && payload->is_object() && payload->empty())) {
    return std::unexpected(invalid_type(*payload, "unit"));
  }
  return index;
}

namespace detail {

// For example, the title "struct ViewOptions" with 4 keys gives "struct ViewOptions with 4
// elements".
std::string short_array(const RecordForm& form, std::size_t keys) {
  return std::string(form.title) + " with " + elements(keys);
}

std::string long_array(const RecordForm& form, std::size_t keys) {
  // With 4 keys this gives "4 elements in sequence"; the key count is named, not the array's own
  // length.
  if (form.overflow == Overflow::elements_in_sequence) return elements(keys) + " in sequence";
  return "fewer elements in array";
}

}  // namespace detail
}  // namespace vyn::dto
