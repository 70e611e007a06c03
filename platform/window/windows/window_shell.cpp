// The window shell's Windows form, so far without its window: the child window with its
// OpenGL context and GUI toolkit backend is a stage of its own, still to come. Until then
// create() fails, and the format layer offers hosts no Windows window type (its editor side
// takes X11 windows only), so no host reaches it. The desktop's scale is the system's DPI.
#include "platform/window/window.hpp"

#include "platform/window/common/geometry.hpp"

#include <windows.h>

#include <algorithm>

namespace tonvera {

struct WindowShell::Impl {};

std::expected<WindowShell, WindowError> WindowShell::create(std::uintptr_t, WindowOptions,
                                                            WindowCallbacks) {
    return std::unexpected(WindowError{WindowError::Kind::NoDisplay});
}

WindowShell::WindowShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WindowShell::WindowShell(WindowShell&&) noexcept = default;
WindowShell& WindowShell::operator=(WindowShell&&) noexcept = default;
WindowShell::~WindowShell() = default;

void WindowShell::close() { impl_.reset(); }
int WindowShell::connection_fd() const { return -1; }
void WindowShell::handle_events() {}
void WindowShell::tick() {}
void WindowShell::set_visible(bool) {}

double WindowShell::system_scale() {
    const HDC screen = GetDC(nullptr);
    if (screen == nullptr) return 1.0;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    if (dpi <= 0) return 1.0;
    return std::clamp(dpi / window::BASE_DPI, window::MIN_SCALE, window::MAX_SCALE);
}

PixelSize WindowShell::size() const { return {}; }
bool WindowShell::is_open() const { return false; }
double WindowShell::scale() const { return 1.0; }
float WindowShell::zoom() const { return 1.0F; }

}  // namespace tonvera
