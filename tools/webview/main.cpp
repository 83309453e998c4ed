// talvorine-webview: one web page for the game, in its own process. It reads
// commands from standard input and writes events to standard output, one
// line each (docs/webview-protocol.md), and ends when told to or when its
// input closes. Anything else that would write to standard output goes to
// standard error, so that nothing but events reaches the game.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "engine/webview/web_message.hpp"
#include "tools/webview/page_window.hpp"

namespace {
using tvw::Fields;

// A private copy of the original standard output, made by main before the first emit; descriptor 1
// itself then leads to standard error.
int g_out = -1;
// Null before "create" and after "destroy"; handle and onInput both go by that.
std::unique_ptr<tvw::PageWindow> g_page;

void emit(const Fields& fields) {
  std::string line;
  for (const auto& f : fields) {
    if (!line.empty()) line.push_back(' ');
    line += tv::escapeField(f);
  }
  line.push_back('\n');
  // write may take only part of the line: if 60 of 100 bytes go out, done is 60 and the next turn
  // sends the last 40. A signal's interruption is simply retried.
  for (size_t done = 0; done < line.size();) {
    ssize_t n = write(g_out, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      gtk_main_quit();  // the game is gone
      return;
    }
    done += static_cast<size_t>(n);
  }
}

// Accepts s only if all of it is a number from lo to hi, both included: "12px" stops at the p and
// is refused. errno is cleared first because strtol sets it on overflow but does not reset it.
std::optional<int> number(const std::string& s, int lo, int hi) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end || errno || v < lo || v > hi) return std::nullopt;
  return static_cast<int>(v);
}

// The added colon lets tv::urlScheme judge a bare name as it would the start of a URL.
bool schemeShaped(const std::string& s) {
  return !s.empty() && tv::urlScheme(s + ":") != "";
}

void create(const Fields& f) {
  if (g_page) return emit({"error", "create: the page exists already"});
  tvw::PageOptions o;
  for (size_t i = 1; i < f.size(); ++i) {
    // Only the first '=' splits, so "ca-file=/a=b.pem" gives the value "/a=b.pem". Without one,
    // the whole field is the key and the value is empty.
    const auto eq = f[i].find('=');
    const std::string key = f[i].substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : f[i].substr(eq + 1);
    if (key == "ua-suffix") {
      o.userAgentSuffix = value;
    } else if (key == "spinner") {
      o.spinner = value == "1";
    } else if (key == "scheme" && schemeShaped(value)) {
      o.extraSchemes.push_back(value);
    } else if (key == "ca-file") {
      o.caFile = value;
    } else if (key == "data-dir") {
      o.dataDir = value;
    } else {
      // A scheme that schemeShaped refuses lands here too. The option is dropped, and the page is
      // still made with the rest.
      emit({"error", "create: unknown option " + key});
    }
  }
  g_page = std::make_unique<tvw::PageWindow>(o, emit);
  // Errors about the ca-file come out of the constructor, so they precede "ready".
  emit({"ready"});
}

// One command. Fields are checked here; what WebKit makes of them is its own.
void handle(const Fields& f) {
  // f must not be empty; onInput sees to that.
  const std::string& cmd = f[0];
  auto args = [&](size_t n) { return f.size() == n + 1; };
  if (cmd == "create") return create(f);
  if (cmd == "destroy") {
    g_page.reset();
    gtk_main_quit();
    return;
  }
  if (!g_page) return emit({"error", cmd + ": no page yet"});
  if (cmd == "load" && args(1)) return g_page->load(f[1]);
  if (cmd == "back" && args(0)) return g_page->back();
  if (cmd == "reload" && args(1)) return g_page->reload(f[1] == "1");
  if (cmd == "user-agent-suffix" && args(1)) return g_page->setUserAgentSuffix(f[1]);
  if (cmd == "spinner" && args(1)) return g_page->setSpinner(f[1] == "1");
  if (cmd == "scheme" && args(1) && schemeShaped(f[1])) return g_page->addScheme(f[1]);
  if (cmd == "show" && args(0)) return g_page->show();
  if (cmd == "snapshot" && args(1)) return g_page->snapshot(f[1]);
  if (cmd == "script" && args(2)) return g_page->script(f[1], f[2]);
  if (cmd == "frame" && args(4)) {
    auto x = number(f[1], -65536, 65536), y = number(f[2], -65536, 65536);
    auto w = number(f[3], 1, 16384), h = number(f[4], 1, 16384);
    if (x && y && w && h) return g_page->setFrame(*x, *y, *w, *h);
  }
  // Also reached by a known command with the wrong number of fields or a value out of range.
  emit({"error", "bad command: " + cmd});
}

// Takes lines until none is ready, so a burst of commands is handled in one call. TRUE keeps the
// watch, FALSE removes it.
gboolean onInput(GIOChannel* in, GIOCondition, gpointer) {
  for (;;) {
    gchar* raw = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(in, &raw, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL) {
      std::string line(raw, length);
      g_free(raw);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      Fields fields = tv::splitFields(line);
      if (!fields.empty()) handle(fields);
      // gtk_main_quit does not stop this loop, so lines after "destroy" would still be handled
      // without this return.
      if (!g_page && !fields.empty() && fields[0] == "destroy") return FALSE;
      continue;
    }
    g_free(raw);
    if (status == G_IO_STATUS_AGAIN) return TRUE;
    gtk_main_quit();  // input closed: the game has let the view go
    return FALSE;
  }
}
}  // namespace

int main(int argc, char** argv) {
  // A write to a closed pipe then fails in emit, which ends the main loop, instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);
  // The copy must come before dup2 replaces descriptor 1, and both before GTK starts and might
  // print. Close-on-exec keeps the copy from programs started later.
  g_out = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (g_out < 0 || dup2(2, 1) < 0) return 1;
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    emit({"fatal",
          std::string("cannot open the display ") + (display ? display : "(DISPLAY unset)")});
    return 1;
  }
  GIOChannel* in = g_io_channel_unix_new(0);
  // No encoding means raw bytes. With the default UTF-8, an invalid byte would be a read error,
  // which onInput treats as the end of input.
  g_io_channel_set_encoding(in, nullptr, nullptr);
  // onInput reads until nothing is left; a blocking read there would freeze the GTK loop.
  g_io_channel_set_flags(in, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
  gtk_main();
  // When the input closed without "destroy", the page is still there and goes now; otherwise this
  // does nothing.
  g_page.reset();
  g_io_channel_unref(in);
  return 0;
}
