// The helper's page window (page_window.hpp).
#include "tools/webview/page_window.hpp"

#include <cstdio>
#include <memory>

#include "engine/webview/web_message.hpp"

namespace tvw {
namespace {
// Copes with a missing error or message, so a failure event has some text to show.
std::string text(const GError* e) {
  return e && e->message ? e->message : "unknown error";
}

// A load that another load or a policy decision replaced is no page error.
bool isInterruption(const GError* e) {
  return g_error_matches(e, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(e, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

// The host names and addresses a certificate is made out to.
std::vector<std::string> certificateNames(GTlsCertificate* cert) {
  std::vector<std::string> names;
  GPtrArray* dns = nullptr;
  GPtrArray* ips = nullptr;
  // g_object_get hands over a reference to each array, released below; an array may be null when
  // the certificate has no names of that kind.
  g_object_get(cert, "dns-names", &dns, "ip-addresses", &ips, nullptr);
  for (guint i = 0; dns && i < dns->len; ++i) {
    gsize size = 0;
    auto* data = static_cast<const char*>(
        g_bytes_get_data(static_cast<GBytes*>(g_ptr_array_index(dns, i)), &size));
    // The bytes carry a length and need not end in a zero, so the size is passed on.
    if (data && size) names.emplace_back(data, size);
  }
  for (guint i = 0; ips && i < ips->len; ++i) {
    gchar* s = g_inet_address_to_string(static_cast<GInetAddress*>(g_ptr_array_index(ips, i)));
    names.emplace_back(s);
    g_free(s);
  }
  if (dns) g_ptr_array_unref(dns);
  if (ips) g_ptr_array_unref(ips);
  return names;
}

// An asynchronous request's answer: the key it is told by, and where to.
struct Job {
  // The target file for a snapshot, the caller's id for a script.
  std::string key;
  // A copy, not a pointer to the PageWindow: the answer may arrive after the window has been
  // destroyed.
  PageWindow::Emit emit;
};
}  // namespace

// Builds from the bottom up: the data manager, the context made from it, then the view made from
// the context. The signals are connected before any load can begin.
PageWindow::PageWindow(const PageOptions& options, Emit emit)
    : options_(options), emit_(std::move(emit)) {
  if (options_.dataDir.empty()) {
    data_ = webkit_website_data_manager_new_ephemeral();
  } else {
    const std::string cache = options_.dataDir + "/cache";
    data_ = webkit_website_data_manager_new("base-data-directory", options_.dataDir.c_str(),
                                            "base-cache-directory", cache.c_str(), nullptr);
    const std::string cookies = options_.dataDir + "/cookies.sqlite";
    // Without this WebKit keeps cookies in memory only, even when the manager has a data
    // directory.
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data_), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  context_ = webkit_web_context_new_with_website_data_manager(data_);
  // Needs context_, and comes before the view exists, so the exceptions are in place for the first
  // load.
  if (!options_.caFile.empty()) trustCertificates(options_.caFile);
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
  // Kept without a suffix, so that setUserAgentSuffix can replace an earlier suffix rather than
  // add to it.
  baseUserAgent_ = webkit_settings_get_user_agent(webkit_web_view_get_settings(view_));
  setUserAgentSuffix(options_.userAgentSuffix);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecide), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  // The swapped connection passes this as the first argument. A waiting "started" is sent first,
  // so the game hears of the load before its new address.
  g_signal_connect_swapped(view_, "notify::uri", G_CALLBACK(+[](PageWindow* self) {
                             self->flushStarted();
                             self->emit_({"url", self->uri()});
                           }),
                           this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "TALVORINE");
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_UTILITY);
  // The game owns the view's life: a window manager's close is refused.
  g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_true), nullptr);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  spinner_ = gtk_spinner_new();
  gtk_widget_set_size_request(spinner_, 48, 48);
  gtk_widget_set_halign(spinner_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(spinner_, GTK_ALIGN_CENTER);
  // Keeps gtk_widget_show_all in show() from revealing the spinner; updateSpinner alone decides
  // whether it is visible.
  gtk_widget_set_no_show_all(spinner_, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), spinner_);
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  // Realised while still hidden, so pages load and lay out before show.
  gtk_widget_realize(window_);
}

PageWindow::~PageWindow() {
  // The window holds the view, so it is destroyed before the context and the data manager that the
  // view was built on.
  if (window_) gtk_widget_destroy(window_);
  if (context_) g_object_unref(context_);
  if (data_) g_object_unref(data_);
}

// WebKit gives null while nothing has been loaded; that becomes an empty string.
std::string PageWindow::uri() const {
  const char* u = webkit_web_view_get_uri(view_);
  return u ? u : "";
}

// Each certificate of the file is accepted for the names it is made out to,
// when the file vouches for it for that name (dates and name checked). No
// other bad certificate passes: the errors policy stays "fail".
void PageWindow::trustCertificates(const std::string& caFile) {
  GError* error = nullptr;
  GList* certs = g_tls_certificate_list_new_from_file(caFile.c_str(), &error);
  // The same file serves as the list of certificates and as the database they are checked against.
  // The second call is skipped if the first failed, since error must be null on entry.
  GTlsDatabase* db = error ? nullptr : g_tls_file_database_new(caFile.c_str(), &error);
  // A file that cannot be read is told to the game, and the page carries on without any
  // exceptions.
  if (error) {
    emit_({"error", "ca-file: " + text(error)});
    g_error_free(error);
    g_list_free_full(certs, g_object_unref);
    return;
  }
  for (GList* l = certs; l; l = l->next) {
    auto* cert = G_TLS_CERTIFICATE(l->data);
    for (const std::string& name : certificateNames(cert)) {
      // The verification compares this identity with the certificate's names. The port is only
      // part of building the address; the exception made below is by host alone.
      GSocketConnectable* identity = g_network_address_new(name.c_str(), 443);
      GTlsCertificateFlags flags = g_tls_database_verify_chain(
          db, cert, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
          G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
      g_object_unref(identity);
      // An error means the check could not be made, flags tell what it found wrong. Either way
      // only this name is skipped; the certificate's other names still get their turn.
      if (error || flags != 0) {
        std::fprintf(stderr, "talvorine-webview: a ca-file certificate is not valid for %s\n",
                     name.c_str());
        g_clear_error(&error);
        continue;
      }
      webkit_web_context_allow_tls_certificate_for_host(context_, cert, name.c_str());
    }
  }
  g_object_unref(db);
  g_list_free_full(certs, g_object_unref);
}

// Returns false when the URL is no message, and onDecide then treats it as an ordinary navigation.
bool PageWindow::deliverMessage(const std::string& url) {
  auto message = tv::parseWebMessage(url);
  if (!message || !tv::isMessageScheme(message->scheme, options_.extraSchemes)) return false;
  // committedUri_ names the page that was in place when the message was sent; the view's own
  // address may already belong to a load under way. Arguments follow as alternating keys and
  // values: a=1 and b=2 add the four fields a, 1, b, 2.
  Fields event{"message", committedUri_, url, message->scheme, message->path};
  for (auto& [k, v] : message->args) {
    event.push_back(k);
    event.push_back(v);
  }
  emit_(event);
  return true;
}

gboolean PageWindow::onDecide(WebKitWebView*, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  // In these handlers TRUE means the decision has been made here, while FALSE leaves it to
  // WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return self->onResponse(decision);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Tested before the new-window case, so a message link that asks for a new window is delivered
  // as well.
  if (self->deliverMessage(url)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // One page, no pop-ups: a new window's web address opens here instead.
    webkit_policy_decision_ignore(decision);
    // Any other scheme is dropped without an event.
    const std::string scheme = tv::urlScheme(url);
    if (scheme == "https" || scheme == "http") self->load(url);
    return TRUE;
  }
  return FALSE;
}

// A page the view cannot show is not downloaded either: its load fails.
gboolean PageWindow::onResponse(WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  // Only the page itself counts: a frame or other part of an unsupported type is left to WebKit
  // and does not fail the page.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
      webkit_response_policy_decision_is_mime_type_supported(response))
    return FALSE;
  const char* url =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  webkit_policy_decision_ignore(decision);
  loadFailed_ = true;  // the interruption that follows is not told again
  // The start may still be waiting, and "started" has to come before "failed".
  flushStarted(url);
  emit_({"failed", url ? url : "", "the page's content cannot be shown"});
  return TRUE;
}

void PageWindow::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->loading_ = true;
      // Reset for each load, or an earlier failure would silence this one's "finished".
      self->loadFailed_ = false;
      self->updateSpinner();
      // A page's own navigation (a link) gives the view its address only
      // later: "started" waits for it (the address changing, the commit, or
      // the end). A load the game asked for has it already.
      self->startPending_ = true;
      // With page A committed, a load of B by the game already shows B here, so "started" goes out
      // at once. A link clicked on A still shows A and waits. So does a reload of A, whose address
      // never differs, until the commit.
      if (self->uri() != self->committedUri_) self->flushStarted();
      break;
    case WEBKIT_LOAD_COMMITTED:
      self->flushStarted();
      // Set only at the commit, when the old page has really been replaced.
      self->committedUri_ = self->uri();
      break;
    case WEBKIT_LOAD_FINISHED: {
      self->loading_ = false;
      self->updateSpinner();
      if (self->loadFailed_) break;  // its end was told as a failure
      self->flushStarted();
      // An HTTP error page that loads is still "finished", with its status: a missing page gives
      // 404. Without a response the status is 0.
      WebKitWebResource* main = webkit_web_view_get_main_resource(self->view_);
      WebKitURIResponse* response = main ? webkit_web_resource_get_response(main) : nullptr;
      const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
      self->emit_({"finished", std::to_string(status), self->uri()});
      break;
    }
    default:
      break;
  }
}

gboolean PageWindow::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                  gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  // Set for interruptions too. A load that another replaced therefore gets neither "failed" here
  // nor "finished" from onLoadChanged.
  self->loadFailed_ = true;
  self->flushStarted(uri);
  if (!isInterruption(error)) self->emit_({"failed", uri ? uri : "", text(error)});
  return TRUE;  // no built-in error page: the game shows its own
}

// Sends "started" at most once per load, whichever caller comes first, because the flag is cleared
// before the event. A url given by the caller is used in place of the view's address, which may
// not have caught up yet.
void PageWindow::flushStarted(const char* url) {
  if (!startPending_) return;
  startPending_ = false;
  emit_({"started", url ? url : uri()});
}

void PageWindow::load(const std::string& url) {
  webkit_web_view_load_uri(view_, url.c_str());
}

void PageWindow::back() {
  // With no earlier page this does nothing and sends no event.
  if (webkit_web_view_can_go_back(view_)) webkit_web_view_go_back(view_);
}

void PageWindow::reload(bool clearCache) {
  if (!clearCache) return webkit_web_view_reload(view_);
  auto types = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE |
                                                   WEBKIT_WEBSITE_DATA_DISK_CACHE);
  // Clearing is asynchronous, so the reload waits in the callback; started right away, it could
  // overlap with the clearing. The time span 0 means data of any age.
  webkit_website_data_manager_clear(
      data_, types, 0, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer view) {
        // The result is not looked at: the page is reloaded even if the clearing failed, and that
        // reload bypasses the cache anyway.
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                 nullptr);
        webkit_web_view_reload_bypass_cache(WEBKIT_WEB_VIEW(view));
        g_object_unref(view);
      },
      g_object_ref(view_));
}

void PageWindow::setUserAgentSuffix(const std::string& suffix) {
  options_.userAgentSuffix = suffix;
  // Always starts from the base agent, so a new suffix replaces the old one and an empty suffix
  // restores the default.
  const std::string agent = baseUserAgent_ + suffix;
  webkit_settings_set_user_agent(webkit_web_view_get_settings(view_), agent.c_str());
}

void PageWindow::setSpinner(bool on) {
  options_.spinner = on;
  updateSpinner();
}

// The spinner needs both the option and a load under way. To be called after either changes, as
// setSpinner and onLoadChanged do.
void PageWindow::updateSpinner() {
  if (options_.spinner && loading_) {
    gtk_widget_show(spinner_);
    gtk_spinner_start(GTK_SPINNER(spinner_));
  } else {
    gtk_spinner_stop(GTK_SPINNER(spinner_));
    gtk_widget_hide(spinner_);
  }
}

void PageWindow::setFrame(int x, int y, int w, int h) {
  // GTK requires a width and height of at least 1 for the resize; handle has checked that before
  // calling.
  gtk_window_set_default_size(GTK_WINDOW(window_), w, h);
  gtk_window_resize(GTK_WINDOW(window_), w, h);
  gtk_window_move(GTK_WINDOW(window_), x, y);
}

void PageWindow::show() {
  gtk_widget_show_all(window_);
  // A load may have begun while the window was hidden, so the spinner is brought up to date.
  updateSpinner();
}

void PageWindow::snapshot(const std::string& file) {
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the Job allocated for the request, so each return below frees it.
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          job->emit({"snapshot-failed", job->key, text(error)});
          g_clear_error(&error);
          return;
        }
        // The file is written before the event goes out, so the game can open it as soon as it
        // reads "snapshot".
        cairo_status_t status = cairo_surface_write_to_png(surface, job->key.c_str());
        cairo_surface_destroy(surface);
        if (status == CAIRO_STATUS_SUCCESS)
          job->emit({"snapshot", job->key});
        else
          job->emit({"snapshot-failed", job->key, cairo_status_to_string(status)});
      },
      new Job{file, emit_});
}

void PageWindow::script(const std::string& id, const std::string& js) {
  webkit_web_view_evaluate_javascript(
      view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // A script that throws also ends here, with the exception's message as the text.
        if (!value) {
          job->emit({"script-failed", job->key, text(error)});
          g_clear_error(&error);
          return;
        }
        std::string out;
        // Undefined and null are sent as an empty field, not as the words "undefined" and "null".
        // Other values go as JavaScript's text for them: 6 * 7 gives "42".
        if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
          gchar* s = jsc_value_to_string(value);
          out = s ? s : "";
          g_free(s);
        }
        g_object_unref(value);
        job->emit({"script-done", job->key, out});
      },
      new Job{id, emit_});
}

}  // namespace tvw
