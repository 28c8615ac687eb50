/*
 * Turns parsed JSON back into StoreData, keeping every readable part: invalid members fall back to
 * defaults, and unreadable recents are skipped rather than failing the load.
 * recents_with_repeated_keys walks the raw text for recents whose flaw the parsed value cannot
 * show; their positions can be passed to read_store_data to skip. strict_equal and backup_pending
 * compare the file with the serialization of what was read.
 */
#include "core/store/readers.h"

#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "core/store/pattern.h"

namespace vyn::store {
namespace {

dto::Read<std::int64_t> read_i64(json& value) {
  // nlohmann parses a non-negative integer as unsigned, so this branch is the usual one. A value
  // above the int64 maximum is refused rather than wrapped. Floats fail both tests and are refused
  // as the wrong type.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(dto::invalid_value(value, "i64"));
    }
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::unexpected(dto::invalid_type(value, "i64"));
}

constexpr std::array<dto::Field<Recent>, 3> kRecentFields = {
    dto::field<&Recent::path, dto::read_string>("path", dto::Presence::required),
    dto::field<&Recent::name, dto::read_string>("name", dto::Presence::required),
    dto::field<&Recent::last_opened_ms, read_i64>("lastOpenedMs", dto::Presence::required),
};

const dto::RecordForm kRecentForm{.title = "struct Recent", .lenient = true};

// A null pointer marks an absent member; find on a value that is not an object also returns end.
const json* member(const json& object, const std::string& key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Any value that is not an unsigned integer fitting in 32 bits, or that is nonzero and outside the
// allowed range, reads as kDefaultFetchIntervalSecs, while zero stays zero (off). For example, -5
// is an integer but not unsigned, and 1.5 is a float, so both give the default.
std::uint32_t read_fetch_interval(const json* value) {
  std::uint32_t secs = kDefaultFetchIntervalSecs;
  if (value != nullptr && value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) secs = static_cast<std::uint32_t>(n);
  }
  if (secs != 0 && (secs < kMinFetchIntervalSecs || secs > kMaxFetchIntervalSecs)) {
    secs = kDefaultFetchIntervalSecs;
  }
  return secs;
}

Settings read_settings(const json& object) {
  Settings settings;
  // A theme that cannot be read becomes system; an absent one keeps the Settings default.
  if (const json* theme = member(object, "theme")) {
    settings.theme = theme_from_value(*theme).value_or(dto::Theme::system);
  }
  settings.fetch_interval_secs = read_fetch_interval(member(object, "fetchIntervalSecs"));
  if (const json* command = member(object, "editorCommand"); command && command->is_string()) {
    settings.editor_command = command->get<std::string>();
  }
  if (const json* pattern = member(object, "worktreePattern"); pattern && pattern->is_string()) {
    auto text = pattern->get<std::string>();
    // A pattern failing either check is dropped and the default kept, so the file cannot bring
    // back a location the settings change refuses.
    if (pattern_accepted(text)) settings.worktree_pattern = std::move(text);
  }
  return settings;
}

Session read_session(const json& object) {
  Session session;
  if (const json* tabs = member(object, "tabs"); tabs && tabs->is_array()) {
    for (const auto& tab : *tabs) {
      // Non-string tabs are skipped one by one, and the rest keep their order.
      if (tab.is_string()) session.tabs.push_back(tab.get<std::string>());
    }
  }
  if (const json* active = member(object, "active"); active && active->is_string()) {
    session.active = active->get<std::string>();
  }
  return session;
}

RepoPrefs read_prefs(const json& object) {
  RepoPrefs prefs;
  if (const json* merge = member(object, "mergeNoFf"); merge && merge->is_boolean()) {
    prefs.merge_no_ff = merge->get<bool>();
  }
  if (const json* active = member(object, "activeWorktree"); active && active->is_string()) {
    prefs.active_worktree = active->get<std::string>();
  }
  return prefs;
}

// The file's object `file` has member `key` that is missing from or different in `ours`.
bool differs(const json& file, const json& ours, const char* key) {
  // A key the file lacks is no difference, since only what the file holds can be lost.
  const json* theirs = member(file, key);
  if (theirs == nullptr) return false;
  const json* mine = member(ours, key);
  return mine == nullptr || !strict_equal(*theirs, *mine);
}

bool object_members_differ(const json& file, const json& ours,
                           std::initializer_list<const char*> keys) {
  // A section of the wrong kind on either side counts as different.
  if (!file.is_object() || !ours.is_object()) return true;
  for (const char* key : keys) {
    if (differs(file, ours, key)) return true;
  }
  return false;
}

// Walks the text as parse events, following only the top-level "recents" array's object
// elements closely enough to see a key named twice in one of them.
class RepeatedRecentKeys : public nlohmann::json_sax<json> {
 public:
  // Positions of recents that name a key twice. A parsed object holds one value per key, so a
  // repeated key shows only in the text.
  std::set<std::size_t> found;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override {
    Frame frame;
    frame.object = true;
    // The position is taken from the parent's count before count_element bumps it, so the first
    // element is 0.
    if (in_recents_array()) frame.element = stack_.back().elements;
    count_element();
    stack_.push_back(std::move(frame));
    return true;
  }
  bool key(string_t& key) override {
    Frame& frame = stack_.back();
    // Only the root's current key is tracked, so that in_recents_array knows which member an array
    // belongs to.
    if (stack_.size() == 1) frame.key = key;
    // The keys set fills only for recents elements; a failed insert means the key already appeared
    // in the same element.
    if (frame.element && !frame.keys.insert(key).second) found.insert(*frame.element);
    return true;
  }
  bool end_object() override { return pop(); }
  bool start_array(std::size_t) override {
    count_element();
    stack_.emplace_back();
    return true;
  }
  bool end_array() override { return pop(); }
  // Returning false ends the walk, and positions found before the error are still returned.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Frame {
    bool object = false;
    std::string key;                      // the root's current key
    std::size_t elements = 0;             // an array's elements so far
    std::optional<std::size_t> element;   // an element of "recents": its position
    std::set<std::string> keys;           // only kept for such elements
  };

  bool in_recents_array() const {
    // A stack of two frames means the root object and one array directly in it under "recents".
    // Objects nested deeper are not elements.
    return stack_.size() == 2 && stack_[0].object && stack_[0].key == "recents" && !stack_[1].object;
  }
  void count_element() {
    // Every value in an array, scalar or not, bumps the count, so positions match the array's
    // indices.
    if (!stack_.empty() && !stack_.back().object) ++stack_.back().elements;
  }
  bool scalar() {
    count_element();
    return true;
  }
  bool pop() {
    stack_.pop_back();
    return true;
  }

  std::vector<Frame> stack_;
};

}  // namespace

std::set<std::size_t> recents_with_repeated_keys(std::string_view bytes) {
  RepeatedRecentKeys walker;
  nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &walker, nlohmann::json::input_format_t::json,
                            /*strict=*/true);
  return walker.found;
}

dto::Read<Recent> recent_from_value(const json& value) {
  if (!value.is_object()) return std::unexpected(dto::invalid_type(value, "struct Recent"));
  // A copy is made because dto::read_record takes a non-const value.
  json copy = value;
  return dto::read_record<Recent>(copy, kRecentForm, kRecentFields);
}

dto::Read<Recent> recent_entry(const json& value) {
  // Unlike recent_from_value, this also hands arrays to read_record.
  if (!value.is_object() && !value.is_array()) {
    return std::unexpected(dto::invalid_type(value, "struct Recent"));
  }
  json copy = value;
  return dto::read_record<Recent>(copy, kRecentForm, kRecentFields);
}

dto::Read<dto::Theme> theme_from_value(const json& value) {
  json copy = value;
  return dto::read_theme(copy);
}

StoreData read_store_data(const json& object, const std::set<std::size_t>& refused_recents) {
  StoreData data;
  if (const json* recents = member(object, "recents"); recents && recents->is_array()) {
    // i counts raw positions, matching the walker's, while the bound applies to recents kept;
    // reading stops once kMaxRecents are kept.
    for (std::size_t i = 0; i < recents->size() && data.recents.size() < kMaxRecents; ++i) {
      if (refused_recents.contains(i)) continue;
      if (auto recent = recent_entry((*recents)[i])) data.recents.push_back(std::move(*recent));
    }
  }
  if (const json* session = member(object, "session"); session && session->is_object()) {
    data.session = read_session(*session);
  }
  if (const json* settings = member(object, "settings"); settings && settings->is_object()) {
    data.settings = read_settings(*settings);
  }
  if (const json* prefs = member(object, "repoPrefs"); prefs && prefs->is_object()) {
    for (const auto& [root, entry] : prefs->items()) {
      // Entries that are not objects are skipped, so their roots get no prefs.
      if (entry.is_object()) data.repo_prefs.emplace(root, read_prefs(entry));
    }
  }
  return data;
}

// Unlike nlohmann's ==, which finds 1 and 1.0 equal, an integer never equals a float at any depth.
// A rewrite that changes a number's kind therefore counts as a change.
bool strict_equal(const json& a, const json& b) {
  const bool a_float = a.is_number_float();
  const bool b_float = b.is_number_float();
  if (a_float != b_float) return false;
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!strict_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    auto ia = a.begin();
    auto ib = b.begin();
    // Members are compared pairwise in iteration order, so both the keys and their order must
    // agree.
    for (; ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !strict_equal(*ia, *ib)) return false;
    }
    return true;
  }
  // A container never equals a scalar. Two scalars fall to ordinary ==, which now sees either two
  // floats or no floats.
  if (a.is_structured() || b.is_structured()) return false;
  return a == b;
}

// True when writing `data` back would drop or change something the file holds. Sections missing
// from the file are skipped. repoPrefs, session and settings compare only the listed members, and
// recents compare as a whole array.
bool backup_pending(const json& file, const StoreData& data) {
  const json ours = to_value(data);
  if (const json* prefs = member(file, "repoPrefs")) {
    const json& mine = ours["repoPrefs"];
    if (!prefs->is_object() || !mine.is_object()) return true;
    for (const auto& [root, entry] : prefs->items()) {
      // A root the file has but the serialization lacks would be lost on a write.
      const json* stored = member(mine, root);
      if (stored == nullptr || object_members_differ(entry, *stored, {"mergeNoFf", "activeWorktree"})) {
        return true;
      }
    }
  }
  if (const json* recents = member(file, "recents")) {
    if (!strict_equal(*recents, ours["recents"])) return true;
  }
  if (const json* session = member(file, "session")) {
    if (object_members_differ(*session, ours["session"], {"tabs", "active"})) return true;
  }
  if (const json* settings = member(file, "settings")) {
    if (object_members_differ(*settings, ours["settings"],
                              {"theme", "fetchIntervalSecs", "editorCommand", "worktreePattern"})) {
      return true;
    }
  }
  return false;
}

}  // namespace vyn::store
