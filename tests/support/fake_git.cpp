/*
 * Sets up the fake git: a script named git, made owner-only executable in a temp folder, and a
 * PATH that finds it first. It also builds script text that counts and holds runs of one
 * subcommand before handing off to /usr/bin/git, and counts the lines those runs append.
 */
#include "tests/support/fake_git.h"

#include <algorithm>

namespace vyn::testing {

FakeGit::FakeGit(const std::string& body) {
  const auto script = dir_.path() / "git";
  write_file(script, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

std::string FakeGit::path_value() const { return dir_.path().string() + ":/usr/bin:/bin"; }

std::string held_subcommand_script(const std::filesystem::path& gates, const std::string& subcommand,
                                   const std::string& counter) {
  const std::string dir = gates.string();
  // Every argument is checked, so the subcommand matches wherever it stands; break keeps it to one
  // count and one hold per run.
  return "for a in \"$@\"; do if [ \"$a\" = " + subcommand + " ]; then\n"
         "  echo x >> '" + dir + "/" + counter + "'\n"
         "  while [ -e '" + dir + "/hold' ]; do sleep 0.02; done\n"
         "  break\n"
         "fi; done\n"
         "exec /usr/bin/git \"$@\"";
}

std::size_t lines_in(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return 0;
  const std::string text = read_file(file);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace vyn::testing
