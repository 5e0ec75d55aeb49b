// The broker HTTP client against local HTTPS servers whose certificates are made with openssl
// at test time: one signed by a CA the client is given (ZELVAR2_CA_FILE), one it does not trust.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../trading/counter_users.h"
#include "accounts/zv_auth.h"
#include "accounts/zv_http_client.h"
#include "ostrel/halvex_id.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Shell(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// One server process: started with a certificate, stopped by the destructor.
class Server {
 public:
  // Writes "{}" to the routes file before forking, so the script starts with no routes. The
  // child's stdout becomes the pipe and the parent reads its first line. The constructor expects
  // that line to be "PORT <n>" and throws otherwise.
  Server(const fs::path& dir, const std::string& name, const fs::path& cert, const fs::path& key)
      : routes_(dir / (name + "_routes.json")), log_(dir / (name + "_log.jsonl")) {
    std::ofstream(routes_) << "{}";
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // The child's stdout becomes the pipe's write end, so the script's first printed line
      // reaches the parent.
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const std::string script = std::string(ZV_TEST_DIR) + "/https_test_server.py";
      execlp("python3", "python3", script.c_str(), cert.c_str(), key.c_str(), routes_.c_str(), log_.c_str(),
             static_cast<char*>(nullptr));
      // _exit, not exit, so a failed exec does not run the forked copy of the parent's exit
      // handlers; 127 is the usual "command not found" status.
      _exit(127);
    }
    // The parent closes its write end so read() returns 0 if the child dies without printing,
    // which ends the loop below instead of blocking.
    close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0 && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    // rfind(..., 0) == 0 is a prefix test. With "PORT 43121\n", stoi("43121\n") gives 43121 and
    // ignores the trailing newline.
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the test server did not start: " + line);
    port_ = std::stoi(line.substr(5));
  }
  // SIGTERM and then waitpid, so the script is reaped before the suite removes its directory.
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Replaces all routes and truncates the log, so Log() afterwards holds only the requests made
  // since this call. The per-case log.size() checks depend on this.
  void Route(const std::string& routes_json) {
    std::ofstream(routes_) << routes_json;
    std::ofstream(log_, std::ios::trunc);
  }
  // One string per JSON line the script logged. The file is read fresh on each call.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::istringstream in(Read(log_));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::string Base(const std::string& host = "localhost") const { return "https://" + host + ":" + std::to_string(port_); }

 private:
  fs::path routes_, log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Body of a route as a JSON string (escapes only what the test bodies hold).
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class HttpClient : public ::testing::Test {
 protected:
  // Builds a private CA, a localhost certificate signed by it, and a self-signed "rogue"
  // certificate with the same name. It then starts one server on each. The directory name carries
  // the process id, so parallel runs do not collide.
  static void SetUpTestSuite() {
    certs = new fs::path(fs::temp_directory_path() / ("zv_https_" + std::to_string(getpid())));
    fs::create_directories(*certs);
    const std::string d = certs->string();
    // A P-256 EC key, unencrypted (-nodes) so the server can load it without a passphrase, valid
    // for two days.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
    Shell("openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d + "/ca.pem -subj /CN=zv-test-ca");
    Shell("openssl req" + ec + " -keyout " + d + "/srv.key -out " + d + "/srv.csr -subj /CN=localhost");
    // openssl x509 -req does not copy extensions from the CSR by default, so the subjectAltName is
    // given again through this extension file.
    std::ofstream(*certs / "ext.cnf") << "subjectAltName=DNS:localhost\n";
    Shell("openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -out " +
        d + "/srv.pem -days 2 -extfile " + d + "/ext.cnf");
    // Same CN and SAN as the trusted certificate, but self-signed, so only the issuer check can
    // reject it.
    Shell("openssl req -x509" + ec + " -keyout " + d + "/rogue.key -out " + d +
        "/rogue.pem -subj /CN=localhost -addext subjectAltName=DNS:localhost");
    // Servers are heap statics, so one pair of processes serves every test in the suite. Each
    // server has its own routes and log file.
    trusted = new Server(*certs, "trusted", *certs / "srv.pem", *certs / "srv.key");
    rogue = new Server(*certs, "rogue", *certs / "rogue.pem", *certs / "rogue.key");
  }
  // Servers are killed before the directory is removed. The error_code overload keeps a failed
  // removal from throwing during teardown.
  static void TearDownTestSuite() {
    delete trusted;
    delete rogue;
    std::error_code e;
    fs::remove_all(*certs, e);
    delete certs;
  }
  // Every test starts against the trusted server through the trusted CA. Tests that repoint the
  // URLs are reset here and in TearDown.
  void SetUp() override {
    setenv("ZELVAR2_CA_FILE", (*certs / "ca.pem").c_str(), 1);
    setenv("ZELVAR2_FILES_URL", (trusted->Base() + "/files/").c_str(), 1);
    setenv("ZELVAR2_IDENTITY_URL", (trusted->Base() + "/id").c_str(), 1);
    auth = std::make_shared<ZvAuth>("alice", "pw", "");
  }
  void TearDown() override {
    for (const char* name : {"ZELVAR2_CA_FILE", "ZELVAR2_FILES_URL", "ZELVAR2_IDENTITY_URL"}) unsetenv(name);
  }
  // The error text of `f`, or "" when it returned.
  template <typename F>
  static std::string ErrorOf(F f) {
    // Only std::exception is caught. A case expecting "" therefore demands that the call returns
    // normally.
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // Suite-wide state created in SetUpTestSuite and freed in TearDownTestSuite.
  static fs::path* certs;
  static Server* trusted;
  static Server* rogue;
  // Its path() is the users file the last test reads back.
  countertest::CounterUsers users;
  std::shared_ptr<ZvAuth> auth;
};

fs::path* HttpClient::certs = nullptr;
Server* HttpClient::trusted = nullptr;
Server* HttpClient::rogue = nullptr;

// The binding path under ZELVAR2_IDENTITY_URL (".../id"); the account id is appended as the final
// segment.
const char kBinding[] = "/id/auth/realms/halvex/rest/update-grant-accounts/";

// The text the tests expect when the broker's entry does not offer "ZV" or cannot be read.
std::string NotServed(const std::string& broker) {
  return "该期货公司 - " + broker + " 暂不支持 Zelvar2 登录，请联系期货公司.";
}

TEST_F(HttpClient, BrokerLookupReadsTheBrokersEntry) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string url;    // expected when `error` is empty
    std::string error;  // expected error text
  };
  const std::string bom = "\xEF\xBB\xBF";
  // The expectations pin these rules. The status code is ignored, a leading BOM is skipped, and
  // "ZV" must match exactly (case and blanks). A missing, null or non-string url yields "" without
  // an error. A non-string category element before "ZV" gives the refusal, while one after it does
  // not.
  const std::vector<Case> cases = {
      {"served", 200, R"({"B1": {"category": ["ZV"], "url": "tcp://front:1"}})", "tcp://front:1", ""},
      {"served among others", 200, R"({"B1": {"category": ["XX", "ZV"], "url": "u", "x": 1}, "B2": {}})", "u", ""},
      {"byte-order mark", 200, bom + R"({"B1": {"category": ["ZV"], "url": "tcp://bom"}})", "tcp://bom", ""},
      {"status is not examined", 500, R"({"B1": {"category": ["ZV"], "url": "u500"}})", "u500", ""},
      {"lower-case category", 200, R"({"B1": {"category": ["zv"], "url": "u"}})", "", NotServed("B1")},
      {"category with a blank", 200, R"({"B1": {"category": ["ZV "], "url": "u"}})", "", NotServed("B1")},
      {"other broker only", 200, R"({"B2": {"category": ["ZV"], "url": "u"}})", "", NotServed("B1")},
      {"not JSON", 200, "<html>oops</html>", "", NotServed("B1")},
      {"404 page", 404, "<html><body>Not Found</body></html>", "", NotServed("B1")},
      {"non-string element after ZV", 200, R"({"B1": {"category": ["ZV", 5, "x"], "url": "u"}})", "", ""},
      {"non-string element before ZV", 200, R"({"B1": {"category": ["A", 5, "ZV"], "url": "u"}})", "",
       NotServed("B1")},
      {"no url", 200, R"({"B1": {"category": ["ZV"]}})", "", ""},
      {"null url", 200, R"({"B1": {"category": ["ZV"], "url": null}})", "", ""},
      {"numeric url", 200, R"({"B1": {"category": ["ZV"], "url": 7}})", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For the 404 case this produces {"/files/B1.json": {"status": 404, "body": "<html><body>Not
    // Found</body></html>"}}.
    trusted->Route(R"({"/files/B1.json": {"status": )" + std::to_string(c.status) + ", \"body\": " + Quote(c.body) +
                   "}}");
    std::string url;
    // A fresh client per case. url keeps "" when the call throws.
    const std::string error = ErrorOf([&] { url = ZvHttpClient(auth).GetTradeUrl("B1"); });
    EXPECT_EQ(error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(url, c.url);
    }
    const auto log = trusted->Log();
    // Exactly one request per case, a GET that carries no Authorization header. The matched text
    // follows the key order and spacing of the script's log lines.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(R"("method": "GET", "path": "/files/B1.json", "authorization": null, "agent": "zelvar2-python")"),
              std::string::npos)
        << log[0];
  }
}

TEST_F(HttpClient, BindingSucceedsOnlyOnStatus200AndCarriesTheBearerToken) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;
  };
  // Only 200 succeeds; even 204 is refused. The reason comes from a JSON "error" field, else "HTTP
  // <status>".
  const std::vector<Case> cases = {
      {"accepted", 200, "", ""},
      {"no content", 204, "", "添加期货账户失败, HTTP 204"},
      {"refused with a reason", 403, R"({"error": "account taken"})", "添加期货账户失败, account taken"},
      {"refused without a reason", 500, "<html>down</html>", "添加期货账户失败, HTTP 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trusted->Route("{\"" + std::string(kBinding) + "88001\": {\"status\": " + std::to_string(c.status) +
                   ", \"body\": " + Quote(c.body) + "}}");
    EXPECT_EQ(ErrorOf([&] { ZvHttpClient(auth).BindAccount("88001"); }), c.error);
    const auto log = trusted->Log();
    ASSERT_EQ(log.size(), 1u);
    // The PUT must carry "Bearer " followed by exactly auth->access_token.
    EXPECT_NE(log[0].find("\"method\": \"PUT\", \"path\": \"" + std::string(kBinding) +
                          "88001\", \"authorization\": \"Bearer " + auth->access_token + "\""),
              std::string::npos)
        << log[0];
  }
}

TEST_F(HttpClient, ServerTextsReachTheCallerAsUtf8AndReasonsAreCut) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  trusted->Route(R"({"/files/B1.json": {"status": 200, "encoding": "latin-1",
                     "body": "{\"B1\": {\"category\": [\"ZV\"], \"url\": \"tcp://\u00ff\u00fe:7\"}}"}})");
  EXPECT_EQ(ZvHttpClient(auth).GetTradeUrl("B1"), "tcp://" + r + r + ":7");

  struct Case {
    const char* name;
    std::string route;  // the binding's answer
    std::string error;
  };
  std::string long_reason, cut_reason;
  // Each piece is one 3-byte character. The expected reason keeps 200 characters (600 bytes) and
  // then the three bytes shown, so the cut counts characters, not bytes.
  for (int i = 0; i < 300; ++i) long_reason += "\xE4\xB8\xAD";  // 300 characters, 900 bytes
  for (int i = 0; i < 200; ++i) cut_reason += "\xE4\xB8\xAD";
  const std::vector<Case> cases = {
      {"bytes that are not UTF-8", R"({"status": 403, "encoding": "latin-1", "body": "{\"error\": \"bad \u00ff\u00fe\"}"})",
       "添加期货账户失败, bad " + r + r},
      {"a long reason", R"({"status": 403, "body": "{\"error\": \")" + long_reason + R"(\"}"})",
       "添加期货账户失败, " + cut_reason + "\xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trusted->Route("{\"" + std::string(kBinding) + "88001\": " + c.route + "}");
    EXPECT_EQ(ErrorOf([&] { ZvHttpClient(auth).BindAccount("88001"); }), c.error);
  }
}

TEST_F(HttpClient, EachIdTravelsAsOneEscapedPathSegment) {
  // Clears the log; with no routes, every call below fails. Only the logged paths, in call order,
  // are checked.
  trusted->Route("{}");
  ErrorOf([&] { ZvHttpClient(auth).GetTradeUrl("../a/b?c"); });
  ErrorOf([&] { ZvHttpClient(auth).BindAccount(".."); });
  ErrorOf([&] { ZvHttpClient(auth).BindAccount("x/y?z#w"); });
  ErrorOf([&] { ZvHttpClient(auth).GetTradeUrl("中信"); });
  const auto log = trusted->Log();
  ASSERT_EQ(log.size(), 4u);
  // Each id is percent-encoded as a single segment, dots included. "../a/b?c" becomes
  // "%2E%2E%2Fa%2Fb%3Fc" and cannot climb or split the path. Non-ASCII ids are encoded byte by
  // byte from UTF-8.
  const std::vector<std::string> paths = {"/files/%2E%2E%2Fa%2Fb%3Fc.json", std::string(kBinding) + "%2E%2E",
                                          std::string(kBinding) + "x%2Fy%3Fz%23w",
                                          "/files/%E4%B8%AD%E4%BF%A1.json"};
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_NE(log[i].find("\"path\": \"" + paths[i] + "\""), std::string::npos) << log[i];
  }
}

TEST_F(HttpClient, AServerTheClientDoesNotTrustReceivesNoRequest) {
  const std::string route = R"({"/files/B1.json": {"status": 200, "body": "{\"B1\": {\"category\": [\"ZV\"]}}"},
    "/id/auth/realms/halvex/rest/update-grant-accounts/88001": {"status": 200, "body": ""}})";
  struct Case {
    const char* name;
    Server* server;
    std::string host;
  };
  // Two failures: an issuer the client was not given, and a host name missing from a valid
  // certificate. Both URLs are overwritten here; SetUp restores them for the next test.
  for (const Case& c : {Case{"unknown CA", rogue, "localhost"}, Case{"host not in the certificate", trusted, "127.0.0.1"}}) {
    SCOPED_TRACE(c.name);
    c.server->Route(route);
    setenv("ZELVAR2_FILES_URL", (c.server->Base(c.host) + "/files/").c_str(), 1);
    setenv("ZELVAR2_IDENTITY_URL", (c.server->Base(c.host) + "/id").c_str(), 1);
    // The lookup text differs from NotServed, so a connection failure is told apart from a missing
    // entry.
    EXPECT_EQ(ErrorOf([&] { ZvHttpClient(auth).GetTradeUrl("B1"); }), "不支持该期货公司 - B1，请联系期货公司.");
    const std::string bind_error = ErrorOf([&] { ZvHttpClient(auth).BindAccount("88001"); });
    EXPECT_EQ(bind_error.rfind("添加期货账户失败, ", 0), 0u) << bind_error;
    // The bearer token must never appear in the error text.
    EXPECT_EQ(bind_error.find(auth->access_token), std::string::npos);
    // An empty log shows the handshake failed before any request line reached the server.
    EXPECT_TRUE(c.server->Log().empty());
  }
}

TEST_F(HttpClient, RedirectsAreNotFollowedAndOnlyHttpsIsSpoken) {
  trusted->Route(R"({"/files/B1.json": {"status": 302, "body": "", "headers": {"Location": "/files/B2.json"}},
    "/files/B2.json": {"status": 200, "body": "{\"B1\": {\"category\": [\"ZV\"], \"url\": \"moved\"}}"}})");
  // The 302 has an empty body, so the lookup ends in the refusal. The single log line proves
  // B2.json was never fetched.
  EXPECT_EQ(ErrorOf([&] { ZvHttpClient(auth).GetTradeUrl("B1"); }), NotServed("B1"));
  EXPECT_EQ(trusted->Log().size(), 1u);

  setenv("ZELVAR2_FILES_URL", "http://localhost:1/files/", 1);
  EXPECT_EQ(ErrorOf([&] { ZvHttpClient(auth).GetTradeUrl("B1"); }),
            "ZELVAR2_FILES_URL must be an https:// address, not http://localhost:1/files/");
}

TEST_F(HttpClient, ASlowServerTimesOutAfterAboutThreeSeconds) {
  // The server waits 4 seconds before answering.
  trusted->Route(R"({"/files/slow.json": {"status": 200, "delay": 4, "body": "{\"slow\": {\"category\": [\"ZV\"]}}"}})");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { ZvHttpClient(auth).GetTradeUrl("slow"); }), "不支持该期货公司 - slow，请联系期货公司.");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The bounds leave slack around a three-second limit, but stay below the 4-second delay, so a
  // client that waited for the answer fails.
  EXPECT_GE(seconds, 2.5);
  EXPECT_LT(seconds, 3.9);
}

TEST(HttpClientBody, TheBodyTakesAtMost16MiB) {
  // 16 << 20 = 16777216 bytes.
  constexpr size_t kCap = size_t{16} << 20;
  std::string body(kCap - 2, 'x');
  char data[] = "abc";
  // size 1 × nmemb 2 fills the body exactly to the cap, and all 2 bytes are accepted.
  EXPECT_EQ(ZvHttpClient::WriteCallback(data, 1, 2, &body), 2u);
  EXPECT_EQ(body.size(), kCap);
  // One more byte would pass the cap, so nothing is appended and 0 is returned.
  EXPECT_EQ(ZvHttpClient::WriteCallback(data, 1, 1, &body), 0u);  // libcurl ends the transfer
  EXPECT_EQ(body.size(), kCap);
}

// With both URLs unset, brokers 9999 and 8888 come from a built-in table and bindings go to the
// local users file. Binding twice stores one binding, the file stays owner read/write only, and
// other content is kept.
TEST_F(HttpClient, UnsetAddressesUseTheBuiltInBrokerTableAndTheLocalUsersFile) {
  unsetenv("ZELVAR2_FILES_URL");
  unsetenv("ZELVAR2_IDENTITY_URL");
  EXPECT_EQ(ZvHttpClient(auth).GetTradeUrl("9999"), "ostrel://counter");
  EXPECT_EQ(ZvHttpClient(auth).GetTradeUrl("8888"), "ostrel://counter");
  EXPECT_EQ(ErrorOf([&] { ZvHttpClient(auth).GetTradeUrl("7777"); }), NotServed("7777"));

  EXPECT_FALSE(auth->identity_client->IsAccountBound("c001"));
  ZvHttpClient(auth).BindAccount("c001");
  ZvHttpClient(auth).BindAccount("c001");
  EXPECT_TRUE(auth->identity_client->IsAccountBound("c001"));
  const std::string text = Read(users.path());
  auto count = [](const std::string& t, const std::string& what) {
    size_t n = 0;
    // Steps by one past each match, so overlapping occurrences are counted too.
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(text, "\"c001\""), 2u) << "the counter account and one binding";
  EXPECT_NE(text.find("\"counters\""), std::string::npos) << "the rest of the file is kept";
  // Masking with perms::all drops non-permission bits before the comparison with 0600.
  EXPECT_EQ(fs::status(users.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // After Stop, a binding throws with the client's reason after the usual prefix.
  auth->identity_client->Stop();
  EXPECT_EQ(ErrorOf([&] { ZvHttpClient(auth).BindAccount("c002"); }),
            "添加期货账户失败, the identity client was stopped");
}

}  // namespace
