// The local output mute: fades the track's own output to silence over 10 ms while a stream
// is live (and the user wants it muted), and back in when it is not.
#pragma once

#include <span>

namespace tonvera::output {

// Ramps gain (carried between blocks by the caller) toward 0 when muted, else toward 1,
// scaling every channel in place. Fully muted blocks are zeroed whole; at full gain the audio
// is left untouched; during a ramp only the shortest channel's length is scaled. Audio
// thread: no allocation, no lock.
void ramp(float& gain, std::span<const std::span<float>> channels, bool muted, float rate) noexcept;

}  // namespace tonvera::output
