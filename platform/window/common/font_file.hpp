// Font files as the atlas reads them: the bytes of a file, kept once per process (the atlas
// reads glyphs from them at every bake), and which characters a face of them has.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace tonvera::window {

using FontBytes = std::shared_ptr<const std::vector<unsigned char>>;

// The file's bytes, read at its first use and kept; null when it cannot be read. GUI thread.
FontBytes load_font_file(const std::filesystem::path& file);

// The file's bytes, read anew and not kept; null when it cannot be read.
FontBytes read_font_file(const std::filesystem::path& file);

// How many faces the data holds (1 for a plain font file, 0 for no font at all).
int face_count(std::span<const unsigned char> data);
// Whether the face can be drawn by the atlas and has an outline for the character.
bool face_has(std::span<const unsigned char> data, int face, char32_t character);
// The characters of the Basic Multilingual Plane the face has outlines for (U+0000 to U+FFFF);
// all false when the atlas cannot draw it.
std::vector<bool> face_characters(std::span<const unsigned char> data, int face);

}  // namespace tonvera::window
