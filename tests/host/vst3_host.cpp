/*
 * Implements the test host's side of VST3: it loads the factory from a module, creates one
 * component that also offers the audio processor and edit controller, and drives it through state,
 * processing and editor calls. The plug-in calls back into host objects: memory streams, parameter
 * change lists, and the editor host with its component handler, plug frame and run loop. Each is a
 * plain C++ object whose first member points at a static table of function pointers, so a pointer
 * to the object serves as the interface pointer. Their reference counts are fixed at 1, so their
 * lifetime is the C++ object's. Vst3Instance owns the plug-in references and tears down in order:
 * editor, processing, terminate, release.
 */
#include "tests/host/vst3_host.hpp"

#include <travesty/bstream.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

namespace tonvera::testing {

namespace {

// Host objects handed to the plug-in live on the test's stack or inside other objects; the
// plug-in may take and drop references during a call, but never keeps them, so the counts
// only have to balance.

struct BStreamTable : v3_funknown {
    // Layout a bstream interface pointer expects: the three funknown slots followed by the
    // stream's own four functions.
    v3_bstream stream;
};

// A memory stream that moves at most `chunk` bytes per read or write call.
class MemoryStream {
public:
    // Reads start at the beginning of data; a chunk of 0 makes every read and write move no bytes.
    MemoryStream(std::string data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}

    // The cast holds because table_ is the first member, so the object's address is the address of
    // a pointer to the table, which is how a bstream** looks to the plug-in.
    v3_bstream** get() { return reinterpret_cast<v3_bstream**>(this); }
    const std::string& data() const { return data_; }

private:
    // Recovers the stream from the self pointer the plug-in passes back, which is the address
    // get() handed out.
    static MemoryStream& of(void* self) { return *static_cast<MemoryStream*>(self); }

    // Answers for funknown and bstream with the stream itself; any other iid clears out and fails.
    static v3_result V3_API query_interface(void* self, const v3_tuid iid, void** out) {
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_bstream_iid)) {
            *out = self;
            return V3_OK;
        }
        *out = nullptr;
        return V3_NO_INTERFACE;
    }
    // Counts stay at 1: the stream lives on the caller's stack for the length of one get_state or
    // set_state call.
    static uint32_t V3_API ref(void*) { return 1; }
    static uint32_t V3_API unref(void*) { return 1; }
    // Copies the smallest of the asked size, the chunk and what is left, so a plug-in must loop;
    // at the end it reports 0 bytes with V3_OK, and a negative size counts as 0. Example: 10
    // bytes, chunk 4, pos 8, size 100 gives 2 bytes read and pos 10.
    static v3_result V3_API read(void* self, void* buffer, int32_t size, int32_t* read) {
        MemoryStream& stream = of(self);
        const std::size_t n = std::min({static_cast<std::size_t>(std::max(size, 0)), stream.chunk_,
                                        stream.data_.size() - stream.pos_});
        std::memcpy(buffer, stream.data_.data() + stream.pos_, n);
        stream.pos_ += n;
        if (read != nullptr) *read = static_cast<int32_t>(n);
        return V3_OK;
    }
    // Overwrites bytes from pos_ and appends whatever runs past the end, with the chunk capping
    // each call. Example: data "abc", pos 2, chunk 4, writing 3 bytes "xyz" gives n 3, one byte
    // replaced, data "abxyz" and pos 5.
    static v3_result V3_API write(void* self, void* buffer, int32_t size, int32_t* written) {
        MemoryStream& stream = of(self);
        const std::size_t n = std::min(static_cast<std::size_t>(std::max(size, 0)), stream.chunk_);
        stream.data_.replace(stream.pos_, std::min(n, stream.data_.size() - stream.pos_),
                             static_cast<const char*>(buffer), n);
        stream.pos_ += n;
        if (written != nullptr) *written = static_cast<int32_t>(n);
        return V3_OK;
    }
    // Any mode other than SEEK_SET or SEEK_CUR is taken as from the end. A target before 0 or past
    // the end returns V3_FALSE and leaves the position as it was; seeking exactly to the end is
    // allowed.
    static v3_result V3_API seek(void* self, int64_t pos, int32_t mode, int64_t* result) {
        MemoryStream& stream = of(self);
        const int64_t base = mode == V3_SEEK_SET   ? 0
                             : mode == V3_SEEK_CUR ? static_cast<int64_t>(stream.pos_)
                                                   : static_cast<int64_t>(stream.data_.size());
        const int64_t target = base + pos;
        if (target < 0 || target > static_cast<int64_t>(stream.data_.size())) return V3_FALSE;
        stream.pos_ = static_cast<std::size_t>(target);
        if (result != nullptr) *result = target;
        return V3_OK;
    }
    // Fails only on a null out pointer.
    static v3_result V3_API tell(void* self, int64_t* pos) {
        if (pos == nullptr) return V3_INVALID_ARG;
        *pos = static_cast<int64_t>(of(self).pos_);
        return V3_OK;
    }

    // One table is shared by every stream; the functions find their own stream through self.
    static constexpr BStreamTable TABLE = {{&query_interface, &ref, &unref},
                                           {&read, &write, &seek, &tell}};
    const BStreamTable* table_ = &TABLE;
    std::string data_;
    // Read and write position, kept within 0..data_.size() by seek, read and write.
    std::size_t pos_ = 0;
    // Upper bound on bytes moved by a single read or write call.
    std::size_t chunk_;
};

// Table layouts for a parameter value queue and a change list, in the same shape as BStreamTable.
struct QueueTable : v3_funknown {
    v3_param_value_queue queue;
};
struct ChangesTable : v3_funknown {
    v3_param_changes changes;
};

// Queues and change lists answer no interface queries; the plug-in only reads them through the
// pointers it is given.
v3_result V3_API no_interface(void*, const v3_tuid, void** out) {
    *out = nullptr;
    return V3_NO_INTERFACE;
}
// Used for both ref and unref: these objects live for one process call.
uint32_t V3_API fixed_count(void*) { return 1; }

// The changes of one parameter within a block: points at increasing sample offsets.
class ParamQueue {
public:
    // Each value becomes one point, and the point's index is its sample offset.
    ParamQueue(v3_param_id id, std::vector<double> values) : id_(id), values_(std::move(values)) {}

private:
    static ParamQueue& of(void* self) { return *static_cast<ParamQueue*>(self); }
    static v3_param_id V3_API param_id(void* self) { return of(self).id_; }
    static int32_t V3_API point_count(void* self) {
        return static_cast<int32_t>(of(self).values_.size());
    }
    // Point i sits at sample offset i, so n queued values land on the first n samples of the
    // block. Example: values {1.0, 0.0} give (0, 1.0) and (1, 0.0).
    static v3_result V3_API point(void* self, int32_t index, int32_t* offset, double* value) {
        const ParamQueue& queue = of(self);
        if (index < 0 || static_cast<std::size_t>(index) >= queue.values_.size()) {
            return V3_INVALID_ARG;
        }
        *offset = index;
        *value = queue.values_[static_cast<std::size_t>(index)];
        return V3_OK;
    }
    // The queue is read-only to the plug-in: adding points always fails.
    static v3_result V3_API add_point(void*, int32_t, double, int32_t*) { return V3_FALSE; }

    static constexpr QueueTable TABLE = {{&no_interface, &fixed_count, &fixed_count},
                                         {&param_id, &point_count, &point, &add_point}};
    // Must stay the first member so a ParamQueue* is usable as a v3_param_value_queue**.
    const QueueTable* table_ = &TABLE;
    v3_param_id id_;
    std::vector<double> values_;
};

// A read-only change list over a fixed set of queues, handed to process as input_params.
class ParamChanges {
public:
    explicit ParamChanges(std::vector<ParamQueue>&& queues) : queues_(std::move(queues)) {}

    // Same layout rule as MemoryStream::get: table_ comes first.
    v3_param_changes** get() { return reinterpret_cast<v3_param_changes**>(this); }

private:
    static ParamChanges& of(void* self) { return *static_cast<ParamChanges*>(self); }
    static int32_t V3_API count(void* self) {
        return static_cast<int32_t>(of(self).queues_.size());
    }
    // Returns the queue object itself as its interface pointer; an out-of-range index gives null.
    // The vector is never resized after construction, so these pointers stay valid for the whole
    // process call.
    static v3_param_value_queue** V3_API data(void* self, int32_t index) {
        auto& queues = of(self).queues_;
        if (index < 0 || static_cast<std::size_t>(index) >= queues.size()) return nullptr;
        return reinterpret_cast<v3_param_value_queue**>(&queues[static_cast<std::size_t>(index)]);
    }
    // Adding a queue always fails, so the list keeps only what the host put in.
    static v3_param_value_queue** V3_API add_data(void*, v3_param_id*, int32_t*) { return nullptr; }

    static constexpr ChangesTable TABLE = {{&no_interface, &fixed_count, &fixed_count},
                                           {&count, &data, &add_data}};
    const ChangesTable* table_ = &TABLE;
    std::vector<ParamQueue> queues_;
};

// Asks any funknown-based object for iid through its own query_interface and returns the interface
// pointer, or null when the object refuses; the reference the query takes is the caller's to drop.
template <class T>
T** query_as(void* object, const v3_tuid iid) {
    auto** unknown = static_cast<v3_funknown**>(object);
    void* out = nullptr;
    if ((*unknown)->query_interface(object, iid, &out) != V3_OK) return nullptr;
    return static_cast<T**>(out);
}

// Calls `call` with the object's interface `iid`, taken for the length of the call.
template <class Interface, class Call>
v3_result with_interface(void* object, const v3_tuid iid, Call call) {
    Interface** other = query_as<Interface>(object, iid);
    // An object without the interface yields V3_NO_INTERFACE and call never runs.
    if (other == nullptr) return V3_NO_INTERFACE;
    const v3_result result = call(other);
    // Drops the reference the query took, after the call and whatever its result.
    v3_cpp_obj_unref(other);
    return result;
}

}  // namespace

// Writes the 16 bytes as 32 upper-case hex digits with no separators. On Windows the first 4, next
// 2 and next 2 bytes are reversed before printing, turning the GUID-style layout used there into
// the same order as elsewhere.
std::string class_id_text(const v3_tuid id) {
    std::uint8_t bytes[16];
    std::memcpy(bytes, id, sizeof bytes);
#ifdef _WIN32
    std::reverse(bytes, bytes + 4);
    std::reverse(bytes + 4, bytes + 6);
    std::reverse(bytes + 6, bytes + 8);
#endif
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        // High nibble first: byte 0x3A prints as "3A".
        text += hex[byte >> 4];
        text += hex[byte & 0x0F];
    }
    return text;
}

// --- Editor host objects -----------------------------------------------------------------

// IRunLoop is Linux's: a Windows host offers none, and a view's window brings its own frames.
#ifdef _WIN32
constexpr bool OFFERS_RUN_LOOP = false;
#else
constexpr bool OFFERS_RUN_LOOP = true;
#endif

// What the editor talks to: the component handler (edits, and through IComponentHandler2 the
// unsaved-project mark), and the view's IPlugFrame with its IRunLoop, whose descriptors and
// timers go to the test's HostLoop.
class Vst3EditorHost {
public:
    Vst3EditorHost() = default;
    // The run loop goes with the host and drops the handlers it still holds, as a host's
    // does: a view released without removed() then goes too. A view that goes here may
    // still unregister, so the lists are emptied first.
    ~Vst3EditorHost() {
        // Each list is moved out before any call back, so an unregister from a handler being
        // released finds nothing and returns V3_INVALID_ARG instead of changing a map under the
        // loop.
        const auto fds = std::exchange(fd_handlers_, {});
        const auto timers = std::exchange(timers_, {});
        const auto stale = std::exchange(all_timers_, {});
        for (const auto& [handler, handle] : fds) {
            release(handle);
            // Drops the reference taken at registration.
            v3_cpp_obj_unref(handler);
        }
        for (const auto& [handler, handle] : timers) {
            release(handle);
            v3_cpp_obj_unref(handler);
        }
        // Drops the second reference register_timer kept for every timer, whether or not it was
        // unregistered since, so each timer gets two unrefs in all.
        for (v3_timer_handler** timer : stale) v3_cpp_obj_unref(timer);
    }
    Vst3EditorHost(const Vst3EditorHost&) = delete;
    Vst3EditorHost& operator=(const Vst3EditorHost&) = delete;

    // Each accessor hands out a slot's address, whose first word is that slot's table, as the
    // interface pointer.
    v3_component_handler** handler() { return reinterpret_cast<v3_component_handler**>(&handler_); }
    v3_plugin_frame** frame() { return reinterpret_cast<v3_plugin_frame**>(&frame_); }
    // Must be set before the view registers anything: without a loop, registrations fail with
    // V3_FALSE.
    void set_loop(HostLoop* loop) { loop_ = loop; }

    // One line per call, in call order: "begin <id>", "value <id> <text>" and "end <id>".
    std::vector<std::string> edits;
    // Counts set_dirty calls with a true state; clearing the mark is not counted.
    int unsaved_marks = 0;
    // Last size the view asked for through resize_view.
    std::optional<EditorPixels> requested;
    // One entry per resize_view call, in order.
    std::vector<ResizeAnswer> answers;

    // Calls on_timer on every timer ever registered, even those unregistered since; the extra
    // reference from register_timer keeps each one alive for this.
    void fire_stale_timers() {
        for (v3_timer_handler** timer : all_timers_) v3_cpp_obj(timer)->on_timer(timer);
    }

private:
    // One interface face of the host: a table pointer first, then the host, so all faces find the
    // same host.
    struct Slot {
        const void* table;
        Vst3EditorHost* host;
    };
    struct HandlerTable : v3_funknown {
        v3_component_handler handler;
    };
    struct Handler2Table : v3_funknown {
        v3_component_handler2 handler;
    };
    struct FrameTable : v3_funknown {
        v3_plugin_frame frame;
    };
    struct LoopTable : v3_funknown {
        v3_run_loop loop;
    };

    static Vst3EditorHost& of(void* self) { return *static_cast<Slot*>(self)->host; }

    // Any face answers for any other, so the plug-in can reach handler2 or the run loop from the
    // handler or frame it was given. Funknown gives back the face asked, the run loop exists only
    // where OFFERS_RUN_LOOP is true, and anything else sets out to null.
    static v3_result V3_API query_interface(void* self, const v3_tuid iid, void** out) {
        Vst3EditorHost& host = of(self);
        Slot* slot = nullptr;
        if (v3_tuid_match(iid, v3_component_handler_iid)) {
            slot = &host.handler_;
        } else if (v3_tuid_match(iid, v3_component_handler2_iid)) {
            slot = &host.handler2_;
        } else if (v3_tuid_match(iid, v3_plugin_frame_iid)) {
            slot = &host.frame_;
        } else if (OFFERS_RUN_LOOP && v3_tuid_match(iid, v3_run_loop_iid)) {
            slot = &host.loop_slot_;
        } else if (v3_tuid_match(iid, v3_funknown_iid)) {
            slot = static_cast<Slot*>(self);
        }
        *out = slot;
        return slot != nullptr ? V3_OK : V3_NO_INTERFACE;
    }
    // Used for both ref and unref, so counts never change and the faces live as long as the host.
    static uint32_t V3_API count(void*) { return 1; }

    static v3_result V3_API begin_edit(void* self, v3_param_id id) {
        of(self).edits.push_back("begin " + std::to_string(id));
        return V3_OK;
    }
    static v3_result V3_API perform_edit(void* self, v3_param_id id, double value) {
        of(self).edits.push_back("value " + std::to_string(id) + " " + edit_value_text(value));
        return V3_OK;
    }
    static v3_result V3_API end_edit(void* self, v3_param_id id) {
        of(self).edits.push_back("end " + std::to_string(id));
        return V3_OK;
    }
    // Restart requests are accepted and ignored.
    static v3_result V3_API restart_component(void*, int32_t) { return V3_OK; }

    static v3_result V3_API set_dirty(void* self, v3_bool state) {
        if (state != 0) ++of(self).unsaved_marks;
        return V3_OK;
    }
    // Opening other editors and group edits are not offered.
    static v3_result V3_API request_open_editor(void*, const char*) { return V3_NOT_IMPLEMENTED; }
    static v3_result V3_API group_edit(void*) { return V3_NOT_IMPLEMENTED; }

    // Records the request, then runs the host side of a resize: the view's constraint check, its
    // size before the change, and on_size with the asked rect. The answer counts as accepted only
    // when the check kept the size unchanged and on_size succeeded. Example: asked 800x600 and
    // clamped by the view to 640x480 gives fits false, even if on_size returns V3_OK. A view that
    // gives no size records an empty EditorPixels.
    static v3_result V3_API resize_view(void* self, v3_plugin_view** view, v3_view_rect* rect) {
        if (view == nullptr || rect == nullptr) return V3_INVALID_ARG;
        Vst3EditorHost& host = of(self);
        const EditorPixels asked = pixels_of(*rect);
        host.requested = asked;
        // As hosts do: the frame checks the size with the view, takes it and tells the view.
        v3_plugin_view* plug_view = v3_cpp_obj(view);
        v3_view_rect checked = *rect;
        const bool fits = plug_view->check_size_constraint(view, &checked) == V3_OK &&
                          pixels_of(checked) == asked;
        v3_view_rect own{};
        // Taken before on_size, so it shows the size the view had when the request came.
        const bool told = plug_view->get_size(view, &own) == V3_OK;
        const v3_result result = plug_view->on_size(view, rect);
        host.answers.push_back(
            ResizeAnswer{asked, told ? pixels_of(own) : EditorPixels{}, fits && result == V3_OK});
        return result;
    }
    // Width is right minus left and height bottom minus top; each difference is cast straight to
    // unsigned.
    static EditorPixels pixels_of(const v3_view_rect& rect) {
        return {static_cast<std::uint32_t>(rect.right - rect.left),
                static_cast<std::uint32_t>(rect.bottom - rect.top)};
    }

    // Takes a reference for as long as the handler is registered; the callback given to the loop
    // calls on_fd_is_set with the same descriptor.
    static v3_result V3_API register_event_handler(void* self, v3_event_handler** handler, int fd) {
        Vst3EditorHost& host = of(self);
        if (host.loop_ == nullptr || handler == nullptr) return V3_FALSE;
        v3_cpp_obj_ref(handler);
        host.fd_handlers_[handler] = host.loop_->add_fd(
            fd, [handler, fd] { v3_cpp_obj(handler)->on_fd_is_set(handler, fd); });
        return V3_OK;
    }
    // Only a handler registered here can be removed: its loop entry goes, then the registration's
    // reference.
    static v3_result V3_API unregister_event_handler(void* self, v3_event_handler** handler) {
        Vst3EditorHost& host = of(self);
        const auto found = host.fd_handlers_.find(handler);
        if (found == host.fd_handlers_.end()) return V3_INVALID_ARG;
        host.release(found->second);
        host.fd_handlers_.erase(found);
        v3_cpp_obj_unref(handler);
        return V3_OK;
    }
    // The period in milliseconds goes to the loop unchanged, and the callback calls on_timer on
    // the handler.
    static v3_result V3_API register_timer(void* self, v3_timer_handler** handler, uint64_t ms) {
        Vst3EditorHost& host = of(self);
        if (host.loop_ == nullptr || handler == nullptr) return V3_FALSE;
        v3_cpp_obj_ref(handler);  // for the registration
        v3_cpp_obj_ref(handler);  // kept for fire_stale_timers
        host.all_timers_.push_back(handler);
        host.timers_[handler] = host.loop_->add_timer(
            std::chrono::milliseconds(ms), [handler] { v3_cpp_obj(handler)->on_timer(handler); });
        return V3_OK;
    }
    // Drops only the registration's reference; the one for fire_stale_timers stays until the host
    // goes.
    static v3_result V3_API unregister_timer(void* self, v3_timer_handler** handler) {
        Vst3EditorHost& host = of(self);
        const auto found = host.timers_.find(handler);
        if (found == host.timers_.end()) return V3_INVALID_ARG;
        host.release(found->second);
        host.timers_.erase(found);
        v3_cpp_obj_unref(handler);
        return V3_OK;
    }

    // Without a loop there is nothing to remove.
    void release(HostLoop::Handle handle) {
        if (loop_ != nullptr) loop_->remove(handle);
    }

    // Static tables shared by every host; group_edit fills both the start and finish slots of
    // IComponentHandler2.
    static constexpr HandlerTable HANDLER = {
        {&query_interface, &count, &count},
        {&begin_edit, &perform_edit, &end_edit, &restart_component}};
    static constexpr Handler2Table HANDLER2 = {
        {&query_interface, &count, &count},
        {&set_dirty, &request_open_editor, &group_edit, &group_edit}};
    static constexpr FrameTable FRAME = {{&query_interface, &count, &count}, {&resize_view}};
    static constexpr LoopTable LOOP = {
        {&query_interface, &count, &count},
        {&register_event_handler, &unregister_event_handler, &register_timer, &unregister_timer}};

    // Each face points back at this host, which is why the host can be neither copied nor moved.
    Slot handler_{&HANDLER, this};
    Slot handler2_{&HANDLER2, this};
    Slot frame_{&FRAME, this};
    Slot loop_slot_{&LOOP, this};
    HostLoop* loop_ = nullptr;
    std::map<v3_event_handler**, HostLoop::Handle> fd_handlers_;
    std::map<v3_timer_handler**, HostLoop::Handle> timers_;
    // Every timer ever registered, each holding one reference, for fire_stale_timers and the
    // destructor.
    std::vector<v3_timer_handler**> all_timers_;
};

// --- Factory -----------------------------------------------------------------------------

Vst3Factory::Vst3Factory(v3_plugin_factory** factory) : factory_(factory) {}

// The wrapper owns one reference to the factory and drops it here.
Vst3Factory::~Vst3Factory() {
    if (factory_ != nullptr) v3_cpp_obj_unref(factory_);
}

// Passes the query straight to the factory; out receives whatever pointer it returns.
v3_result Vst3Factory::query(const v3_tuid iid, void** out) const {
    return v3_cpp_obj_query_interface(factory_, iid, reinterpret_cast<v3_funknown***>(out));
}

v3_result Vst3Factory::info(v3_factory_info& out) const {
    return v3_cpp_obj(factory_)->get_factory_info(factory_, &out);
}

int32_t Vst3Factory::class_count() const { return v3_cpp_obj(factory_)->num_classes(factory_); }

v3_result Vst3Factory::class_info(int32_t index, v3_class_info& out) const {
    return v3_cpp_obj(factory_)->get_class_info(factory_, index, &out);
}

// Goes through IPluginFactory2; a factory without it answers V3_NO_INTERFACE.
v3_result Vst3Factory::class_info_2(int32_t index, v3_class_info_2& out) const {
    return with_interface<v3_plugin_factory_2>(factory_, v3_plugin_factory_2_iid, [&](auto** f) {
        return v3_cpp_obj(f)->get_class_info_2(f, index, &out);
    });
}

// Uses IPluginFactory3 for the UTF-16 class info, with the same V3_NO_INTERFACE when it is absent.
v3_result Vst3Factory::class_info_3(int32_t index, v3_class_info_3& out) const {
    return with_interface<v3_plugin_factory_3>(factory_, v3_plugin_factory_3_iid, [&](auto** f) {
        return v3_cpp_obj(f)->get_class_info_utf16(f, index, &out);
    });
}

// Asks the factory for class_id as interface iid; both are raw 16-byte tuids.
v3_result Vst3Factory::create_raw(const uint8_t* class_id, const uint8_t* iid, void** out) const {
    return v3_cpp_obj(factory_)->create_instance(factory_, class_id, iid, out);
}

// Builds only class 0, as a component that must also answer for the audio processor and edit
// controller on the same object. If either is missing, every reference taken so far is dropped and
// null comes back; otherwise the instance takes all three.
std::unique_ptr<Vst3Instance> Vst3Factory::create(bool initialize) const {
    v3_class_info info{};
    if (class_info(0, info) != V3_OK) return nullptr;
    void* object = nullptr;
    if (create_raw(info.class_id, v3_component_iid, &object) != V3_OK || object == nullptr) {
        return nullptr;
    }
    auto** component = static_cast<v3_component**>(object);
    auto** processor = query_as<v3_audio_processor>(component, v3_audio_processor_iid);
    auto** controller = query_as<v3_edit_controller>(component, v3_edit_controller_iid);
    if (processor == nullptr || controller == nullptr) {
        if (processor != nullptr) v3_cpp_obj_unref(processor);
        if (controller != nullptr) v3_cpp_obj_unref(controller);
        v3_cpp_obj_unref(component);
        return nullptr;
    }
    return std::make_unique<Vst3Instance>(component, processor, controller, initialize);
}

// --- Side --------------------------------------------------------------------------------

Vst3Side::Vst3Side(const ModuleLibrary& module) {
    // Either lookup may come back null: no factory function makes factory() return null, and no
    // exit function skips the exit call.
    get_factory_ = module.function<GetFactory>("GetPluginFactory");
    module_exit_ = module.function<ModuleExit>(VST3_MODULE_EXIT);
    module.enter_vst3();
}

Vst3Side::~Vst3Side() {
    if (module_exit_ != nullptr) module_exit_();
}

// Each call wraps a fresh factory pointer in its own Vst3Factory, which drops that reference when
// destroyed.
std::unique_ptr<Vst3Factory> Vst3Side::factory() const {
    if (get_factory_ == nullptr) return nullptr;
    auto* factory = static_cast<v3_plugin_factory**>(get_factory_());
    if (factory == nullptr) return nullptr;
    return std::make_unique<Vst3Factory>(factory);
}

// The factory wrapper goes once the instance exists; the instance holds its own references to
// component, processor and controller.
std::unique_ptr<Vst3Instance> Vst3Side::create(bool initialize) const {
    const auto factory = this->factory();
    return factory != nullptr ? factory->create(initialize) : nullptr;
}

// --- Instance ----------------------------------------------------------------------------

Vst3Instance::Vst3Instance(v3_component** component, v3_audio_processor** processor,
                           v3_edit_controller** controller, bool initialize)
    : component_(component),
      processor_(processor),
      controller_(controller),
      editor_host_(std::make_unique<Vst3EditorHost>()) {
    // Without initialize the component is not initialized and no component handler is set on the
    // controller.
    if (initialize) {
        // Initialized with no host context.
        v3_cpp_obj_initialize(component_, nullptr);
        v3_cpp_obj(controller_)->set_component_handler(controller_, editor_host_->handler());
    }
}

// A null component means release already ran, as after destroy_abruptly. Otherwise teardown goes
// editor first, then processing, then terminate, then the references.
Vst3Instance::~Vst3Instance() {
    if (component_ == nullptr) return;
    close_editor();
    deactivate();
    v3_cpp_obj_terminate(component_);
    release();
}

// Drops controller, processor and component in that order and clears all three, so a later
// destructor returns at once.
void Vst3Instance::release() {
    v3_cpp_obj_unref(controller_);
    v3_cpp_obj_unref(processor_);
    v3_cpp_obj_unref(component_);
    component_ = nullptr;
    processor_ = nullptr;
    controller_ = nullptr;
}

// Drops the view and the plug-in references without removed, set_processing, set_active or
// terminate.
void Vst3Instance::destroy_abruptly() {
    if (view_ != nullptr) {
        v3_cpp_obj_unref(view_);
        view_ = nullptr;
    }
    if (component_ != nullptr) release();
}

// Only one view at a time: with one open this returns false. The loop is set before the view
// exists so descriptors and timers registered during attached reach it. The view must support the
// native platform type, take the frame, give a size and attach to parent; the first failure closes
// the view again and returns false.
bool Vst3Instance::open_editor(std::uintptr_t parent, HostLoop& loop) {
    if (view_ != nullptr) return false;
    editor_host_->set_loop(&loop);
    view_ = v3_cpp_obj(controller_)->create_view(controller_, "editor");
    if (view_ == nullptr) return false;
    v3_plugin_view* view = v3_cpp_obj(view_);
    v3_view_rect rect{};
    if (view->is_platform_type_supported(view_, V3_VIEW_PLATFORM_TYPE_NATIVE) != V3_TRUE ||
        view->set_frame(view_, editor_host_->frame()) != V3_OK ||
        view->get_size(view_, &rect) != V3_OK ||
        view->attached(view_, reinterpret_cast<void*>(parent), V3_VIEW_PLATFORM_TYPE_NATIVE) !=
            V3_OK) {
        close_editor();
        return false;
    }
    return true;
}

// removed comes before the frame is taken away, then the reference goes; a closed editor is left
// alone.
void Vst3Instance::close_editor() {
    if (view_ == nullptr) return;
    v3_cpp_obj(view_)->removed(view_);
    v3_cpp_obj(view_)->set_frame(view_, nullptr);
    v3_cpp_obj_unref(view_);
    view_ = nullptr;
}

// With an editor open this asks that view; otherwise it creates a view just to read its size and
// drops it. Example: rect {10, 20, 410, 320} gives 400x300.
std::optional<EditorPixels> Vst3Instance::editor_size() {
    v3_plugin_view** view = view_;
    const bool own = view == nullptr;
    if (own) view = v3_cpp_obj(controller_)->create_view(controller_, "editor");
    if (view == nullptr) return std::nullopt;
    v3_view_rect rect{};
    const bool ok = v3_cpp_obj(view)->get_size(view, &rect) == V3_OK;
    if (own) v3_cpp_obj_unref(view);
    if (!ok) return std::nullopt;
    return EditorPixels{static_cast<std::uint32_t>(rect.right - rect.left),
                        static_cast<std::uint32_t>(rect.bottom - rect.top)};
}

// These read what the editor host has recorded from the plug-in's calls so far; answers and edits
// come back as copies.
std::optional<EditorPixels> Vst3Instance::requested_size() const { return editor_host_->requested; }

std::vector<ResizeAnswer> Vst3Instance::resize_answers() const { return editor_host_->answers; }

std::vector<std::string> Vst3Instance::edits() const { return editor_host_->edits; }

int Vst3Instance::unsaved_marks() const { return editor_host_->unsaved_marks; }

void Vst3Instance::fire_stale_timers() { editor_host_->fire_stale_timers(); }

// Sets one stereo input and one stereo output bus, a realtime 32-bit setup with max_frames as the
// largest block, activates the component and starts processing. Any failure before set_active
// returns false with nothing to undo.
bool Vst3Instance::activate(double sample_rate, std::uint32_t max_frames) {
    v3_speaker_arrangement stereo = V3_SPEAKER_L | V3_SPEAKER_R;
    if (v3_cpp_obj(processor_)->set_bus_arrangements(processor_, &stereo, 1, &stereo, 1) != V3_OK) {
        return false;
    }
    v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, static_cast<int32_t>(max_frames),
                           sample_rate};
    if (v3_cpp_obj(processor_)->setup_processing(processor_, &setup) != V3_OK) return false;
    if (v3_cpp_obj(component_)->set_active(component_, 1) != V3_OK) return false;
    // Marked active before set_processing, so deactivate still undoes set_active even when
    // starting processing fails.
    active_ = true;
    return v3_cpp_obj(processor_)->set_processing(processor_, 1) == V3_OK;
}

// Stops processing before deactivating, the reverse of activate; does nothing when not active.
void Vst3Instance::deactivate() {
    if (!active_) return;
    v3_cpp_obj(processor_)->set_processing(processor_, 0);
    v3_cpp_obj(component_)->set_active(component_, 0);
    active_ = false;
}

// Builds one input and one output bus with a pointer per channel of the block. Bypass values
// queued since the last call go in as a single queue for the bypass parameter, one point per
// sample from offset 0. symbolic_sample_size is passed as given while the buffers stay 32-bit
// float, and the context is all zero.
v3_result Vst3Instance::run_process(Block& block, int32_t symbolic_sample_size) {
    std::vector<float*> inputs;
    for (auto& channel : block.input) inputs.push_back(channel.data());
    std::vector<float*> outputs;
    for (auto& channel : block.result()) outputs.push_back(channel.data());
    v3_audio_bus_buffers in{};
    in.num_channels = static_cast<int32_t>(inputs.size());
    in.channel_buffers_32 = inputs.data();
    v3_audio_bus_buffers out{};
    out.num_channels = static_cast<int32_t>(outputs.size());
    out.channel_buffers_32 = outputs.data();

    std::vector<ParamQueue> queues;
    // queued_bypass_ is moved into the queue; clear leaves it empty for the next block whatever
    // the move left behind.
    if (!queued_bypass_.empty()) queues.emplace_back(bypass_id(), std::move(queued_bypass_));
    queued_bypass_.clear();
    // The change list lives on this frame, so the plug-in can use it only during process.
    ParamChanges changes(std::move(queues));

    v3_process_context context{};
    v3_process_data data{};
    data.process_mode = V3_REALTIME;
    data.symbolic_sample_size = symbolic_sample_size;
    data.nframes = static_cast<int32_t>(block.frames());
    data.num_input_buses = 1;
    data.num_output_buses = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.input_params = changes.get();
    data.ctx = &context;
    // The process call runs inside observed, and its result comes back unchanged.
    return observed([&] { return v3_cpp_obj(processor_)->process(processor_, &data); });
}

// Succeeds only on V3_OK with 32-bit samples.
bool Vst3Instance::process(Block& block) { return run_process(block, V3_SAMPLE_32) == V3_OK; }

v3_result Vst3Instance::process_with_sample_size(Block& block, int32_t symbolic_sample_size) {
    return run_process(block, symbolic_sample_size);
}

// Each call adds one point to the next block's bypass queue: true as 1.0, false as 0.0.
void Vst3Instance::queue_bypass(bool on) { queued_bypass_.push_back(on ? 1.0 : 0.0); }

// Takes the first parameter flagged as bypass, asking the controller on every call; with none, or
// only failing lookups, it gives id 0.
v3_param_id Vst3Instance::bypass_id() {
    const int32_t count = v3_cpp_obj(controller_)->get_parameter_count(controller_);
    for (int32_t i = 0; i < count; ++i) {
        v3_param_info info{};
        if (v3_cpp_obj(controller_)->get_parameter_info(controller_, i, &info) == V3_OK &&
            (info.flags & V3_PARAM_IS_BYPASS) != 0) {
            return info.param_id;
        }
    }
    return 0;
}

// Normalised values at or above 0.5 count as on.
bool Vst3Instance::bypass() {
    return v3_cpp_obj(controller_)->get_parameter_normalised(controller_, bypass_id()) >= 0.5;
}

// Starts from an empty stream whose writes move at most chunk bytes each; on success the result is
// everything written.
std::optional<std::string> Vst3Instance::save_state(std::size_t chunk) {
    MemoryStream stream("", chunk);
    if (v3_cpp_obj(component_)->get_state(component_, stream.get()) != V3_OK) {
        return std::nullopt;
    }
    return stream.data();
}

// The component's result is what this returns; the controller gets the same state from its own
// fresh stream, and its result is kept apart.
bool Vst3Instance::load_state(std::string_view state, std::size_t chunk) {
    MemoryStream stream(std::string(state), chunk);
    const bool loaded = v3_cpp_obj(component_)->set_state(component_, stream.get()) == V3_OK;
    // A host hands the same state to the edit controller next.
    last_component_state_result_ = give_controller_component_state(state, chunk);
    return loaded;
}

// Reads from the start of state through a new stream, so the component's earlier reads do not move
// its position.
v3_result Vst3Instance::give_controller_component_state(std::string_view state, std::size_t chunk) {
    MemoryStream stream(std::string(state), chunk);
    return v3_cpp_obj(controller_)->set_component_state(controller_, stream.get());
}

}  // namespace tonvera::testing
