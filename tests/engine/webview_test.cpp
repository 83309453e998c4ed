// The web view platform component: messages and the line protocol's
// escaping, the scripted host's recording and events, and the helper-process
// host against a fake helper (a small Python program that logs each command
// and answers as the real one would). The real helper is run under Xvfb by
// tests/binary/webview_helper_e2e.py.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "engine/app/app.hpp"
#include "engine/scene/ui.hpp"
#include "engine/webview/process_web_view.hpp"
#include "engine/webview/scripted_web_view.hpp"
#include "engine/webview/web_message.hpp"

namespace tv {
namespace {
namespace fs = std::filesystem;
using Args = std::vector<std::pair<std::string, std::string>>;

// --- messages and escaping ------------------------------------------------------

TEST(WebMessage, ReadsSchemePathAndArgumentsInOrder) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* path;
    Args args;
  };
  const Case cases[] = {
      {"talvorine://changeItem?ID=12&Kind=Currency&Nums=500",
       "talvorine",
       "changeItem",
       {{"ID", "12"}, {"Kind", "Currency"}, {"Nums", "500"}}},
      {"TalVorine://logout", "talvorine", "logout", {}},
      {"talvorine://userdata/?token=a%2Bb%3D&userid=x+y",
       "talvorine",
       "userdata",
       {{"token", "a+b="}, {"userid", "x y"}}},
      {"appid://com.example.game", "appid", "com.example.game", {}},
      {"talvorine:caution?a&b=&=c#frag", "talvorine", "caution", {{"a", ""}, {"b", ""}, {"", "c"}}},
      {"talvorine://x?k=1&k=2&bad=%zz", "talvorine", "x", {{"k", "1"}, {"k", "2"}, {"bad", "%zz"}}},
  };
  for (const Case& c : cases) {
    auto m = parseWebMessage(c.url);
    ASSERT_TRUE(m) << c.url;
    EXPECT_EQ(m->scheme, c.scheme) << c.url;
    EXPECT_EQ(m->path, c.path) << c.url;
    EXPECT_EQ(m->args, c.args) << c.url;
    EXPECT_EQ(m->url, c.url);
  }
  auto m = parseWebMessage("talvorine://x?k=1&k=2");
  EXPECT_EQ(m->arg("k"), "1");
  EXPECT_EQ(m->arg("none"), "");
  EXPECT_FALSE(parseWebMessage("no scheme here"));
  EXPECT_FALSE(parseWebMessage("://x"));
  EXPECT_TRUE(isMessageScheme("TALVORINE", {}));
  EXPECT_TRUE(isMessageScheme("AppId", {"appid"}));
  EXPECT_FALSE(isMessageScheme("https", {"appid"}));
  EXPECT_FALSE(isMessageScheme("", {""}));
}

TEST(WebMessage, FieldsSurviveTheLineWhateverTheyHold) {
  const std::vector<std::string> fields = {"load",      "https://h/p?q=a%20b&r=1", "",     "-",
                                           "two words", "line\nbreak\r",           "100%", "日本語",
                                           "tab\there"};
  std::string line;
  for (const auto& f : fields) line += (line.empty() ? "" : " ") + escapeField(f);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(splitFields(line), fields);
  EXPECT_EQ(escapeField("https://h/p?q=a%20b"), "https://h/p?q=a%2520b");
}

// --- the scripted host ------------------------------------------------------------

TEST(ScriptedWebView, RecordsEveryCallAndListsTheLiveViews) {
  ScriptedWebViewHost host;
  auto a = host.create({.userAgentSuffix = " TalvorineApp", .spinner = false});
  auto b = host.create({.extraSchemes = {"appid"}});
  ASSERT_EQ(host.views().size(), 2u);
  ScriptedWebView& va = *host.views()[0];
  EXPECT_EQ(host.last(), host.views()[1]);
  EXPECT_EQ(va.options().userAgentSuffix, " TalvorineApp");
  EXPECT_FALSE(va.options().spinner);

  a->load("https://a/1");
  a->load("https://a/2");
  a->goBack();
  a->reload(true);
  a->reload(false);
  a->setFrame({1, 2, 3, 4});
  a->setFrame({5, 6, 7, 8});
  EXPECT_FALSE(va.shown());
  a->show();
  EXPECT_EQ(va.loads(), (std::vector<std::string>{"https://a/1", "https://a/2"}));
  EXPECT_EQ(va.backs(), 1);
  EXPECT_EQ(va.reloads(), (std::vector<bool>{true, false}));
  EXPECT_EQ(va.frames().size(), 2u);
  EXPECT_EQ(va.frame(), (Rect{5, 6, 7, 8}));
  EXPECT_TRUE(va.shown());
  EXPECT_EQ(a->currentUrl(), "");  // nothing starts unless the test says so

  b.reset();
  EXPECT_EQ(host.views().size(), 1u);
  EXPECT_EQ(host.last(), &va);
  EXPECT_EQ(host.created(), 2);
  a.reset();
  EXPECT_EQ(host.last(), nullptr);
}

TEST(ScriptedWebView, FiresEventsAndDeliversOnlyItsMessageSchemes) {
  ScriptedWebViewHost host;
  auto view = host.create({.extraSchemes = {"appid"}});
  auto& sv = *host.last();
  std::vector<std::string> seen;
  view->onPageStarted = [&](const std::string& u) { seen.push_back("started " + u); };
  view->onPageFinished = [&](int s, const std::string& u) {
    seen.push_back("finished " + std::to_string(s) + " " + u);
  };
  view->onLoadFailed = [&](const std::string& u, const std::string& e) {
    seen.push_back("failed " + u + " " + e);
  };
  view->onMessage = [&](const WebMessage& m) {
    seen.push_back("message " + m.scheme + " " + m.path + " " + m.arg("ID"));
  };
  sv.firePageStarted("https://p/");
  EXPECT_EQ(view->currentUrl(), "https://p/");
  sv.firePageFinished(404);
  EXPECT_TRUE(sv.fireMessage("talvorine://changeItem?ID=7"));
  EXPECT_TRUE(sv.fireMessage("APPID://com.example.app"));
  EXPECT_FALSE(sv.fireMessage("https://elsewhere/?ID=1"));
  EXPECT_FALSE(sv.fireMessage("mailto:someone"));
  sv.fireLoadFailed("https://p/x", "refused");
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                "started https://p/", "finished 404 https://p/", "message talvorine changeItem 7",
                "message appid com.example.app ", "failed https://p/x refused"}));
}

TEST(ScriptedWebView, AutoFinishPlaysPagesAtThePollAndSurvivesAHandlerClosingTheView) {
  ScriptedWebViewHost host;
  host.setAutoFinish(200);
  auto view = host.create({});
  std::vector<std::string> seen;
  view->onPageFinished = [&](int s, const std::string& u) {
    seen.push_back(std::to_string(s) + " " + u);
  };
  view->load("https://a/1");
  view->load("https://a/2");
  EXPECT_TRUE(seen.empty());  // events come with the poll, as a helper's would
  host.poll();
  view->goBack();
  host.poll();
  EXPECT_EQ(seen,
            (std::vector<std::string>{"200 https://a/1", "200 https://a/2", "200 https://a/1"}));
  EXPECT_EQ(view->currentUrl(), "https://a/1");

  // A handler that closes the view: the rest of its queued pages are dropped.
  view->onPageStarted = [&](const std::string&) { view.reset(); };
  host.last()->load("https://a/3");
  host.last()->load("https://a/4");
  host.poll();
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(seen.size(), 3u);
}

// --- the helper-process host against a fake helper ---------------------------------

// Logs every command line; answers load with url/started/finished (load of
// "die:" ends it at once, "fatal:" ends it saying why), snapshot with a
// solid PNG of the last frame's size, and script by writing the script's
// text as a raw event line before "script-done".
constexpr const char* kFakeHelper = R"PY(#!/usr/bin/env python3
import os, struct, sys, zlib
from urllib.parse import unquote
log = open(sys.argv[0] + ".log", "a")
out = sys.stdout
def emit(line):
    out.write(line + "\n"); out.flush()
def png(path, w, h, rgb):
    raw = b"".join(b"\0" + bytes(rgb) * w for _ in range(h))
    def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)
size = (1, 1)
while True:
    line = sys.stdin.readline()
    if not line:
        break
    line = line.rstrip("\n")
    log.write(line + "\n"); log.flush()
    f = line.split(" ")
    if f[0] == "create":
        emit("ready")
    elif f[0] == "load" and f[1] == "die:":
        os._exit(3)
    elif f[0] == "load" and f[1] == "fatal:":
        emit("fatal cannot%20open%20the%20display"); os._exit(1)
    elif f[0] == "load":
        emit("url " + f[1]); emit("started " + f[1]); emit("finished 200 " + f[1])
    elif f[0] == "frame":
        size = (int(f[3]), int(f[4]))
    elif f[0] == "snapshot":
        png(unquote(f[1]), size[0], size[1], (200, 10, 30)); emit("snapshot " + f[1])
    elif f[0] == "script":
        emit(unquote(f[2])); emit("script-done " + f[1] + " -")
    elif f[0] == "destroy":
        break
)PY";

class ProcessWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv_webview_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    helper_ = (fs::path(dir_) / "fake-webview").string();
    std::ofstream(helper_) << kFakeHelper;
    ::chmod(helper_.c_str(), 0755);
  }
  void TearDown() override {
    host_.reset();
    fs::remove_all(dir_);
  }

  ProcessWebViewHost& host(std::string helper = "") {
    ProcessWebViewSettings s;
    s.helper = helper.empty() ? helper_ : helper;
    s.caFile = "/etc/talvorine-test/ca.pem";
    s.windowOrigin = [this] { return origin_; };
    host_ = createProcessWebViewHost(s);
    return *host_;
  }
  // Polls until done() holds, waiting on the helpers' output between polls
  // (the bound only stops a broken run).
  template <class F>
  bool until(F done) {
    for (int i = 0; i < 500; ++i) {
      host_->poll();
      if (done()) return true;
      host_->wait(10000);
    }
    return done();
  }
  std::vector<std::string> logged() {
    std::ifstream in(helper_ + ".log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Has the fake logged this command yet? (It answers each load, so a load
  // after it is a fence.)
  void fence(WebView& v, const std::string& url) {
    int finished = 0;
    v.onPageFinished = [&](int, const std::string& u) { finished += u == url; };
    v.load(url);
    EXPECT_TRUE(until([&] { return finished == 1; }));
    v.onPageFinished = nullptr;
  }

  std::string dir_, helper_;
  std::optional<std::pair<int, int>> origin_;
  std::unique_ptr<ProcessWebViewHost> host_;
};

TEST_F(ProcessWebViewTest, SendsEachCallAsACommandLine) {
  auto view = host().create(
      {.userAgentSuffix = " TalvorineApp", .spinner = false, .extraSchemes = {"appid"}});
  origin_ = std::pair{100, 50};
  view->load("https://h/p?q=a%20b");
  view->goBack();
  view->reload(true);
  view->reload(false);
  view->setFrame({10.4f, 20.6f, 300, 0.2f});
  view->show();
  fence(*view, "https://h/fence");
  origin_ = std::pair{90, 40};  // the game window moved: the frame follows
  host_->poll();
  fence(*view, "https://h/fence2");
  view.reset();
  // No view is left to wait on: the closed helper's own log is what ends
  // the wait (the bound only stops a broken run; the host is not polled, so
  // nothing hurries the helper's end).
  for (int i = 0; i < 6000 && logged().size() < 11; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"create ua-suffix=%20TalvorineApp spinner=0 scheme=appid "
                                      "ca-file=/etc/talvorine-test/ca.pem",
                                      "load https://h/p?q=a%2520b", "back", "reload 1", "reload 0",
                                      "frame 110 71 300 1", "show", "load https://h/fence",
                                      "frame 100 61 300 1", "load https://h/fence2", "destroy"}));
}

TEST_F(ProcessWebViewTest, DeliversEventsOnThePollWithThePageThatSentAMessage) {
  auto view = host().create({});
  std::vector<std::string> seen;
  view->onPageStarted = [&](const std::string& u) { seen.push_back("started " + u); };
  view->onPageFinished = [&](int s, const std::string& u) {
    seen.push_back("finished " + std::to_string(s) + " " + u);
  };
  std::optional<WebMessage> got;
  std::string pageDuringMessage;
  view->onMessage = [&](const WebMessage& m) {
    got = m;
    pageDuringMessage = view->currentUrl();
  };
  view->load("https://portal/item.php");
  EXPECT_TRUE(seen.empty());  // nothing is delivered outside poll()
  ASSERT_TRUE(until([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"started https://portal/item.php",
                                            "finished 200 https://portal/item.php"}));
  EXPECT_EQ(view->currentUrl(), "https://portal/item.php");

  // The fake writes each script's text as an event line: a load of another
  // host begins, then a message comes from the portal's page still shown.
  int scripts = 0;
  auto count = [&](bool ok, const std::string&) { scripts += ok; };
  host_->runScript(*view, "started https://other/", count);
  host_->runScript(*view,
                   "message https://portal/item.php talvorine://changeItem?ID=3&x=a%2520b "
                   "talvorine changeItem ID 3 x a%20b",
                   count);
  ASSERT_TRUE(until([&] { return got.has_value() && scripts == 2; }));
  EXPECT_EQ(got->scheme, "talvorine");
  EXPECT_EQ(got->path, "changeItem");
  EXPECT_EQ(got->args, (Args{{"ID", "3"}, {"x", "a b"}}));
  EXPECT_EQ(got->url, "talvorine://changeItem?ID=3&x=a%20b");
  EXPECT_EQ(pageDuringMessage, "https://portal/item.php");
  EXPECT_EQ(view->currentUrl(), "https://other/");
}

TEST_F(ProcessWebViewTest, AHelperThatEndsFailsOnceThenGoesQuiet) {
  struct Case {
    const char* helper;  // "" : the fake
    const char* load;
    const char* error;
  };
  const Case cases[] = {
      {"", "die:", "the web view helper ended"},
      {"", "fatal:", "cannot open the display"},
      {"/nonexistent/talvorine-webview", "https://h/", "the web view helper did not start"},
  };
  for (const Case& c : cases) {
    auto view = host(c.helper).create({});
    std::vector<std::string> failures;
    int other = 0;
    view->onLoadFailed = [&](const std::string& u, const std::string& e) {
      failures.push_back(u + " " + e);
    };
    view->onPageStarted = [&](const std::string&) { ++other; };
    view->load(c.load);
    bool scriptFailed = false;  // never answered: failed when the helper is gone
    host_->runScript(*view, "x", [&](bool ok, const std::string&) { scriptFailed = !ok; });
    ASSERT_TRUE(until([&] { return !failures.empty() && scriptFailed; })) << c.load;
    view->load("https://h/again");  // quiet now: ignored, no crash, no event
    view->setFrame({0, 0, 10, 10});
    view->show();
    for (int i = 0; i < 5; ++i) host_->poll();
    EXPECT_EQ(failures, std::vector<std::string>{std::string(c.load) + " " + c.error}) << c.load;
    EXPECT_EQ(other, 0);
    EXPECT_TRUE(host_->snapshots(dir_, 1000).empty());
  }
}

TEST_F(ProcessWebViewTest, AHandlerMayCloseItsViewMidDelivery) {
  auto view = host().create({});
  auto other = host_->create({});
  int finished = 0;
  view->onPageStarted = [&](const std::string&) {
    view.reset();
    other.reset();
  };
  view->onPageFinished = [&](int, const std::string&) { ++finished; };
  view->load("https://h/");
  ASSERT_TRUE(until([&] { return view == nullptr; }));
  host_->poll();
  EXPECT_EQ(finished, 0);
  EXPECT_TRUE(host_->viewStates().empty());
}

// A view kept past its host (a static, say) closes without touching it.
TEST_F(ProcessWebViewTest, AViewMayOutliveItsHost) {
  auto view = host().create({});
  view->load("https://h/");
  host_.reset();
  view->load("https://h/2");
  view->setFrame({0, 0, 5, 5});
  view.reset();  // ends its helper itself
  auto scriptedHost = std::make_unique<ScriptedWebViewHost>();
  scriptedHost->setAutoFinish(200);
  auto scripted = scriptedHost->create({});
  scriptedHost.reset();
  scripted->load("https://h/");
  scripted.reset();
}

// The App's screenshot draws each shown page's picture where its view sits.
TEST_F(ProcessWebViewTest, TheScreenshotHoldsThePagesWhereTheirViewsSit) {
  AppConfig config = AppConfig::testing();
  config.render = RenderMode::Offscreen;
  config.width = 64;
  config.height = 48;
  App app(config);
  std::string error;
  if (!app.init(error)) GTEST_SKIP() << "no offscreen GL: " << error;
  app.setWebViews(createProcessWebViewHost({.helper = helper_}));
  auto& pages = dynamic_cast<ProcessWebViewHost&>(app.webViews());
  auto shown = pages.create({});
  auto hidden = pages.create({});
  shown->setFrame({8, 4, 20, 10});
  shown->show();
  hidden->setFrame({40, 30, 10, 10});  // never shown: not in the picture
  app.frame();

  const std::string file = dir_ + "/shot.png";
  ASSERT_TRUE(app.screenshot(file, error)) << error;
  int w = 0, h = 0, n = 0;
  stbi_uc* px = stbi_load(file.c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  auto at = [&](int x, int y) {
    const stbi_uc* p = px + (static_cast<size_t>(y) * w + x) * 3;
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  EXPECT_EQ(at(8, 4), 0xC80A1E);
  EXPECT_EQ(at(27, 13), 0xC80A1E);
  EXPECT_NE(at(28, 13), 0xC80A1E);
  EXPECT_NE(at(7, 4), 0xC80A1E);
  EXPECT_NE(at(45, 35), 0xC80A1E);
  stbi_image_free(px);
}

}  // namespace
}  // namespace tv
