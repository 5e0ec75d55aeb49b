/*
 * Checks base64 encoding and decoding. It runs the standard test vectors in both the standard and
 * the URL alphabet, where '.' pads. It covers PEM and MIME output wrapped at 64 and 76 characters.
 * It also checks how the decoder accepts mixed alphabets and padding, and that it refuses
 * malformed text with one fixed message.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded) << plain;
    EXPECT_EQ(base64_decode(encoded), plain) << encoded;
    std::string url = encoded;
    // These vectors hold no '+' or '/', so the URL form differs only in writing '.' for the '='
    // padding.
    for (char& c : url) c = c == '=' ? '.' : c;
    EXPECT_EQ(base64_encode(std::string_view(plain), true), url) << plain;
    EXPECT_EQ(base64_decode(url), plain) << url;
  }
}

TEST(Base64, UrlAlphabetBothWays) {
  // The bytes are chosen so the standard alphabet yields '+' and '/', which the URL alphabet
  // writes as '-' and '_'.
  const std::string bytes("\xfb\xff\xbf\x00\x10", 5);
  EXPECT_EQ(base64_encode(bytes), "+/+/ABA=");
  EXPECT_EQ(base64_encode(bytes, true), "-_-_ABA.");
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  EXPECT_EQ(base64_encode(raw, bytes.size(), true), "-_-_ABA.");
  EXPECT_EQ(base64_decode(std::string("-_-_ABA.")), bytes);
  EXPECT_EQ(base64_decode(std::string("+_-/ABA=")), bytes);  // alphabets mixed
  EXPECT_EQ(base64_decode(std::string("YWJ")), "ab");        // no padding needed
  EXPECT_EQ(base64_decode(std::string("YWI=YWI.")), "abab");   // groups go on after padding
  EXPECT_EQ(base64_decode(std::string("YQ=xYQ..")), "aa");      // what follows padding in a group is ignored
}

TEST(Base64, PemAndMimeLineBreaks) {
  struct Case {
    size_t bytes;
    bool mime;
    size_t chars;  // encoded characters without line feeds
    size_t breaks;
  } cases[] = {
      {48, false, 64, 0}, {49, false, 68, 1}, {96, false, 128, 1}, {97, false, 132, 2},
      {57, true, 76, 0},  {58, true, 80, 1},  {0, true, 0, 0},
  };
  for (const auto& c : cases) {
    std::string data(c.bytes, '\0');
    // Multiplying by 37 spreads the bytes over many values, wrapping at 256 in the char cast.
    for (size_t i = 0; i < c.bytes; ++i) data[i] = static_cast<char>(i * 37);
    const std::string text = c.mime ? base64_encode_mime(data) : base64_encode_pem(std::string_view(data));
    const size_t width = c.mime ? 76 : 64;
    // Four characters come from each three bytes, rounded up: 49 bytes give 68 characters, plus
    // one line feed after the 64th.
    EXPECT_EQ(text.size(), c.chars + c.breaks) << c.bytes;
    size_t breaks = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\n') continue;
      ++breaks;
      // Each full line is width characters and then a line feed, so for PEM the feeds sit at
      // indexes 64, 129 and so on.
      EXPECT_EQ((i + 1) % (width + 1), 0u) << "line feed at " << i;
    }
    EXPECT_EQ(breaks, c.breaks);
    if (!text.empty()) {
      EXPECT_NE(text.back(), '\n');
    }
    EXPECT_EQ(base64_decode(text, true), data);
    if (c.breaks != 0) {
      // Without the flag, a line feed is invalid input.
      EXPECT_THROW(base64_decode(text), std::runtime_error);
    }
  }
}

TEST(Base64, InvalidInput) {
  // Lengths of 1 and 5 leave a lone character in a group. '=' may not open a group or follow its
  // first character. Whitespace, '*' and non-ASCII bytes lie outside both alphabets.
  for (const char* bad : {"Y", "YWJjY", "=WJj", "Y=Jj", "YW\rj", "YW j", "YW\nj", "YW*j", "\xc3\xa9WJj"}) {
    try {
      base64_decode(std::string(bad));
      ADD_FAILURE() << "accepted " << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Input is not valid base64-encoded data.");
    }
  }
  EXPECT_THROW(base64_decode(std::string("YW\r\nJj"), true), std::runtime_error);  // only line feeds are stripped
  EXPECT_EQ(base64_decode(std::string("")), "");
}

}  // namespace
