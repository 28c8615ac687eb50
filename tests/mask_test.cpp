#include "core/mask.h"

#include <gtest/gtest.h>

namespace vyn::mask {
namespace {

TEST(Mask, TextTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"https://user:pw@host/repo.git", "https://***@host/repo.git"},
      {"https://a@b:pw@host/x", "https://***@host/x"},
      {"ssh://@host/x", "ssh://***@host/x"},
      {"https://u:p@h one https://v:q@g", "https://***@h one https://***@g"},
      {"\"https://u:p@h\" x@y", "\"https://***@h\" x@y"},
      {"https://host\tu@x", "https://host\tu@x"},
      {"https://host\nu@x", "https://host\nu@x"},
      {"https://host\xC2\xA0u@x", "https://host\xC2\xA0u@x"},        // no-break space
      {"https://host\xE3\x80\x80u@x", "https://host\xE3\x80\x80u@x"},  // ideographic space
      {"https://h\xC3\xA9:p@x", "https://***@x"},                      // é does not end it
      {"git@github.com:me/repo.git", "git@github.com:me/repo.git"},
      {"see ://u@h", "see ://***@h"},
      {"https://", "https://"},
      // A password with an unencoded solidus, question mark or number sign, as git prints it.
      {"https://dave:Pw4/Secret@127.0.0.1:9/w.git", "https://***@127.0.0.1:9/w.git"},
      {"fatal: unable to access 'https://dave:Pw4/Secret@127.0.0.1:9/w.git/': URL using bad/illegal format",
       "fatal: unable to access 'https://***@127.0.0.1:9/w.git/': URL using bad/illegal format"},
      {"https://u:a/b?c#d@host/x?y#z", "https://***@host/x?y#z"},
      {"https://u:p/x@y@host/path@z", "https://***@host/path@z"},
      {"https://u:p//@host", "https://***@host"},
      {"https://u:p/x@h one https://v:q/y@g", "https://***@h one https://***@g"},
      {"https://u:p/x y@h", "https://u:p/x y@h"},
      // A port and an at sign in the path look the same as such a password: masked too.
      {"https://host:8080/path@x/y", "https://***@x/y"},
      {"https://host:8080/path/x", "https://host:8080/path/x"},
      // A user part alone may hold them too; an at sign in a path looks the same: masked too.
      {"https://tok/abc@host/x.git", "https://***@host/x.git"},
      {"https://tok?abc@host/x.git", "https://***@host/x.git"},
      {"https://host/path@x", "https://***@x"},
      {"https://host?q=a@b", "https://***@b"},
      {"https://host#a@b", "https://***@b"},
      {"https://host/path x@y", "https://host/path x@y"},
      // Where curl names the start of such a user part as the host it could not find, and git
      // names a git:// authority whole.
      {"fatal: unable to access 'https://tok/abc@host/x.git/': Could not resolve host: tok",
       "fatal: unable to access 'https://***@host/x.git/': Could not resolve host: ***"},
      {"fatal: unable to access 'https://tok?abc@host/x.git/': Could not resolve host: tok\nmore",
       "fatal: unable to access 'https://***@host/x.git/': Could not resolve host: ***\nmore"},
      {"fatal: unable to look up u:secret@host (port 9418) (Name or service not known)",
       "fatal: unable to look up ***@host (port 9418) (Name or service not known)"},
      {"fatal: unable to connect to git://u:secret@host/r\nfatal: unable to look up u:secret@host (port 9418)",
       "fatal: unable to connect to git://***@host/r\nfatal: unable to look up ***@host (port 9418)"},
      {"Could not resolve host: example.com", "Could not resolve host: example.com"},
      {"fatal: unable to access 'https://u:p@example.com/': Could not resolve host: example.com",
       "fatal: unable to access 'https://***@example.com/': Could not resolve host: example.com"},
      {"fatal: unable to look up example.com (port 9418)", "fatal: unable to look up example.com (port 9418)"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_text_owned(c.in), c.out) << c.in;
}

TEST(Mask, TextWithoutSchemeIsNotCopied) {
  EXPECT_FALSE(mask_text("plain user@host text").has_value());
  EXPECT_FALSE(mask_text("Could not resolve host: example.com").has_value());
  EXPECT_TRUE(mask_text("https://host/").has_value());
}

TEST(Mask, ValueMasksStringsAtAnyDepthButNotKeys) {
  nlohmann::json v = {{"https://u:p@h", {{"list", {1, "https://u:p@h", nullptr, true}}}}};
  mask_value(v);
  EXPECT_EQ(v.dump(), R"({"https://u:p@h":{"list":[1,"https://***@h",null,true]}})");
}

TEST(Mask, ResultsOfCommands) {
  for (const char* name : {"get_rows", "find_row", "search_bodies", "get_app_state",
                           "search_commits", "commit_details", "worktree_files",
                           "get_repo_prefs", "set_repo_prefs", "update_settings"}) {
    EXPECT_FALSE(masks_result_of(name)) << name;
  }
  for (const char* name : {"run_op", "get_snapshot", "command_log", ""}) {
    EXPECT_TRUE(masks_result_of(name)) << name;
  }
}

struct Recorder : EventSink {
  std::vector<std::pair<std::string, nlohmann::json>> events;
  void emit(std::string_view name, nlohmann::json payload) override {
    events.emplace_back(std::string(name), std::move(payload));
  }
};

TEST(Mask, SinkMasksPayloadsBeforePassingThemOn) {
  auto inner = std::make_shared<Recorder>();
  MaskingSink sink(inner);
  sink.emit("repo-error", {{"error", {{"detail", "fatal: https://t:x@h/r"}}}});
  ASSERT_EQ(inner->events.size(), 1u);
  EXPECT_EQ(inner->events[0].first, "repo-error");
  EXPECT_EQ(inner->events[0].second["error"]["detail"], "fatal: https://***@h/r");
}

}  // namespace
}  // namespace vyn::mask
