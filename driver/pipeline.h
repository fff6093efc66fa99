#pragma once
// The per-image loop: for every name on the command line after -f or in the list file it loads the
// image, has the engine enhance it, appends the result-table rows, builds the output name, saves the
// image and writes the image's line of the result log. No failure of one image ends the run. A save
// that would lose data fails its image instead: over a file written earlier in the run, over its own
// source without -i, or (with -i) over a TIFF that holds more images than the first one.

#include <cstddef>
#include <string>

#include "engine/engine_records.h"

struct Run;

// Capacity of the name of the image in hand (and of its output name), terminator included.
constexpr size_t kImageNameCapacity = 1024;
// A list line is read in pieces of at most this many bytes, its line end included.
constexpr size_t kListPieceBytes = 1022;

void RunImageLoop(Run& run);

// --- the steps of one pass that depend on nothing but their arguments ---

// Removes line ends from the end of a name, keeping at least one character.
void TrimLineEnd(std::u16string& name);

// Splits "name|destination" at the last '|' when at least five characters stand before it; false
// (name unchanged) when there is no such '|'.
bool SplitDestination(std::u16string& name, std::u16string* destination);

// 1 when the image carries at least one of the camera values the -e rule looks at, else 0.
int HasCameraExifData(const KoImage* image);

// The output name without a base folder: the name without its extension, plus the suffix unless the
// image keeps its name.
std::u16string SuffixedOutputName(std::u16string_view name, std::u16string_view suffix, bool sameName);

// The output name in the base folder: the folder part of `destImagePath` (up to its last '/') and the
// file part of `name` up to its first '.'.
std::u16string BaseFolderOutputName(std::u16string_view destImagePath, std::u16string_view name);
