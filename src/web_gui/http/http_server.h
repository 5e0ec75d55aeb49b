#pragma once

// A small HTTP and websocket server over Boost.Beast for the browser GUI. Single-threaded:
// every operation, and every event handler call, happens on the thread that calls Poll (the
// owner serialises callers with its own lock).
//
//   1. Server(handler); Listen(options): binds host:port (std::runtime_error when it cannot).
//   2. Poll(ms): accepts, reads and writes for up to `ms`, calling the handler for each
//      complete HTTP request, each websocket text message and each close.
//   3. Inside a request event the handler answers with Upgrade, Reply or ServeDir; a request
//      left unanswered gets 404.
//   4. SendText queues one websocket text message on a websocket connection.
// Limits: request head and body size, websocket message size, an idle time-out on HTTP
// connections (websockets are kept alive by pings), and a cap on open connections (further
// connections are closed at once).

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Zelvar2 {
namespace http {

struct Options {
  std::string host = "127.0.0.1";  // address to bind
  uint16_t port = 0;               // 0: the system picks one
  std::size_t max_connections = 256;
  std::size_t max_request_bytes = 16 * 1024;  // request head plus body
  std::size_t max_message_bytes = 64 * 1024;  // one websocket message from a client
  std::chrono::seconds idle_timeout{60};
};

struct Request {
  std::string method;
  std::string target;  // as sent, query included
  std::string path;    // target without query and fragment
  std::map<std::string, std::string> headers;  // names in lower case
};

// One client connection, in accept order in Server::Connections().
class Connection {
 public:
  virtual ~Connection() = default;
  uint64_t id = 0;  // unique for the server's life, never reused
  bool is_websocket = false;
  std::string label;  // the owner's state text; "" for a new connection
};

enum class Event { kHttpRequest, kWebsocketMessage, kClose };

class Server {
 public:
  // `request` is set for kHttpRequest only; `message` for kWebsocketMessage only.
  using Handler = std::function<void(Connection& conn, Event event, const Request* request, const std::string* message)>;

  explicit Server(Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void Listen(const Options& options);
  uint16_t port() const;
  const std::string& host() const;

  // Runs pending network work and handlers for up to `timeout`.
  void Poll(std::chrono::milliseconds timeout);

  std::vector<Connection*> Connections() const;

  // Answers inside a kHttpRequest event. Upgrade accepts the websocket when the request's Host
  // is this server's address and its Origin is absent or the same address, else answers 403
  // and returns false.
  bool Upgrade(Connection& conn, const Request& request);
  void Reply(Connection& conn, int status, const std::string& content_type, std::string body);
  // A file from inside `root` (see static_path.h): GET and HEAD only; 404 when `root` is empty.
  void ServeDir(Connection& conn, const Request& request, const std::string& root);

  // Queues one text message on a websocket connection; false when it is not one or closing.
  // A connection with 64 messages still unsent is closed instead.
  bool SendText(Connection& conn, std::string text);

  // Closes the listener and every connection; no handler runs afterwards.
  void Close();

  // The host:port texts a browser may use to reach this server (Host and Origin checks).
  bool IsOwnAuthority(const std::string& authority) const;

  struct Impl;  // the network state; defined in the source file

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
}  // namespace Zelvar2
