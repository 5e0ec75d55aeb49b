/*
 * Tests the wss URL parser, then drives a WebsocketClient on its own io thread against the
 * in-process status server. Client events and server events land in two EventLogs, and every check
 * waits on those logs with bounded waits. The tests cover header order and text flow in both
 * directions, refusal of peers that cannot be verified within the handshake bound, the message
 * size limit, reconnecting after drops and restarts, and an explicit Close.
 */
#include <sys/socket.h>
#include <netinet/in.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "net/test_server.h"
#include "ostrel/websocket_client.h"
#include "support/slowdown.h"

namespace {

using zvtest::EventLog;
using zvtest::TestServer;

TEST(WebsocketUrl, OnlyWellFormedWssAddressesAreAccepted) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    const char* port;
    const char* target;
  };
  const Case cases[] = {
      {"wss://localhost:8443/status", true, "localhost", "8443", "/status"},
      {"WSS://example.org", true, "example.org", "443", "/"},
      {"wss://[::1]:9000/a?b=1", true, "::1", "9000", "/a?b=1"},
      {"ws://localhost:8443/status", false, "", "", ""},
      {"https://localhost/status", false, "", "", ""},
      {"wss://", false, "", "", ""},
      {"wss://:443/x", false, "", "", ""},
      {"wss://host:/x", false, "", "", ""},
      {"wss://host:0/x", false, "", "", ""},
      {"wss://host:70000/x", false, "", "", ""},
      {"wss://host:12a/x", false, "", "", ""},
      {"wss://user@host/x", false, "", "", ""},
      {"wss://host/a b", false, "", "", ""},
  };
  for (const auto& c : cases) {
    ostrel::WebsocketUrl url;
    EXPECT_EQ(ostrel::ParseWebsocketUrl(c.url, &url), c.ok) << c.url;
    // On a failed parse the output fields are not checked.
    if (!c.ok) continue;
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.target, c.target) << c.url;
  }
}

// A client on its own io thread, its events logged as "open", "close", "error", "msg <text>".
class ClientHarness {
 public:
  // An empty CA path becomes the test CA, so default options trust the test server. A case that
  // names its own CA file, such as a missing one, keeps it.
  explicit ClientHarness(ostrel::WebsocketOptions options = ostrel::WebsocketOptions()) {
    if (options.ca_file.empty()) options.ca_file = zvtest::CertDir() + "/ca.pem";
    client = ostrel::WebsocketClient::Create(&io, structlog::Logger::Root(), options);
    // Each handler records one event. The message handler answers "echo" with "echoed" from the io
    // thread. It locks the weak session first, because the session may already be gone.
    client->OnOpen([this](std::weak_ptr<ostrel::WebsocketSession>) { log.Add("open"); })
        ->OnClose([this](std::weak_ptr<ostrel::WebsocketSession>) { log.Add("close"); })
        ->OnMessage([this](std::weak_ptr<ostrel::WebsocketSession> s, const std::string& text) {
          log.Add("msg " + text);
          if (text == "echo") {
            if (auto session = s.lock()) session->Send("echoed");
          }
        })
        ->OnError([this](const std::string& reason) { log.Add("error " + reason); });
  }
  // Close runs before the io context stops, so the client shuts down while its handlers can still
  // run. The thread is joined only if Connect started it.
  ~ClientHarness() {
    client->Close();
    io.stop();
    if (thread.joinable()) thread.join();
  }
  // The io thread starts only after Connect accepts the URL. The work guard keeps io.run() from
  // returning while no handler is queued, for example between reconnect attempts.
  bool Connect(const std::string& url) {
    if (!client->Connect(url)) return false;
    thread = std::thread([this] {
      auto work = boost::asio::make_work_guard(io);
      io.run();
    });
    return true;
  }

  boost::asio::io_context io;
  std::shared_ptr<ostrel::WebsocketClient> client;
  EventLog log;
  std::thread thread;
};

TEST(WebsocketClient, SendsItsHeadersAfterTheProtocolsAndCarriesTextBothWays) {
  TestServer server;
  ClientHarness h;
  h.client->AddHeader("Authorization", "Bearer t0k")->AddHeader("Agent", "zelvar2");
  ASSERT_TRUE(h.Connect(server.Url()));
  ASSERT_TRUE(h.log.WaitCount("open", 1));
  ASSERT_TRUE(server.log.WaitCount("open", 1));

  std::vector<std::string> headers;
  for (const auto& e : server.log.All()) {
    // Keeps only the header name, between "header " and the first colon. For example, "header
    // Agent: zelvar2" yields "Agent".
    if (e.rfind("header ", 0) == 0) headers.push_back(e.substr(7, e.find(':') - 7));
  }
  ASSERT_GE(headers.size(), 2u);
  // The two added headers must be the last two, in the order AddHeader was called, so they follow
  // the headers the client writes itself.
  EXPECT_EQ(std::vector<std::string>(headers.end() - 2, headers.end()),
            (std::vector<std::string>{"Authorization", "Agent"}));
  EXPECT_EQ(server.log.Count("header Authorization: Bearer t0k"), 1u);
  // The Host header carries the port as well as the host name.
  EXPECT_EQ(server.log.Count("header Host: localhost:" + std::to_string(server.server->port())), 1u);

  // Send from this thread and from the io thread (inside the message handler).
  auto session = h.client->GetSession().lock();
  ASSERT_TRUE(session);
  constexpr int kTexts = 200;
  // These sends from the test thread can overlap the "echoed" reply sent from the io thread. The
  // server must still receive t0..t199 once each and in order.
  for (int i = 0; i < kTexts; ++i) session->Send("t" + std::to_string(i));
  server.server->Push("echo");
  ASSERT_TRUE(server.log.WaitCount("recv echoed", 1));
  ASSERT_TRUE(server.log.WaitCount("recv t" + std::to_string(kTexts - 1), 1));
  std::vector<std::string> received;
  for (const auto& e : server.log.All()) {
    // Drops "recv ", leaving "tN" to compare against the send order.
    if (e.rfind("recv t", 0) == 0) received.push_back(e.substr(5));
  }
  ASSERT_EQ(received.size(), static_cast<size_t>(kTexts));
  for (int i = 0; i < kTexts; ++i) EXPECT_EQ(received[i], "t" + std::to_string(i));
  EXPECT_EQ(h.log.Count("msg echo"), 1u);
}

TEST(WebsocketClient, RefusesWhatItCannotVerifyWithinTheBound) {
  // Listening, never answering: the TLS handshake must time out.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  // The socket is bound to port 0 on loopback and listens but never accepts or reads. TCP connects
  // through the backlog, but no TLS reply ever arrives.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  socklen_t len = sizeof(addr);
  // getsockname reads back the port the kernel picked.
  getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string silent_url = "wss://localhost:" + std::to_string(ntohs(addr.sin_port)) + "/status";

  // The first two servers present a chain from an untrusted CA and a certificate for another host.
  // The third is a valid server, used only with a CA file that does not exist.
  TestServer rogue("rogue");
  TestServer wrong_host("wronghost");
  TestServer good;
  struct Case {
    std::string name;
    std::string url;
    std::string ca_file;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"untrusted chain", rogue.Url(), "", "certificate verify failed"},
      {"another host's certificate", wrong_host.Url(), "", "certificate verify failed"},
      {"a CA file that is not there", good.Url(), "/nonexistent/ca.pem", "cannot load the trusted certificates"},
      {"silent server", silent_url, "", "timeout"},
  };
  for (const auto& c : cases) {
    ostrel::WebsocketOptions options;
    // A 300 ms handshake bound keeps the silent case short. The 5-second check below, scaled under
    // a sanitizer, confirms that the refusal arrives within it.
    options.handshake_timeout_ms = 300;
    options.ca_file = c.ca_file;
    ClientHarness h(options);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.Connect(c.url)) << c.name;
    // Exactly one error event must arrive. Its text, the last event, has to contain the expected
    // reason.
    ASSERT_TRUE(h.log.WaitFor([&] { return h.log.CountPrefix("error ") == 1; }, 5000)) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, zvtest::Scaled(std::chrono::seconds(5))) << c.name;
    const auto events = h.log.All();
    EXPECT_EQ(h.log.Count("open"), 0u) << c.name;
    EXPECT_NE(events.back().find(c.reason), std::string::npos) << c.name << ": " << events.back();
  }
  close(silent);
  // Neither misidentified server ever saw an open session, because the client refused before a
  // websocket was established.
  EXPECT_EQ(rogue.log.Count("open"), 0u);
  EXPECT_EQ(wrong_host.log.Count("open"), 0u);
}

// With a 1024-byte limit, a message of exactly 1024 bytes is delivered, while the 1025-byte one
// closes the session without being delivered. Afterwards the client holds no session.
TEST(WebsocketClient, ATooLongMessageClosesTheSession) {
  TestServer server;
  ostrel::WebsocketOptions options;
  options.max_message_bytes = 1024;
  ClientHarness h(options);
  ASSERT_TRUE(h.Connect(server.Url()));
  ASSERT_TRUE(h.log.WaitCount("open", 1));
  ASSERT_TRUE(server.log.WaitCount("open", 1));  // pushes reach open sessions only
  server.server->Push(std::string(1024, 'a'));
  server.server->Push(std::string(1025, 'b'));
  ASSERT_TRUE(h.log.WaitCount("close", 1));
  EXPECT_EQ(h.log.Count("msg " + std::string(1024, 'a')), 1u);
  EXPECT_EQ(h.log.CountPrefix("msg b"), 0u);
  EXPECT_TRUE(h.client->GetSession().expired());
}

// DropAll closes the connection from the server side, and the client reopens it after a backoff
// between 20 and 200 ms. Once the server is destroyed, attempts fail with an error and a close.
// The client connects again only after a new server is listening on the same port.
TEST(WebsocketClient, ReconnectsAfterTheServerClosesAndAfterARestart) {
  auto server = std::make_unique<TestServer>();
  const uint16_t port = server->server->port();
  ostrel::WebsocketOptions options;
  options.reconnect_min_ms = 20;
  options.reconnect_max_ms = 200;
  ClientHarness h(options);
  ASSERT_TRUE(h.Connect(server->Url()));
  ASSERT_TRUE(h.log.WaitCount("open", 1));
  server->server->DropAll();
  ASSERT_TRUE(h.log.WaitCount("close", 1));
  ASSERT_TRUE(h.log.WaitCount("open", 2));

  server.reset();  // the service goes away: attempts fail until it is back on its port
  ASSERT_TRUE(h.log.WaitCount("close", 2));
  ASSERT_TRUE(h.log.WaitFor([&] { return h.log.CountPrefix("error ") >= 1; }));
  // The same port is reused so that the client's stored URL reaches the new server.
  server = std::make_unique<TestServer>("server", port);
  ASSERT_TRUE(h.log.WaitCount("open", 3));
  ASSERT_TRUE(server->log.WaitCount("open", 1));
  server->server->Push("after restart");
  ASSERT_TRUE(h.log.WaitCount("msg after restart", 1));
}

// After Close the session is gone at once, and a Send through a still-held pointer returns false
// and never reaches the server. The server sees one open and one close. The client logs no "close"
// event for a close it requested itself.
TEST(WebsocketClient, CloseEndsTheSessionAndStopsReconnecting) {
  TestServer server;
  ostrel::WebsocketOptions options;
  options.reconnect_min_ms = 10;
  ClientHarness h(options);
  ASSERT_TRUE(h.Connect(server.Url()));
  ASSERT_TRUE(h.log.WaitCount("open", 1));
  auto session = h.client->GetSession().lock();
  ASSERT_TRUE(session);
  h.client->Close();
  EXPECT_TRUE(h.client->GetSession().expired());
  EXPECT_FALSE(session->Send("late"));
  ASSERT_TRUE(server.log.WaitCount("close", 1));
  EXPECT_EQ(server.log.Count("recv late"), 0u);
  // No second open: the server saw exactly one connection.
  EXPECT_EQ(server.log.Count("open"), 1u);
  EXPECT_EQ(h.log.Count("close"), 0u);
}

}  // namespace
