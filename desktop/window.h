// The application window: a GTK window holding a WebKitGTK web view whose
// start page and every other request on the kelvo: scheme are answered from the
// embedded interface files. The window's title follows the page's; its close
// button asks the page, which may ask to save first. The page's messages (the
// "kelvo" script message handler) open and write the files the person chose
// and keep the recovery copy of unsaved work.
#pragma once

#include <string>
#include <string_view>

#include "assets.h"

namespace kelvo::host {

struct Settings {
    std::string product_name = "Kelvo";
    std::string version = "0.1.0";
    std::string identifier = "app.fennick.kelvo";
    std::string window_label = "main";
    std::string title = "Kelvo";
    std::string start_page = "kelvo://app/index.html";
    int width = 1280;
    int height = 800;
    int min_width = 600;
    int min_height = 400;
    // Let a WebDriver session drive the window (automation_allowed).
    bool automation = false;
    // Where recovery copies are kept, and the seconds between two copies at most.
    std::string recovery_folder;
    double recovery_seconds = 30;
    AssetTable assets;
};

// Opens the window and runs the event loop until it is closed. Returns false
// with a description when the window system cannot be started.
bool run_window(const Settings& settings, std::string& error);

// Whether the window may be driven through WebDriver: only when WebKitWebDriver
// itself started this process (it names its inspector address in
// WEBKIT_INSPECTOR_SERVER). The variable alone, set in an ordinary session,
// leaves the window an ordinary one that nothing else can take control of.
bool automation_allowed(const char* inspector_server, std::string_view parent_executable);

// The script that hands a dropped file's name, bytes and handle to the page.
std::string dropped_file_script(const std::string& name, const std::string& base64, const std::string& handle);

}  // namespace kelvo::host
