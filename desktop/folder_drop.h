// Files and folders dragged onto the window go to the page as drag records ({kind: "enter"},
// {kind: "leave"}, {kind: "drop", paths}) instead of to the web view, which would otherwise
// try to open a dropped file. Other drags (text inside the page) stay the web view's. Main
// thread only.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace vyn::desktop {

void route_folder_drops(WebKitWebView* view);

// The record of a drop of these URIs: the local paths of the file URLs among them, in order.
nlohmann::json drop_record(const std::vector<std::string>& uris);

}  // namespace vyn::desktop
