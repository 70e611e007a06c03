// One VST3 plug-in instance: a single object that serves as component, audio processor and
// edit controller (and answers IProcessContextRequirements), around a PluginInstance.
#pragma once

#include <travesty/base.h>

namespace tonvera::format::vst3 {

// Whether an instance answers the interface; checked before anything is built.
bool offers_interface(const v3_tuid iid) noexcept;

// Builds an instance and hands out the requested interface of it (reference count 1).
// V3_NO_INTERFACE for an interface it does not offer, V3_NOMEM / V3_INTERNAL_ERR when the
// plug-in could not be built; *out is null then.
v3_result create_instance(const v3_tuid iid, void** out) noexcept;

}  // namespace tonvera::format::vst3
