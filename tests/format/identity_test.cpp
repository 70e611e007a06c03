// What hosts see of the built module before any audio: exports, identity, layout, parameter.
#include "tests/host/clap_host.hpp"
#include "tests/host/vst3_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tonvera::testing {
namespace {

// One GUID on every platform, the one Windows hosts have stored since the first release:
// 766E6F54-7265-4661-7831-9C2B4ED7A053. Its bytes as each platform's hosts read them, and in
// the other platform's order, which is no id of ours.
constexpr const char* CLASS_ID_TEXT = "766E6F547265466178319C2B4ED7A053";
constexpr uint8_t WINDOWS_BYTES[16] = {0x54, 0x6f, 0x6e, 0x76, 0x65, 0x72, 0x61, 0x46,
                                       0x78, 0x31, 0x9c, 0x2b, 0x4e, 0xd7, 0xa0, 0x53};
constexpr uint8_t PLAIN_BYTES[16] = {0x76, 0x6e, 0x6f, 0x54, 0x72, 0x65, 0x46, 0x61,
                                     0x78, 0x31, 0x9c, 0x2b, 0x4e, 0xd7, 0xa0, 0x53};
#ifdef _WIN32
// On Windows the Windows-ordered array is the class id and the plain one is the foreign order;
// elsewhere they swap, so the tests below use CLASS_ID and OTHER_ORDER without platform checks.
constexpr const uint8_t (&CLASS_ID)[16] = WINDOWS_BYTES;
constexpr const uint8_t (&OTHER_ORDER)[16] = PLAIN_BYTES;
#else
constexpr const uint8_t (&CLASS_ID)[16] = PLAIN_BYTES;
constexpr const uint8_t (&OTHER_ORDER)[16] = WINDOWS_BYTES;
#endif

// Copies UTF-16 code units up to the first zero or up to N, whichever comes first, and truncates
// each unit to a char; the tests only compare ASCII. For example, {'o','f','f',0} gives "off".
template <std::size_t N>
std::string narrow(const int16_t (&text)[N]) {
    std::string out;
    for (std::size_t i = 0; i < N && text[i] != 0; ++i) out += static_cast<char>(text[i]);
    return out;
}

// Loads the built module from the path fixed at build time. On failure it records a non-fatal
// failure with the loader's message and returns nullptr, so callers still need their own
// ASSERT_NE. The ternary avoids calling error() when loading succeeded.
std::unique_ptr<TestHost> load_module() {
    auto host = TestHost::load(TONVERA_MODULE_PATH);
    EXPECT_TRUE(host.has_value()) << (host ? "" : host.error());
    return host ? std::move(*host) : nullptr;
}

TEST(ModuleExports, ExactlyTheEntryPoints) {
    // Every exported symbol of the module file is listed, so any extra export makes the comparison
    // fail, and so does any missing one.
    const auto symbols = exported_symbols(TONVERA_MODULE_PATH);
    ASSERT_TRUE(symbols.has_value()) << symbols.error();
    std::vector<std::string> expected = {"GetPluginFactory", VST3_MODULE_ENTRY, VST3_MODULE_EXIT,
                                         "clap_entry"};
    // Both lists are sorted so the comparison ignores the order in which symbols are reported.
    // Duplicates still cause a mismatch.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> sorted = *symbols;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);

    const auto host = load_module();
    ASSERT_NE(host, nullptr);
    // Being exported is not enough: each entry point must also resolve through the host's own
    // loader.
    for (const std::string& name : expected) {
        EXPECT_NE(host->symbol(name.c_str()), nullptr) << name;
    }
}

TEST(Vst3Identity, FactoryAndClassInformation) {
    const auto host = load_module();
    ASSERT_NE(host, nullptr);
    const auto factory = host->vst3().factory();
    ASSERT_NE(factory, nullptr);

    v3_factory_info info{};
    ASSERT_EQ(factory->info(info), V3_OK);
    EXPECT_STREQ(info.vendor, "Tonvera");
    EXPECT_STREQ(info.url, "https://tonvera.io");
    EXPECT_STREQ(info.email, "");
    EXPECT_EQ(info.flags, 1 << 4);  // texts in the class information 3 are UTF-16

    ASSERT_EQ(factory->class_count(), 1);
    v3_class_info class1{};
    ASSERT_EQ(factory->class_info(0, class1), V3_OK);
    // The id is checked twice, as text against CLASS_ID_TEXT and as raw bytes in this platform's
    // order.
    EXPECT_EQ(class_id_text(class1.class_id), CLASS_ID_TEXT);
    EXPECT_EQ(std::memcmp(class1.class_id, CLASS_ID, 16), 0);
    EXPECT_EQ(class1.cardinality, 0x7FFFFFFF);
    EXPECT_STREQ(class1.category, "Audio Module Class");
    EXPECT_STREQ(class1.name, "Tonvera");

    // Version 2 of the class information keeps narrow strings, so plain string comparison works.
    v3_class_info_2 class2{};
    ASSERT_EQ(factory->class_info_2(0, class2), V3_OK);
    EXPECT_EQ(std::memcmp(class2.class_id, CLASS_ID, 16), 0);
    EXPECT_STREQ(class2.name, "Tonvera");
    EXPECT_STREQ(class2.sub_categories, "Fx|Tools");
    EXPECT_STREQ(class2.vendor, "Tonvera");
    EXPECT_STREQ(class2.version, "0.2.5");

    // In version 3 the name, vendor and version are UTF-16, which is why narrow is used;
    // sub_categories stays a narrow string.
    v3_class_info_3 class3{};
    ASSERT_EQ(factory->class_info_3(0, class3), V3_OK);
    EXPECT_EQ(std::memcmp(class3.class_id, CLASS_ID, 16), 0);
    EXPECT_EQ(narrow(class3.name), "Tonvera");
    EXPECT_STREQ(class3.sub_categories, "Fx|Tools");
    EXPECT_EQ(narrow(class3.vendor), "Tonvera");
    EXPECT_EQ(narrow(class3.version), "0.2.5");

    void* object = nullptr;
    // The right id in the other platform's byte order is refused as invalid, and the output
    // pointer is cleared.
    EXPECT_EQ(factory->create_raw(OTHER_ORDER, v3_component_iid, &object), V3_INVALID_ARG);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(factory->create_raw(CLASS_ID, v3_component_iid, &object), V3_OK);
    ASSERT_NE(object, nullptr);
    // Drops the single reference created above, so the test leaves no instance alive.
    v3_cpp_obj_unref(static_cast<v3_component**>(object));

    // Indices -1 and 1 lie on either side of the only valid index 0, and all three class-info
    // versions must reject both.
    for (const int32_t index : {-1, 1}) {
        EXPECT_EQ(factory->class_info(index, class1), V3_INVALID_ARG);
        EXPECT_EQ(factory->class_info_2(index, class2), V3_INVALID_ARG);
        EXPECT_EQ(factory->class_info_3(index, class3), V3_INVALID_ARG);
    }
}

TEST(Vst3Identity, EachCallBuildsANewReferenceCountedFactory) {
    const auto host = load_module();
    ASSERT_NE(host, nullptr);
    const auto first = host->vst3().factory();
    const auto second = host->vst3().factory();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Each factory() call yields a distinct object, yet the class information read from each is
    // identical byte for byte.
    EXPECT_NE(first->get(), second->get());
    v3_class_info a{}, b{};
    ASSERT_EQ(first->class_info(0, a), V3_OK);
    ASSERT_EQ(second->class_info(0, b), V3_OK);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);

    // Factory 1, 2 and 3 and FUnknown are the one object, sharing one count.
    for (const auto* iid : {v3_funknown_iid, v3_plugin_factory_iid, v3_plugin_factory_2_iid,
                            v3_plugin_factory_3_iid}) {
        void* same = nullptr;
        // Each successful query adds a reference. An unref that returns 1 shows the count is back
        // to the one held by first, so all four interfaces share a single count.
        ASSERT_EQ(first->query(iid, &same), V3_OK);
        EXPECT_EQ(same, static_cast<void*>(first->get()));
        EXPECT_EQ(v3_cpp_obj_unref(first->get()), 1u);
    }
    void* other = nullptr;
    // The component interface belongs to instances, not to the factory, so the query fails and
    // nulls the output.
    EXPECT_EQ(first->query(v3_component_iid, &other), V3_NO_INTERFACE);
    EXPECT_EQ(other, nullptr);
}

TEST(ClapIdentity, EntryFactoryAndDescriptor) {
    const auto host = load_module();
    ASSERT_NE(host, nullptr);
    ClapSide& clap = host->clap();
    ASSERT_NE(clap.entry(), nullptr);
    // Loading the module has already run the entry's init, so the side reports initialized before
    // any factory is requested.
    EXPECT_TRUE(clap.initialized());
    EXPECT_EQ(clap.entry()->clap_version.major, 1u);
    EXPECT_EQ(clap.entry()->clap_version.minor, 2u);
    EXPECT_EQ(clap.entry()->clap_version.revision, 2u);

    // Only the exact factory id yields a factory: a draft id, an upper-case spelling, a different
    // id, the empty string and null all return nullptr, and null must not crash the lookup.
    for (const char* id : {"clap.plugin-factory-draft", "CLAP.PLUGIN-FACTORY", "clap.plugin", "",
                           static_cast<const char*>(nullptr)}) {
        // The streamed id is swapped for "(null)" because streaming a null char pointer is
        // undefined.
        EXPECT_EQ(clap.get_factory(id), nullptr) << (id != nullptr ? id : "(null)");
    }
    const clap_plugin_factory_t* factory = clap.factory();
    ASSERT_NE(factory, nullptr);
    ASSERT_EQ(factory->get_plugin_count(factory), 1u);
    // An index past the single descriptor returns nullptr rather than failing in another way.
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
    const clap_plugin_descriptor_t* descriptor = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->clap_version.major, 1u);
    EXPECT_EQ(descriptor->clap_version.minor, 2u);
    EXPECT_EQ(descriptor->clap_version.revision, 2u);
    EXPECT_STREQ(descriptor->id, "io.tonvera.plugin");
    EXPECT_STREQ(descriptor->name, "Tonvera");
    EXPECT_STREQ(descriptor->vendor, "Tonvera");
    EXPECT_STREQ(descriptor->url, "https://tonvera.io");
    EXPECT_EQ(descriptor->manual_url, nullptr);
    EXPECT_EQ(descriptor->support_url, nullptr);
    EXPECT_STREQ(descriptor->version, "0.2.5");
    EXPECT_STREQ(descriptor->description, "Stream your mix into Discord voice");
    // features is a null-terminated list: exactly three entries, then nullptr at index 3.
    ASSERT_NE(descriptor->features, nullptr);
    EXPECT_STREQ(descriptor->features[0], "audio-effect");
    EXPECT_STREQ(descriptor->features[1], "stereo");
    EXPECT_STREQ(descriptor->features[2], "utility");
    EXPECT_EQ(descriptor->features[3], nullptr);

    // Creating with any id other than the descriptor's yields no instance.
    EXPECT_EQ(ClapInstance::create(factory, "io.tonvera.other"), nullptr);
}

TEST(Vst3Layout, StereoInStereoOutOnly) {
    const auto host = load_module();
    ASSERT_NE(host, nullptr);
    const auto instance = host->vst3().create();
    ASSERT_NE(instance, nullptr);
    v3_component** component = instance->component();
    v3_audio_processor** processor = instance->processor();

    for (const int32_t direction : {V3_INPUT, V3_OUTPUT}) {
        // Exactly one audio bus in each direction and no event buses.
        EXPECT_EQ(v3_cpp_obj(component)->get_bus_count(component, V3_AUDIO, direction), 1);
        EXPECT_EQ(v3_cpp_obj(component)->get_bus_count(component, V3_EVENT, direction), 0);
        v3_bus_info bus{};
        ASSERT_EQ(v3_cpp_obj(component)->get_bus_info(component, V3_AUDIO, direction, 0, &bus),
                  V3_OK);
        EXPECT_EQ(bus.channel_count, 2);
        EXPECT_EQ(bus.bus_type, V3_MAIN);
        // The mask checks that the default-active bit is set, whatever other flags the bus
        // carries.
        EXPECT_EQ(bus.flags & V3_DEFAULT_ACTIVE, static_cast<uint32_t>(V3_DEFAULT_ACTIVE));
        // Index 1 lies past the only bus and is refused.
        EXPECT_EQ(v3_cpp_obj(component)->get_bus_info(component, V3_AUDIO, direction, 1, &bus),
                  V3_INVALID_ARG);
        v3_speaker_arrangement arrangement = 0;
        ASSERT_EQ(v3_cpp_obj(processor)->get_bus_arrangement(processor, direction, 0, &arrangement),
                  V3_OK);
        EXPECT_EQ(arrangement, static_cast<v3_speaker_arrangement>(V3_SPEAKER_L | V3_SPEAKER_R));
    }

    struct Case {
        std::vector<v3_speaker_arrangement> inputs, outputs;
        v3_result expected;
    };
    const v3_speaker_arrangement stereo = V3_SPEAKER_L | V3_SPEAKER_R;
    const v3_speaker_arrangement mono = V3_SPEAKER_M;
    const v3_speaker_arrangement surround =
        V3_SPEAKER_L | V3_SPEAKER_R | V3_SPEAKER_C | V3_SPEAKER_LFE | V3_SPEAKER_LS | V3_SPEAKER_RS;
    // Only one stereo input with one stereo output is accepted. Mono, mixed mono and stereo, a
    // six-speaker layout, two input buses and zero input buses are all answered with V3_FALSE.
    for (Case c : std::vector<Case>{{{stereo}, {stereo}, V3_OK},
                                    {{mono}, {mono}, V3_FALSE},
                                    {{mono}, {stereo}, V3_FALSE},
                                    {{surround}, {surround}, V3_FALSE},
                                    {{stereo, stereo}, {stereo}, V3_FALSE},
                                    {{}, {stereo}, V3_FALSE}}) {
        EXPECT_EQ(v3_cpp_obj(processor)->set_bus_arrangements(
                      processor, c.inputs.data(), static_cast<int32_t>(c.inputs.size()),
                      c.outputs.data(), static_cast<int32_t>(c.outputs.size())),
                  c.expected);
    }

    // Only 32-bit samples are supported.
    EXPECT_EQ(v3_cpp_obj(processor)->can_process_sample_size(processor, V3_SAMPLE_32), V3_OK);
    EXPECT_EQ(v3_cpp_obj(processor)->can_process_sample_size(processor, V3_SAMPLE_64), V3_FALSE);
    // The plug-in adds no delay and no tail, so both report 0.
    EXPECT_EQ(v3_cpp_obj(processor)->get_latency_samples(processor), 0u);
    EXPECT_EQ(v3_cpp_obj(processor)->get_tail_samples(processor), 0u);

    void* requirements = nullptr;
    // The requirements interface is reached by querying the processor. A result of 0 means it asks
    // the host for no process-context fields, and the reference the query added is released
    // afterwards.
    ASSERT_EQ(v3_cpp_obj_query_interface(processor, v3_process_context_requirements_iid,
                                         reinterpret_cast<v3_funknown***>(&requirements)),
              V3_OK);
    auto** req = static_cast<v3_process_context_requirements**>(requirements);
    EXPECT_EQ(v3_cpp_obj(req)->get_process_context_requirements(req), 0u);
    v3_cpp_obj_unref(req);
}

TEST(Vst3Layout, OneBypassParameter) {
    const auto host = load_module();
    ASSERT_NE(host, nullptr);
    const auto instance = host->vst3().create();
    ASSERT_NE(instance, nullptr);
    v3_edit_controller** controller = instance->controller();

    ASSERT_EQ(v3_cpp_obj(controller)->get_parameter_count(controller), 1);
    v3_param_info info{};
    ASSERT_EQ(v3_cpp_obj(controller)->get_parameter_info(controller, 0, &info), V3_OK);
    EXPECT_EQ(narrow(info.title), "Bypass");
    // A step count of 1 makes the parameter two-state.
    EXPECT_EQ(info.step_count, 1);
    EXPECT_EQ(info.default_normalised_value, 0.0);
    EXPECT_EQ(info.unit_id, 0);
    EXPECT_NE(info.flags & V3_PARAM_IS_BYPASS, 0);
    EXPECT_NE(info.flags & V3_PARAM_CAN_AUTOMATE, 0);
    // The test requires the top bit of the parameter id to be clear.
    EXPECT_EQ(info.param_id & 0x80000000u, 0u);
    EXPECT_EQ(v3_cpp_obj(controller)->get_parameter_info(controller, 1, &info), V3_INVALID_ARG);

    v3_str_128 text{};
    ASSERT_EQ(v3_cpp_obj(controller)
                  ->get_parameter_string_for_value(controller, info.param_id, 1.0, text),
              V3_OK);
    // A normalised 1.0 displays as "On".
    EXPECT_EQ(narrow(text), "On");
    int16_t off[] = {'o', 'f', 'f', 0};
    // value is preset to 0.5, so a result of 0.0 proves the parse wrote it. The input "off" is
    // lower-case, while "Off" is how the CLAP test shows the value is displayed.
    double value = 0.5;
    ASSERT_EQ(v3_cpp_obj(controller)
                  ->get_parameter_value_for_string(controller, info.param_id, off, &value),
              V3_OK);
    EXPECT_EQ(value, 0.0);

    // Setting the value through the controller is enough for the instance to report bypass.
    EXPECT_EQ(v3_cpp_obj(controller)->set_parameter_normalised(controller, info.param_id, 1.0),
              V3_OK);
    EXPECT_TRUE(instance->bypass());
    // Any id other than the bypass parameter's is refused.
    EXPECT_EQ(v3_cpp_obj(controller)->set_parameter_normalised(controller, info.param_id + 1, 1.0),
              V3_INVALID_ARG);
}

TEST(ClapLayout, StereoPortsAndOneBypassParameter) {
    const auto host = load_module();
    ASSERT_NE(host, nullptr);
    const auto instance = host->clap().create();
    ASSERT_NE(instance, nullptr);
    const clap_plugin_t* plugin = instance->plugin();

    const clap_plugin_audio_ports_t* ports = instance->audio_ports();
    ASSERT_NE(ports, nullptr);
    for (const bool is_input : {true, false}) {
        ASSERT_EQ(ports->count(plugin, is_input), 1u);
        clap_audio_port_info_t port{};
        ASSERT_TRUE(ports->get(plugin, 0, is_input, &port));
        EXPECT_EQ(port.channel_count, 2u);
        EXPECT_STREQ(port.port_type, CLAP_PORT_STEREO);
        EXPECT_EQ(port.flags, static_cast<uint32_t>(CLAP_AUDIO_PORT_IS_MAIN));
        // Each port's in-place pair is its own id, in both directions.
        EXPECT_EQ(port.in_place_pair, port.id);
        EXPECT_FALSE(ports->get(plugin, 1, is_input, &port));
    }

    const clap_plugin_params_t* params = instance->params();
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->count(plugin), 1u);
    clap_param_info_t info{};
    ASSERT_TRUE(params->get_info(plugin, 0, &info));
    EXPECT_STREQ(info.name, "Bypass");
    EXPECT_STREQ(info.module, "");
    // The mask checks only these two bits and ignores any other flags.
    EXPECT_EQ(info.flags & (CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_STEPPED),
              static_cast<uint32_t>(CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_STEPPED));
    EXPECT_EQ(info.min_value, 0.0);
    EXPECT_EQ(info.max_value, 1.0);
    EXPECT_EQ(info.default_value, 0.0);
    // Index 1 lies past the only parameter and is refused.
    EXPECT_FALSE(params->get_info(plugin, 1, &info));

    // The same id under both standards: hosts that offer both keep automation apart otherwise.
    const auto vst3 = host->vst3().create();
    ASSERT_NE(vst3, nullptr);
    EXPECT_EQ(info.id, vst3->bypass_id());

    // Eight bytes hold "Off" or "On" with the terminator.
    char text[8];
    ASSERT_TRUE(params->value_to_text(plugin, info.id, 0.0, text, sizeof text));
    EXPECT_STREQ(text, "Off");
    double value = 0.0;
    // Surrounding spaces are trimmed before parsing. Text that matches neither state, such as
    // "maybe", returns false.
    ASSERT_TRUE(params->text_to_value(plugin, info.id, " On ", &value));
    EXPECT_EQ(value, 1.0);
    EXPECT_FALSE(params->text_to_value(plugin, info.id, "maybe", &value));
}

}  // namespace
}  // namespace tonvera::testing
