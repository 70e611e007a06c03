/*
 * Starts a private Xvfb server for the test program and reads back what it draws. SetUp forks Xvfb
 * with -displayfd pointing at a pipe, reads the display number it writes, sets DISPLAY, waits
 * until a connection succeeds, and then keeps one display open with OpenGL set up. TearDown sends
 * SIGTERM to the child and reaps it. The free functions each take a Display the caller opened.
 * They query window trees, sizes and pixels, and set_xft_dpi opens its own short-lived connection
 * to rewrite the root window's resource database.
 */
#include "tests/support/xvfb.hpp"

#include "util/format.hpp"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace tonvera::testing {

namespace {

// Both start-up waits count against one deadline point computed in SetUp, so reading the number
// and waiting for an answer take at most 20 s together.
constexpr auto START_DEADLINE = std::chrono::seconds(20);

// Reads the display number Xvfb writes once it listens, or -1 after the deadline.
int read_display_number(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string text;
    // A read may return only part of the line, so bytes pile up until the newline that ends the
    // display number arrives.
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll loops back, and the remaining time computed on the next
        // pass ends the loop once the deadline has passed.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[32];
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        // End of file comes only after every write end is closed, which is why the parent closes
        // its copy before reading.
        if (n <= 0) return -1;  // Xvfb ended without a display
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // atoi stops at the newline, so "7\n" gives 7.
    return std::atoi(text.c_str());
}

}  // namespace

void XvfbEnvironment::SetUp() {
    // Mesa's software renderer, for the server's GLX and for ours alike.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    int fds[2];
    // O_CLOEXEC keeps both ends out of any other program the process runs; the child opts its
    // write end back in below.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
        // Never outlive a test program that crashed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Clears close-on-exec on the write end only, so Xvfb inherits that descriptor and can
        // write the display number to it.
        fcntl(fds[1], F_SETFD, 0);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
               "+extension", "GLX", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit skips the copied process's exit handlers, and the
        // parent then sees end of file and fails the assertion.
        _exit(127);
    }
    // Without this close, a dead child would leave the pipe open and the read would wait out the
    // whole deadline.
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + START_DEADLINE;
    const int number = read_display_number(fds[0], deadline);
    close(fds[0]);
    // A failed assertion returns from SetUp with pid_ still set, so TearDown still stops the
    // child.
    ASSERT_GE(number, 0) << "Xvfb did not start";

    const std::string name = util::format(":{}", number);
    setenv("DISPLAY", name.c_str(), 1);
    // It listens already; make sure it also answers.
    while (true) {
        if (Display* display = XOpenDisplay(nullptr)) {
            XCloseDisplay(display);
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "Xvfb on " << name << " does not answer";
        pollfd none{-1, 0, 0};
        // A poll on no descriptors is a 20 ms sleep between connection attempts.
        poll(&none, 0, 20);
    }
    // Mesa unloads its driver with the last display that used OpenGL, and the allocations
    // it never frees then come from a module no leak suppression can name: one display with
    // OpenGL set up, never closed, keeps the driver loaded until the leak check at exit.
    gl_keeper_ = XOpenDisplay(nullptr);
    ASSERT_NE(gl_keeper_, nullptr);
    int count = 0;
    // Asking for the framebuffer configs makes Mesa load its GLX driver for this connection; only
    // the config list is freed, not the display.
    if (GLXFBConfig* configs = glXGetFBConfigs(gl_keeper_, DefaultScreen(gl_keeper_), &count)) {
        XFree(configs);
    }
}

void XvfbEnvironment::TearDown() {
    // pid_ is -1 before a fork and after a TearDown, so a second call does nothing.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Reaping the child keeps it from lingering as a zombie for the rest of the process.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

// Returns None (0) when XQueryTree fails or the window has no children; otherwise returns the
// first id in the order XQueryTree lists them.
unsigned long first_child(Display* display, unsigned long parent) {
    Window root = None;
    Window up = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return None;
    const Window child = count > 0 ? children[0] : None;
    if (children != nullptr) XFree(children);
    return child;
}

std::pair<std::uint32_t, std::uint32_t> window_size(Display* display, unsigned long window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    return {static_cast<std::uint32_t>(attributes.width),
            static_cast<std::uint32_t>(attributes.height)};
}

Rgb read_pixel(Display* display, unsigned long window, int x, int y) {
    const std::vector<Rgb> pixels = read_pixels(display, window, x, y, 1, 1);
    // 999 lies outside 0–255, so the fallback can never equal a real pixel.
    return pixels.empty() ? Rgb{999, 999, 999} : pixels.front();
}

std::vector<Rgb> read_pixels(Display* display, unsigned long window, int x, int y, int width,
                             int height) {
    // A rectangle reaching out of the window is an X error, which ends the process.
    const auto [window_width, window_height] = window_size(display, window);
    // For a 1280-pixel-wide window, x = 1279 with width 2 reaches 1281 > 1280 and returns empty
    // rather than risk the X error.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 ||
        static_cast<std::uint32_t>(x + width) > window_width ||
        static_cast<std::uint32_t>(y + height) > window_height) {
        return {};
    }
    XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<Rgb> pixels;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long value = XGetPixel(image, column, row);
            // The shifts take red from bits 16–23, green from 8–15 and blue from 0–7 of each pixel
            // value.
            pixels.push_back({static_cast<unsigned>((value & image->red_mask) >> 16),
                              static_cast<unsigned>((value & image->green_mask) >> 8),
                              static_cast<unsigned>(value & image->blue_mask)});
        }
    }
    XDestroyImage(image);
    return pixels;
}

// For dpi 144 the property becomes "Xft.antialias:\t1\nXft.dpi:\t144\n", because number_text
// writes 144.0 as "144".
void set_xft_dpi(std::optional<double> dpi) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window root = DefaultRootWindow(display);
    const Atom resource_manager = XInternAtom(display, "RESOURCE_MANAGER", False);
    if (dpi) {
        const std::string text = util::format("Xft.antialias:\t1\nXft.dpi:\t{}\n", *dpi);
        XChangeProperty(display, root, resource_manager, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    } else {
        XDeleteProperty(display, root, resource_manager);
    }
    // XSync waits until the server has applied the change, so clients that connect afterwards read
    // the new value.
    XSync(display, False);
    XCloseDisplay(display);
}

}  // namespace tonvera::testing
