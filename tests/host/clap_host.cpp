#include "tests/host/clap_host.hpp"

#include <clap/process.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace tonvera::testing {

namespace {

struct EventList {
    const std::vector<clap_event_param_value_t>* events;

    clap_input_events_t input() const {
        return {const_cast<EventList*>(this), &size, &get};
    }

    static uint32_t CLAP_ABI size(const clap_input_events_t* list) {
        return static_cast<uint32_t>(static_cast<const EventList*>(list->ctx)->events->size());
    }
    static const clap_event_header_t* CLAP_ABI get(const clap_input_events_t* list,
                                                   uint32_t index) {
        const auto& events = *static_cast<const EventList*>(list->ctx)->events;
        return index < events.size() ? &events[index].header : nullptr;
    }
};

bool CLAP_ABI discard_event(const clap_output_events_t*, const clap_event_header_t*) {
    return true;
}

// Streams that move at most `chunk` bytes per call.
struct InStream {
    std::string_view data;
    std::size_t chunk;

    static int64_t CLAP_ABI read(const clap_istream_t* stream, void* buffer, uint64_t size) {
        auto& self = *static_cast<InStream*>(stream->ctx);
        const std::size_t n =
            std::min({static_cast<std::size_t>(size), self.chunk, self.data.size()});
        std::memcpy(buffer, self.data.data(), n);
        self.data.remove_prefix(n);
        return static_cast<int64_t>(n);
    }
};

struct OutStream {
    std::string data;
    std::size_t chunk;

    static int64_t CLAP_ABI write(const clap_ostream_t* stream, const void* buffer,
                                  uint64_t size) {
        auto& self = *static_cast<OutStream*>(stream->ctx);
        const std::size_t n = std::min(static_cast<std::size_t>(size), self.chunk);
        self.data.append(static_cast<const char*>(buffer), n);
        return static_cast<int64_t>(n);
    }
};

const void* CLAP_ABI host_get_extension(const clap_host_t*, const char*) { return nullptr; }
void CLAP_ABI host_request(const clap_host_t*) {}

}  // namespace

// --- Side --------------------------------------------------------------------------------

ClapSide::ClapSide(void* module_handle, const std::string& path) {
    entry_ = static_cast<const clap_plugin_entry_t*>(dlsym(module_handle, "clap_entry"));
    if (entry_ != nullptr) initialized_ = entry_->init(path.c_str());
}

ClapSide::~ClapSide() {
    if (initialized_) entry_->deinit();
}

const void* ClapSide::get_factory(const char* id) const {
    return entry_ != nullptr ? entry_->get_factory(id) : nullptr;
}

const clap_plugin_factory_t* ClapSide::factory() const {
    return static_cast<const clap_plugin_factory_t*>(get_factory(CLAP_PLUGIN_FACTORY_ID));
}

std::unique_ptr<ClapInstance> ClapSide::create(bool initialize) const {
    const clap_plugin_factory_t* factory = this->factory();
    if (factory == nullptr || factory->get_plugin_count(factory) == 0) return nullptr;
    const clap_plugin_descriptor_t* descriptor = factory->get_plugin_descriptor(factory, 0);
    if (descriptor == nullptr) return nullptr;
    return ClapInstance::create(factory, descriptor->id, initialize);
}

// --- Instance ----------------------------------------------------------------------------

ClapInstance::ClapInstance()
    : host_{CLAP_VERSION,     this,          "Tonvera test host", "Tonvera", "https://tonvera.io",
            "1.0",            &host_get_extension, &host_request, &host_request, &host_request} {}

std::unique_ptr<ClapInstance> ClapInstance::create(const clap_plugin_factory_t* factory,
                                                   const char* plugin_id, bool initialize) {
    std::unique_ptr<ClapInstance> instance(new ClapInstance());
    instance->plugin_ = factory->create_plugin(factory, &instance->host_, plugin_id);
    if (instance->plugin_ == nullptr) return nullptr;
    if (initialize && !instance->plugin_->init(instance->plugin_)) return nullptr;
    return instance;
}

ClapInstance::~ClapInstance() {
    if (plugin_ == nullptr) return;
    deactivate();
    plugin_->destroy(plugin_);
}

void ClapInstance::destroy_abruptly() {
    if (plugin_ == nullptr) return;
    plugin_->destroy(plugin_);
    plugin_ = nullptr;
}

const clap_plugin_params_t* ClapInstance::params() const {
    return static_cast<const clap_plugin_params_t*>(
        plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
}

const clap_plugin_state_t* ClapInstance::state() const {
    return static_cast<const clap_plugin_state_t*>(
        plugin_->get_extension(plugin_, CLAP_EXT_STATE));
}

const clap_plugin_audio_ports_t* ClapInstance::audio_ports() const {
    return static_cast<const clap_plugin_audio_ports_t*>(
        plugin_->get_extension(plugin_, CLAP_EXT_AUDIO_PORTS));
}

clap_id ClapInstance::bypass_id() const {
    const clap_plugin_params_t* ext = params();
    if (ext == nullptr) return CLAP_INVALID_ID;
    for (uint32_t i = 0; i < ext->count(plugin_); ++i) {
        clap_param_info_t info{};
        if (ext->get_info(plugin_, i, &info) && (info.flags & CLAP_PARAM_IS_BYPASS) != 0) {
            return info.id;
        }
    }
    return CLAP_INVALID_ID;
}

bool ClapInstance::activate(double sample_rate, std::uint32_t max_frames) {
    if (!plugin_->activate(plugin_, sample_rate, 1, max_frames)) return false;
    active_ = true;
    return plugin_->start_processing(plugin_);
}

void ClapInstance::deactivate() {
    if (!active_) return;
    plugin_->stop_processing(plugin_);
    plugin_->deactivate(plugin_);
    active_ = false;
}

template <class Deliver>
auto ClapInstance::with_queued_events(Deliver deliver) {
    const std::vector<clap_event_param_value_t> events = std::move(queued_);
    queued_.clear();
    const EventList list{&events};
    const clap_input_events_t in_events = list.input();
    const clap_output_events_t out_events{nullptr, &discard_event};
    return deliver(&in_events, &out_events);
}

clap_process_status ClapInstance::process_status(Block& block) {
    std::vector<float*> inputs;
    for (auto& channel : block.input) inputs.push_back(channel.data());
    std::vector<float*> outputs;
    for (auto& channel : block.result()) outputs.push_back(channel.data());
    clap_audio_buffer_t in{inputs.data(), nullptr, static_cast<uint32_t>(inputs.size()), 0, 0};
    clap_audio_buffer_t out{outputs.data(), nullptr, static_cast<uint32_t>(outputs.size()), 0,
                            0};
    return with_queued_events([&](const clap_input_events_t* in_events,
                                  const clap_output_events_t* out_events) {
        clap_process_t process{};
        process.steady_time = -1;
        process.frames_count = static_cast<uint32_t>(block.frames());
        process.audio_inputs = &in;
        process.audio_outputs = &out;
        process.audio_inputs_count = 1;
        process.audio_outputs_count = 1;
        process.in_events = in_events;
        process.out_events = out_events;
        return observed([&] { return plugin_->process(plugin_, &process); });
    });
}

bool ClapInstance::process(Block& block) {
    return process_status(block) == CLAP_PROCESS_CONTINUE;
}

void ClapInstance::queue_bypass(bool on) {
    clap_event_param_value_t event{};
    event.header.size = sizeof event;
    event.header.time = static_cast<uint32_t>(queued_.size());
    event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    event.header.type = CLAP_EVENT_PARAM_VALUE;
    event.param_id = bypass_id();
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = on ? 1.0 : 0.0;
    queued_.push_back(event);
}

void ClapInstance::flush() {
    with_queued_events([&](const clap_input_events_t* in, const clap_output_events_t* out) {
        params()->flush(plugin_, in, out);
    });
}

bool ClapInstance::bypass() {
    double value = 0.0;
    return params()->get_value(plugin_, bypass_id(), &value) && value >= 0.5;
}

std::optional<std::string> ClapInstance::save_state(std::size_t chunk) {
    OutStream out{"", chunk};
    const clap_ostream_t stream{&out, &OutStream::write};
    if (!state()->save(plugin_, &stream)) return std::nullopt;
    return out.data;
}

bool ClapInstance::load_state(std::string_view data, std::size_t chunk) {
    InStream in{data, chunk};
    const clap_istream_t stream{&in, &InStream::read};
    return state()->load(plugin_, &stream);
}

}  // namespace tonvera::testing
