#pragma once

// Record buffer of the logger and JSON string escaping.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

// Process-wide logger state must be one object per process, also across shared objects
// built with hidden visibility.
#define STRUCTLOG_EXPORT __attribute__((visibility("default")))

namespace structlog {

// Growable byte buffer owned by one logger. Writers reserve space first (FastBufferGuard)
// and only write into it, so nothing checks capacity while writing.
class FastBuffer {
 public:
  FastBuffer() = default;
  FastBuffer(const FastBuffer& other) : r_(other.size()), cap_(other.size()) {
    if (cap_ != 0) {
      b_.reset(new char[cap_]);
      std::memcpy(b_.get(), other.get(), cap_);
    }
    end_ = b_.get() + cap_;
  }
  FastBuffer(FastBuffer&& other) noexcept { swap(other); }
  FastBuffer& operator=(FastBuffer other) noexcept {
    swap(other);
    return *this;
  }
  void swap(FastBuffer& other) noexcept {
    std::swap(r_, other.r_);
    std::swap(cap_, other.cap_);
    std::swap(b_, other.b_);
    std::swap(end_, other.end_);
  }

  const char* get() const { return b_.get(); }
  size_t size() const { return static_cast<size_t>(end_ - b_.get()); }
  // Keeps the first n written bytes.
  void shrink(size_t n) {
    const size_t written = size();
    if (n >= written) return;
    r_ -= written - n;
    end_ = b_.get() + n;
  }

 private:
  friend class FastBufferGuard;

  // Raises the required size by n; a block too small is replaced by one of twice the
  // required size. Nothing changes when the allocation fails.
  void Require(size_t n) {
    const size_t required = r_ + n;
    if (required > cap_) {
      std::unique_ptr<char[]> block(new char[2 * required]);
      const size_t written = size();
      if (written != 0) std::memcpy(block.get(), b_.get(), written);
      b_ = std::move(block);
      end_ = b_.get() + written;
      cap_ = 2 * required;
    }
    r_ = required;
  }

  size_t r_ = 0;    // written plus reserved bytes
  size_t cap_ = 0;  // size of the block
  std::unique_ptr<char[]> b_;
  char* end_ = nullptr;  // write position
};

// A reservation over one buffer; gives back what it did not write, also on exceptions.
class FastBufferGuard {
 public:
  FastBufferGuard(FastBuffer& fb, size_t n) : fb_(fb), n_(0) { reserve(n); }
  ~FastBufferGuard() { fb_.r_ -= n_; }
  FastBufferGuard(const FastBufferGuard&) = delete;
  FastBufferGuard& operator=(const FastBufferGuard&) = delete;

  void reserve(size_t n) {
    fb_.Require(n);
    n_ += n;
  }
  size_t remain() const { return n_; }
  char* data() const { return fb_.end_; }
  void consume(size_t k) {
    fb_.end_ += k;
    n_ -= k;
  }
  void append(char c) {
    *fb_.end_ = c;
    consume(1);
  }
  void append(const char* s, size_t n) {
    if (n != 0) std::memcpy(fb_.end_, s, n);
    consume(n);
  }
  void append(const std::string& s) { append(s.data(), s.size()); }
  void append(const char* s) { append(s, std::strlen(s)); }

 private:
  FastBuffer& fb_;
  size_t n_;
};

// escape_flag[byte]: 0 copy the byte; 1..32 the control bytes 0x00..0x1F; 33 '"'; 34 '\\'.
struct EscapeFlags {
  unsigned char flag[256];
};
constexpr EscapeFlags MakeEscapeFlags() {
  EscapeFlags f{};
  for (int c = 0; c < 0x20; ++c) f.flag[c] = static_cast<unsigned char>(c + 1);
  f.flag[0x22] = 33;
  f.flag[0x5C] = 34;
  return f;
}
inline constexpr EscapeFlags escape_flag = MakeEscapeFlags();

// escape_table[flag]: the escaped form; a constant, ready before any record is written.
struct EscapeText {
  char text[7];
  unsigned char size;
};
struct EscapeTable {
  EscapeText entry[35];
  constexpr const EscapeText& operator[](size_t k) const { return entry[k]; }
};
constexpr EscapeTable MakeEscapeTable() {
  EscapeTable t{};
  constexpr char kHex[] = "0123456789ABCDEF";
  for (int c = 0; c < 0x20; ++c) {
    EscapeText& e = t.entry[c + 1];
    char shortform = 0;
    switch (c) {
      case 0x08: shortform = 'b'; break;
      case 0x09: shortform = 't'; break;
      case 0x0A: shortform = 'n'; break;
      case 0x0C: shortform = 'f'; break;
      case 0x0D: shortform = 'r'; break;
      default: break;
    }
    if (shortform != 0) {
      e.text[0] = '\\';
      e.text[1] = shortform;
      e.size = 2;
    } else {
      e.text[0] = '\\';
      e.text[1] = 'u';
      e.text[2] = '0';
      e.text[3] = '0';
      e.text[4] = kHex[c >> 4];
      e.text[5] = kHex[c & 15];
      e.size = 6;
    }
  }
  t.entry[33].text[0] = '\\';
  t.entry[33].text[1] = '"';
  t.entry[33].size = 2;
  t.entry[34].text[0] = '\\';
  t.entry[34].text[1] = '\\';
  t.entry[34].size = 2;
  return t;
}
inline constexpr EscapeTable escape_table = MakeEscapeTable();

namespace detail {
// Escapes up to n bytes of s (stopping at a NUL) into reserved space; true when a NUL ended it.
inline bool EscapeInto(FastBufferGuard& g, const char* s, size_t n) {
  char* out = g.data();
  char* const start = out;
  bool ended = false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0) {
      ended = true;
      break;
    }
    const unsigned char k = escape_flag.flag[c];
    if (k == 0) {
      *out++ = static_cast<char>(c);
    } else {
      const EscapeText& e = escape_table[k];
      for (unsigned char j = 0; j < e.size; ++j) *out++ = e.text[j];
    }
  }
  g.consume(static_cast<size_t>(out - start));
  return ended;
}
}  // namespace detail

// A JSON string of the first n bytes of s (up to a NUL byte).
inline void StringFmt(FastBuffer& buf, const char* s, size_t n) {
  FastBufferGuard g(buf, 6 * n + 2);
  g.append('"');
  detail::EscapeInto(g, s, n);
  g.append('"');
}

// A JSON string of a NUL-terminated text, taken 32 bytes at a time.
inline void StringFmt(FastBuffer& buf, const char* s) {
  FastBufferGuard g(buf, 2);
  g.append('"');
  for (;;) {
    g.reserve(192);
    size_t n = 0;
    while (n < 32 && s[n] != '\0') ++n;
    detail::EscapeInto(g, s, n);
    if (n < 32) break;
    s += 32;
  }
  g.append('"');
}

inline void StringFmt(FastBuffer& buf, const std::string& s) { StringFmt(buf, s.data(), s.size()); }

}  // namespace structlog
