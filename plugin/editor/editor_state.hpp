// The editor's state, built by the plug-in's constructor and moved into the editor object
// once, when the format layer asks the plug-in for its editor.
#pragma once

#include "plugin/lib/params.hpp"

#include <memory>

namespace tonvera {

struct EditorState {
    explicit EditorState(std::shared_ptr<PluginParams> params);

    std::shared_ptr<PluginParams> params;
};

}  // namespace tonvera
