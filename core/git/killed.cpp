#include "core/git/killed.h"

#include <string.h>

#include <cctype>

namespace vyn::git {

std::string killed_text(int signal) {
  // sigdescr_np, unlike strsignal, shares no buffer between threads.
  const char* described = ::sigdescr_np(signal);
  std::string name = described ? described : "signal " + std::to_string(signal);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return "git was stopped by a signal (" + name + ")";
}

}  // namespace vyn::git
