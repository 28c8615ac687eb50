#include "core/ops/clean_output.h"

namespace vyn::ops {

std::string clean_output(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string line;
  auto end_line = [&out, &line] {
    out += line;
    line.clear();
  };
  std::size_t redraw_at = 0;  // where the line's current state begins in `line`
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\x1b') {
      // A control sequence: ESC [ parameters and intermediates, then one final byte; any other
      // escape is ESC and one byte.
      if (i + 1 < text.size() && text[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 &&
               static_cast<unsigned char>(text[j]) <= 0x3F) {
          ++j;
        }
        i = j < text.size() ? j : text.size() - 1;
      } else {
        ++i;
      }
      continue;
    }
    if (c == '\r') {
      // A redraw: what follows replaces the line's state, unless nothing follows on the line.
      redraw_at = line.size();
      continue;
    }
    if (redraw_at > 0 && c != '\n') {
      line.erase(0, redraw_at);
      redraw_at = 0;
    }
    if (c == '\n') {
      line.resize(redraw_at > 0 ? redraw_at : line.size());
      redraw_at = 0;
      line.push_back('\n');
      end_line();
      continue;
    }
    line.push_back(c);
  }
  end_line();
  return out;
}

}  // namespace vyn::ops
