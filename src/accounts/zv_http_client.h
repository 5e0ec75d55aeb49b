#pragma once

// The two HTTPS requests of the account logins: the broker look-up (is the broker served, and
// its trading front) and the binding of a trading account to the logged-in user.
//
// Settings (environment): ZELVAR2_FILES_URL, the file server's base address; ZELVAR2_IDENTITY_URL,
// the identity service's base address; ZELVAR2_CA_FILE, a CA bundle instead of the system store.
// Unset, the look-up answers from the core's built-in broker table and bindings go to the local
// users file. Set, they must be https:// addresses: the chain and host are verified, redirects
// are not followed, each id is percent-encoded as one path segment, the token is never logged.
// An answer longer than 16 MiB fails the request with a text naming the address (without any
// user name, password or query in it). A request waits with the Python interpreter lock released
// and ends with KeyboardInterrupt on Ctrl+C (the time limit is 3 s). Texts from the servers reach the caller as UTF-8 (bytes
// that are not, as U+FFFD); a refusal's reason is cut to 200 characters, "…" marking the cut.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/rapid_serialize.h"

class ZvAuth;

struct BrokerConf {
  std::vector<std::string> category;
  std::string url;
};

class HttpPackageSerializer : public rapid_serialize::Serializer<HttpPackageSerializer> {
 public:
  void DefineStruct(BrokerConf& conf);
  std::string broker_id;
};

class ZvHttpClient {
 public:
  explicit ZvHttpClient(std::shared_ptr<ZvAuth> user);

  // The broker's trading front address; std::runtime_error when the broker is not served.
  std::string GetTradeUrl(const std::string& broker_id);
  // The broker's entry of the file server's answer `body` (empty when absent or unreadable).
  static BrokerConf ParseBrokerAnswer(const std::string& body, const std::string& broker_id);
  // Returns once the account is bound to the user; std::logic_error otherwise.
  void BindAccount(const std::string& account_id);
  // libcurl write function: appends the received bytes to the body text; refuses them (0) when
  // the body would pass 16 MiB.
  static size_t WriteCallback(void* data, size_t size, size_t count, std::string* body);

  // `id` as one path segment: every byte outside A-Z a-z 0-9 "-" "_" "~" percent-encoded
  // ("." too, so that "." and ".." stay names).
  static std::string EscapeSegment(const std::string& id);

  std::shared_ptr<ZvAuth> auth;
};
