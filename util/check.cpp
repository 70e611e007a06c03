/*
 * Stores check failures without locks. Each Site's failed flag lets only its first failure
 * through. record claims a free slot in a fixed array of atomic pointers with compare-exchange and
 * counts the failure when every slot is taken. take_failures swaps each slot back to null, formats
 * the site as a line and reports the overflow count. A strict build prints and aborts instead.
 */
#include "util/check.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace tonvera::check {

namespace {

// Failures waiting for take_failures(): a handful of sites at most in any one run.
constexpr std::size_t ROOM = 16;
// Each slot holds a pointer to a static Site from the macro, or null when free.
std::array<std::atomic<Site*>, ROOM> kept{};
std::atomic<std::size_t> dropped{0};

// Returns the start of the second-to-last path part: "/src/format/clap/plugin.cpp" gives
// "clap/plugin.cpp", and "a/b.cpp", with one separator, comes back whole.
const char* file_name(const char* path) {
    // The path the build compiled; its last two parts say enough.
    const char* name = path;
    const char* previous = path;
    for (const char* at = path; *at != '\0'; ++at) {
        if (*at == '/' || *at == '\\') {
            previous = name;
            name = at + 1;
        }
    }
    return previous;
}

}  // namespace

void fail(Site& site) noexcept {
#if defined(TONVERA_STRICT_CHECKS)
    std::fprintf(stderr, "check failed at %s:%d: %s\n", file_name(site.file), site.line, site.what);
    std::fflush(stderr);
    std::abort();
#else
    record(site);
#endif
}

void record(Site& site) noexcept {
    // The exchange lets exactly one caller through per site, even under concurrent failures, and
    // the flag is never reset.
    if (site.failed.exchange(true, std::memory_order_acq_rel)) return;
    for (std::atomic<Site*>& slot : kept) {
        Site* empty = nullptr;
        // Compare-exchange claims only a null slot, so recorders racing each other land in
        // different slots.
        if (slot.compare_exchange_strong(empty, &site, std::memory_order_acq_rel)) return;
    }
    dropped.fetch_add(1, std::memory_order_relaxed);
}

void take_failures(const std::function<void(const std::string&)>& sink) {
    for (std::atomic<Site*>& slot : kept) {
        // Exchanging to null frees each slot as it is read, so record can refill it during this
        // loop without a failure being lost or reported twice.
        const Site* site = slot.exchange(nullptr, std::memory_order_acq_rel);
        if (site == nullptr) continue;
        std::string line = "check failed at ";
        line += file_name(site->file);
        line += ':';
        line += std::to_string(site->line);
        line += ": ";
        line += site->what;
        sink(line);
    }
    if (const std::size_t lost = dropped.exchange(0, std::memory_order_relaxed); lost > 0) {
        sink(std::to_string(lost) + " more checks failed");
    }
}

}  // namespace tonvera::check
