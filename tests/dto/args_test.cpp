// Argument records read from raw JSON text exactly as the dispatcher reads them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/dispatch_args.h"

namespace vyn::dto {
namespace {

// One case that must read successfully: the command name, the argument object as JSON text, and
// the JSON the resulting record must equal. In the expected JSON, defaulted keys appear filled in,
// positional arrays appear as objects, and one-key theme maps such as {"dark":null} appear as the
// plain name "dark".
struct ReadsCase {
  // Command name handed to the dispatcher; it selects which argument record the text is read into.
  const char* cmd;
  const char* args;
  const char* written;  // the record written back
};

// One case that must be refused. detail is the reader's own text, which the test expects inside a
// bad_request error whose message names the command.
struct RefusedCase {
  const char* cmd;
  const char* args;
  // Compared verbatim, so any change in the wording, quoting or number formatting of a reader
  // message fails the matching case.
  const char* detail;
};

// Parses the text first and hands the parsed value to read_args_as_json, so the JSON parser's
// treatment of numbers applies before the reader sees them. 1e3 and 2.0 arrive as floating point
// and are refused as u32. 18446744073709551616 is too large for a 64-bit unsigned integer, so it
// arrives as the float 1.8446744073709552e+19.
Result<nlohmann::json> read(const char* cmd, const char* args) {
  // json::parse throws on malformed text, so every case must be valid JSON; a typo ends the test
  // with an exception instead of a failed assertion.
  return dispatch::read_args_as_json(cmd, nlohmann::json::parse(args));
}

// Checks that each command's record accepts the listed forms and writes back the listed JSON.
// Boundary values are included: 4294967295 is the largest u32 and 18446744073709551615 the largest
// u64, and both must be kept exactly.
TEST(ArgsReader, Reads) {
  const ReadsCase cases[] = {
      {"get_app_state", R"({})", R"({})"},
      {"get_rows", R"({"start":0,"count":50,"repoId":1,"generation":9})",
       R"({"count":50,"generation":9,"repoId":1,"start":0})"},
      // the last of a repeated key counts; the repetition is no fault
      {"fetch", R"({"repoId":1,"repoId":2})", R"({"repoId":2})"},
      {"fetch", R"({"repoId":4294967295})", R"({"repoId":4294967295})"},
      {"stop_op", R"({"repoId":0,"opId":18446744073709551615})",
       R"({"opId":18446744073709551615,"repoId":0})"},
      // defaulted keys
      {"open_repo", R"({"path":"/r"})", R"({"path":"/r","restore":false})"},
      {"command_log", R"({"sinceId":4})", R"({"repoId":null,"sinceId":4,"writesOnly":false})"},
      {"command_log", R"({"sinceId":4,"repoId":null})",
       R"({"repoId":null,"sinceId":4,"writesOnly":false})"},
      {"open_in_editor", R"({"repoId":2})", R"({"path":null,"repoId":2})"},
      {"open_in_editor", R"({"repoId":2,"path":null})", R"({"path":null,"repoId":2})"},
      {"save_session", R"({"tabs":[]})", R"({"active":null,"tabs":[]})"},
      {"save_session", R"({"tabs":["/a","/b"],"active":"/b"})", R"({"active":"/b","tabs":["/a","/b"]})"},
      // f64 takes integers too
      {"perf_mark", R"({"name":"boot","ms":1500})", R"({"ms":1500.0,"name":"boot"})"},
      {"perf_mark", R"({"name":"boot","ms":-0.25})", R"({"ms":-0.25,"name":"boot"})"},
      // content is not judged
      {"commit_details", R"({"repoId":1,"hash":""})", R"({"hash":"","repoId":1})"},
      {"set_window_focused", R"({"focused":false})", R"({"focused":false})"},
      {"install_cli", R"({"dir":"/usr/local/bin"})", R"({"dir":"/usr/local/bin"})"},
      {"remove_recent", R"({"path":"/r"})", R"({"path":"/r"})"},
      {"worktree_default_path", R"({"repoId":1,"branch":"topic"})", R"({"branch":"topic","repoId":1})"},
      {"search_bodies", R"({"repoId":1,"query":"fix"})", R"({"query":"fix","repoId":1})"},
      // view options: object, positional form, defaulted showStashes, branches none vs empty
      {"set_view_options", R"({"repoId":1,"options":{"showRemotes":true,"showTags":false}})",
       R"({"options":{"branches":null,"showRemotes":true,"showStashes":true,"showTags":false},"repoId":1})"},
      {"set_view_options", R"({"repoId":1,"options":{"branches":null,"showRemotes":false,"showTags":true,"showStashes":false}})",
       R"({"options":{"branches":null,"showRemotes":false,"showStashes":false,"showTags":true},"repoId":1})"},
      {"set_view_options", R"({"repoId":1,"options":{"branches":[],"showRemotes":true,"showTags":true}})",
       R"({"options":{"branches":[],"showRemotes":true,"showStashes":true,"showTags":true},"repoId":1})"},
      {"set_view_options", R"({"repoId":1,"options":[null,true,true]})",
       R"({"options":{"branches":null,"showRemotes":true,"showStashes":true,"showTags":true},"repoId":1})"},
      {"set_view_options", R"({"repoId":1,"options":[["main"],false,false,false]})",
       R"({"options":{"branches":["main"],"showRemotes":false,"showStashes":false,"showTags":false},"repoId":1})"},
      // settings patch: nothing, the three states of editorCommand, theme forms
      {"update_settings", R"({"patch":{}})",
       R"({"patch":{"fetchIntervalSecs":null,"theme":null,"worktreePattern":null}})"},
      {"update_settings", R"({"patch":{"editorCommand":null}})",
       R"({"patch":{"editorCommand":null,"fetchIntervalSecs":null,"theme":null,"worktreePattern":null}})"},
      {"update_settings", R"({"patch":{"editorCommand":""}})",
       R"({"patch":{"editorCommand":"","fetchIntervalSecs":null,"theme":null,"worktreePattern":null}})"},
      {"update_settings", R"({"patch":{"theme":null,"fetchIntervalSecs":300}})",
       R"({"patch":{"fetchIntervalSecs":300,"theme":null,"worktreePattern":null}})"},
      {"update_settings", R"({"patch":{"theme":"light"}})",
       R"({"patch":{"fetchIntervalSecs":null,"theme":"light","worktreePattern":null}})"},
      {"update_settings", R"({"patch":{"theme":{"dark":null}}})",
       R"({"patch":{"fetchIntervalSecs":null,"theme":"dark","worktreePattern":null}})"},
      {"update_settings", R"({"patch":["system",60,"vim","../{branch}"]})",
       R"({"patch":{"editorCommand":"vim","fetchIntervalSecs":60,"theme":"system","worktreePattern":"../{branch}"}})"},
      {"set_repo_prefs", R"({"repoId":1,"patch":{"mergeNoFf":null}})", R"({"patch":{"mergeNoFf":null},"repoId":1})"},
      {"set_repo_prefs", R"({"repoId":1,"patch":[true]})", R"({"patch":{"mergeNoFf":true},"repoId":1})"},
  };
  // Cases run in table order, and the first one that fails to read stops the test, so later cases
  // go unchecked until it passes.
  for (const auto& c : cases) {
    auto got = read(c.cmd, c.args);
    // The streamed message is only evaluated when the assertion fails, which is what makes calling
    // got.error() here valid. The detail is optional, so an error without one prints an empty
    // string.
    ASSERT_TRUE(got.has_value()) << c.cmd << " " << c.args << ": " << got.error().detail.value_or("");
    // Comparison is by JSON value, and nlohmann::json keeps object keys sorted, so the key order
    // in the written text does not matter, only the keys and values.
    EXPECT_EQ(*got, nlohmann::json::parse(c.written)) << c.cmd << " " << c.args;
  }
}

// Each bad input must be refused with a bad_request error carrying the exact detail text. Keys are
// met in byte order, so which fault is reported depends on spelling. In {"repoId":"1","Zed":1},
// "Zed" sorts before "repoId" ('Z' is 0x5A, 'r' is 0x72), so the unknown key is reported. "zed"
// sorts after "repoId", so the string type fault of repoId is reported instead.
TEST(ArgsReader, RefusesWithTheReadersText) {
  // Traced range cases: -1 and 4294967296 are integers out of range for u32 and give "invalid
  // value", while 2.0, 1e3 and 1.5 are floats and give "invalid type". For positional arrays, the
  // message depends on the direction of the mismatch: two elements where four are expected report
  // the struct and its count, while five report "expected fewer elements in array".
  const RefusedCase cases[] = {
      // missing keys, in declaration order
      {"fetch", R"({})", "missing field `repoId`"},
      {"get_rows", R"({"repoId":1})", "missing field `generation`"},
      {"get_rows", R"({"count":1})", "missing field `repoId`"},
      {"set_view_options", R"({"repoId":1,"options":{"showRemotes":true}})", "missing field `showTags`"},
      {"set_view_options", R"({"repoId":1,"options":{}})", "missing field `showRemotes`"},
      // unknown keys: met in byte order, so they come before missing keys and upper case
      // before lower case
      {"fetch", R"({"repoId":3,"extra":1})", "unknown field `extra`, expected `repoId`"},
      {"fetch", R"({"RepoId":3})", "unknown field `RepoId`, expected `repoId`"},
      {"find_row", R"({"zed":1})", "unknown field `zed`, expected `repoId` or `hash`"},
      {"get_rows", R"({"repoId":1,"Start":0})",
       "unknown field `Start`, expected one of `repoId`, `generation`, `start`, `count`"},
      {"fetch", R"({"repoId":"1","Zed":1})", "unknown field `Zed`, expected `repoId`"},
      {"fetch", R"({"repoId":"1","zed":1})", "invalid type: string \"1\", expected u32"},
      {"get_app_state", R"({"b":1,"a":2})", "unknown field `a`, there are no fields"},
      {"update_settings", R"({"patch":{"Theme":"dark"}})",
       "unknown field `Theme`, expected one of `theme`, `fetchIntervalSecs`, `editorCommand`, `worktreePattern`"},
      {"set_repo_prefs", R"({"repoId":1,"patch":{"x":true}})", "unknown field `x`, expected `mergeNoFf`"},
      // what was found, each kind of JSON value
      {"fetch", R"({"repoId":null})", "invalid type: null, expected u32"},
      {"fetch", R"({"repoId":true})", "invalid type: boolean `true`, expected u32"},
      {"fetch", R"({"repoId":"7"})", "invalid type: string \"7\", expected u32"},
      {"fetch", R"({"repoId":"a\"b\\c\nd"})", R"(invalid type: string "a\"b\\c\nd", expected u32)"},
      {"fetch", R"({"repoId":[1]})", "invalid type: sequence, expected u32"},
      {"fetch", R"({"repoId":{}})", "invalid type: map, expected u32"},
      {"set_window_focused", R"({"focused":"true"})", "invalid type: string \"true\", expected a boolean"},
      {"set_window_focused", R"({"focused":0})", "invalid type: integer `0`, expected a boolean"},
      {"commit_details", R"({"repoId":1,"hash":false})", "invalid type: boolean `false`, expected a string"},
      {"open_repo", R"({"path":1})", "invalid type: integer `1`, expected path string"},
      {"open_repo", R"({"path":"/r","restore":null})", "invalid type: null, expected a boolean"},
      {"command_log", R"({"sinceId":1,"writesOnly":null})", "invalid type: null, expected a boolean"},
      {"perf_mark", R"({"name":"boot","ms":"12"})", "invalid type: string \"12\", expected f64"},
      {"save_session", R"({"tabs":null})", "invalid type: null, expected a sequence"},
      {"save_session", R"({"tabs":["/a",2]})", "invalid type: integer `2`, expected a string"},
      // integers out of range, and floats where integers are expected
      {"fetch", R"({"repoId":-1})", "invalid value: integer `-1`, expected u32"},
      {"fetch", R"({"repoId":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"fetch", R"({"repoId":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {"fetch", R"({"repoId":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {"fetch", R"({"repoId":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {"stop_op", R"({"repoId":1,"opId":-9223372036854775808})",
       "invalid value: integer `-9223372036854775808`, expected u64"},
      {"stop_op", R"({"repoId":1,"opId":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"get_rows", R"({"repoId":1,"generation":3.0,"start":0,"count":1})",
       "invalid type: floating point `3.0`, expected u64"},
      {"update_settings", R"({"patch":{"fetchIntervalSecs":-5}})", "invalid value: integer `-5`, expected u32"},
      // nested records: wrong type, positional forms too short and too long
      {"set_view_options", R"({"repoId":1,"options":"all"})",
       "invalid type: string \"all\", expected struct ViewOptions"},
      {"set_view_options", R"({"repoId":1,"options":null})", "invalid type: null, expected struct ViewOptions"},
      {"set_view_options", R"({"repoId":1,"options":[null,true]})",
       "invalid length 2, expected struct ViewOptions with 4 elements"},
      {"set_view_options", R"({"repoId":1,"options":[null,true,true,true,true]})",
       "invalid length 5, expected fewer elements in array"},
      {"set_view_options", R"({"repoId":1,"options":[null,"yes",true]})",
       "invalid type: string \"yes\", expected a boolean"},
      {"update_settings", R"({"patch":[]})", "invalid length 0, expected struct SettingsPatch with 4 elements"},
      // editorCommand may be left off an array, worktreePattern after it may not
      {"update_settings", R"({"patch":["dark",null]})",
       "invalid length 3, expected struct SettingsPatch with 4 elements"},
      {"set_repo_prefs", R"({"repoId":1,"patch":[]})",
       "invalid length 0, expected struct RepoPrefsPatch with 1 element"},
      {"set_repo_prefs", R"({"repoId":1,"patch":[true,false]})",
       "invalid length 2, expected fewer elements in array"},
      {"set_repo_prefs", R"({"repoId":1,"patch":true})",
       "invalid type: boolean `true`, expected struct RepoPrefsPatch"},
      // the theme: names, one-key maps, other values
      {"update_settings", R"({"patch":{"theme":"Dark"}})",
       "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {"update_settings", R"({"patch":{"theme":{"dark":1}}})", "invalid type: integer `1`, expected unit"},
      {"update_settings", R"({"patch":{"theme":{"dark":{}}}})", "invalid type: map, expected unit"},
      {"update_settings", R"({"patch":{"theme":{"Dark":1}}})",
       "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {"update_settings", R"({"patch":{"theme":{}}})", "invalid value: map, expected map with a single key"},
      {"update_settings", R"({"patch":{"theme":{"dark":null,"light":null}}})",
       "invalid value: map, expected map with a single key"},
      {"update_settings", R"({"patch":{"theme":3}})", "invalid type: integer `3`, expected string or map"},
      {"update_settings", R"({"patch":{"editorCommand":5}})", "invalid type: integer `5`, expected a string"},
  };
  // Every case must fail; if one reads successfully, the test stops there.
  for (const auto& c : cases) {
    auto got = read(c.cmd, c.args);
    ASSERT_FALSE(got.has_value()) << c.cmd << " " << c.args;
    // The whole error is compared: code bad_request, message "Bad arguments for " plus the command
    // name, and the reader's text as detail, so each case fixes all three parts.
    EXPECT_EQ(got.error(), CoreError::make(ErrorCode::bad_request,
                                           std::string("Bad arguments for ") + c.cmd, c.detail))
        << c.cmd << " " << c.args;
  }
}

}  // namespace
}  // namespace vyn::dto
