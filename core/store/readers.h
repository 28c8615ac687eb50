// Reading "state.json" into the store's records: every member is read leniently (a wrong type
// or a refused value takes its default, never an error), and the comparison that says whether
// loading corrected something a save would overwrite. Pure functions.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "core/dto/reader.h"
#include "core/store/records.h"

namespace vyn::store {

// One `Recent` from an object ("path", "name", "lastOpenedMs" required, other keys skipped).
dto::Read<Recent> recent_from_value(const json& value);
// One element of the stored recents: an object as above, or the array [path, name, ms].
dto::Read<Recent> recent_entry(const json& value);
// "system", "light" or "dark", or a map whose one key is the name and whose value is null.
dto::Read<dto::Theme> theme_from_value(const json& value);

// The positions of the "recents" elements of the file's text that name a key twice. Parsing
// into a value keeps only the last of repeated keys, so such an element would otherwise read;
// a stored recent with a repeated key is refused like any other that does not read.
std::set<std::size_t> recents_with_repeated_keys(std::string_view bytes);

// The modelled content of the file's object; what is missing or refused takes its default.
// The recents at the positions in `refused_recents` are dropped.
StoreData read_store_data(const json& object, const std::set<std::size_t>& refused_recents = {});

// Same type and content; unlike nlohmann's ==, an integer never equals a floating number.
bool strict_equal(const json& a, const json& b);

// Loading `file` (an object) gave `data`: true when it dropped or corrected a value of a
// member the file has, which the next save would overwrite.
bool backup_pending(const json& file, const StoreData& data);

}  // namespace vyn::store
