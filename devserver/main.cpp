// vyn-dev-server [--port N] [--assets DIR] [FOLDER]
//
// The development server: creates the Core exactly as the application does (configuration
// folder rules, VYN_CONFIG_DIR, launch folder from FOLDER or VYN_OPEN) and serves it on
// http://127.0.0.1:N (default 1421) with the built page from DIR (default: the source tree's
// frontend/dist). Makes a new secret token and prints
// "listening on http://127.0.0.1:PORT/#token=TOKEN" once it accepts connections: the page opened
// at that address takes the token from the fragment, which no browser sends to any server, and
// programs send "Authorization: Bearer TOKEN". SIGINT and SIGTERM end it.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "core/core.h"
#include "devserver/access_token.h"
#include "devserver/server.h"

#ifndef VYN_DEFAULT_ASSETS
#define VYN_DEFAULT_ASSETS "frontend/dist"
#endif

namespace {

int stop_pipe[2] = {-1, -1};

void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(stop_pipe[1], &byte, 1);
}

// Every connection holds a descriptor while it waits for its head: the soft limit (often 1024)
// would let a few hundred idle connections refuse everyone else.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int usage(const std::string& problem) {
  std::cerr << "vyn-dev-server: " << problem
            << "\nusage: vyn-dev-server [--port N] [--assets DIR] [FOLDER]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vyn::devserver::ServerOptions options;
  options.assets = VYN_DEFAULT_ASSETS;
  std::optional<std::filesystem::path> folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" || arg == "--assets") {
      if (i + 1 >= argc) return usage(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--assets") {
        options.assets = value;
        continue;
      }
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 0 || port > 65535) {
        return usage("not a port: " + value);
      }
      options.port = static_cast<int>(port);
    } else if (arg.starts_with("--")) {
      return usage("unknown option " + arg);
    } else if (!folder) {
      folder = arg;
    } else {
      return usage("only one folder can be opened at start");
    }
  }

  auto token = vyn::devserver::new_token();
  if (!token) {
    std::cerr << "vyn-dev-server: the system gave no random bytes for the access token\n";
    return 1;
  }
  options.token = *token;
  // The program an installed `vyn` command starts: the desktop program of this build. The
  // launcher refuses to install the command while that program is not there.
  std::filesystem::path app_program;
  {
    std::error_code ec;
    app_program = vyn::devserver::desktop_program_beside(std::filesystem::read_symlink("/proc/self/exe", ec));
  }

  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return usage("cannot make a pipe");
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();

  auto hub = std::make_shared<vyn::devserver::EventHub>();
  auto slot = std::make_shared<vyn::startup::CoreSlot>(
      hub, vyn::startup::CreationInputs{folder, nullptr, nullptr, app_program});
  vyn::devserver::DevServer server(options, slot, hub);
  const auto port = server.bind();
  if (!port) {
    std::cerr << "vyn-dev-server: cannot listen on 127.0.0.1:" << options.port << ": " << port.error()
              << "\n";
    return 1;
  }

  // The core is created at once, as the window's start-up does, rather than on the first call.
  std::thread([slot] { (void)slot->get_core(); }).detach();
  std::thread([&server, slot] {
    char byte;
    while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    // git runs in sessions of its own: a fetch from a silent remote would outlive the process.
    slot->quit();
    // Replies under way get a moment to finish; then run() returns.
    server.stop();
  }).detach();

  std::cout << "listening on http://127.0.0.1:" << *port << "/#token=" << options.token
            << std::endl;
  server.run();
  std::fflush(nullptr);
  // Work still running (a message search, a history load) ends with the process.
  std::_Exit(0);
}
