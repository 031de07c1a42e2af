// The Veltrania relay, simulated on loopback: the app API, the model list and the web pages the
// helper opens, plus a control API under /_sim/ through which tests seed state, drive device
// flows, inject faults and read what the relay received. Tests run it in-process on a free port;
// the relaysim program runs it for demos.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tools/relaysim/sim_state.h"

namespace httplib {
class Server;
}

namespace veltrania::relaysim {

struct simCore;

class relaySim {
 public:
  // `initial` is what the relay starts with and what POST /_sim/reset restores.
  explicit relaySim(simState initial = seededState());
  ~relaySim();
  relaySim(const relaySim&) = delete;
  relaySim& operator=(const relaySim&) = delete;

  // Binds and listens on host:port (0 picks a free port). Returns the port, or -1.
  int bind(const std::string& host, int port);
  // Serves connections until stop(); false when serving failed.
  bool serve();
  // Serves on a thread of its own and returns once connections are being taken (tests).
  void start();
  // Ends serving and wakes delayed replies. Safe from any thread, also from a request handler;
  // it does not wait for serve() to return.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT": where the helper finds it, and the base of verify_url.
  std::string origin() const;
  // What POST /_sim/shutdown does; by default it is stop().
  void onShutdown(std::function<void()> fn);

 private:
  std::unique_ptr<simCore> core_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
};

}  // namespace veltrania::relaysim
