#pragma once

// Base64 with the standard (RFC 4648 "base64") or URL-safe ("base64url") alphabet; the
// decoder accepts both, and either padding character ("=" or ".").

#include <cstddef>
#include <string>
#include <string_view>

std::string base64_encode(unsigned char const* bytes, size_t len, bool url_safe = false);
std::string base64_encode(const std::string& s, bool url_safe = false);
std::string base64_encode(std::string_view s, bool url_safe = false);

// Standard alphabet, a line feed after every 64 (PEM) or 76 (MIME) characters.
std::string base64_encode_pem(const std::string& s);
std::string base64_encode_pem(std::string_view s);
std::string base64_encode_mime(const std::string& s);
std::string base64_encode_mime(std::string_view s);

// Throws std::runtime_error "Input is not valid base64-encoded data." for a character outside
// both alphabets (line feeds too, unless strip_line_feeds is set).
std::string base64_decode(const std::string& s, bool strip_line_feeds = false);
std::string base64_decode(std::string_view s, bool strip_line_feeds = false);
