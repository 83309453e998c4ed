#pragma once
// The helper's one page: a borderless GTK window holding a WebKit view and
// a spinner over it, placed where the game says. It turns WebKit's signals
// into the protocol's events (docs/webview-protocol.md) and hands each one
// to the writer it was given.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace tvw {

using Fields = std::vector<std::string>;

struct PageOptions {
  std::string userAgentSuffix;
  bool spinner = true;
  std::vector<std::string> extraSchemes;
  std::string caFile;   // certificates accepted for the hosts they name
  std::string dataDir;  // "": nothing kept after the helper ends
};

class PageWindow {
 public:
  using Emit = std::function<void(const Fields&)>;
  PageWindow(const PageOptions& options, Emit emit);
  ~PageWindow();
  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;

  void load(const std::string& url);
  void back();
  void reload(bool clearCache);
  void setUserAgentSuffix(const std::string& suffix);
  void setSpinner(bool on);
  void addScheme(const std::string& scheme) { options_.extraSchemes.push_back(scheme); }
  void setFrame(int x, int y, int w, int h);
  void show();
  void snapshot(const std::string& file);
  void script(const std::string& id, const std::string& js);

 private:
  static gboolean onDecide(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                           gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self);
  static gboolean onTlsFailed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                              gpointer self);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  gboolean onResponse(WebKitPolicyDecision* decision);
  bool deliverMessage(const std::string& url);
  void trustCertificates(const std::string& caFile);
  void updateSpinner();
  void flushStarted(const char* url = nullptr);
  std::string uri() const;

  PageOptions options_;
  Emit emit_;
  std::string baseUserAgent_;
  std::string committedUri_;
  GtkWidget* window_ = nullptr;
  GtkWidget* spinner_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebsiteDataManager* data_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loading_ = false;
  bool loadFailed_ = false;
  bool startPending_ = false;
};

}  // namespace tvw
