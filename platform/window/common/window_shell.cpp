// The window shell as the editor sees it: the core behind it, and nothing thrown inside
// reaching the host.
#include "platform/window/common/shell_core.hpp"
#include "platform/window/window.hpp"

namespace tonvera {

// The core sits inside Impl, which WindowShell owns through impl_, so moving a shell moves only
// the pointer and the core keeps its address.
struct WindowShell::Impl {
    Impl(WindowOptions options, WindowCallbacks callbacks)
        : core(std::move(options), std::move(callbacks)) {}
    window::ShellCore core;
};

std::expected<WindowShell, WindowError> WindowShell::create(std::uintptr_t parent,
                                                            WindowOptions options,
                                                            WindowCallbacks callbacks) {
    // Any exception from building the core or from open becomes GuiSetupFailed. An error that open
    // returns passes through unchanged.
    try {
        auto impl = std::make_unique<Impl>(std::move(options), std::move(callbacks));
        if (auto opened = impl->core.open(parent); !opened) {
            return std::unexpected(opened.error());
        }
        // Reached only when open succeeded. On failure the Impl is destroyed here, and the core
        // goes with it.
        return WindowShell(std::move(impl));
    } catch (...) {
        return std::unexpected(WindowError{WindowError::Kind::GuiSetupFailed});
    }
}

WindowShell::WindowShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WindowShell::WindowShell(WindowShell&&) noexcept = default;
WindowShell& WindowShell::operator=(WindowShell&&) noexcept = default;
WindowShell::~WindowShell() = default;

// After close, every call below returns its fallback: -1 for the descriptor, an empty size, a
// scale and zoom of 1, and neither showing nor open.
void WindowShell::close() { impl_.reset(); }

int WindowShell::connection_fd() const { return impl_ ? impl_->core.connection_fd() : -1; }

void WindowShell::handle_events() {
    if (!impl_) return;
    try {
        impl_->core.pump();
    } catch (...) {
        // Nothing may reach the host's event loop; the next call starts afresh.
    }
}

// A tick does exactly what handle_events does.
void WindowShell::tick() { handle_events(); }

void WindowShell::set_visible(bool visible) {
    if (impl_) impl_->core.set_visible(visible);
}

bool WindowShell::showing() const { return impl_ && impl_->core.showing(); }
PixelSize WindowShell::size() const { return impl_ ? impl_->core.size() : PixelSize{}; }
bool WindowShell::is_open() const { return impl_ && impl_->core.is_open(); }
double WindowShell::scale() const { return impl_ ? impl_->core.scale() : 1.0; }
float WindowShell::zoom() const { return impl_ ? impl_->core.zoom() : 1.0F; }

}  // namespace tonvera
