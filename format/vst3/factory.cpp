/*
 * Exposes the plug-in's single class to a VST3 host. get_plugin_factory allocates a
 * reference-counted Factory whose first member points at one shared table of C entries, so the
 * object's own address serves as the interface pointer for factory versions 1, 2 and 3. The info
 * calls fill host-owned structs with fixed identity texts. create_instance checks the class id
 * before handing construction to vst3::create_instance. Only ref and unref govern the factory's
 * lifetime, and the unref that reaches zero deletes it.
 */
#include "format/identity.hpp"
#include "format/vst3/plugin.hpp"
#include "format/vst3/text.hpp"
#include "format/vst3/vst3.hpp"

#include <travesty/factory.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>

namespace tonvera::format::vst3 {

namespace {

// Flag bit set in get_factory_info, declaring that the factory's texts are Unicode.
constexpr int32_t FACTORY_UNICODE = 1 << 4;
// Cardinality reported for the class: the largest int32_t, meaning no limit on instances.
constexpr int32_t MANY_INSTANCES = 0x7FFFFFFF;
constexpr const char* AUDIO_EFFECT_CATEGORY = "Audio Module Class";
// Reported as the SDK version in class info 2 and 3.
constexpr const char* SDK_VERSION = "VST 3.7.0";

// The class id's bytes as this platform's hosts read them. Windows hosts take the 16 bytes
// for a COM GUID (the first word, and each half of the second, little-endian); hosts
// elsewhere read them in order. V3_ID lays the words out so, and both print one id.
constexpr v3_tuid CLASS_ID = V3_ID(identity::VST3_CLASS_ID[0], identity::VST3_CLASS_ID[1],
                                   identity::VST3_CLASS_ID[2], identity::VST3_CLASS_ID[3]);

// A factory object: its interface pointer is its own address, whose first member is the table
// that serves factory 1, 2 and 3 alike.
struct Factory {
    // Must stay the first member, because hosts call through the pointer stored at the interface
    // address.
    const v3_plugin_factory_cpp* table;
    // Starts at 1 for the pointer that get_plugin_factory returns.
    std::atomic<std::uint32_t> refs{1};

    static const v3_plugin_factory_cpp TABLE;

    static Factory& of(void* self) noexcept { return *static_cast<Factory*>(self); }

    // All four known ids return the same address, since one table serves them all. out is cleared
    // first, so a failed query leaves the caller holding null. A successful query adds a reference
    // that the caller must release.
    static v3_result V3_API query_interface(void* self, const v3_tuid iid, void** out) {
        if (out == nullptr) return V3_INVALID_ARG;
        *out = nullptr;
        if (iid == nullptr) return V3_NO_INTERFACE;
        for (const auto* known : {v3_funknown_iid, v3_plugin_factory_iid, v3_plugin_factory_2_iid,
                                  v3_plugin_factory_3_iid}) {
            if (v3_tuid_match(iid, known)) {
                ref(self);
                *out = self;
                return V3_OK;
            }
        }
        return V3_NO_INTERFACE;
    }
    static std::uint32_t V3_API ref(void* self) {
        // A relaxed increment is enough to add a reference; the count after the increment is
        // returned.
        return of(self).refs.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    static std::uint32_t V3_API unref(void* self) {
        // acq_rel makes earlier writes by other releasing threads visible before the delete, and
        // only the thread that takes the count to 0 frees the object. For example, refs 2 gives 1
        // on one unref, and the next unref gives 0 and deletes.
        const std::uint32_t left = of(self).refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete &of(self);
        return left;
    }

    static v3_result V3_API get_factory_info(void*, v3_factory_info* info) {
        if (info == nullptr) return V3_INVALID_ARG;
        *info = {};
        copy_text(info->vendor, identity::VENDOR);
        copy_text(info->url, identity::VENDOR_URL);
        copy_text(info->email, identity::VENDOR_EMAIL);
        info->flags = FACTORY_UNICODE;
        return V3_OK;
    }
    static int32_t V3_API num_classes(void*) { return 1; }
    static v3_result V3_API get_class_info(void*, int32_t index, v3_class_info* info) {
        // Only index 0 exists, matching num_classes.
        if (info == nullptr || index != 0) return V3_INVALID_ARG;
        *info = {};
        fill_class_id(info->class_id);
        info->cardinality = MANY_INSTANCES;
        copy_text(info->category, AUDIO_EFFECT_CATEGORY);
        copy_text(info->name, identity::NAME);
        return V3_OK;
    }
    static v3_result V3_API create_instance(void*, const v3_tuid class_id, const v3_tuid iid,
                                            void** out) {
        // out is cleared before the checks so that a refused request still leaves null behind.
        if (out != nullptr) *out = nullptr;
        // A null or foreign class id is an invalid argument; the interface id is judged by
        // vst3::create_instance.
        if (class_id == nullptr || out == nullptr || !v3_tuid_match(class_id, CLASS_ID)) {
            return V3_INVALID_ARG;
        }
        return vst3::create_instance(iid, out);
    }
    static v3_result V3_API get_class_info_2(void*, int32_t index, v3_class_info_2* info) {
        return fill_class_info(index, info);
    }
    static v3_result V3_API get_class_info_utf16(void*, int32_t index, v3_class_info_3* info) {
        return fill_class_info(index, info);
    }
    // Factory 2 and 3 publish the same fields, in 8-bit and in UTF-16 texts.
    template <class Info>
    static v3_result fill_class_info(int32_t index, Info* info) noexcept {
        if (info == nullptr || index != 0) return V3_INVALID_ARG;
        *info = {};
        fill_class_id(info->class_id);
        info->cardinality = MANY_INSTANCES;
        copy_text(info->category, AUDIO_EFFECT_CATEGORY);
        copy_text(info->name, identity::NAME);
        info->class_flags = 0;  // component and controller are one object: not distributable
        copy_text(info->sub_categories, identity::VST3_SUBCATEGORIES);
        copy_text(info->vendor, identity::VENDOR);
        copy_text(info->version, identity::VERSION);
        copy_text(info->sdk_version, SDK_VERSION);
        return V3_OK;
    }
    // Accepted and ignored; the host context is not kept.
    static v3_result V3_API set_host_context(void*, v3_funknown**) { return V3_OK; }

    // Copies CLASS_ID's bytes, as V3_ID laid them out, into the host's buffer.
    static void fill_class_id(v3_tuid out) noexcept {
        std::copy(std::begin(CLASS_ID), std::end(CLASS_ID), out);
    }
};

// The groups follow the table type's order: FUnknown, factory 1, the factory 2 addition, then the
// factory 3 additions.
const v3_plugin_factory_cpp Factory::TABLE = {
    {&query_interface, &ref, &unref},
    {&get_factory_info, &num_classes, &get_class_info, &create_instance},
    {&get_class_info_2},
    {&get_class_info_utf16, &set_host_context},
};

}  // namespace

void* get_plugin_factory() noexcept {
    try {
        // Each call makes a new factory holding one reference. An allocation failure gives the
        // host nullptr instead of an exception crossing the C boundary.
        return new Factory{&Factory::TABLE};
    } catch (...) {
        return nullptr;
    }
}

}  // namespace tonvera::format::vst3
