#include "window.h"

#include "appearance.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace kelvo::host {
namespace {

// Dropped files larger than this are not read.
constexpr gsize kMaxDroppedFile = 256u * 1024 * 1024;

struct Host {
    const Settings* settings = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // The drag whose data the view received last, with its first URI, and a
    // drop still waiting for its data. Compared by address only.
    const GdkDragContext* drag = nullptr;
    std::string drag_uri;
    const GdkDragContext* drop_pending = nullptr;
};

void fail_request(WebKitURISchemeRequest* request, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Answers a kelvo: request from the embedded files, with an explicit
// Content-Type header: without it the page's streaming compile of the engine
// module finds no media type and refuses it.
void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* host = static_cast<const Host*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const Asset* asset = resolve_request(host->settings->assets, path != nullptr && *path != '\0' ? path : "/");
    if (asset == nullptr) {
        fail_request(request, "the interface is not embedded");
        return;
    }
    auto* body = static_cast<std::uint8_t*>(g_malloc(asset->original_size > 0 ? asset->original_size : 1));
    if (!decompress_into(*asset, body)) {
        g_free(body);
        fail_request(request, "an embedded file is damaged");
        return;
    }
    const std::string type(media_type(asset->path));
    GBytes* bytes = g_bytes_new_take(body, asset->original_size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->original_size));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Keeps the view on the application's own origin: a dropped file or a link
// never navigates it away.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && g_str_has_prefix(uri, "kelvo:")) {
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Reads the dropped file named by a file: URI and hands its name and bytes to the page.
void deliver_drop(Host* host, const std::string& uri) {
    gchar* filename = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (filename == nullptr) return;  // not a local file
    gchar* contents = nullptr;
    gsize length = 0;
    GStatBuf st;
    if (g_stat(filename, &st) == 0 && S_ISREG(st.st_mode) && static_cast<gsize>(st.st_size) <= kMaxDroppedFile &&
        g_file_get_contents(filename, &contents, &length, nullptr)) {
        gchar* base = g_path_get_basename(filename);
        gchar* display = g_filename_display_name(base);
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(contents), length);
        const std::string script = dropped_file_script(display, encoded);
        webkit_web_view_evaluate_javascript(host->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        g_free(encoded);
        g_free(display);
        g_free(base);
        g_free(contents);
    }
    g_free(filename);
}

// The web view hands the page an empty file list for dropped files, so the
// host reads the one file the user dropped and gives it to the page, which
// opens it as it opens a chosen file. The view asks for the drag's data when
// the drag enters it and may not ask again on the drop: the first URI is kept
// per drag and used when that drag is dropped.
void on_drag_data_received(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint, guint, gpointer data) {
    auto* host = static_cast<Host*>(data);
    gchar** uris = gtk_selection_data_get_uris(selection);
    if (uris == nullptr) return;
    if (uris[0] != nullptr) {
        host->drag = drag;
        host->drag_uri = uris[0];
    }
    g_strfreev(uris);
    if (host->drop_pending == drag && host->drag == drag) {
        host->drop_pending = nullptr;
        deliver_drop(host, host->drag_uri);
        host->drag_uri.clear();
        host->drag = nullptr;
    }
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer data) {
    auto* host = static_cast<Host*>(data);
    if (host->drag == drag && !host->drag_uri.empty()) {
        deliver_drop(host, host->drag_uri);
        host->drag_uri.clear();
        host->drag = nullptr;
    } else {
        host->drop_pending = drag;  // delivered when the view receives the data
    }
    return FALSE;  // the web view goes on and the page's own drop event fires
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Host*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* host = static_cast<Host*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, host->settings->product_name.c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), host);
}

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

bool automation_allowed(const char* inspector_server, std::string_view parent_executable) {
    if (inspector_server == nullptr || *inspector_server == '\0') return false;
    const auto slash = parent_executable.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? parent_executable : parent_executable.substr(slash + 1);
    return name == "WebKitWebDriver";
}

std::string dropped_file_script(const std::string& name, const std::string& base64) {
    return "window.kelvoOpenDroppedFile && window.kelvoOpenDroppedFile(" + json_string(name) + ", " + json_string(base64) + ");";
}

bool run_window(const Settings& settings, std::string& error) {
    if (!gtk_init_check(nullptr, nullptr)) {
        error = "cannot open the display";
        return false;
    }
    g_set_prgname(settings.identifier.c_str());
    g_set_application_name(settings.product_name.c_str());
    follow_desktop_color_scheme();

    Host host;
    host.settings = &settings;
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "kelvo", serve_request, &host, nullptr);
    if (settings.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &host);
    }
    host.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                             settings.automation ? TRUE : FALSE, nullptr));
    g_object_unref(context);

    host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(host.window, settings.window_label.c_str());
    gtk_window_set_title(GTK_WINDOW(host.window), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(host.window), settings.width, settings.height);
    gtk_widget_set_size_request(host.window, settings.min_width, settings.min_height);
    gtk_window_set_resizable(GTK_WINDOW(host.window), TRUE);
    gtk_container_add(GTK_CONTAINER(host.window), GTK_WIDGET(host.view));
    g_signal_connect(host.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(host.view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(host.view, "drag-drop", G_CALLBACK(on_drag_drop), &host);
    g_signal_connect(host.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &host);

    webkit_web_view_load_uri(host.view, settings.start_page.c_str());
    gtk_widget_show_all(host.window);
    gtk_widget_grab_focus(GTK_WIDGET(host.view));
    gtk_main();
    return true;
}

}  // namespace kelvo::host
