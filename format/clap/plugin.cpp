/*
 * Exposes the module to CLAP hosts: the factory builds one Plugin per host request, and that
 * Plugin's clap_plugin_t carries a pointer back to it so every static callback can recover the
 * object and forward to a PluginInstance for audio, parameters and state, or to a Gui for the
 * editor. Extensions are handed out as static tables of those callbacks. In both process and
 * params flush, the host's parameter values are applied first, and the editor gestures the Gui
 * collected are pushed to the host's output events last.
 */
#include "format/clap/clap.hpp"
#include "format/clap/gui.hpp"
#include "format/diagnostics.hpp"
#include "format/identity.hpp"
#include "format/instance.hpp"
#include "format/state.hpp"
#include "util/check.hpp"

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tonvera::format::clap {

namespace {

// The descriptor points straight at the identity texts, which must end in a zero byte.
constexpr bool zero_terminated(std::string_view text) { return text.data()[text.size()] == '\0'; }
// Checked at compile time: the descriptor below passes these views to C code as plain strings, so
// a view whose next byte is not zero would stop the build rather than let the host read past the
// text.
static_assert(zero_terminated(identity::CLAP_ID) && zero_terminated(identity::NAME) &&
              zero_terminated(identity::VENDOR) && zero_terminated(identity::VENDOR_URL) &&
              zero_terminated(identity::VERSION) && zero_terminated(identity::CLAP_DESCRIPTION));

// One descriptor shared by every instance and returned by the factory; the manual and support
// links are left null.
const clap_plugin_descriptor_t DESCRIPTOR = {
    {identity::CLAP_VERSION.major, identity::CLAP_VERSION.minor, identity::CLAP_VERSION.revision},
    identity::CLAP_ID.data(),
    identity::NAME.data(),
    identity::VENDOR.data(),
    identity::VENDOR_URL.data(),
    nullptr,  // manual
    nullptr,  // support
    identity::VERSION.data(),
    identity::CLAP_DESCRIPTION.data(),
    // The host only reads the list; the C declaration just lacks the const.
    const_cast<const char**>(identity::CLAP_FEATURES.data()),
};

// Always zero-terminates and truncates to size - 1 bytes: with size 8, "Output" copies 6 bytes
// plus the zero, while a 10-byte text copies only 7. A size of 0 writes nothing at all.
void copy_text(char* out, std::size_t size, std::string_view text) noexcept {
    if (size == 0) return;
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Owns the clap_plugin_t handed to the host; the object lives from factory_create until the host
// calls destroy, which deletes it.
class Plugin {
public:
    explicit Plugin(const clap_host_t* host);

    const clap_plugin_t* clap() const noexcept { return &clap_; }

private:
    // Valid only for a clap_plugin_t built by this class's constructor, whose plugin_data is the
    // Plugin itself.
    static Plugin& of(const clap_plugin_t* plugin) noexcept {
        return *static_cast<Plugin*>(plugin->plugin_data);
    }

    // All setup happens in the constructor, so there is nothing left to do here.
    static bool CLAP_ABI init(const clap_plugin_t*) { return true; }
    // Deleting the Plugin destroys gui_ before instance_, because members are destroyed in reverse
    // order of declaration.
    static void CLAP_ABI destroy(const clap_plugin_t* plugin) { delete &of(plugin); }
    static bool CLAP_ABI activate(const clap_plugin_t* plugin, double sample_rate, uint32_t,
                                  uint32_t);
    static void CLAP_ABI deactivate(const clap_plugin_t* plugin) {
        of(plugin).instance_.deactivate();
    }
    static bool CLAP_ABI start_processing(const clap_plugin_t* plugin) {
        // Audio thread: a failure waits for the next call off it to be reported.
        return TONVERA_CHECK(of(plugin).instance_.active(), "start_processing while inactive");
    }
    static void CLAP_ABI stop_processing(const clap_plugin_t*) {}
    static void CLAP_ABI reset(const clap_plugin_t*) {}
    static clap_process_status CLAP_ABI process(const clap_plugin_t* plugin,
                                                const clap_process_t* process);
    static const void* CLAP_ABI get_extension(const clap_plugin_t*, const char* id);
    static void CLAP_ABI on_main_thread(const clap_plugin_t* plugin) {
        of(plugin).gui_.on_main_thread();
    }

    // clap.params
    static uint32_t CLAP_ABI params_count(const clap_plugin_t* plugin) {
        // The host sees parameters by index from 0 up to this count; params_get_info maps each
        // index to its id.
        return static_cast<uint32_t>(of(plugin).instance_.params().size());
    }
    static bool CLAP_ABI params_get_info(const clap_plugin_t* plugin, uint32_t index,
                                         clap_param_info_t* info);
    static bool CLAP_ABI params_get_value(const clap_plugin_t* plugin, clap_id id, double* value);
    static bool CLAP_ABI params_value_to_text(const clap_plugin_t* plugin, clap_id id, double value,
                                              char* display, uint32_t size);
    static bool CLAP_ABI params_text_to_value(const clap_plugin_t* plugin, clap_id id,
                                              const char* display, double* value);
    // Same order as process: the host's values first, then the editor's gestures out.
    static void CLAP_ABI params_flush(const clap_plugin_t* plugin, const clap_input_events_t* in,
                                      const clap_output_events_t* out) {
        of(plugin).apply_events(in);
        of(plugin).gui_.deliver_events(out);
    }

    // clap.state
    static bool CLAP_ABI state_save(const clap_plugin_t* plugin, const clap_ostream_t* stream);
    static bool CLAP_ABI state_load(const clap_plugin_t* plugin, const clap_istream_t* stream);

    // clap.audio-ports
    static uint32_t CLAP_ABI audio_ports_count(const clap_plugin_t*, bool) { return 1; }
    static bool CLAP_ABI audio_ports_get(const clap_plugin_t*, uint32_t index, bool is_input,
                                         clap_audio_port_info_t* info);

    // clap.gui, clap.timer-support, clap.posix-fd-support
    static bool CLAP_ABI gui_is_api_supported(const clap_plugin_t* plugin, const char* api,
                                              bool is_floating) {
        return of(plugin).gui_.is_api_supported(api, is_floating);
    }
    static bool CLAP_ABI gui_get_preferred_api(const clap_plugin_t* plugin, const char** api,
                                               bool* is_floating) {
        return of(plugin).gui_.get_preferred_api(api, is_floating);
    }
    static bool CLAP_ABI gui_create(const clap_plugin_t* plugin, const char* api,
                                    bool is_floating) {
        return of(plugin).gui_.create(api, is_floating);
    }
    static void CLAP_ABI gui_destroy(const clap_plugin_t* plugin) { of(plugin).gui_.destroy(); }
    static bool CLAP_ABI gui_set_scale(const clap_plugin_t* plugin, double scale) {
        return of(plugin).gui_.set_scale(scale);
    }
    static bool CLAP_ABI gui_get_size(const clap_plugin_t* plugin, uint32_t* width,
                                      uint32_t* height) {
        return of(plugin).gui_.get_size(width, height);
    }
    // Matches get_resize_hints, which forbids resizing in both directions.
    static bool CLAP_ABI gui_can_resize(const clap_plugin_t*) { return false; }
    static bool CLAP_ABI gui_get_resize_hints(const clap_plugin_t* plugin,
                                              clap_gui_resize_hints_t* hints) {
        return of(plugin).gui_.get_resize_hints(hints);
    }
    static bool CLAP_ABI gui_adjust_size(const clap_plugin_t* plugin, uint32_t* width,
                                         uint32_t* height) {
        return of(plugin).gui_.adjust_size(width, height);
    }
    static bool CLAP_ABI gui_set_size(const clap_plugin_t* plugin, uint32_t width,
                                      uint32_t height) {
        return of(plugin).gui_.set_size(width, height);
    }
    static bool CLAP_ABI gui_set_parent(const clap_plugin_t* plugin, const clap_window_t* window) {
        return of(plugin).gui_.set_parent(window);
    }
    static bool CLAP_ABI gui_set_transient(const clap_plugin_t*, const clap_window_t*) {
        return false;  // embedded only
    }
    // The window is embedded in the host's own window, so a suggested title has nowhere to go.
    static void CLAP_ABI gui_suggest_title(const clap_plugin_t*, const char*) {}
    static bool CLAP_ABI gui_show(const clap_plugin_t* plugin) { return of(plugin).gui_.show(); }
    static bool CLAP_ABI gui_hide(const clap_plugin_t* plugin) { return of(plugin).gui_.hide(); }
    static void CLAP_ABI on_timer(const clap_plugin_t* plugin, clap_id timer_id) {
        of(plugin).gui_.on_timer(timer_id);
    }
    // The flags are not looked at; Gui::on_fd only checks that the descriptor is the one it
    // registered.
    static void CLAP_ABI on_fd(const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t) {
        of(plugin).gui_.on_fd(fd);
    }

    // Not sample-accurate: the last value of a block holds for the whole block.
    void apply_events(const clap_input_events_t* events) noexcept;

    // Static storage, so the addresses get_extension returns stay valid for every instance and for
    // as long as the host holds them.
    static const clap_plugin_params_t PARAMS;
    static const clap_plugin_state_t STATE;
    static const clap_plugin_audio_ports_t AUDIO_PORTS;
    static const clap_plugin_gui_t GUI;
    static const clap_plugin_timer_support_t TIMER_SUPPORT;
    static const clap_plugin_posix_fd_support_t POSIX_FD_SUPPORT;

    clap_plugin_t clap_;
    const clap_host_t* host_;
    // instance_ and host_ are declared before gui_, so gui_'s initializer reads members that are
    // already constructed.
    PluginInstance instance_;
    // After the instance: the window goes first, while the editor it shows still exists.
    Gui gui_{host_, instance_};
};

// Initializers are positional, so each table must follow the field order of its C struct.
const clap_plugin_params_t Plugin::PARAMS = {
    &params_count,         &params_get_info,      &params_get_value,
    &params_value_to_text, &params_text_to_value, &params_flush,
};
const clap_plugin_state_t Plugin::STATE = {&state_save, &state_load};
const clap_plugin_audio_ports_t Plugin::AUDIO_PORTS = {&audio_ports_count, &audio_ports_get};
const clap_plugin_gui_t Plugin::GUI = {
    &gui_is_api_supported,
    &gui_get_preferred_api,
    &gui_create,
    &gui_destroy,
    &gui_set_scale,
    &gui_get_size,
    &gui_can_resize,
    &gui_get_resize_hints,
    &gui_adjust_size,
    &gui_set_size,
    &gui_set_parent,
    &gui_set_transient,
    &gui_suggest_title,
    &gui_show,
    &gui_hide,
};
const clap_plugin_timer_support_t Plugin::TIMER_SUPPORT = {&on_timer};
const clap_plugin_posix_fd_support_t Plugin::POSIX_FD_SUPPORT = {&on_fd};

// plugin_data is set to this, which is how of() finds the object in each callback.
Plugin::Plugin(const clap_host_t* host)
    : clap_{&DESCRIPTOR,
            this,
            &init,
            &destroy,
            &activate,
            &deactivate,
            &start_processing,
            &stop_processing,
            &reset,
            &process,
            &get_extension,
            &on_main_thread},
      host_(host) {}

// The frame-count limits are not used. An exception from activation must not cross the C boundary,
// so it becomes a refused activation.
bool Plugin::activate(const clap_plugin_t* plugin, double sample_rate, uint32_t, uint32_t) {
    try {
        return of(plugin).instance_.activate(sample_rate);
    } catch (...) {
        return false;
    }
}

// Skips events from other spaces, events of other types, and events smaller than a parameter-value
// event, so the cast below only ever reads a full struct. An id that matches no parameter is
// ignored, and a later value for the same parameter overwrites an earlier one.
void Plugin::apply_events(const clap_input_events_t* events) noexcept {
    if (events == nullptr) return;
    const uint32_t count = events->size(events);
    for (uint32_t i = 0; i < count; ++i) {
        const clap_event_header_t* header = events->get(events, i);
        if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID ||
            header->type != CLAP_EVENT_PARAM_VALUE ||
            header->size < sizeof(clap_event_param_value_t)) {
            continue;
        }
        const auto* event = reinterpret_cast<const clap_event_param_value_t*>(header);
        if (BoolParam* param = instance_.find_param(event->param_id)) {
            param->set_normalized(event->value);
        }
    }
}

// A null process is the only error. With no output buffers, incoming values are still applied and
// gestures still delivered, so automation and editor changes keep flowing while no audio runs.
clap_process_status Plugin::process(const clap_plugin_t* plugin, const clap_process_t* process) {
    if (process == nullptr) return CLAP_PROCESS_ERROR;
    Plugin& self = of(plugin);
    self.apply_events(process->in_events);
    if (process->audio_outputs_count == 0 || process->audio_outputs == nullptr) {
        self.gui_.deliver_events(process->out_events);
        return CLAP_PROCESS_CONTINUE;
    }
    // Only port 0 is read, in line with audio_ports_count reporting one port in each direction.
    // Only the 32-bit buffers are passed on.
    const clap_audio_buffer_t& out = process->audio_outputs[0];
    const clap_audio_buffer_t* in =
        process->audio_inputs_count > 0 ? process->audio_inputs : nullptr;
    self.instance_.process(in != nullptr ? in->data32 : nullptr,
                           in != nullptr ? in->channel_count : 0, out.data32, out.channel_count,
                           process->frames_count);
    self.gui_.deliver_events(process->out_events);
    return CLAP_PROCESS_CONTINUE;
}

// Ids are compared by content; any id not listed here gets null, which the host treats as an
// unsupported extension.
const void* Plugin::get_extension(const clap_plugin_t*, const char* id) {
    if (id == nullptr) return nullptr;
    const std::string_view wanted = id;
    if (wanted == CLAP_EXT_PARAMS) return &PARAMS;
    if (wanted == CLAP_EXT_STATE) return &STATE;
    if (wanted == CLAP_EXT_AUDIO_PORTS) return &AUDIO_PORTS;
    if (wanted == CLAP_EXT_GUI) return &GUI;
    if (wanted == CLAP_EXT_TIMER_SUPPORT) return &TIMER_SUPPORT;
    if (wanted == CLAP_EXT_POSIX_FD_SUPPORT) return &POSIX_FD_SUPPORT;
    return nullptr;
}

// The info is zeroed first, so every field not set below, and the unused parts of the text fields,
// stay zero. Every parameter is reported as stepped and automatable over 0.0 to 1.0, with a
// default of 1.0 or 0.0; only a bypass parameter also gets the bypass flag.
bool Plugin::params_get_info(const clap_plugin_t* plugin, uint32_t index, clap_param_info_t* info) {
    const PluginInstance& instance = of(plugin).instance_;
    if (info == nullptr || index >= instance.params().size()) return false;
    const ParamEntry& entry = instance.params()[index];
    *info = {};
    info->id = instance.param_id(index);
    info->flags = CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE |
                  (entry.param->is_bypass() ? CLAP_PARAM_IS_BYPASS : 0);
    info->cookie = nullptr;
    copy_text(info->name, sizeof info->name, entry.param->name());
    copy_text(info->module, sizeof info->module, entry.group);
    info->min_value = 0.0;
    info->max_value = 1.0;
    info->default_value = entry.param->default_value() ? 1.0 : 0.0;
    return true;
}

// Hands back the parameter's current normalized value, the same scale the host uses in its value
// events.
bool Plugin::params_get_value(const clap_plugin_t* plugin, clap_id id, double* value) {
    const BoolParam* param = of(plugin).instance_.find_param(id);
    if (param == nullptr || value == nullptr) return false;
    *value = param->normalized();
    return true;
}

// The text depends only on the value: 0.49 gives the off text and 0.5 the on text. The id is
// checked only to refuse unknown parameters, and long texts are cut to the host's buffer size.
bool Plugin::params_value_to_text(const clap_plugin_t* plugin, clap_id id, double value,
                                  char* display, uint32_t size) {
    if (display == nullptr || size == 0 || of(plugin).instance_.find_param(id) == nullptr) {
        return false;
    }
    copy_text(display, size, BoolParam::text(value >= 0.5));
    return true;
}

// The result is always exactly 0.0 or 1.0; a text that BoolParam cannot parse is refused without
// touching *value.
bool Plugin::params_text_to_value(const clap_plugin_t* plugin, clap_id id, const char* display,
                                  double* value) {
    if (display == nullptr || value == nullptr || of(plugin).instance_.find_param(id) == nullptr) {
        return false;
    }
    bool on = false;
    if (!BoolParam::parse_text(display, on)) return false;
    *value = on ? 1.0 : 0.0;
    return true;
}

// The saved state goes out through the host's write callback; any exception becomes a failed save
// instead of crossing into the host.
bool Plugin::state_save(const clap_plugin_t* plugin, const clap_ostream_t* stream) {
    if (stream == nullptr) return false;
    try {
        return write_stream(of(plugin).instance_.save_state(),
                            [stream](const char* data, std::size_t size) {
                                return stream->write(stream, data, size);
                            });
    } catch (...) {
        return false;
    }
}

// read_stream pulls the whole stream through the host's read callback; an empty result or a load
// the instance rejects counts as failure.
bool Plugin::state_load(const clap_plugin_t* plugin, const clap_istream_t* stream) {
    if (stream == nullptr) return false;
    try {
        const auto text = read_stream([stream](char* buffer, std::size_t capacity) {
            return stream->read(stream, buffer, capacity);
        });
        return text && of(plugin).instance_.load_state(*text);
    } catch (...) {
        return false;
    }
}

// One main port in each direction, only at index 0 and always with id 0; is_input changes nothing
// but the name.
bool Plugin::audio_ports_get(const clap_plugin_t*, uint32_t index, bool is_input,
                             clap_audio_port_info_t* info) {
    if (info == nullptr || index != 0) return false;
    *info = {};
    info->id = 0;
    copy_text(info->name, sizeof info->name, is_input ? "Input" : "Output");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = identity::CHANNELS;
    info->port_type = CLAP_PORT_STEREO;
    info->in_place_pair = 0;  // input 0 and output 0 may share one buffer
    return true;
}

// The module offers a single plug-in, the one in DESCRIPTOR.
uint32_t CLAP_ABI factory_plugin_count(const clap_plugin_factory_t*) { return 1; }

const clap_plugin_descriptor_t* CLAP_ABI factory_descriptor(const clap_plugin_factory_t*,
                                                            uint32_t index) {
    return index == 0 ? &DESCRIPTOR : nullptr;
}

// Refuses a null host, any id other than this plug-in's (compared by content), and hosts whose
// CLAP version is incompatible. A failed allocation or constructor returns null instead of
// throwing.
const clap_plugin_t* CLAP_ABI factory_create(const clap_plugin_factory_t*, const clap_host_t* host,
                                             const char* plugin_id) {
    if (host == nullptr || plugin_id == nullptr || identity::CLAP_ID != plugin_id ||
        !clap_version_is_compatible(host->clap_version)) {
        return nullptr;
    }
    try {
        // The host now owns the object through this pointer until it calls destroy.
        return (new Plugin(host))->clap();
    } catch (...) {
        return nullptr;
    }
}

const clap_plugin_factory_t FACTORY = {&factory_plugin_count, &factory_descriptor, &factory_create};

}  // namespace

// The plug-in path is not used; module_setup runs here, before the host asks for the factory.
bool entry_init(const char*) noexcept {
    module_setup();
    return true;
}

void entry_deinit() noexcept {}

// Only the plug-in factory is offered; any other id, or a null one, gets null.
const void* entry_get_factory(const char* factory_id) noexcept {
    if (factory_id == nullptr || std::string_view(factory_id) != CLAP_PLUGIN_FACTORY_ID) {
        return nullptr;
    }
    return &FACTORY;
}

}  // namespace tonvera::format::clap
