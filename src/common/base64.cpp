/*
 * Encodes bytes to Base64 in either alphabet and decodes text in either, with optional line breaks
 * for PEM and MIME output. Encoding packs each 3 bytes into 4 six-bit indices into the chosen
 * table. Decoding maps each character back through pos_of_char, which accepts both alphabets at
 * once, and rebuilds the bytes four characters at a time.
 */
#include "common/base64.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Index 0 is the standard table and index 1 the URL-safe one. They differ only at values 62 and
// 63, which lets one decoder accept both.
const char* const base64_chars[2] = {
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
};

// Maps a character of either alphabet to its 6-bit value. Padding characters and line feeds belong
// to neither set, so reaching them here throws.
unsigned int pos_of_char(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  throw std::runtime_error("Input is not valid base64-encoded data.");
}

bool IsPadding(char c) { return c == '=' || c == '.'; }

// The step is distance + 1 so that it skips the feed just inserted. With 64 and 130 characters,
// feeds land at 64 and 129, and no feed ends the text.
std::string insert_linebreaks(std::string str, size_t distance) {
  if (str.empty()) return str;
  size_t pos = distance;
  while (pos < str.size()) {
    str.insert(pos, "\n");
    pos += distance + 1;
  }
  return str;
}

std::string decode(std::string_view encoded) {
  const size_t length = encoded.size();
  std::string out;
  if (length == 0) return out;
  out.reserve(length / 4 * 3);
  for (size_t pos = 0; pos < length; pos += 4) {
    // A lone final character carries only 6 bits, less than a byte, so it is refused. Final groups
    // of 2 or 3 characters are accepted unpadded.
    if (pos + 1 >= length) throw std::runtime_error("Input is not valid base64-encoded data.");
    const unsigned int x0 = pos_of_char(static_cast<unsigned char>(encoded[pos]));
    const unsigned int x1 = pos_of_char(static_cast<unsigned char>(encoded[pos + 1]));
    out.push_back(static_cast<char>((x0 << 2) | ((x1 >> 4) & 3)));
    // A missing or padding third character ends the group after one byte. For example, "TWE="
    // gives x0 19 and x1 22, which make 'M'; then x2 4 makes 'a', and the "=" stops the group.
    if (pos + 2 >= length || IsPadding(encoded[pos + 2])) continue;
    const unsigned int x2 = pos_of_char(static_cast<unsigned char>(encoded[pos + 2]));
    // The mask drops the bits of x1 shifted past a byte: 22 << 4 is 352, | 1 gives 353, and & 0xFF
    // gives 97.
    out.push_back(static_cast<char>(((x1 << 4) | ((x2 >> 2) & 15)) & 0xFF));
    if (pos + 3 >= length || IsPadding(encoded[pos + 3])) continue;
    const unsigned int x3 = pos_of_char(static_cast<unsigned char>(encoded[pos + 3]));
    out.push_back(static_cast<char>(((x2 << 6) + x3) & 0xFF));
  }
  return out;
}

}  // namespace

std::string base64_encode(unsigned char const* bytes, size_t len, bool url_safe) {
  const char* chars = base64_chars[url_safe ? 1 : 0];
  const char pad = url_safe ? '.' : '=';
  std::string out;
  out.reserve((len + 2) / 3 * 4);
  size_t i = 0;
  // Whole 3-byte groups come first, leaving 0, 1 or 2 bytes for the padded tail. Writing `i + 2 <
  // len` avoids the wrap of len - 2 when len is below 2.
  for (; i + 2 < len; i += 3) {
    out.push_back(chars[bytes[i] >> 2]);
    out.push_back(chars[((bytes[i] & 3) << 4) | (bytes[i + 1] >> 4)]);
    out.push_back(chars[((bytes[i + 1] & 15) << 2) | (bytes[i + 2] >> 6)]);
    out.push_back(chars[bytes[i + 2] & 63]);
  }
  // Two leftover bytes give 16 bits, which fill three characters and one pad, e.g. "Ma" becomes
  // "TWE=".
  if (len - i == 2) {
    out.push_back(chars[bytes[i] >> 2]);
    out.push_back(chars[((bytes[i] & 3) << 4) | (bytes[i + 1] >> 4)]);
    out.push_back(chars[(bytes[i + 1] & 15) << 2]);
    out.push_back(pad);
  } else if (len - i == 1) {
    out.push_back(chars[bytes[i] >> 2]);
    out.push_back(chars[(bytes[i] & 3) << 4]);
    out.push_back(pad);
    out.push_back(pad);
  }
  return out;
}

std::string base64_encode(const std::string& s, bool url_safe) {
  return base64_encode(reinterpret_cast<const unsigned char*>(s.data()), s.size(), url_safe);
}

std::string base64_encode(std::string_view s, bool url_safe) {
  return base64_encode(reinterpret_cast<const unsigned char*>(s.data()), s.size(), url_safe);
}

std::string base64_encode_pem(const std::string& s) { return insert_linebreaks(base64_encode(s, false), 64); }
std::string base64_encode_pem(std::string_view s) { return insert_linebreaks(base64_encode(s, false), 64); }
std::string base64_encode_mime(const std::string& s) { return insert_linebreaks(base64_encode(s, false), 76); }
std::string base64_encode_mime(std::string_view s) { return insert_linebreaks(base64_encode(s, false), 76); }

// Only '\n' is removed, so a '\r' still throws in pos_of_char.
std::string base64_decode(std::string_view s, bool strip_line_feeds) {
  if (strip_line_feeds) {
    std::string copy(s);
    copy.erase(std::remove(copy.begin(), copy.end(), '\n'), copy.end());
    return decode(copy);
  }
  return decode(s);
}

std::string base64_decode(const std::string& s, bool strip_line_feeds) {
  return base64_decode(std::string_view(s), strip_line_feeds);
}
