// Follows the desktop's light or dark preference. GTK 3 does not read it by
// itself, and the web view's prefers-color-scheme follows GTK's
// gtk-application-prefer-dark-theme, so the host reads the preference from the
// desktop portal's settings (org.freedesktop.appearance color-scheme), sets
// that property, and sets it again whenever the desktop reports a change.
// Without a session bus or a portal GTK's own setting stays.
#pragma once

#include <glib.h>

#include <optional>

namespace kelvo::host {

// Whether a color-scheme setting asks for dark: 1 prefers dark, 0 (no
// preference) and 2 (prefers light) do not. The value may arrive wrapped in
// variants (as the portal's Read answers); nothing for another type.
std::optional<bool> color_scheme_is_dark(GVariant* value);

// Starts following the preference; the answers arrive through the main loop.
void follow_desktop_color_scheme();

}  // namespace kelvo::host
