#include "tests/support/fake_git.h"

namespace vyn::testing {

FakeGit::FakeGit(const std::string& body) {
  const auto script = dir_.path() / "git";
  write_file(script, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

std::string FakeGit::path_value() const { return dir_.path().string() + ":/usr/bin:/bin"; }

}  // namespace vyn::testing
