// The server's HTTP surface: session creation, the device-code exchange, the
// account lookup, the sign-in page with its loopback redirect, the helper
// page's files, and the gate for WebSocket upgrades (path, Host and Origin).
// Call on the network executor only; password checks hop to the key-derivation
// executor and back.
#pragma once

#include "server/AccountStore.h"
#include "server/RoomRegistry.h"
#include "server/ServerConfig.h"
#include "server/StaticFiles.h"
#include "server/WebSocketPeer.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <set>
#include <string>
#include <variant>

namespace vantorel::server {

class HttpApi {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  HttpApi(const ServerConfig& config, AccountStore& accounts, RoomRegistry& rooms, const StaticFiles& files,
          boost::asio::any_io_executor kdf);

  // The port actually bound (the config may ask for any port).
  void setPort(std::uint16_t port);

  boost::asio::awaitable<Response> handle(const Request& request);

  // For an upgrade request: where the socket goes, or the refusal to send.
  std::variant<SocketTarget, Response> upgradeTarget(const Request& request) const;

  bool hostAllowed(std::string_view host) const;
  bool originAllowed(std::string_view origin) const;

 private:
  Response createSession(const Request& request);
  Response exchangeCode(const Request& request);
  Response accountMe(const Request& request);
  Response signInPage(const Request& request);
  boost::asio::awaitable<Response> signIn(const Request& request);
  Response staticFile(const Request& request);
  std::optional<Account> bearerAccount(const Request& request);

  const ServerConfig& config_;
  AccountStore& accounts_;
  RoomRegistry& rooms_;
  const StaticFiles& files_;
  boost::asio::any_io_executor kdf_;
  std::set<std::string, std::less<>> hosts_;
  std::set<std::string, std::less<>> origins_;
  std::string dummyPasswordHash_;
  std::size_t pendingPasswordChecks_ = 0;
};

}  // namespace vantorel::server
