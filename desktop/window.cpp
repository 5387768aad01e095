#include "window.h"

#include "appearance.h"
#include "files.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::host {
namespace {

// Dropped or opened files larger than this are not read.
constexpr gsize kMaxDroppedFile = 256u * 1024 * 1024;

// The script message handler the page posts to (window.webkit.messageHandlers.kelvo).
constexpr const char* kMessageHandler = "kelvo";

struct Host {
    const Settings* settings = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // The drag whose data the view received last, with its first URI, and a
    // drop still waiting for its data. Compared by address only.
    const GdkDragContext* drag = nullptr;
    std::string drag_uri;
    const GdkDragContext* drop_pending = nullptr;
    // The files the person opened, dropped or chose to save to, by the handle the
    // page knows them by. The page can only write to these.
    std::map<std::string, std::string> files;
    unsigned next_handle = 0;
    std::unique_ptr<RecoveryStore> recovery;
    // The copy a window left that this one offers to restore, until it is restored or discarded.
    std::optional<RecoveryCopy> offered;
    bool closing = false;
};

// Gives the page a handle for a file the person chose.
std::string file_handle(Host* host, const std::string& path) {
    for (const auto& [handle, known] : host->files) {
        if (known == path) return handle;
    }
    std::string handle = "file-" + std::to_string(++host->next_handle);
    host->files[handle] = path;
    return handle;
}

// The window closes: the page asked for it (nothing unsaved is left), or no page answers.
void close_window(Host* host) {
    if (host->closing) return;
    host->closing = true;
    g_idle_add(
        [](gpointer data) -> gboolean {
            gtk_widget_destroy(static_cast<Host*>(data)->window);
            return G_SOURCE_REMOVE;
        },
        host);
}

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
        const std::string script = dropped_file_script(display, encoded, file_handle(host, filename));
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

// ---- messages from the page ----

std::string string_property(JSCValue* message, const char* name) {
    JSCValue* value = jsc_value_object_get_property(message, name);
    std::string out;
    if (value != nullptr && jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        out = text;
        g_free(text);
    }
    if (value != nullptr) g_object_unref(value);
    return out;
}

bool boolean_property(JSCValue* message, const char* name) {
    JSCValue* value = jsc_value_object_get_property(message, name);
    const bool out = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value != nullptr) g_object_unref(value);
    return out;
}

// The bytes of a base64 string property (a message carries strings, numbers and
// plain objects: a typed array would arrive as an object of numbered properties);
// false when there is none.
bool bytes_property(JSCValue* message, const char* name, std::string& bytes) {
    JSCValue* value = jsc_value_object_get_property(message, name);
    bool ok = false;
    if (value != nullptr && jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        gsize length = 0;
        guchar* data = g_base64_decode(text, &length);
        bytes.assign(reinterpret_cast<const char*>(data), length);
        g_free(data);
        g_free(text);
        ok = true;
    }
    if (value != nullptr) g_object_unref(value);
    return ok;
}

// An answer to a message, possibly sent later (after a dialog): the reply and the
// context its values are made in.
struct Answer {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    Answer(WebKitScriptMessageReply* r, JSCContext* c) : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~Answer() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    // Answers with the object of a JSON text and, if given, bytes as its base64 "data".
    void send(const std::string& json, const std::string* bytes = nullptr) {
        JSCValue* value = jsc_value_new_from_json(context, json.c_str());
        if (bytes != nullptr) {
            gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes->data()), bytes->size());
            JSCValue* data = jsc_value_new_string(context, encoded);
            jsc_value_object_set_property(value, "data", data);
            g_object_unref(data);
            g_free(encoded);
        }
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
    void refuse(const std::string& reason) { send("{\"ok\":false,\"reason\":" + json_string(reason) + "}"); }
    void cancelled() { send("{\"ok\":false,\"cancelled\":true}"); }
    void done() { send("{\"ok\":true}"); }
};

std::string display_basename(const std::string& path) {
    gchar* name = g_filename_display_basename(path.c_str());
    std::string out = name;
    g_free(name);
    return out;
}

struct Chooser {
    Host* host;
    std::unique_ptr<Answer> answer;
    GtkFileChooserNative* dialog;
};

// The person chose a file in the open dialog (or cancelled): its name, handle and bytes go to the page.
void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Chooser> chooser(static_cast<Chooser*>(data));
    gchar* filename = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
    if (filename == nullptr) {
        chooser->answer->cancelled();
    } else {
        const std::string path = filename;
        g_free(filename);
        std::string bytes;
        std::string reason;
        if (!read_whole_file(path, kMaxDroppedFile, bytes, reason)) {
            chooser->answer->refuse(display_basename(path) + ": " + reason);
        } else {
            chooser->answer->send("{\"ok\":true,\"name\":" + json_string(display_basename(path)) + ",\"handle\":" +
                                      json_string(file_handle(chooser->host, path)) + "}",
                                  &bytes);
        }
    }
    g_object_unref(chooser->dialog);
}

// The person chose where to save (or cancelled): the file's name and handle go to the page.
void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Chooser> chooser(static_cast<Chooser*>(data));
    gchar* filename = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
    if (filename == nullptr) {
        chooser->answer->cancelled();
    } else {
        const std::string path = filename;
        g_free(filename);
        chooser->answer->send("{\"ok\":true,\"name\":" + json_string(display_basename(path)) + ",\"handle\":" +
                              json_string(file_handle(chooser->host, path)) + "}");
    }
    g_object_unref(chooser->dialog);
}

void add_filter(GtkFileChooser* chooser, const char* name, std::initializer_list<const char*> patterns) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name);
    for (const char* p : patterns) gtk_file_filter_add_pattern(filter, p);
    gtk_file_chooser_add_filter(chooser, filter);
}

void show_open_dialog(Host* host, std::unique_ptr<Answer> answer) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Open", GTK_WINDOW(host->window), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    add_filter(chooser, "Spreadsheets and text tables",
               {"*.xlsx", "*.XLSX", "*.xlsm", "*.XLSM", "*.xltx", "*.XLTX", "*.csv", "*.CSV", "*.tsv", "*.TSV"});
    add_filter(chooser, "All files", {"*"});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_open_response), (new Chooser{host, std::move(answer), dialog}));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_save_dialog(Host* host, std::unique_ptr<Answer> answer, const std::string& suggested, const std::string& near) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Save As", GTK_WINDOW(host->window), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const auto known = host->files.find(near);
    if (known != host->files.end()) {
        gchar* folder = g_path_get_dirname(known->second.c_str());
        gtk_file_chooser_set_current_folder(chooser, folder);
        g_free(folder);
    } else {
        const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        gtk_file_chooser_set_current_folder(chooser, documents != nullptr ? documents : g_get_home_dir());
    }
    gtk_file_chooser_set_current_name(chooser, suggested.empty() ? "Book1.xlsx" : suggested.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), (new Chooser{host, std::move(answer), dialog}));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::string recovery_offer_json(const std::optional<RecoveryCopy>& copy) {
    if (!copy) return "null";
    return "{\"name\":" + json_string(copy->name) + ",\"savedAt\":" + std::to_string(copy->saved_at_ms) + "}";
}

// A message from the page, answered through its reply: the page's requests for
// files and recovery copies, and its consent to close the window.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* host = static_cast<Host*>(data);
    auto answer = std::make_unique<Answer>(reply, jsc_value_get_context(message));
    // Only the host's own page may ask: the view never leaves it, but a message
    // from anything else is refused all the same.
    if (!is_own_page(webkit_web_view_get_uri(host->view), host->settings->start_page)) {
        answer->refuse("the page is not the application's");
        return TRUE;
    }
    const std::string type = jsc_value_is_object(message) ? string_property(message, "type") : "";
    if (type == "hello") {
        answer->send("{\"ok\":true,\"recoverySeconds\":" + std::to_string(host->settings->recovery_seconds) +
                     ",\"recovery\":" + recovery_offer_json(host->offered) + "}");
    } else if (type == "open") {
        show_open_dialog(host, std::move(answer));
    } else if (type == "choose") {
        show_save_dialog(host, std::move(answer), string_property(message, "name"), string_property(message, "near"));
    } else if (type == "write") {
        const auto file = host->files.find(string_property(message, "handle"));
        std::string bytes;
        std::string reason;
        if (file == host->files.end()) {
            answer->refuse("the file was not chosen in this window");
        } else if (!bytes_property(message, "data", bytes)) {
            answer->refuse("no bytes were given");
        } else if (!write_file_atomically(file->second, bytes, reason)) {
            answer->refuse(reason);
        } else {
            answer->done();
        }
    } else if (type == "recovery-write") {
        std::string bytes;
        std::string reason;
        const auto file = host->files.find(string_property(message, "handle"));
        const std::string path = file != host->files.end() ? file->second : "";
        if (!bytes_property(message, "data", bytes)) {
            answer->refuse("no bytes were given");
        } else if (!host->recovery->write(bytes, string_property(message, "name"), boolean_property(message, "named"), path, reason)) {
            answer->refuse(reason);
        } else {
            answer->done();
        }
    } else if (type == "recovery-clear") {
        host->recovery->clear();
        answer->done();
    } else if (type == "recovery-restore") {
        std::string bytes;
        std::string reason;
        RecoveryCopy copy;
        if (!host->recovery->restore_claimed(bytes, copy, reason)) {
            answer->refuse(reason);
        } else {
            host->offered.reset();
            const std::string handle = copy.path.empty() ? "null" : json_string(file_handle(host, copy.path));
            answer->send("{\"ok\":true,\"name\":" + json_string(copy.name) + ",\"named\":" + (copy.named ? "true" : "false") +
                             ",\"handle\":" + handle + "}",
                         &bytes);
        }
    } else if (type == "recovery-discard") {
        host->recovery->discard_claimed();
        host->offered.reset();
        answer->done();
    } else if (type == "close") {
        // Nothing unsaved is left (saved, or the person chose not to save): no copy is kept.
        host->recovery->clear();
        answer->done();
        close_window(host);
    } else {
        answer->refuse("unknown message");
    }
    return TRUE;
}

// The person closes the window: the page decides (it may ask to save first) and
// answers with a "close" message. A page that cannot be asked (not loaded, or its
// process ended) does not hold the window open; its recovery copy stays.
void on_close_asked(GObject* view, GAsyncResult* result, gpointer data) {
    auto* host = static_cast<Host*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool asked = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    if (!asked) close_window(host);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* host = static_cast<Host*>(data);
    if (host->closing) return FALSE;
    webkit_web_view_evaluate_javascript(host->view, "window.kelvoRequestClose ? (window.kelvoRequestClose(), true) : false", -1, nullptr,
                                        nullptr, nullptr, on_close_asked, host);
    return TRUE;
}

// The window's title follows the page's.
void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    const char* title = webkit_web_view_get_title(view);
    if (title != nullptr && *title != '\0') gtk_window_set_title(GTK_WINDOW(static_cast<Host*>(data)->window), title);
}

}  // namespace

bool automation_allowed(const char* inspector_server, std::string_view parent_executable) {
    if (inspector_server == nullptr || *inspector_server == '\0') return false;
    const auto slash = parent_executable.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? parent_executable : parent_executable.substr(slash + 1);
    return name == "WebKitWebDriver";
}

std::string dropped_file_script(const std::string& name, const std::string& base64, const std::string& handle) {
    return "window.kelvoOpenDroppedFile && window.kelvoOpenDroppedFile(" + json_string(name) + ", " + json_string(base64) + ", " +
           json_string(handle) + ");";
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
    host.recovery = std::make_unique<RecoveryStore>(settings.recovery_folder);
    host.offered = host.recovery->claim_left_copy();
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "kelvo", serve_request, &host, nullptr);
    if (settings.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &host);
    }
    host.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                             settings.automation ? TRUE : FALSE, nullptr));
    g_object_unref(context);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(host.view);
    const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &host);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);

    host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(host.window, settings.window_label.c_str());
    gtk_window_set_title(GTK_WINDOW(host.window), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(host.window), settings.width, settings.height);
    gtk_widget_set_size_request(host.window, settings.min_width, settings.min_height);
    gtk_window_set_resizable(GTK_WINDOW(host.window), TRUE);
    gtk_container_add(GTK_CONTAINER(host.window), GTK_WIDGET(host.view));
    g_signal_connect(host.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(host.window, "delete-event", G_CALLBACK(on_delete_event), &host);
    g_signal_connect(host.view, "notify::title", G_CALLBACK(on_title_changed), &host);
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
