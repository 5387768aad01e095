// Kelvo's desktop executable: builds its settings and the table of embedded
// interface files on a thread with an 8 MiB stack, then opens the window and
// runs until it is closed. Fatal start-up problems go to standard error.
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets.h"
#include "files.h"
#include "window.h"

namespace {

struct StartUp {
    kelvo::host::Settings settings;
    std::string error;
    bool ok = false;
};

// The executable of the process that started this one; empty when unknown.
std::string parent_executable() {
    const std::string link = "/proc/" + std::to_string(getppid()) + "/exe";
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
    return std::string(target, static_cast<std::size_t>(n));
}

void* build_settings(void* data) {
    auto* start = static_cast<StartUp*>(data);
    start->settings.assets = kelvo::host::embedded_assets();
    if (kelvo::host::find_asset(start->settings.assets, "/index.html") == nullptr) {
        start->error = "the interface page is not embedded";
        return nullptr;
    }
    start->settings.automation = kelvo::host::automation_allowed(std::getenv("WEBKIT_INSPECTOR_SERVER"), parent_executable());
    gchar* folder = g_build_filename(g_get_user_data_dir(), "kelvo", "recovery", nullptr);
    start->settings.recovery_folder = folder;
    g_free(folder);
    start->settings.recovery_seconds = kelvo::host::recovery_interval(std::getenv("KELVO_RECOVERY_SECONDS"));
    start->ok = true;
    return nullptr;
}

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

}  // namespace

int main() {
    // A write beyond the file size limit fails with its reason instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    StartUp start;
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8u * 1024 * 1024) != 0 ||
        pthread_create(&thread, &attr, build_settings, &start) != 0) {
        fatal("unable to create thread with 8MiB stack");
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!start.ok) fatal("failed to build the application settings: " + start.error);

    std::string error;
    if (!kelvo::host::run_window(start.settings, error)) fatal("failed to start Kelvo: " + error);
    return 0;
}
