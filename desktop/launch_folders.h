// Turning what the operating system hands a running application into folders: a second
// launch's arguments with its working folder, and the file URLs of an open request.
// Pure functions (they ask the file system whether a folder exists).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/opened_folders.h"

namespace vyn::desktop {

// The arguments after the program's name, each joined to `working_folder` (an absolute one
// replaces it), kept when they name an existing directory (symbolic links followed).
FolderList second_launch_folders(const std::vector<std::string>& arguments,
                                 const std::filesystem::path& working_folder);

// The path of a "file" URL with no host or the host "localhost", percent-decoded; none for
// any other URL, and for one whose path would not be a plain absolute path.
std::optional<std::filesystem::path> file_url_path(std::string_view url);

// The URLs that are file URLs of existing directories, as paths, in order.
FolderList open_request_folders(const std::vector<std::string>& urls);

}  // namespace vyn::desktop
