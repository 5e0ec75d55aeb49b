/*
 * Performs the two HTTPS requests of the account logins with libcurl: reading a broker's entry
 * from the file server, and binding a trading account on the identity service. Each request falls
 * back to local data when its base address setting is unset. Both requests create a Handle, apply
 * SetShared and run through Perform, whose multi-handle loop lets the wait be interrupted.
 * Failures become texts through TooLong, AddressForText and Cut.
 */
#include "accounts/zv_http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "accounts/zv_auth.h"
#include "common/common.h"
#include "ostrel/counters.h"
#include "ostrel/halvex_id.h"

namespace {

constexpr long kTimeoutSeconds = 3;
constexpr size_t kMaxBodyBytes = size_t{16} << 20;
constexpr size_t kMaxReasonChars = 200;
constexpr const char* kUserAgent = "zelvar2-python";
constexpr const char* kBindPath = "/auth/realms/halvex/rest/update-grant-accounts/";

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The base address named by `name`; empty when unset. Anything but https:// is refused.
std::string HttpsBase(const char* name) {
  std::string base = Setting(name);
  if (base.empty()) return base;
  if (base.compare(0, 8, "https://") != 0) {
    throw std::runtime_error(std::string(name) + " must be an https:// address, not " + base);
  }
  return base;
}

void GlobalInit() {
  static std::once_flag once;
  // curl_global_init must not run concurrently, so call_once runs it a single time before the
  // first handle is created.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t NoUpload(char*, size_t, size_t, void*) { return 0; }

// Owns one easy handle and everything libcurl points into during a transfer: the header list, the
// body text and the error buffer. All of these therefore outlive every use the transfer makes of
// them.
struct Handle {
  Handle() : curl(curl_easy_init()) {}
  ~Handle() {
    if (headers) curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
  CURL* curl;
  curl_slist* headers = nullptr;
  std::string body;
  char error[CURL_ERROR_SIZE] = {0};
};

// The transfer settings both requests share.
void SetShared(Handle& h, const std::string& url) {
  CURL* c = h.curl;
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // Only https is allowed and redirects are not followed. PATH_AS_IS sends the escaped path as
  // built, without collapsing dot segments.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  const std::string ca = Setting("ZELVAR2_CA_FILE");
  if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  // MAXFILESIZE stops answers whose announced size is too large. WriteCallback catches the rest
  // while the bytes arrive.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &ZvHttpClient::WriteCallback);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &h.body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, h.error);
}

// Runs the transfer of `h` as curl_easy_perform would, with the interpreter lock released, and
// ends it at once with KeyboardInterrupt on Ctrl+C.
CURLcode Perform(Handle& h) {
  struct Multi {
    CURLM* multi;
    CURL* easy;
    bool added = false;
    ~Multi() {
      if (added) curl_multi_remove_handle(multi, easy);
      if (multi) curl_multi_cleanup(multi);
    }
  } m{curl_multi_init(), h.curl};
  if (!m.multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(m.multi, h.curl) != CURLM_OK) return CURLE_FAILED_INIT;
  m.added = true;
  CURLcode result = CURLE_FAILED_INIT;
  WaitInterruptibly([&](long slice_ms) {
    int running = 0;
    // Returning true ends the wait. A multi error ends it with result still CURLE_FAILED_INIT.
    if (curl_multi_perform(m.multi, &running) != CURLM_OK) return true;
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m.multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      return true;
    }
    // Polls for at most one slice, so the wait loop regains control often enough to react to
    // Ctrl+C.
    curl_multi_poll(m.multi, nullptr, 0, static_cast<int>(slice_ms), nullptr);
    return false;
  });
  return result;
}

// `url` fit for an error text: no user name, password, query or fragment.
std::string AddressForText(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t path = url.find_first_of("/?#", host);
  std::string authority = url.substr(host, path == std::string::npos ? std::string::npos : path - host);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string rest = path == std::string::npos ? std::string() : url.substr(path);
  rest = rest.substr(0, rest.find_first_of("?#"));
  return url.substr(0, host) + authority + rest;
}

// The error text of a transfer stopped because the answer is too long, or "" for another outcome.
std::string TooLong(CURLcode rc, const std::string& url) {
  // Here WRITE_ERROR comes from WriteCallback refusing bytes and FILESIZE_EXCEEDED comes from
  // MAXFILESIZE. Both read as an oversized answer.
  if (rc != CURLE_WRITE_ERROR && rc != CURLE_FILESIZE_EXCEEDED) return std::string();
  return "the answer of " + AddressForText(url) + " is larger than 16 MiB";
}

// `text` (UTF-8) cut to its first `max_chars` characters, an ellipsis marking the cut.
std::string Cut(const std::string& text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A byte of the form 10xxxxxx continues a UTF-8 character; every other byte starts one.
    const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    // The cut falls before character number max_chars + 1. With max_chars 2, "abc" becomes "ab"
    // plus the ellipsis, while "ab" is returned whole.
    if (starts_character && chars++ == max_chars) return text.substr(0, i) + "\xE2\x80\xA6";
  }
  return text;
}

std::string NotServed(const std::string& broker_id) {
  return "该期货公司 - " + broker_id + " 暂不支持 Zelvar2 登录，请联系期货公司.";
}

}  // namespace

void HttpPackageSerializer::DefineStruct(BrokerConf& conf) {
  AddItem(conf.category, "category");
  AddItem(conf.url, "url");
}

ZvHttpClient::ZvHttpClient(std::shared_ptr<ZvAuth> user) : auth(std::move(user)) {}

size_t ZvHttpClient::WriteCallback(void* data, size_t size, size_t count, std::string* body) {
  // body never exceeds the limit, so the subtraction cannot wrap. libcurl passes size 1 for
  // received data, so count is the byte count. Example: with 10 bytes of room and count 20, the
  // function returns 0.
  if (count > kMaxBodyBytes - body->size()) return 0;  // libcurl ends the transfer with a write error
  body->append(static_cast<const char*>(data), count);
  return size * count;
}

std::string ZvHttpClient::EscapeSegment(const std::string& id) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : id) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

BrokerConf ZvHttpClient::ParseBrokerAnswer(const std::string& body, const std::string& broker_id) {
  BrokerConf conf;
  HttpPackageSerializer ser;
  ser.broker_id = broker_id;
  ser.FromString(body);
  ser.is_save = false;
  ser.current = ser.document;  // the root: an object with one member per broker
  try {
    ser.AddItem(conf, broker_id.c_str());
  } catch (const std::exception&) {
    // What was read before the bad member stays.
  }
  return conf;
}

std::string ZvHttpClient::GetTradeUrl(const std::string& broker_id) {
  const std::string base = HttpsBase("ZELVAR2_FILES_URL");
  BrokerConf conf;
  if (base.empty()) {
    const auto table = ostrel::counters::BuiltInBrokers();
    auto it = table.find(broker_id);
    // A broker missing from the built-in table leaves conf empty, which the category check below
    // reports as not served.
    if (it != table.end()) conf = BrokerConf{it->second.category, it->second.url};
  } else {
    GlobalInit();
    Handle h;
    if (!h.curl) throw std::runtime_error("不支持该期货公司 - " + broker_id + "，请联系期货公司.");
    const std::string url = base + (base.back() == '/' ? "" : "/") + EscapeSegment(broker_id) + ".json";
    SetShared(h, url);
    const CURLcode rc = Perform(h);
    const std::string too_long = TooLong(rc, url);
    if (!too_long.empty()) throw std::runtime_error(too_long);
    if (rc != CURLE_OK) throw std::runtime_error("不支持该期货公司 - " + broker_id + "，请联系期货公司.");
    conf = ParseBrokerAnswer(h.body, broker_id);
  }
  bool served = false;
  // The broker counts as served only when some category entry equals "ZV"; an empty list fails.
  for (const auto& c : conf.category) served = served || c == "ZV";
  if (!served) throw std::runtime_error(NotServed(broker_id));
  return ValidUtf8(conf.url);  // the server's bytes reach Python texts
}

void ZvHttpClient::BindAccount(const std::string& account_id) {
  const std::string base = HttpsBase("ZELVAR2_IDENTITY_URL");
  if (base.empty()) {
    std::string error;
    // Without a base address the binding goes to the local identity client, and its error text is
    // passed on.
    if (!auth || !auth->identity_client) throw std::logic_error("添加期货账户失败, no logged-in user");
    if (!auth->identity_client->BindAccount(account_id, &error)) throw std::logic_error("添加期货账户失败, " + error);
    return;
  }
  GlobalInit();
  Handle h;
  if (!h.curl) throw std::logic_error("添加期货账户失败, libcurl is not usable");
  // kBindPath starts with "/", so one trailing "/" is dropped from the base to avoid "//".
  const std::string trimmed = base.back() == '/' ? base.substr(0, base.size() - 1) : base;
  const std::string url = trimmed + kBindPath + EscapeSegment(account_id);
  SetShared(h, url);
  const std::string header = "Authorization: Bearer " + (auth ? auth->access_token : std::string());
  h.headers = curl_slist_append(nullptr, header.c_str());
  if (h.headers) curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);
  // UPLOAD with a zero size and NoUpload as read function makes this an HTTP PUT with an empty
  // body.
  curl_easy_setopt(h.curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h.curl, CURLOPT_INFILESIZE, 0L);
  curl_easy_setopt(h.curl, CURLOPT_READFUNCTION, &NoUpload);
  const CURLcode rc = Perform(h);
  long code = 0;
  // code stays 0 when the transfer failed. Success therefore needs a completed transfer answering
  // exactly 200; any other status, 204 included, falls through to the error texts.
  if (rc == CURLE_OK) curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &code);
  if (code == 200) return;
  const std::string too_long = TooLong(rc, url);
  if (!too_long.empty()) throw std::logic_error("添加期货账户失败, " + too_long);
  if (rc != CURLE_OK) {
    throw std::logic_error("添加期货账户失败, " + std::string(h.error[0] ? h.error : curl_easy_strerror(rc)));
  }
  // The default reason is the status, such as "HTTP 403". A string "error" member of a JSON object
  // body replaces it, made valid UTF-8 and cut to 200 characters.
  std::string error = "HTTP " + std::to_string(code);
  rapid_serialize::Document answer;
  if (rapid_serialize::ParseBounded(&answer, h.body) && answer.IsObject()) {
    const auto reason = answer.FindMember("error");
    if (reason != answer.MemberEnd() && reason->value.IsString()) {
      error = Cut(ValidUtf8(std::string(reason->value.GetString(), reason->value.GetStringLength())), kMaxReasonChars);
    }
  }
  throw std::logic_error("添加期货账户失败, " + error);
}
