/*
 * Serves each connection through a stream that keeps every byte it reads, so a handler running on
 * that connection's thread can see its request head as sent and act on the socket itself.
 * process_and_close_socket builds a wireStream, publishes it through the thread-local `current`,
 * and runs httplib's process_request once per kept-alive request, trimming the bytes of earlier
 * requests first. The free functions below all go through `current`, so they act only when called
 * from a handler on that thread; elsewhere they fall back or do nothing.
 */
#include "tools/relaysim/sim_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace veltrania::relaysim {

namespace {

// Turns httplib's seconds-and-microseconds timeout into poll's milliseconds: 5 s and 250000 µs
// give 5250.
int millis(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

// A connection's socket as httplib's request parser reads it. Everything received stays in
// `buf` until the next request starts, so a handler can read its request's head as sent.
class wireStream final : public httplib::Stream {
 public:
  wireStream(socket_t sock, int readMs, int writeMs) : sock_(sock), readMs_(readMs), writeMs_(writeMs) {}

  // Buffered bytes not yet handed out count as readable without polling, because poll on the
  // socket cannot see them.
  bool is_readable() const override { return pos_ < buf_.size() || ready(POLLIN, readMs_); }
  bool is_writable() const override { return ready(POLLOUT, writeMs_); }

  // Receives at most one chunk, and only once the buffer is used up; the chunk is appended, never
  // replacing earlier bytes, which received() needs. Returns -1 when the read timeout passes, 0
  // when the peer closed, and recv's error otherwise.
  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == buf_.size()) {
      if (!ready(POLLIN, readMs_)) return -1;
      char chunk[4096];
      ssize_t n;
      do {
        n = ::recv(sock_, chunk, sizeof chunk, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      buf_.append(chunk, static_cast<size_t>(n));
    }
    size_t n = std::min(size, buf_.size() - pos_);
    std::copy_n(buf_.data() + pos_, n, ptr);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(getsockname, ip, port); }
  socket_t socket() const override { return sock_; }

  // A new request begins where httplib stopped reading: what it has read belongs to the
  // requests before.
  void nextRequest() {
    // Bytes already read past the previous request, such as a pipelined next request, move to the
    // front, so received() begins at this request's line.
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  bool hasUnread() const { return pos_ < buf_.size(); }
  bool closeAfter = false;  // set by closeAfterReply for the request being served
  const std::string& received() const { return buf_; }

 private:
  // Retries on EINTR; false on timeout or error alike.
  bool ready(short events, int ms) const {
    pollfd p{sock_, events, 0};
    int r;
    do {
      r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    return r > 0;
  }

  template <class Fn>
  void address(Fn fn, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    // When the address lookup fails, `ip` and `port` are left as the caller had them.
    if (fn(sock_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
      auto& in = reinterpret_cast<sockaddr_in&>(a);
      inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
      port = ntohs(in.sin_port);
    } else if (a.ss_family == AF_INET6) {
      auto& in = reinterpret_cast<sockaddr_in6&>(a);
      inet_ntop(AF_INET6, &in.sin6_addr, text, sizeof text);
      port = ntohs(in.sin6_port);
    }
    // For a family other than IPv4 or IPv6, `ip` becomes the empty string and `port` is untouched.
    ip = text;
  }

  socket_t sock_;
  int readMs_;
  int writeMs_;
  std::string buf_;
  size_t pos_ = 0;
};

// The connection the calling thread serves; handlers run on it, inside process_request.
thread_local wireStream* current = nullptr;

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool simServer::process_and_close_socket(socket_t sock) {
  wireStream strm(sock, millis(read_timeout_sec_, read_timeout_usec_), millis(write_timeout_sec_, write_timeout_usec_));
  current = &strm;
  bool ok = true;
  // The count runs down from keep_alive_max_count_, and process_request learns through `left == 1`
  // that this is the last request it may serve on the connection.
  for (size_t left = keep_alive_max_count_; left > 0; --left) {
    // Wait for the next request of a kept-alive connection in short steps, so that a stopping
    // server does not wait out the keep-alive time of every idle connection.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    // Bytes already buffered mean the next request has arrived, and the socket may have nothing
    // more to poll.
    bool arrived = strm.hasUnread();
    // svr_sock_ is checked every 50 ms step, so a stopped server leaves this wait within about
    // that time rather than after the whole keep-alive timeout.
    while (!arrived && svr_sock_ != INVALID_SOCKET && std::chrono::steady_clock::now() < deadline) {
      pollfd p{sock, POLLIN, 0};
      arrived = ::poll(&p, 1, 50) > 0;
    }
    if (!arrived || svr_sock_ == INVALID_SOCKET) break;
    strm.nextRequest();
    bool closed = false;
    // Reset for each request, so a closeAfterReply from one request does not end the connection
    // after the next.
    strm.closeAfter = false;
    ok = process_request(strm, left == 1, closed, nullptr);
    if (!ok || closed || strm.closeAfter) break;
  }
  current = nullptr;
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

headerList wireHeaders(const httplib::Request& req) {
  headerList out;
  // Outside a served connection only httplib's parsed headers exist, in httplib's own order and
  // with its changes to them.
  if (!current) {
    for (const auto& [name, value] : req.headers) out.emplace_back(name, value);
    return out;
  }
  std::string_view head = current->received();
  // The head ends at the blank line; the body after it is left out.
  head = head.substr(0, head.find("\r\n\r\n"));
  // This first find only skips the request line; the loop then steps from line to line.
  auto lineEnd = head.find("\r\n");  // past the request line
  while (lineEnd != std::string_view::npos) {
    head.remove_prefix(lineEnd + 2);
    lineEnd = head.find("\r\n");
    // The last header line has no CRLF once the head is cut, so lineEnd is npos, the line runs to
    // the end, and the loop stops after it.
    std::string_view line = head.substr(0, lineEnd);
    auto colon = line.find(':');
    // A line without a colon is skipped.
    if (colon == std::string_view::npos) continue;
    out.emplace_back(std::string(line.substr(0, colon)), std::string(trimBlanks(line.substr(colon + 1))));
  }
  return out;
}

std::optional<std::string> wireHeader(const httplib::Request& req, std::string_view name) {
  for (auto& [n, v] : wireHeaders(req))
    if (sameName(n, name)) return v;
  return std::nullopt;
}

void dropConnection() {
  // shutdown rather than close, so the descriptor stays open until process_and_close_socket closes
  // it.
  if (current) ::shutdown(current->socket(), SHUT_RDWR);
}

bool writeRaw(std::string_view bytes) {
  if (!current) return false;
  while (!bytes.empty()) {
    // send may take only part of the bytes; the loop sends the rest, retries on EINTR, and gives
    // up on an error or a zero-byte send.
    ssize_t n = ::send(current->socket(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void closeAfterReply() {
  if (current) current->closeAfter = true;
}

bool peerClosed() {
  if (!current) return false;
  pollfd p{current->socket(), POLLRDHUP, 0};
  // The zero timeout makes this a check that never waits; a connection with nothing pending gives
  // false.
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace veltrania::relaysim
