/*
 * Walks the command one UTF-8 sequence at a time, so a quote or space byte inside a multibyte
 * character never splits a word. A quote runs to the next copy of the same quote character; the
 * other quote inside it is kept as text. started lets a pair of empty quotes give an empty word,
 * while runs of spaces give none. For example, a '' "b c" gives a, an empty word, and b c.
 */
#include "core/editor/command_words.h"

#include <optional>

#include "core/text.h"
#include "core/utf8.h"

namespace vyn::editor {

Result<std::vector<std::string>> split_command(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool started = false;
  std::optional<char> quote;
  while (!command.empty()) {
    const utf8::Decoded c = utf8::decode_first(command);
    const std::string_view bytes = command.substr(0, c.len);
    command.remove_prefix(c.len);
    if (quote) {
      if (c.len == 1 && bytes[0] == *quote) {
        quote.reset();
      } else {
        word.append(bytes);
      }
      continue;
    }
    // An invalid byte is never taken for a space; it is kept in the word as it stands.
    if (c.valid && text::is_unicode_space(c.cp)) {
      if (started) words.push_back(std::move(word));
      word.clear();
      started = false;
    } else if (c.len == 1 && (bytes[0] == '"' || bytes[0] == '\'')) {
      quote = bytes[0];
      started = true;
    } else {
      word.append(bytes);
      started = true;
    }
  }
  if (quote) {
    return fail(ErrorCode::bad_request,
                "The editor command has a quote that is not closed. Check it in Settings.");
  }
  if (started) words.push_back(std::move(word));
  return words;
}

}  // namespace vyn::editor
