// The shell's parts that need no window: assets, folder rules, event names, the bridge's
// routing, the choice of how the page is drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <glib.h>
#include <unistd.h>

#include "desktop/asset_server.h"
#include "desktop/bridge.h"
#include "desktop/folder_drop.h"
#include "desktop/launch_folders.h"
#include "desktop/open_request_screen.h"
#include "desktop/opened_folders.h"
#include "desktop/render_policy.h"
#include "desktop/shell_sink.h"
#include "desktop/tests/test_backend.h"

namespace vyn::desktop::testing {
// The test page's asset table. The tests below expect exactly three entries, each matching a file
// under VYN_PAGE_SOURCE_DIR, with "/index.html" and "/assets/app.js" among them.
AssetTable test_page_assets();
}

namespace vyn::desktop {
namespace {

namespace fs = std::filesystem;

// Reads the whole file byte for byte; binary mode keeps line endings as stored. A file that cannot
// be opened yields empty text.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A fresh folder per test. mkdtemp fills in the XXXXXX of the writable pattern array in place. The
// folder and everything inside it are removed when the object goes out of scope.
struct TempDir {
  fs::path path;
  TempDir() {
    char pattern[] = "/tmp/vyn-desktop-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Each asset must decompress to exactly the bytes of its source file. The asset path
// "/assets/app.js" maps to VYN_PAGE_SOURCE_DIR/assets/app.js by dropping the leading slash.
TEST(DesktopUnitsAssets, EveryAssetDecompressesToItsSourceBytes) {
  AssetTable table = testing::test_page_assets();
  ASSERT_EQ(table.size(), 3u);
  for (const Asset& asset : table) {
    auto served = serve_asset(table, asset.path);
    ASSERT_TRUE(served) << asset.path;
    EXPECT_EQ(served->path, asset.path);
    EXPECT_EQ(served->body, file_text(fs::path(VYN_PAGE_SOURCE_DIR) / asset.path.substr(1)))
        << asset.path;
    // Compression may grow an input it cannot shrink, so the bound allows at most 15 bytes above
    // the original size.
    EXPECT_LT(asset.compressed_size, asset.size + 16);
  }
}

// Any path without an exact entry falls back to the index page, including the empty path and a
// near miss such as "/index.htm".
TEST(DesktopUnitsAssets, UnknownPathsGetTheIndexPage) {
  AssetTable table = testing::test_page_assets();
  std::string index = file_text(fs::path(VYN_PAGE_SOURCE_DIR) / "index.html");
  for (std::string_view path : {"/", "", "/no/such/file.js", "/repo/view", "/index.htm"}) {
    auto served = serve_asset(table, path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->path, "/index.html") << path;
    EXPECT_EQ(served->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(served->body, index);
  }
  auto script = serve_asset(table, "/assets/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
}

TEST(DesktopUnitsAssets, ABrokenStreamIsNeverServedAsAPage) {
  AssetTable table = testing::test_page_assets();
  const Asset& first = table.front();
  // Truncated, and announced longer or shorter than it is.
  EXPECT_FALSE(brotli_decompress(first.compressed, first.compressed_size / 2, first.size));
  EXPECT_FALSE(brotli_decompress(first.compressed, first.compressed_size, first.size + 1));
  EXPECT_FALSE(brotli_decompress(first.compressed, first.compressed_size, first.size - 1));
  EXPECT_TRUE(brotli_decompress(first.compressed, first.compressed_size, first.size));

  // With no assets there is no index page to fall back to, so nothing is served.
  EXPECT_FALSE(serve_asset(AssetTable(), "/index.html"));
}

// The type comes from the extension of the last path segment. "/dir.js/file" gets the default type
// because its only dot is in a folder name.
TEST(DesktopUnitsAssets, ContentTypes) {
  struct Case {
    std::string_view path, type;
  };
  for (auto [path, type] : {Case{"/a.css", "text/css; charset=utf-8"},
                            Case{"/x/y.svg", "image/svg+xml"}, Case{"/f.woff2", "font/woff2"},
                            Case{"/noext", "application/octet-stream"},
                            Case{"/dir.js/file", "application/octet-stream"}}) {
    EXPECT_EQ(content_type_for(path), type) << path;
  }
}

// The first argument is the program itself and is skipped. Relative arguments resolve against the
// given folder, not this process's. Files, missing paths and empty arguments are dropped. A link
// to a folder keeps its own path, and "." stays unnormalised as "cwd/.".
TEST(DesktopUnitsFolders, SecondLaunchArgumentsResolveAgainstItsOwnFolder) {
  TempDir dir;
  fs::create_directories(dir.path / "cwd" / "sub");
  fs::create_directories(dir.path / "elsewhere");
  std::ofstream(dir.path / "cwd" / "file.txt") << "x";
  fs::create_directory_symlink(dir.path / "elsewhere", dir.path / "cwd" / "link");

  FolderList folders = second_launch_folders(
      {"vyn", "sub", "file.txt", "missing", "", (dir.path / "elsewhere").string(), "link", "."},
      dir.path / "cwd");
  FolderList expected{dir.path / "cwd" / "sub", dir.path / "elsewhere", dir.path / "cwd" / "link",
                      dir.path / "cwd" / "."};
  EXPECT_EQ(folders, expected);
  // Only the program name, or no arguments at all, gives no folders.
  EXPECT_TRUE(second_launch_folders({"vyn"}, dir.path).empty());
  EXPECT_TRUE(second_launch_folders({}, dir.path).empty());
}

// Only an empty host or "localhost" (any case) is accepted; loopback addresses count as other
// hosts. Percent escapes are decoded, but an escaped slash or NUL byte refuses the URL. Query and
// fragment are dropped.
TEST(DesktopUnitsFolders, FileUrls) {
  struct Case {
    std::string_view url;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/me/repo", "/home/me/repo"},
      {"file://localhost/home/me/repo", "/home/me/repo"},
      {"FILE://LocalHost/a", "/a"},
      {"file:///a%20b/c%C3%A9", "/a b/c\xC3\xA9"},
      {"file:/a/b", "/a/b"},
      {"file:///a?query#frag", "/a"},
      {"file://server/share", std::nullopt},
      {"file://127.0.0.1/a", std::nullopt},
      {"file://[::1]/a", std::nullopt},
      {"file://localhost", std::nullopt},
      {"file:relative", std::nullopt},
      {"file:///a%2Fb", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"https://example.com/a", std::nullopt},
      {"/plain/path", std::nullopt},
  };
  for (const auto& c : cases) {
    auto path = file_url_path(c.url);
    if (c.path) {
      ASSERT_TRUE(path) << c.url;
      EXPECT_EQ(path->string(), *c.path) << c.url;
    } else {
      // The streamed message is built only when the expectation fails, which is when `path` holds
      // a value, so the dereference is reached only then.
      EXPECT_FALSE(path) << c.url << " gave " << path->string();
    }
  }
}

// Only existing folders survive. The empty-host and "localhost" URLs name the same folder and both
// stay, so duplicates are not merged. The other host and the plain file are dropped.
TEST(DesktopUnitsFolders, OpenRequestsKeepOnlyExistingFolders) {
  TempDir dir;
  fs::create_directories(dir.path / "a b");
  std::ofstream(dir.path / "plain.txt") << "x";
  std::string base = "file://" + dir.path.string();
  FolderList folders = open_request_folders(
      {base + "/a%20b", base + "/plain.txt", "file://otherhost" + dir.path.string() + "/a%20b",
       "file://localhost" + dir.path.string() + "/a%20b"});
  EXPECT_EQ(folders, (FolderList{dir.path / "a b", dir.path / "a b"}));
  EXPECT_TRUE(open_request_folders({base + "/plain.txt"}).empty());
}

// The accepted URLs are returned as their original text, not decoded. The host rule is the same as
// file_url_path's.
TEST(DesktopUnitsFolders, OpenRequestsOverTheBusKeepOnlyFileUrlsOfThisMachine) {
  EXPECT_EQ(local_file_urls({"file:///a%20b", "file://otherhost/a", "file://localhost/b",
                             "FILE://LOCALHOST/c", "file://127.0.0.1/d", "https://example.com/",
                             "file://[::1]/e", "file:///f?x#y"}),
            (std::vector<std::string>{"file:///a%20b", "file://localhost/b", "FILE://LOCALHOST/c",
                                      "file:///f?x#y"}));
  EXPECT_TRUE(local_file_urls({}).empty());
}

// Before a receiver is attached, batches queue up in order, and an empty batch adds nothing.
// Attaching hands the whole queue over as one batch and empties it. Later batches go straight to
// the first receiver, and a second attach is ignored.
TEST(DesktopUnitsFolders, FoldersWaitForTheCoreAndReachItOnceInOrder) {
  OpenedFolders record;
  record.open_paths({"/a", "/b"});
  record.open_paths({"/a"});
  record.open_paths({});
  EXPECT_EQ(record.pending(), (FolderList{"/a", "/b", "/a"}));

  std::vector<FolderList> handed;
  record.attach([&](FolderList folders) { handed.push_back(std::move(folders)); });
  EXPECT_TRUE(record.pending().empty());
  record.open_paths({"/c"});
  // A second attachment (a second creation) changes nothing.
  record.attach([&](FolderList) { ADD_FAILURE() << "second receiver called"; });
  record.open_paths({"/d"});
  EXPECT_EQ(handed, (std::vector<FolderList>{{"/a", "/b", "/a"}, {"/c"}, {"/d"}}));
}

// Attaching with an empty queue must not call the receiver at all.
TEST(DesktopUnitsFolders, NothingQueuedMeansNoEmptyHandOver) {
  OpenedFolders record;
  int calls = 0;
  record.attach([&](FolderList) { ++calls; });
  EXPECT_EQ(calls, 0);
}

// Compositing stays only when the folder holds a "renderD" node. Otherwise the policy is forced to
// NEVER.
TEST(DesktopUnitsRender, CompositingStaysOnlyWhereARenderNodeCanBeOpened) {
  struct Case {
    const char* what;
    std::vector<const char*> nodes;  // files made in the folder; none made when null
    bool folder_exists;
    bool composited;
  };
  const std::vector<Case> cases{
      {"no folder", {}, false, false},
      {"an empty folder", {}, true, false},
      {"a display card only", {"card0"}, true, false},
      {"a render node", {"card0", "renderD128"}, true, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::path dri = dir.path / "dri";
    if (c.folder_exists) fs::create_directory(dri);
    for (const char* node : c.nodes) std::ofstream(dri / node) << "";
    EXPECT_EQ(has_usable_render_node(dri), c.composited) << c.what;

    WebKitSettings* settings = webkit_settings_new();
    // Compared against WebKit's own default, so the case that keeps compositing does not depend on
    // what that default is.
    auto before = webkit_settings_get_hardware_acceleration_policy(settings);
    apply_render_policy(settings, dri);
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings),
              c.composited ? before : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER)
        << c.what;
    g_object_unref(settings);
  }
}

TEST(DesktopUnitsRender, ARenderNodeThisProcessMayNotOpenDoesNotCount) {
  // Root bypasses permission bits, so the node would open anyway.
  if (geteuid() == 0) GTEST_SKIP() << "file modes do not hold for root";
  TempDir dir;
  std::ofstream(dir.path / "renderD128") << "";
  // Read permission for the owner only: the node exists but is not counted as usable.
  fs::permissions(dir.path / "renderD128", fs::perms::owner_read);
  EXPECT_FALSE(has_usable_render_node(dir.path));
}

TEST(DesktopUnitsEvents, EventNames) {
  // Letters outside ASCII count when given as valid UTF-8, as in the two-byte é.
  for (std::string_view good : {"repo-changed", "paths-opened", "a/b:c_d", "caf\xC3\xA9", "x1"}) {
    EXPECT_TRUE(is_valid_event_name(good)) << good;
  }
  // Space, dot, quote and newline are refused, as is a lone byte that is not valid UTF-8.
  for (std::string_view bad : {"", "repo changed", "repo.changed", "a\"b", "a\nb", "\xFF"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
}

TEST(DesktopUnitsDrop, DropRecordsHoldTheLocalPathsOfFileUrls) {
  // Only local file URLs become paths, decoded. No URLs still gives the record with an empty paths
  // array rather than omitting it.
  EXPECT_EQ(drop_record({"file:///a%20b", "https://x/y", "file://localhost/c", "file://h/d"}),
            nlohmann::json::parse(R"({"kind": "drop", "paths": ["/a b", "/c"]})"));
  EXPECT_EQ(drop_record({}), nlohmann::json::parse(R"({"kind": "drop", "paths": []})"));
}

// Runs the default main context until `done` holds (replies come back through it).
template <class Pred>
bool pump_until(Pred done, int limit_ms = 10000) {
  // The monotonic clock counts microseconds, so 10000 ms sets a deadline 10,000,000 µs ahead.
  gint64 end = g_get_monotonic_time() + gint64{limit_ms} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    // A non-blocking iteration keeps the deadline check reachable. The 1 ms sleep keeps the loop
    // from spinning.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

class DesktopUnitsBridge : public ::testing::Test {
 protected:
  // A backend with no event sink; these tests only look at replies and at the recorded command
  // names.
  std::shared_ptr<testing::TestBackend> backend =
      std::make_shared<testing::TestBackend>(nullptr);
  std::vector<std::string> shell_commands_seen;
  // Declared after `backend` and `shell_commands_seen`, so both exist when the bridge is built.
  // The handler claims only the exact window-close command. For anything else it returns false,
  // and the tests below show such messages answered with bad_request.
  Bridge bridge{backend, [this](const std::string& command, const nlohmann::json&, Reply& reply) {
                  if (command != "plugin:window|close") return false;
                  shell_commands_seen.push_back(command);
                  reply(envelope_text(ok_envelope("closed")));
                  return true;
                }};

  // The reply may come later through the main loop, so this pumps until it arrives. Invalid reply
  // text parses to a discarded value instead of throwing. No reply within the limit gives null.
  nlohmann::json call(const nlohmann::json& message) {
    std::optional<nlohmann::json> answer;
    bridge.handle(message, [&](std::string envelope) {
      answer = nlohmann::json::parse(envelope, nullptr, false);
    });
    EXPECT_TRUE(pump_until([&] { return answer.has_value(); }));
    return answer.value_or(nullptr);
  }
};

TEST_F(DesktopUnitsBridge, InvokeCoreReachesTheBackendOffTheMainThread) {
  auto reply = call({{"command", "invoke_core"},
                     {"payload", {{"cmd", "echo"}, {"args", {{"b", 1}, {"a", "x"}}}}}});
  // The echo reply is the args object. Key order does not matter, since both sides are JSON
  // objects that compare by content.
  EXPECT_EQ(reply, nlohmann::json({{"ok", {{"a", "x"}, {"b", 1}}}}));
  EXPECT_EQ(call({{"command", "invoke_core"}, {"payload", {{"cmd", "fail"}, {"args", {}}}}}),
            nlohmann::json::parse(
                R"({"err": {"code": "busy", "message": "Busy", "detail": "test detail"}})"));
  // The backend records each command it ran, in order; the failing one counts too.
  EXPECT_EQ(backend->commands(), (std::vector<std::string>{"echo", "fail"}));
}

// "invoke_core" must match exactly, with no trailing space and no other case. Its payload needs a
// text cmd and an args member. A message that is not an object is refused the same way.
TEST_F(DesktopUnitsBridge, NothingButInvokeCoreIsDispatched) {
  const nlohmann::json refused[] = {
      {{"command", "get_app_state"}, {"payload", {{"cmd", "get_app_state"}, {"args", {}}}}},
      {{"command", "invoke_core "}, {"payload", {{"cmd", "echo"}, {"args", {}}}}},
      {{"command", "INVOKE_CORE"}, {"payload", {{"cmd", "echo"}, {"args", {}}}}},
      {{"command", "plugin:event|emit"}, {"payload", {}}},
      {{"cmd", "echo"}, {"args", {}}},
      {{"command", 1}},
      "invoke_core",
      nullptr,
      // invoke_core without a text cmd, or without args
      {{"command", "invoke_core"}, {"payload", {{"cmd", "echo"}}}},
      {{"command", "invoke_core"}, {"payload", {{"cmd", 3}, {"args", {}}}}},
      {{"command", "invoke_core"}},
  };
  for (const auto& message : refused) {
    auto reply = call(message);
    ASSERT_TRUE(reply.contains("err")) << message;
    EXPECT_EQ(reply["err"]["code"], "bad_request") << message;
  }
  // Refused messages reach neither the backend nor the shell handler.
  EXPECT_TRUE(backend->commands().empty());
  EXPECT_TRUE(shell_commands_seen.empty());

  // The window-close command is answered by the shell handler alone, never by the backend.
  EXPECT_EQ(call({{"command", "plugin:window|close"}}), nlohmann::json({{"ok", "closed"}}));
  EXPECT_TRUE(backend->commands().empty());
}

}  // namespace
}  // namespace vyn::desktop
