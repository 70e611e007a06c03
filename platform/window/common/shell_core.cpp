/*
 * Ties a NativeWindow, a Gui, an InputQueue and a FramePacer into one plug-in window. open()
 * connects, makes the window and its OpenGL context, creates the GUI, runs the build callback and
 * makes the first frame due. pump() handles system events and draws when the pacer says a frame is
 * due and the window is alive, visible, viewable and its GUI is not broken. draw() runs the frame,
 * swaps, and lets end_frame apply zoom or scale changes that may resize the window. Each use of
 * gui_ here has the native context current.
 */
#include "platform/window/common/shell_core.hpp"

#include "platform/window/common/fonts.hpp"
#include "platform/window/common/frame_end.hpp"
#include "platform/window/common/geometry.hpp"

#include <utility>

namespace tonvera::window {

namespace {

// The native window's OpenGL context current for a scope.
class CurrentScope {
public:
    // ok_ records whether make_current succeeded; the destructor releases the context either way.
    explicit CurrentScope(NativeWindow& native) : native_(native), ok_(native.make_current()) {}
    ~CurrentScope() { native_.release_current(); }
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

    bool ok() const { return ok_; }

private:
    NativeWindow& native_;
    bool ok_;
};

std::unexpected<WindowError> error(WindowError::Kind kind) {
    return std::unexpected(WindowError{kind});
}

}  // namespace

ShellCore::ShellCore(WindowOptions options, WindowCallbacks callbacks)
    : options_(std::move(options)), callbacks_(std::move(callbacks)) {
    // The fonts are filtered once, so Gui::create sees only usable ones.
    options_.fonts = usable_fonts(std::move(options_.fonts));
}

ShellCore::~ShellCore() {
    if (!native_) return;
    // settle() comes first so the teardown knows whether the host already destroyed the window.
    // The GUI is freed with the context current, before the native window goes.
    native_->settle();
    release_gui();
    native_.reset();
}

void ShellCore::release_gui() {
    // gui_ is null when open() failed before the GUI was created.
    if (!gui_) return;
    const CurrentScope current(*native_);
    gui_.reset();
}

PixelSize ShellCore::wanted_size() const {
    return window_pixels(options_.width_points, options_.height_points, zoom_, scale_);
}

std::expected<void, WindowError> ShellCore::open(std::uintptr_t parent) {
    native_ = make_native_window(*this);
    const auto first_scale = native_->connect(parent);
    if (!first_scale) return std::unexpected(first_scale.error());
    // The first size is computed from the sanitized zoom and the scale that connect() answered.
    zoom_ = sanitize_zoom(options_.zoom);
    scale_ = *first_scale;
    size_ = wanted_size();
    const auto glsl_version = native_->open(size_, options_.title);
    if (!glsl_version) return std::unexpected(glsl_version.error());
    check_viewable();
    // The window may sit where the scale is another than the one it was first sized with.
    scale_ = native_->read_scale();

    const CurrentScope current(*native_);
    if (!current.ok()) return error(WindowError::Kind::NoGlContext);
    auto created = Gui::create(*glsl_version, options_.fonts, pixels_per_point());
    if (!created) return std::unexpected(created.error());
    gui_ = std::move(*created);

    // The GUI context is current for attach and build, and the previous one comes back when open()
    // returns.
    const ContextScope scope(gui_->context());
    native_->attach(ImGui::GetIO());
    try {
        if (callbacks_.build) callbacks_.build();
    } catch (...) {
        // A throwing build callback fails open(); gui_ stays set and is freed by the destructor.
        return error(WindowError::Kind::GuiSetupFailed);
    }
    // Only when the scale read after opening changes the size are the fonts rebaked and the window
    // resized.
    if (const PixelSize wanted = wanted_size(); wanted != size_) {
        gui_->bake(pixels_per_point());
        size_ = wanted;
        native_->resize(wanted);
    }
    report_scale(callbacks_, scale_);
    // When the host's size differs, the first drawn frame reports the window's size through
    // request_resize.
    announce_size_ = options_.host_size && *options_.host_size != size_;
    pacer_.request_at(Clock::now());
    schedule();
    return {};
}

void ShellCore::pump() {
    native_->pump();
    // schedule() runs even when no frame is drawn, so the native wake-up always matches the
    // pacer's due time.
    if (native_->alive() && visible_ && gui_ && !gui_->broken()) {
        const auto now = Clock::now();
        if (pacer_.is_due(now)) {
            // Systems that announce no visibility changes are asked only when a frame is due.
            if (native_->polls_viewable()) check_viewable();
            if (viewable_) draw(now);
        }
    }
    schedule();
}

void ShellCore::set_visible(bool visible) {
    if (!native_->alive() || visible_ == visible) return;
    visible_ = visible;
    native_->show(visible);
    if (visible) {
        check_viewable();
        request_soon();
    } else {
        // Held buttons are queued as releases, so none stays down in the GUI while the window is
        // hidden.
        input_.release_buttons();
    }
    schedule();
}

bool ShellCore::showing() const { return native_->alive() && visible_ && viewable_; }
bool ShellCore::is_open() const { return native_->alive(); }
int ShellCore::connection_fd() const { return native_->connection_fd(); }

void ShellCore::request_soon() {
    pacer_.request_soon();
    schedule();
}

void ShellCore::schedule() {
    // No wake-up while hidden or covered; the due time stays in the pacer and is scheduled again
    // when the window shows.
    native_->schedule(visible_ && viewable_ ? pacer_.due() : std::nullopt);
}

void ShellCore::resized(PixelSize new_size) {
    size_ = new_size;
    request_soon();
}

void ShellCore::scale_announced(double new_scale) {
    // The new scale is applied at the end of a frame, by end_frame.
    if (new_scale == scale_) return;
    pending_scale_ = new_scale;
    request_soon();
}

void ShellCore::check_viewable() {
    // A window we hid ourselves is no concern of this: visible_ says so.
    if (!update_viewable(native_->viewable(), viewable_, input_, callbacks_)) return;
    if (viewable_) {
        request_soon();
    } else {
        schedule();
    }
}

std::optional<PixelSize> ShellCore::apply_view(double new_scale, float new_zoom) {
    // Rebaking only on a real change keeps the fonts from being rebuilt every frame.
    if (new_scale == scale_ && new_zoom == zoom_) return std::nullopt;
    if (new_scale != scale_) report_scale(callbacks_, new_scale);
    scale_ = new_scale;
    zoom_ = new_zoom;
    gui_->bake(pixels_per_point());
    const PixelSize wanted = wanted_size();
    if (wanted == size_) return std::nullopt;
    // Set first: a system may report the new size while the window takes it.
    size_ = wanted;
    native_->resize(wanted);
    return wanted;
}

void ShellCore::draw(Clock::time_point now) {
    std::optional<PixelSize> resized;
    {
        const CurrentScope current(*native_);
        if (!current.ok()) return;
        // Clears the due time, so the frame or end_frame may ask for the next one.
        const auto elapsed = pacer_.begin_frame(now);
        const FrameOutcome outcome =
            gui_->frame(input_, size_, scale_, zoom_, elapsed, callbacks_.frame);
        if (outcome.drawn) native_->swap();
        // A new size takes effect between frames: the driver learns the window's size when
        // the context is made current for the next one.
        resized = end_frame(
            outcome, now, scale_, zoom_, pending_scale_, pacer_,
            [this](double new_scale, float new_zoom) { return apply_view(new_scale, new_zoom); });
        // announce_size_ survives a frame that could not make the context current, because that
        // frame returns early.
        if (announce_size_ && !resized) resized = size_;
        announce_size_ = false;
    }
    // The resize request goes out after the context is released.
    request_resize(callbacks_, resized);
}

}  // namespace tonvera::window
