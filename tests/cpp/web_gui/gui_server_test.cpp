// The GUI server's address texts, static-file confinement, and the HTTP/websocket layer's
// checks and limits against real sockets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "support/slowdown.h"
#include "web_gui/gui_address.h"
#include "web_gui/http/http_server.h"
#include "web_gui/http/static_path.h"

namespace {

namespace fs = std::filesystem;
namespace http = Zelvar2::http;
using tcp = boost::asio::ip::tcp;

TEST(WebGuiAddress, SetupTextTable) {
  struct Case {
    const char* text;
    long port;
    const char* banner;
    const char* host;
  };
  const Case cases[] = {
      {"True", 9001, "http://127.0.0.1:9001", ""},
      {"8080", 8080, "http://127.0.0.1:8080", ""},
      {":8080", 8080, "http://127.0.0.1:8080", ""},
      {"http://127.0.0.1:8080", 8080, "http://127.0.0.1:8080", "127.0.0.1"},
      {"http://127.0.0.1:8080/gui", 8080, "http://127.0.0.1:8080/gui", "127.0.0.1"},
      {"http://127.0.0.1", 0, "http://127.0.0.1", "127.0.0.1"},
      {"127.0.0.1:8080", 127, "http://127.0.0.1:127.0.0.1:8080", ""},
      {"localhost:8080", 0, "http://127.0.0.1:localhost:8080", ""},
      {"None", 0, "http://127.0.0.1:None", ""},
      {"", 0, "http://127.0.0.1:", ""},
      {"http://0.0.0.0:9100", 9100, "http://0.0.0.0:9100", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    const Zelvar2::WebGuiAddress a = Zelvar2::ParseWebGuiAddress(c.text);
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.banner, c.banner) << c.text;
    EXPECT_EQ(a.host, c.host) << c.text;
  }
}

TEST(WebGuiAddress, ServiceUrlsAreSettingsWithNeutralDefaults) {
  // Both settings are cleared first so the defaults show; a double quote in a setting comes out
  // escaped as \" in the JSON.
  unsetenv("ZELVAR2_GUI_INS_URL");
  unsetenv("ZELVAR2_GUI_MD_URL");
  EXPECT_EQ(Zelvar2::ServiceUrlsJson(),
            R"({"ins_url": "https://localhost/t/md/symbols/latest.json", "md_url": "wss://localhost/t/nfmd/front/mobile"})");
  setenv("ZELVAR2_GUI_INS_URL", "https://files.test/x\"y.json", 1);
  setenv("ZELVAR2_GUI_MD_URL", "wss://md.test/front", 1);
  EXPECT_EQ(Zelvar2::ServiceUrlsJson(), R"({"ins_url": "https://files.test/x\"y.json", "md_url": "wss://md.test/front"})");
  // Cleared again so later tests see the defaults.
  unsetenv("ZELVAR2_GUI_INS_URL");
  unsetenv("ZELVAR2_GUI_MD_URL");
}

// A served folder beside a folder that must stay out of reach.
class StaticPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's to make a fresh folder. root is served, and "outside" beside it
    // holds secret.txt.
    char pattern[] = "/tmp/zv_gui_static_XXXXXX";
    base = fs::path(mkdtemp(pattern));
    root = base / "root";
    fs::create_directories(root / "sub");
    fs::create_directories(base / "outside");
    Write(root / "index.html", "<p>index</p>");
    Write(root / "a.txt", "a");
    Write(root / "sub" / "b.txt", "b");
    Write(base / "outside" / "secret.txt", "secret");
    // Three links: link_out points to a file outside the root, dirlink to a folder outside it, and
    // link_in to a file inside it.
    fs::create_symlink(base / "outside" / "secret.txt", root / "link_out");
    fs::create_directory_symlink(base / "outside", root / "dirlink");
    fs::create_symlink(root / "a.txt", root / "link_in");
  }
  // std::filesystem::remove_all deletes the links themselves without following them.
  void TearDown() override { fs::remove_all(base); }
  static void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

  fs::path base, root;
};

TEST_F(StaticPathTest, HostileTargetsNeverReachAFileOutsideTheRoot) {
  // deep makes a 3001-character target, and climb prefixes forty "../" steps.
  const std::string deep(3000, 'a');
  std::string climb = "/";
  for (int i = 0; i < 40; ++i) climb += "../";
  const std::vector<std::string> hostile = {
      "/../outside/secret.txt",
      "/%2e%2e/outside/secret.txt",
      "/%2E%2E%2Foutside%2Fsecret.txt",
      "/%252e%252e/outside/secret.txt",    // double-encoded: one decoding leaves "%2e%2e"
      "/%252e%252e%252foutside%252fsecret.txt",
      "/..%2foutside/secret.txt",
      "/..\\outside\\secret.txt",
      "/%5c..%5coutside%5csecret.txt",
      "/sub/../../outside/secret.txt",
      "/sub/..%5c..%5coutside/secret.txt",  // mixed separators
      "/sub\\..\\../outside/secret.txt",
      "//etc/passwd",
      "/%2fetc%2fpasswd",
      "/link_out",                          // symbolic link to a file outside
      "/dirlink/secret.txt",                // symbolic link to a folder outside
      "/dirlink/",
      "/a.txt%00.html",
      std::string("/a.txt\0.html", 12),
      "/" + deep,                           // overlong
      climb + "etc/passwd",
      "etc/passwd",
      "",
      "/%",
      "/%zz/a.txt",
      "/..",
      "/sub/..",
      "/./../outside/secret.txt",
      "/a.txt/../../outside/secret.txt",
      "/%c0%ae%c0%ae/outside/secret.txt",   // overlong UTF-8 dots are not dots
  };
  for (const auto& target : hostile) {
    const auto found = http::ResolveStaticPath(root.string(), target);
    // Only the status is checked; the resolved file is printed when a target unexpectedly
    // resolves.
    EXPECT_NE(found.status, http::StaticPathStatus::kOk) << target << " -> " << found.file;
  }
}

TEST_F(StaticPathTest, FilesInsideTheRootAreServedOnce) {
  struct Case {
    std::string target;
    http::StaticPathStatus status;
    fs::path file;
  };
  const Case cases[] = {
      {"/", http::StaticPathStatus::kOk, root / "index.html"},
      {"/a.txt", http::StaticPathStatus::kOk, root / "a.txt"},
      {"/a.txt?x=/../secret#f", http::StaticPathStatus::kOk, root / "a.txt"},
      {"/%61.txt", http::StaticPathStatus::kOk, root / "a.txt"},
      {"/sub/b.txt", http::StaticPathStatus::kOk, root / "sub" / "b.txt"},
      {"/link_in", http::StaticPathStatus::kOk, root / "a.txt"},  // a link that stays inside
      {"/sub/", http::StaticPathStatus::kNotFound, {}},           // a folder without index: no listing
      {"/missing.txt", http::StaticPathStatus::kNotFound, {}},
  };
  for (const auto& c : cases) {
    const auto found = http::ResolveStaticPath(root.string(), c.target);
    EXPECT_EQ(found.status, c.status) << c.target;
    if (c.status == http::StaticPathStatus::kOk) {
      // Both sides go through fs::canonical, so symbolic links in the temp path itself do not
      // break the comparison.
      EXPECT_EQ(found.file, fs::canonical(c.file)) << c.target;
    }
  }
  // No folder configured: nothing is served.
  EXPECT_EQ(http::ResolveStaticPath("", "/a.txt").status, http::StaticPathStatus::kNotFound);
}

// ---- the server against real sockets ----

// Reads until the end of the response head, or until the server closes; "" when closed first.
std::string ReadHead(tcp::socket& s) {
  std::string data;
  char buf[4096];
  boost::system::error_code ec;
  // With the 5-second receive timeout set in Connect, read_some fails rather than hanging. Any
  // error before a full head returns "", which callers report as "closed".
  while (data.find("\r\n\r\n") == std::string::npos) {
    const std::size_t n = s.read_some(boost::asio::buffer(buf), ec);
    if (ec) return data.find("\r\n\r\n") == std::string::npos ? std::string() : data;
    data.append(buf, n);
  }
  return data;
}

class ServerTest : public ::testing::Test {
 protected:
  void StartServer(http::Options options = {}) {
    server = std::make_unique<http::Server>(
        [this](http::Connection& conn, http::Event event, const http::Request* request, const std::string* message) {
          if (event == http::Event::kHttpRequest) {
            if (request->path == "/ws") {
              if (server->Upgrade(conn, *request)) conn.label = "connection";
            } else if (request->path == "/dir") {
              server->ServeDir(conn, *request, "");
            } else if (request->path != "/silent") {
              server->Reply(conn, 200, "text/plain", "hello");
            }
          } else if (event == http::Event::kWebsocketMessage) {
            messages.push_back(*message);
            server->SendText(conn, "echo:" + *message);
          } else {
            ++closes;
          }
        });
    // Port 0 lets the system pick a free port, which port() then reads back.
    options.port = 0;
    server->Listen(options);
    port = server->port();
  }

  // Runs `client` on its own thread while this thread polls the server; bounded (10 s of polls
  // in the plain build).
  template <class F>
  auto WithClient(F client) {
    // The client runs on another thread because the server only makes progress inside Poll on this
    // thread. Polling stops once the client finishes or the poll budget runs out.
    auto result = std::async(std::launch::async, client);
    const int polls = 1000 * zvtest::kSlowdown;
    for (int i = 0; i < polls && result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
      server->Poll(std::chrono::milliseconds(10));
    }
    return result.get();
  }

  tcp::socket Connect(boost::asio::io_context& ioc) {
    tcp::socket s(ioc);
    // The receive timeout keeps a blocking read from hanging when the server never answers.
    s.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    struct timeval tv {5, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
  }

  std::string Upgrade(const std::string& host, const std::string& origin) {
    return WithClient([&] {
      boost::asio::io_context ioc;
      auto s = Connect(ioc);
      std::string req = "GET /ws HTTP/1.1\r\nHost: " + host +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
      // The Origin header is sent only when one is given; the result is the response's status line
      // alone.
      if (!origin.empty()) req += "Origin: " + origin + "\r\n";
      boost::asio::write(s, boost::asio::buffer(req + "\r\n"));
      const std::string head = ReadHead(s);
      return head.substr(0, head.find("\r\n"));
    });
  }

  std::unique_ptr<http::Server> server;
  uint16_t port = 0;
  std::vector<std::string> messages;
  int closes = 0;
};

TEST_F(ServerTest, WebsocketUpgradeChecksHostAndOrigin) {
  StartServer();
  const std::string own = "127.0.0.1:" + std::to_string(port);
  // 65535 wraps to 1 so the port differs from the server's own.
  const std::string other_port = "127.0.0.1:" + std::to_string(port == 65535 ? 1 : port + 1);
  struct Case {
    std::string host, origin, status;
  };
  const Case cases[] = {
      {own, "", "HTTP/1.1 101 Switching Protocols"},
      {own, "http://" + own, "HTTP/1.1 101 Switching Protocols"},
      {"localhost:" + std::to_string(port), "http://localhost:" + std::to_string(port),
       "HTTP/1.1 101 Switching Protocols"},
      {own, "http://evil.example", "HTTP/1.1 403 Forbidden"},
      {own, "http://evil.example:" + std::to_string(port), "HTTP/1.1 403 Forbidden"},
      {own, "https://" + own, "HTTP/1.1 403 Forbidden"},
      {own, "http://" + other_port, "HTTP/1.1 403 Forbidden"},
      {own, "null", "HTTP/1.1 403 Forbidden"},
      {"evil.example:" + std::to_string(port), "", "HTTP/1.1 403 Forbidden"},  // a rebound name
      {"127.0.0.1", "", "HTTP/1.1 403 Forbidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(Upgrade(c.host, c.origin), c.status) << c.host << " / " << c.origin;
}

TEST_F(ServerTest, WebsocketMessagesReachTheHandlerAndTextComesBack) {
  StartServer();
  const std::string reply = WithClient([&] {
    boost::asio::io_context ioc;
    auto s = Connect(ioc);
    const std::string req = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    boost::asio::write(s, boost::asio::buffer(req));
    if (ReadHead(s).empty()) return std::string("no handshake");
    // One masked text frame "hi".
    const unsigned char frame[] = {0x81, 0x82, 1, 2, 3, 4, 'h' ^ 1, 'i' ^ 2};
    boost::asio::write(s, boost::asio::buffer(frame, sizeof frame));
    unsigned char head[2];
    boost::asio::read(s, boost::asio::buffer(head));
    // The reply is unmasked and short, so the low seven bits of the second byte give its length: 7
    // for "echo:hi".
    std::string payload(head[1] & 0x7f, '\0');
    boost::asio::read(s, boost::asio::buffer(payload));
    return payload;
  });
  EXPECT_EQ(reply, "echo:hi");
  EXPECT_EQ(messages, std::vector<std::string>{"hi"});
  // The client went away: one close event, the connection leaves the list.
  for (int i = 0; i < 100 * zvtest::kSlowdown && closes == 0; ++i) server->Poll(std::chrono::milliseconds(10));
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(server->Connections().empty());
}

TEST_F(ServerTest, LimitsAndUnansweredRequests) {
  http::Options options;
  options.max_connections = 2;
  options.max_request_bytes = 1024;
  StartServer(options);
  const auto statuses = WithClient([&] {
    std::vector<std::string> out;
    auto request = [&](const std::string& text) {
      boost::asio::io_context ioc;
      auto s = Connect(ioc);
      boost::asio::write(s, boost::asio::buffer(text));
      const std::string head = ReadHead(s);
      // The server answers /silent with 404 on the handler's behalf. POST to /dir gets 405, and
      // /dir over an empty folder gets 404. A 4000-byte header or a 5000-byte body over the
      // 1024-byte cap is closed without an answer.
      out.push_back(head.empty() ? "closed" : head.substr(0, head.find("\r\n")));
      // Until the server closes: its connection has then left the count.
      char rest[256];
      boost::system::error_code ec;
      while (!ec) s.read_some(boost::asio::buffer(rest), ec);
    };
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
    request("GET /silent HTTP/1.1\r\n" + host + "\r\n");
    request("POST /dir HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n");
    request("GET /dir HTTP/1.1\r\n" + host + "\r\n");
    request("GET /x HTTP/1.1\r\n" + host + "X-Big: " + std::string(4000, 'x') + "\r\n\r\n");
    request("POST /x HTTP/1.1\r\n" + host + "Content-Length: 5000\r\n\r\n" + std::string(5000, 'x'));
    // Two idle connections fill the cap; a third is closed without an answer.
    boost::asio::io_context ioc;
    auto a = Connect(ioc);
    auto b = Connect(ioc);
    // With a and b open, c is over max_connections and is closed without a response head.
    auto c = Connect(ioc);
    boost::asio::write(c, boost::asio::buffer("GET /x HTTP/1.1\r\n" + host + "\r\n"));
    const std::string head = ReadHead(c);
    out.push_back(head.empty() ? "closed" : head.substr(0, head.find("\r\n")));
    return out;
  });
  EXPECT_EQ(statuses, (std::vector<std::string>{"HTTP/1.1 404 Not Found", "HTTP/1.1 405 Method Not Allowed",
                                                "HTTP/1.1 404 Not Found", "closed", "closed", "closed"}));
}

TEST(Server, AnAddressInUseFailsWithAClearText) {
  http::Server first([](http::Connection&, http::Event, const http::Request*, const std::string*) {});
  first.Listen({});
  http::Options again;
  again.port = first.port();
  http::Server second([](http::Connection&, http::Event, const http::Request*, const std::string*) {});
  try {
    second.Listen(again);
    FAIL() << "second listener opened";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(first.port())), std::string::npos) << e.what();
  }
}

}  // namespace
