// Masking of credentials in URLs ("scheme://user:secret@host" -> "scheme://***@host") in the
// texts the core logs, emits and replies with. Pure functions; MaskingSink is as thread-safe as
// the sink it wraps.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/event_sink.h"

namespace vyn::mask {

// nullopt when `text` holds no "://" and names no host it could not find (the text stands as
// it is, nothing was copied); otherwise the text with every URL credential replaced by "***":
// everything from the "://" to the last at sign of the authority, or, when the authority has no
// at sign, to the last at sign before the end of the host that follows (a user part or password
// holding an unencoded "/", "?" or "#"). In the lines where curl and git name a host they could
// not find ("Could not resolve host: H", "unable to look up H"), H is masked up to its last at
// sign, or whole when a user part masked in the same text starts with it.
std::optional<std::string> mask_text(std::string_view text);

// mask_text as an owned string in every case.
std::string mask_text_owned(std::string_view text);

// Masks every string inside `value`, at any depth. Object keys are left alone.
void mask_value(nlohmann::json& value);

// Whether the bridge masks the reply of the command `cmd`.
bool masks_result_of(std::string_view cmd);

class MaskingSink final : public EventSink {
 public:
  explicit MaskingSink(std::shared_ptr<EventSink> inner) : inner_(std::move(inner)) {}
  void emit(std::string_view name, nlohmann::json payload) override;

 private:
  std::shared_ptr<EventSink> inner_;
};

}  // namespace vyn::mask
