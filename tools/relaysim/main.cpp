// relaysim: the Veltrania relay on loopback, for tests and demos.
//
//   relaysim [--host 127.0.0.1] [--port 8790] [--port-file PATH] [--state FILE.json]
//
// Prints "listening http://HOST:PORT" once it takes connections and runs until SIGINT, SIGTERM or
// POST /_sim/shutdown; it then exits with 0. It exits with 2 for a bad command line and 1 when
// it cannot load the state or listen.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "tools/relaysim/relay_sim.h"

namespace {

using namespace veltrania::relaysim;

constexpr int defaultPort = 8790;  // the relay origin of the helper's development builds

struct options {
  std::string host = "127.0.0.1";
  int port = defaultPort;
  std::string portFile;
  std::string stateFile;
};

constexpr const char* usageLine =
    "usage: relaysim [--host 127.0.0.1] [--port N] [--port-file PATH] [--state FILE.json]\n";

bool parseArgs(int argc, char** argv, options& o, std::string& problem) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      problem = "help";
      return false;
    }
    if (i + 1 >= argc) {
      problem = "unknown option or missing value: " + arg;
      return false;
    }
    std::string value = argv[++i];
    if (arg == "--host") {
      o.host = value;
    } else if (arg == "--port") {
      try {
        std::size_t used = 0;
        o.port = std::stoi(value, &used);
        if (used != value.size() || o.port < 0 || o.port > 65535) throw std::out_of_range("port");
      } catch (const std::exception&) {
        problem = "--port wants a number from 0 to 65535, not " + value;
        return false;
      }
    } else if (arg == "--port-file") {
      o.portFile = value;
    } else if (arg == "--state") {
      o.stateFile = value;
    } else {
      problem = "unknown option: " + arg;
      return false;
    }
  }
  return true;
}

std::optional<simState> loadState(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "relaysim: cannot read " << file << "\n";
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto j = nlohmann::json::parse(text.str(), nullptr, false);
  std::string err = "not valid JSON";
  auto s = j.is_discarded() ? std::nullopt : parseState(j, err);
  if (!s) std::cerr << "relaysim: " << file << ": " << err << "\n";
  return s;
}

// Written under a temporary name and renamed, so that a reader never sees half an origin.
bool writePortFile(const std::string& file, const std::string& origin) {
  std::string temp = file + ".tmp-" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << origin;
    if (!out.flush()) return false;
  }
  if (std::rename(temp.c_str(), file.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  std::string problem;
  if (!parseArgs(argc, argv, o, problem)) {
    if (problem == "help") {
      std::cout << usageLine;
      return 0;
    }
    std::cerr << "relaysim: " << problem << "\n" << usageLine;
    return 2;
  }

  simState initial = seededState();
  if (!o.stateFile.empty()) {
    auto s = loadState(o.stateFile);
    if (!s) return 1;
    initial = std::move(*s);
  }

  // The signals are taken by a thread of their own with sigwait, not by a handler, so stopping
  // runs as ordinary code. They are blocked before any thread starts, so every thread inherits
  // the mask; SIGUSR1 is how main wakes that thread when the server stops by other means.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  relaySim sim(std::move(initial));
  if (sim.bind(o.host, o.port) < 0) {
    std::cerr << "relaysim: cannot listen on " << o.host << ":" << o.port << "\n";
    return 1;
  }
  // The port file first: whoever reads the line may look for the file at once.
  if (!o.portFile.empty() && !writePortFile(o.portFile, sim.origin())) {
    std::cerr << "relaysim: cannot write " << o.portFile << "\n";
    return 1;
  }
  std::cout << "listening " << sim.origin() << std::endl;

  std::thread waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    if (sig != SIGUSR1) sim.stop();
  });
  bool served = sim.serve();
  pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();
  if (!served) {
    std::cerr << "relaysim: the server failed\n";
    return 1;
  }
  return 0;
}
