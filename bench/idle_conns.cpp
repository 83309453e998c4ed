// Idle connections against talvorine-server, for what each costs the server's memory
// (bench/server_load.sh reads the server's resident memory around a wave of them). Opens
// --connections connections over --threads io_contexts, at most --parallel being set up at
// once; on each (after the handshake, for https) one request: --body posted to the URL's
// path with the --header lines, whose reply must be 200. Then holds them idle.
// Prints "TVIDLE held=N failed=F seconds=S" once every connection is set up (or
// --setup-timeout has passed), waits for a line or the end of standard input, closes them all
// and prints "TVIDLE closed". Details of failures go to standard error.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>  // before Asio: its awaitable.hpp uses std::exchange unincluded
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <CLI/CLI.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using TlsSocket = ssl::stream<tcp::socket>;

struct Options {
  std::string url = "http://127.0.0.1:8443/healthz";
  std::string body;  // empty: a GET
  std::vector<std::string> headers;
  int connections = 1000;
  int threads = 4;
  int parallel = 128;  // connections being set up at once, over every thread
  double setupTimeout = 120;
  std::string caFile;  // https: the certificate to trust (default: the system's)
};

struct Target {
  bool tls = false;
  std::string host, path;
  tcp::endpoint endpoint;
};

// scheme://IPV4-OR-IPV6-LITERAL:PORT/PATH; the tool talks to loopback servers only.
bool parseUrl(const std::string& url, Target& t) {
  std::string rest;
  if (url.starts_with("https://")) {
    t.tls = true;
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  auto slash = rest.find('/');
  t.path = slash == std::string::npos ? "/" : rest.substr(slash);
  std::string authority = rest.substr(0, slash);
  auto colon = authority.rfind(':');
  if (colon == std::string::npos) return false;
  t.host = authority.substr(0, colon);
  std::string address = t.host;
  if (address.size() > 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  int port = 0;
  try {
    port = std::stoi(authority.substr(colon + 1));
  } catch (const std::exception&) {
    return false;
  }
  if (ec || port <= 0 || port > 65535) return false;
  t.endpoint = tcp::endpoint(ip, static_cast<unsigned short>(port));
  return true;
}

std::string requestText(const Options& opt, const Target& t) {
  std::string r = (opt.body.empty() ? "GET " : "POST ") + t.path + " HTTP/1.1\r\nHost: " + t.host +
                  ":" + std::to_string(t.endpoint.port()) + "\r\n";
  for (const auto& h : opt.headers) r += h + "\r\n";
  if (!opt.body.empty()) r += "Content-Length: " + std::to_string(opt.body.size()) + "\r\n";
  return r + "\r\n" + opt.body;
}

// One io_context on one thread, and the connections it holds. Only its thread touches the
// members below `ioc` until the thread has stopped.
struct Worker {
  asio::io_context ioc{1};
  int quota = 0, started = 0;
  std::vector<std::unique_ptr<tcp::socket>> plain;
  std::vector<std::unique_ptr<TlsSocket>> tls;
  std::map<std::string, int> failures;
  std::thread thread;
};

struct Run {
  Options opt;
  Target target;
  std::string request;
  std::unique_ptr<ssl::context> tlsContext;
  std::atomic<int> held{0}, failed{0};
};

template <class Stream>
asio::awaitable<bool> askOnce(Stream& stream, const std::string& request) {
  co_await asio::async_write(stream, asio::buffer(request), asio::use_awaitable);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  co_await http::async_read(stream, buffer, res, asio::use_awaitable);
  co_return res.result_int() == 200;
}

// Sets up this worker's connections one after another; several lanes run side by side.
asio::awaitable<void> lane(Worker& w, Run& run) {
  while (w.started < w.quota) {
    ++w.started;
    std::string why = "reply other than 200";
    bool ok = false;
    try {
      tcp::socket socket(w.ioc);
      co_await socket.async_connect(run.target.endpoint, asio::use_awaitable);
      socket.set_option(tcp::no_delay(true));
      if (run.target.tls) {
        auto s = std::make_unique<TlsSocket>(std::move(socket), *run.tlsContext);
        s->set_verify_callback(ssl::host_name_verification(run.target.host));
        co_await s->async_handshake(ssl::stream_base::client, asio::use_awaitable);
        ok = co_await askOnce(*s, run.request);
        if (ok) w.tls.push_back(std::move(s));
      } else {
        auto s = std::make_unique<tcp::socket>(std::move(socket));
        ok = co_await askOnce(*s, run.request);
        if (ok) w.plain.push_back(std::move(s));
      }
    } catch (const boost::system::system_error& e) {
      why = e.code().message();
    }
    if (ok) {
      ++run.held;
    } else {
      ++w.failures[why];
      ++run.failed;
    }
  }
}

// False when the options are unusable (CLI11 has said why, or --help was asked).
bool parse(int argc, char** argv, Options& opt) {
  CLI::App app(
      "Opens connections, asks one request on each and holds them idle until a line "
      "on standard input");
  app.add_option("--url", opt.url, "http(s)://ADDRESS:PORT/PATH");
  app.add_option("--body", opt.body, "form body to POST (empty: a GET)");
  app.add_option("--header", opt.headers, "'Name: value', repeatable");
  app.add_option("--connections", opt.connections)->check(CLI::PositiveNumber);
  app.add_option("--threads", opt.threads)->check(CLI::PositiveNumber);
  app.add_option("--parallel", opt.parallel, "connections being set up at once")
      ->check(CLI::PositiveNumber);
  app.add_option("--setup-timeout", opt.setupTimeout, "seconds")->check(CLI::PositiveNumber);
  app.add_option("--ca-file", opt.caFile, "https: the certificate to trust");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return false;
  }
  if (opt.parallel < opt.threads) {
    std::fprintf(stderr, "--parallel must be at least --threads\n");
    return false;
  }
  return true;
}

// Closes every held connection on its own thread and waits until all are closed.
void closeAll(std::vector<std::unique_ptr<Worker>>& workers) {
  std::vector<std::future<void>> closed;
  for (auto& w : workers) {
    auto done = std::make_shared<std::promise<void>>();
    closed.push_back(done->get_future());
    asio::post(w->ioc, [&w = *w, done] {
      boost::system::error_code ignored;
      for (auto& s : w.plain) s->close(ignored);
      for (auto& s : w.tls) s->lowest_layer().close(ignored);
      w.plain.clear();
      w.tls.clear();
      done->set_value();
    });
  }
  for (auto& f : closed) f.wait();
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  if (!parse(argc, argv, run.opt)) return 2;
  if (!parseUrl(run.opt.url, run.target)) {
    std::fprintf(stderr, "--url wants http(s)://ADDRESS:PORT/PATH, got %s\n", run.opt.url.c_str());
    return 2;
  }
  const Options& opt = run.opt;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 &&
      files.rlim_cur < static_cast<rlim_t>(opt.connections) + 64) {
    std::fprintf(stderr, "idle_conns: %d connections need more descriptors than the %llu allowed\n",
                 opt.connections, static_cast<unsigned long long>(files.rlim_cur));
    return 1;
  }
  run.request = requestText(opt, run.target);
  if (run.target.tls) {
    run.tlsContext = std::make_unique<ssl::context>(ssl::context::tls_client);
    try {
      if (opt.caFile.empty())
        run.tlsContext->set_default_verify_paths();
      else
        run.tlsContext->load_verify_file(opt.caFile);
    } catch (const boost::system::system_error& e) {
      std::fprintf(stderr, "idle_conns: %s: %s\n", opt.caFile.c_str(), e.what());
      return 1;
    }
    run.tlsContext->set_verify_mode(ssl::verify_peer);
    // This side's own memory is not what is measured; keep it small all the same.
    SSL_CTX_set_mode(run.tlsContext->native_handle(), SSL_MODE_RELEASE_BUFFERS);
  }

  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < opt.threads; ++t) {
    auto w = std::make_unique<Worker>();
    w->quota = opt.connections / opt.threads + (t < opt.connections % opt.threads ? 1 : 0);
    int lanes = opt.parallel / opt.threads;
    for (int l = 0; l < lanes; ++l) asio::co_spawn(w->ioc, lane(*w, run), asio::detached);
    workers.push_back(std::move(w));
  }
  auto t0 = Clock::now();
  for (auto& w : workers) {
    w->thread = std::thread([&ioc = w->ioc] {
      auto guard = asio::make_work_guard(ioc);
      ioc.run();
    });
  }
  auto deadline = t0 + std::chrono::duration<double>(opt.setupTimeout);
  while (run.held + run.failed < opt.connections && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  int held = run.held;
  std::printf("TVIDLE held=%d failed=%d seconds=%.2f\n", held, opt.connections - held, seconds);
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  closeAll(workers);
  for (auto& w : workers) w->ioc.stop();
  for (auto& w : workers) w->thread.join();
  for (auto& w : workers)
    for (const auto& [why, n] : w->failures)
      std::fprintf(stderr, "idle_conns: %d x %s\n", n, why.c_str());
  std::printf("TVIDLE closed\n");
  std::fflush(stdout);
  // Lanes cut short by the time-out still hold coroutine frames; nothing of theirs is needed.
  std::_Exit(0);
}
