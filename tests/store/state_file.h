// The store's tests read what the store wrote to its folder.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/support/temp_repo.h"

namespace vyn::store {

inline nlohmann::json file_json(const std::filesystem::path& folder) {
  return nlohmann::json::parse(testing::read_file(folder / "state.json"));
}

}  // namespace vyn::store
