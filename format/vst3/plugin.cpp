/*
 * Implements the VST3 component, audio processor, edit controller and process-context-requirements
 * interfaces on one reference-counted Plugin object. Each interface pointer handed out is the
 * address of a Slot inside Plugin, which pairs that interface's static table with the owning
 * Plugin. Every static entry therefore recovers the object through owner(self) and forwards to its
 * PluginInstance. State moves through the host's bstream via read_stream, write_stream and the
 * JSON state code. Parameter changes arrive from process blocks or controller calls and leave
 * through the host's component handler. create_instance builds the object, and the unref that
 * brings the count to zero deletes it.
 */
#include "format/vst3/plugin.hpp"

#include "format/identity.hpp"
#include "format/instance.hpp"
#include "format/state.hpp"
#include "util/check.hpp"
#include "format/vst3/text.hpp"
#include "format/vst3/view.hpp"

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>

namespace tonvera::format::vst3 {

namespace {

// The only arrangement accepted and reported: left and right speakers together.
constexpr v3_speaker_arrangement STEREO = V3_SPEAKER_L | V3_SPEAKER_R;
// Until the host tells its rate (setup_processing), activation uses the plug-in's own default.
constexpr double DEFAULT_SAMPLE_RATE = 48000.0;

// Every C entry of this file: nothing may escape into the host.
template <class F>
v3_result guarded(F&& body) noexcept {
    // std::bad_alloc becomes V3_NOMEM and any other exception V3_INTERNAL_ERR.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return V3_NOMEM;
    } catch (...) {
        return V3_INTERNAL_ERR;
    }
}

class Plugin;

// An interface pointer handed to the host points at one of these: the interface's table,
// then the object that serves it.
struct Slot {
    // Must be first, because the host calls through the pointer stored at the interface address.
    const void* table;
    Plugin* owner;
};

// Valid only for pointers that came from query_interface, each of which points at one of Plugin's
// Slots.
Plugin& owner(void* self) noexcept { return *static_cast<Slot*>(self)->owner; }

bool same_iid(const v3_tuid a, const v3_tuid b) noexcept { return v3_tuid_match(a, b); }

class Plugin final : public ViewOwner {
public:
    Plugin();
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    v3_result query_interface(const v3_tuid iid, void** out) noexcept;
    // Relaxed increment; returns the count after it.
    std::uint32_t ref() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t unref() noexcept;

    // The tables; each entry forwards to the member of the same name.
    static const v3_component_cpp COMPONENT;
    static const v3_audio_processor_cpp PROCESSOR;
    static const v3_edit_controller_cpp CONTROLLER;
    static const v3_process_context_requirements_cpp REQUIREMENTS;

private:
    // FUnknown, shared by every interface of the object.
    static v3_result V3_API s_query_interface(void* self, const v3_tuid iid, void** out) {
        return owner(self).query_interface(iid, out);
    }
    static std::uint32_t V3_API s_ref(void* self) { return owner(self).ref(); }
    static std::uint32_t V3_API s_unref(void* self) { return owner(self).unref(); }

    // IPluginBase, shared by the component and the controller: the host may initialise the
    // object through either, or through both.
    static v3_result V3_API initialize(void*, v3_funknown**) { return V3_OK; }
    // Drops the handler reference so the host's handler is not held past terminate.
    static v3_result V3_API terminate(void* self) {
        owner(self).set_handler(nullptr);
        return V3_OK;
    }

    // IComponent.
    static v3_result V3_API get_controller_class_id(void*, v3_tuid) {
        // The controller is this same object: hosts then ask the component for it.
        return V3_NOT_IMPLEMENTED;
    }
    static v3_result V3_API set_io_mode(void*, int32_t) { return V3_NOT_IMPLEMENTED; }
    static int32_t V3_API get_bus_count(void*, int32_t media_type, int32_t direction) {
        // One input and one output audio bus; any other media type or direction reports 0.
        return media_type == V3_AUDIO && (direction == V3_INPUT || direction == V3_OUTPUT) ? 1 : 0;
    }
    static v3_result V3_API get_bus_info(void*, int32_t media_type, int32_t direction,
                                         int32_t index, v3_bus_info* info);
    static v3_result V3_API get_routing_info(void*, v3_routing_info*, v3_routing_info*) {
        return V3_NOT_IMPLEMENTED;
    }
    static v3_result V3_API activate_bus(void*, int32_t media_type, int32_t direction,
                                         int32_t index, v3_bool) {
        // Only the main audio bus in each direction is accepted, and the requested on/off state is
        // not recorded.
        return is_main_audio_bus(media_type, direction, index) ? V3_OK : V3_INVALID_ARG;
    }
    static v3_result V3_API set_active(void* self, v3_bool state);
    static v3_result V3_API set_state(void* self, v3_bstream** stream);
    static v3_result V3_API get_state(void* self, v3_bstream** stream);

    // IAudioProcessor.
    static v3_result V3_API set_bus_arrangements(void*, v3_speaker_arrangement* inputs,
                                                 int32_t input_count,
                                                 v3_speaker_arrangement* outputs,
                                                 int32_t output_count);
    static v3_result V3_API get_bus_arrangement(void*, int32_t direction, int32_t index,
                                                v3_speaker_arrangement* arrangement);
    static v3_result V3_API can_process_sample_size(void*, int32_t size) {
        // Any sample size other than 32-bit float gets V3_FALSE.
        return size == V3_SAMPLE_32 ? V3_OK : V3_FALSE;
    }
    static std::uint32_t V3_API get_latency_samples(void*) { return 0; }
    static v3_result V3_API setup_processing(void* self, v3_process_setup* setup);
    // Accepted and ignored; process does not depend on it.
    static v3_result V3_API set_processing(void*, v3_bool) { return V3_OK; }
    static v3_result V3_API process(void* self, v3_process_data* data);
    static std::uint32_t V3_API get_tail_samples(void*) { return 0; }

    // IEditController.
    static v3_result V3_API set_component_state(void* self, v3_bstream** stream);
    // Controller state is empty: nothing is read or written.
    static v3_result V3_API set_controller_state(void*, v3_bstream**) { return V3_OK; }
    static v3_result V3_API get_controller_state(void*, v3_bstream**) { return V3_OK; }
    static int32_t V3_API get_parameter_count(void* self);
    static v3_result V3_API get_parameter_info(void* self, int32_t index, v3_param_info* info);
    static v3_result V3_API get_parameter_string_for_value(void* self, v3_param_id id,
                                                           double normalised, v3_str_128 out);
    static v3_result V3_API get_parameter_value_for_string(void* self, v3_param_id id,
                                                           int16_t* text, double* out);
    static double V3_API normalised_parameter_to_plain(void*, v3_param_id, double normalised) {
        // Every parameter is boolean, so values at or above 0.5 map to 1 and all others to 0, in
        // both directions. For example, 0.49 gives 0.0 and 0.5 gives 1.0.
        return normalised >= 0.5 ? 1.0 : 0.0;
    }
    static double V3_API plain_parameter_to_normalised(void*, v3_param_id, double plain) {
        return plain >= 0.5 ? 1.0 : 0.0;
    }
    static double V3_API get_parameter_normalised(void* self, v3_param_id id);
    static v3_result V3_API set_parameter_normalised(void* self, v3_param_id id, double normalised);
    static v3_result V3_API set_component_handler(void* self, v3_component_handler** handler) {
        owner(self).set_handler(handler);
        return V3_OK;
    }
    static v3_plugin_view** V3_API create_view(void* self, const char* name);

    // IProcessContextRequirements: the process step reads nothing of the host's transport.
    static std::uint32_t V3_API get_process_context_requirements(void*) { return 0; }

    static bool is_main_audio_bus(int32_t media_type, int32_t direction, int32_t index) {
        return media_type == V3_AUDIO && (direction == V3_INPUT || direction == V3_OUTPUT) &&
               index == 0;
    }
    void set_handler(v3_component_handler** handler) noexcept;
    void apply_param_changes(v3_param_changes** changes) noexcept;

    // ViewOwner.
    FormatEditor* editor() noexcept override { return instance_.editor(); }
    std::shared_ptr<HostContext> host_context() override;
    void ref_owner() noexcept override { ref(); }
    void unref_owner() noexcept override { unref(); }
    // std::exchange sets the flag and returns its old value, so only the first caller gets true
    // until give_window_back runs.
    bool take_window() noexcept override { return !std::exchange(window_taken_, true); }
    void give_window_back() noexcept override { window_taken_ = false; }

    friend class Vst3HostContext;

    // Each Slot points back at this object; query_interface hands out their addresses.
    Slot component_{&COMPONENT, this};
    Slot processor_{&PROCESSOR, this};
    Slot controller_{&CONTROLLER, this};
    Slot requirements_{&REQUIREMENTS, this};
    // Starts at 1 for the reference that create_instance releases after its query.
    std::atomic<std::uint32_t> refs_{1};
    PluginInstance instance_;
    // Host threads other than the audio thread; the host serialises these calls.
    double sample_rate_ = DEFAULT_SAMPLE_RATE;
    // Holds a reference of its own, taken in set_handler.
    v3_component_handler** handler_ = nullptr;
    // Whether a view holds the editor's one window.
    bool window_taken_ = false;
};

// Parameter gestures through the host's IComponentHandler. Used only while a view of the
// plug-in is attached, which holds a reference to the plug-in object.
class Vst3HostContext final : public HostContext {
public:
    explicit Vst3HostContext(Plugin& plugin) : plugin_(plugin) {}

    void begin_set_parameter(const BoolParam& param) override {
        // A parameter not found in the instance's map is skipped, and so is a call made without a
        // handler.
        const auto id = plugin_.instance_.param_id_of(param);
        if (id && plugin_.handler_ != nullptr) {
            v3_cpp_obj(plugin_.handler_)->begin_edit(plugin_.handler_, *id);
        }
    }
    void set_parameter_normalized(const BoolParam& param, double normalized) override {
        const auto id = plugin_.instance_.param_id_of(param);
        if (!id) return;
        // The controller and the processor are one object: the value changes here at once,
        // and the host records the edit and hands it to the processor as well.
        if (BoolParam* target = plugin_.instance_.find_param(*id)) {
            // The value is set even when no handler is present.
            target->set_normalized(normalized);
        }
        if (plugin_.handler_ != nullptr) {
            v3_cpp_obj(plugin_.handler_)->perform_edit(plugin_.handler_, *id, normalized);
        }
    }
    void end_set_parameter(const BoolParam& param) override {
        const auto id = plugin_.instance_.param_id_of(param);
        if (id && plugin_.handler_ != nullptr) {
            v3_cpp_obj(plugin_.handler_)->end_edit(plugin_.handler_, *id);
        }
    }
    void mark_state_changed() override {
        if (plugin_.handler_ == nullptr) return;
        v3_component_handler2** handler2 = nullptr;
        // A host whose handler does not answer IComponentHandler2 is not told the state changed.
        if (v3_cpp_obj_query_interface(plugin_.handler_, v3_component_handler2_iid, &handler2) !=
                V3_OK ||
            handler2 == nullptr) {
            return;  // a host without IComponentHandler2 cannot be told
        }
        // set_dirty goes through the queried interface, and the reference the query added is then
        // released.
        v3_cpp_obj(handler2)->set_dirty(handler2, true);
        v3_cpp_obj_unref(handler2);
    }

private:
    Plugin& plugin_;
};

// Each table follows its interface's order: FUnknown first, then IPluginBase where it applies,
// then the interface's own entries.
const v3_component_cpp Plugin::COMPONENT = {
    {&s_query_interface, &s_ref, &s_unref},
    {&initialize, &terminate},
    {&get_controller_class_id, &set_io_mode, &get_bus_count, &get_bus_info, &get_routing_info,
     &activate_bus, &set_active, &set_state, &get_state},
};

const v3_audio_processor_cpp Plugin::PROCESSOR = {
    {&s_query_interface, &s_ref, &s_unref},
    {&set_bus_arrangements, &get_bus_arrangement, &can_process_sample_size, &get_latency_samples,
     &setup_processing, &set_processing, &process, &get_tail_samples},
};

const v3_edit_controller_cpp Plugin::CONTROLLER = {
    {&s_query_interface, &s_ref, &s_unref},
    {&initialize, &terminate},
    {&set_component_state, &set_controller_state, &get_controller_state, &get_parameter_count,
     &get_parameter_info, &get_parameter_string_for_value, &get_parameter_value_for_string,
     &normalised_parameter_to_plain, &plain_parameter_to_normalised, &get_parameter_normalised,
     &set_parameter_normalised, &set_component_handler, &create_view},
};

const v3_process_context_requirements_cpp Plugin::REQUIREMENTS = {
    {&s_query_interface, &s_ref, &s_unref},
    {&get_process_context_requirements},
};

Plugin::Plugin() = default;

// Releases any handler still held when terminate was never called.
Plugin::~Plugin() { set_handler(nullptr); }

// FUnknown, IPluginBase and IComponent share the component slot, and each other interface has its
// own. A successful query adds one reference for the caller.
v3_result Plugin::query_interface(const v3_tuid iid, void** out) noexcept {
    if (out == nullptr) return V3_INVALID_ARG;
    *out = nullptr;
    if (iid == nullptr) return V3_NO_INTERFACE;
    Slot* slot = nullptr;
    if (same_iid(iid, v3_funknown_iid) || same_iid(iid, v3_plugin_base_iid) ||
        same_iid(iid, v3_component_iid)) {
        slot = &component_;
    } else if (same_iid(iid, v3_audio_processor_iid)) {
        slot = &processor_;
    } else if (same_iid(iid, v3_edit_controller_iid)) {
        slot = &controller_;
    } else if (same_iid(iid, v3_process_context_requirements_iid)) {
        slot = &requirements_;
    } else {
        return V3_NO_INTERFACE;
    }
    ref();
    *out = slot;
    return V3_OK;
}

std::uint32_t Plugin::unref() noexcept {
    // acq_rel ensures that the thread dropping the count to 0 sees all earlier writes before
    // delete this.
    const std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

// The new handler is referenced before the old one is released, so passing the handler already
// held keeps it alive. nullptr only releases.
void Plugin::set_handler(v3_component_handler** handler) noexcept {
    if (handler != nullptr) v3_cpp_obj_ref(handler);
    if (handler_ != nullptr) v3_cpp_obj_unref(handler_);
    handler_ = handler;
}

std::shared_ptr<HostContext> Plugin::host_context() {
    // Each call makes a new context bound to this Plugin by reference.
    return std::make_shared<Vst3HostContext>(*this);
}

v3_plugin_view** Plugin::create_view(void* self, const char* name) {
    Plugin& plugin = owner(self);
    // Hosts ask for the view named "editor"; the plug-in has no other.
    if (name == nullptr || std::string_view(name) != "editor" ||
        plugin.instance_.editor() == nullptr) {
        return nullptr;
    }
    return vst3::create_view(plugin);
}

v3_result Plugin::get_bus_info(void*, int32_t media_type, int32_t direction, int32_t index,
                               v3_bus_info* info) {
    if (info == nullptr || !is_main_audio_bus(media_type, direction, index)) {
        return V3_INVALID_ARG;
    }
    *info = {};
    info->media_type = V3_AUDIO;
    info->direction = direction;
    // The same channel count is reported for both directions.
    info->channel_count = static_cast<int32_t>(identity::CHANNELS);
    copy_text(info->bus_name, direction == V3_INPUT ? "Input" : "Output");
    info->bus_type = V3_MAIN;
    info->flags = V3_DEFAULT_ACTIVE;
    return V3_OK;
}

v3_result Plugin::set_active(void* self, v3_bool state) {
    return guarded([&] {
        Plugin& plugin = owner(self);
        if (state) {
            // A second activation keeps the first one, which is what the host asked for.
            plugin.instance_.activate(plugin.sample_rate_);
        } else {
            plugin.instance_.deactivate();
        }
        return V3_OK;
    });
}

// Reads the host's stream whole and answers what take(text) says of it.
template <class Take>
v3_result take_state(v3_bstream** stream, Take take) noexcept {
    return guarded([&]() -> v3_result {
        // stream is checked for null before its read entry is called.
        if (stream == nullptr) return V3_INVALID_ARG;
        const auto text = read_stream([stream](char* buffer, std::size_t capacity) {
            int32_t got = 0;
            const v3_result result = v3_cpp_obj(stream)->read(
                stream, buffer, static_cast<int32_t>(std::min<std::size_t>(capacity, INT_MAX)),
                &got);
            // Streams differ in how they report their end; what was read decides.
            if (result != V3_OK && got <= 0) return std::int64_t{0};
            // A positive count that comes with an error result is still kept, and the next call
            // decides whether the stream has ended.
            return std::int64_t{got};
        });
        // A stream error, a state beyond MAX_STATE_BYTES or a text that take refuses all give
        // V3_FALSE. V3_OK comes only when the whole stream was read and take accepted it.
        return text && take(*text) ? V3_OK : V3_FALSE;
    });
}

v3_result Plugin::set_state(void* self, v3_bstream** stream) {
    // The result of load_state decides between V3_OK and V3_FALSE.
    return take_state(
        stream, [&](std::string_view text) { return owner(self).instance_.load_state(text); });
}

v3_result Plugin::set_component_state(void* self, v3_bstream** stream) {
    // Hosts hand the controller the state they gave the component (or the one it saved), for
    // a controller that keeps its own copy of the values. The controller is the component
    // itself, which applied the state already: applying it again here would change the
    // processor from a controller call. It is read and judged alike.
    return take_state(
        stream, [&](std::string_view text) { return owner(self).instance_.state_reads(text); });
}

v3_result Plugin::get_state(void* self, v3_bstream** stream) {
    return guarded([&]() -> v3_result {
        if (stream == nullptr) return V3_INVALID_ARG;
        // The whole text is built first and then written; a stream that takes only part is asked
        // again for the rest.
        const std::string text = owner(self).instance_.save_state();
        const bool written = write_stream(text, [stream](const char* data, std::size_t size) {
            int32_t put = 0;
            const v3_result result = v3_cpp_obj(stream)->write(
                stream, const_cast<char*>(data),
                static_cast<int32_t>(std::min<std::size_t>(size, INT_MAX)), &put);
            // Any failed write result becomes -1, which write_stream treats as failure even when
            // some bytes were counted.
            return result == V3_OK ? std::int64_t{put} : std::int64_t{-1};
        });
        return written ? V3_OK : V3_FALSE;
    });
}

v3_result Plugin::set_bus_arrangements(void*, v3_speaker_arrangement* inputs, int32_t input_count,
                                       v3_speaker_arrangement* outputs, int32_t output_count) {
    // Exactly one stereo input and one stereo output are accepted. Anything else, including null
    // arrays, gets V3_FALSE.
    const bool stereo = inputs != nullptr && outputs != nullptr && input_count == 1 &&
                        output_count == 1 && inputs[0] == STEREO && outputs[0] == STEREO;
    return stereo ? V3_OK : V3_FALSE;
}

v3_result Plugin::get_bus_arrangement(void*, int32_t direction, int32_t index,
                                      v3_speaker_arrangement* arrangement) {
    // Passing V3_AUDIO reuses the bus check, so only index 0 in either direction has an
    // arrangement.
    if (arrangement == nullptr || !is_main_audio_bus(V3_AUDIO, direction, index)) {
        return V3_INVALID_ARG;
    }
    *arrangement = STEREO;
    return V3_OK;
}

v3_result Plugin::setup_processing(void* self, v3_process_setup* setup) {
    if (setup == nullptr) return V3_INVALID_ARG;
    // A 64-bit setup is refused before anything is stored.
    if (setup->symbolic_sample_size != V3_SAMPLE_32) return V3_FALSE;
    // The rate takes effect at the next activation, which is when a host may set it up.
    TONVERA_CHECK(!owner(self).instance_.active(), "setupProcessing while active");
    // The rate is stored without further checks and reaches the instance only when
    // set_active(true) next runs.
    owner(self).sample_rate_ = setup->sample_rate;
    return V3_OK;
}

void Plugin::apply_param_changes(v3_param_changes** changes) noexcept {
    if (changes == nullptr) return;
    const int32_t count = v3_cpp_obj(changes)->get_param_count(changes);
    for (int32_t i = 0; i < count; ++i) {
        v3_param_value_queue** queue = v3_cpp_obj(changes)->get_param_data(changes, i);
        // Null queues, ids outside the parameter map and queues without points are skipped.
        if (queue == nullptr) continue;
        BoolParam* param = instance_.find_param(v3_cpp_obj(queue)->get_param_id(queue));
        const int32_t points = v3_cpp_obj(queue)->get_point_count(queue);
        if (param == nullptr || points <= 0) continue;
        // Not sample-accurate: the block's last value holds for the whole block.
        int32_t offset = 0;
        double value = 0.0;
        // points - 1 is the last point; for example, 3 points give index 2. A failed get_point
        // leaves the parameter as it was.
        if (v3_cpp_obj(queue)->get_point(queue, points - 1, &offset, &value) == V3_OK) {
            param->set_normalized(value);
        }
    }
}

v3_result Plugin::process(void* self, v3_process_data* data) {
    if (data == nullptr) return V3_INVALID_ARG;
    Plugin& plugin = owner(self);
    // Changes are applied before the sample-size and frame checks, so a call with no frames or
    // buses still delivers them.
    plugin.apply_param_changes(data->input_params);
    if (data->symbolic_sample_size != V3_SAMPLE_32) return V3_INVALID_ARG;
    // With no frames, no output bus or no output array there is nothing to render, and this is not
    // an error.
    if (data->nframes <= 0 || data->num_output_buses <= 0 || data->outputs == nullptr) {
        return V3_OK;
    }
    const v3_audio_bus_buffers& out = data->outputs[0];
    const v3_audio_bus_buffers* in =
        data->num_input_buses > 0 && data->inputs != nullptr ? &data->inputs[0] : nullptr;
    plugin.instance_.process(
        in != nullptr ? in->channel_buffers_32 : nullptr,
        in != nullptr ? static_cast<std::size_t>(std::max(in->num_channels, 0)) : 0,
        out.channel_buffers_32, static_cast<std::size_t>(std::max(out.num_channels, 0)),
        static_cast<std::size_t>(data->nframes));
    return V3_OK;
}

int32_t Plugin::get_parameter_count(void* self) {
    // The count follows the instance's parameter map, whose index order get_parameter_info uses as
    // well.
    return static_cast<int32_t>(owner(self).instance_.params().size());
}

v3_result Plugin::get_parameter_info(void* self, int32_t index, v3_param_info* info) {
    const PluginInstance& instance = owner(self).instance_;
    // Negative indexes and those past the map are refused before the cast to size_t.
    if (info == nullptr || index < 0 ||
        static_cast<std::size_t>(index) >= instance.params().size()) {
        return V3_INVALID_ARG;
    }
    const auto i = static_cast<std::size_t>(index);
    const BoolParam& param = *instance.params()[i].param;
    *info = {};
    // The id comes from the instance rather than from the index, so it matches what find_param
    // looks up.
    info->param_id = instance.param_id(i);
    copy_text(info->title, param.name());
    copy_text(info->short_title, param.name());
    // A single step, so the host shows a two-state parameter.
    info->step_count = 1;
    info->default_normalised_value = param.default_value() ? 1.0 : 0.0;
    info->unit_id = 0;  // the root unit
    // Every parameter can be automated, and the one marked as bypass also carries the bypass flag.
    info->flags = V3_PARAM_CAN_AUTOMATE | (param.is_bypass() ? V3_PARAM_IS_BYPASS : 0);
    return V3_OK;
}

v3_result Plugin::get_parameter_string_for_value(void* self, v3_param_id id, double normalised,
                                                 v3_str_128 out) {
    if (out == nullptr || owner(self).instance_.find_param(id) == nullptr) {
        return V3_INVALID_ARG;
    }
    // Uses the same 0.5 threshold as the normalised conversions, with the text cut to the 128-unit
    // buffer.
    copy_text(out, 128, BoolParam::text(normalised >= 0.5));
    return V3_OK;
}

v3_result Plugin::get_parameter_value_for_string(void* self, v3_param_id id, int16_t* text,
                                                 double* out) {
    return guarded([&]() -> v3_result {
        if (text == nullptr || out == nullptr || owner(self).instance_.find_param(id) == nullptr) {
            return V3_INVALID_ARG;
        }
        bool value = false;
        // Reads up to 128 UTF-16 units as ASCII. Text that parse_text refuses gives V3_FALSE and
        // leaves out unchanged.
        if (!BoolParam::parse_text(ascii_from_utf16(text, 128), value)) return V3_FALSE;
        *out = value ? 1.0 : 0.0;
        return V3_OK;
    });
}

double Plugin::get_parameter_normalised(void* self, v3_param_id id) {
    const BoolParam* param = owner(self).instance_.find_param(id);
    // Unknown ids read as 0.0 rather than failing.
    return param != nullptr ? param->normalized() : 0.0;
}

v3_result Plugin::set_parameter_normalised(void* self, v3_param_id id, double normalised) {
    BoolParam* param = owner(self).instance_.find_param(id);
    if (param == nullptr) return V3_INVALID_ARG;
    // The value changes at once, and the processor sees it too because both are this object.
    param->set_normalized(normalised);
    return V3_OK;
}

}  // namespace

// Lists the same ids that query_interface answers, so create_instance can refuse a request before
// allocating.
bool offers_interface(const v3_tuid iid) noexcept {
    if (iid == nullptr) return false;
    for (const auto* known :
         {v3_funknown_iid, v3_plugin_base_iid, v3_component_iid, v3_audio_processor_iid,
          v3_edit_controller_iid, v3_process_context_requirements_iid}) {
        if (same_iid(iid, known)) return true;
    }
    return false;
}

v3_result create_instance(const v3_tuid iid, void** out) noexcept {
    if (out == nullptr) return V3_INVALID_ARG;
    *out = nullptr;
    if (!offers_interface(iid)) return V3_NO_INTERFACE;
    // guarded catches a failing new and any exception from the constructor.
    return guarded([&] {
        auto* plugin = new Plugin();
        // On success, the reference this query adds is the one the host holds.
        const v3_result result = plugin->query_interface(iid, out);
        plugin->unref();  // the reference that `new` gave; the host holds the one just taken
        return result;
    });
}

}  // namespace tonvera::format::vst3
