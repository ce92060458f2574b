#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorna::include_check {

// Checks the includes of a package against the layers of its map.
//
// `root` is the package folder; its includes are written
// `#include "<packageName>/<path>"`. `map` is the text of the package's
// README: its ```layers block names the layers, lowest first, one a line
// (`name: pattern pattern ...`, indented lines continue the layer above). A
// pattern ending in "/" is a folder, `name.*` the files of one name with any
// extension, anything else one file; a file belongs to the layer of its most
// specific pattern. `exceptions` is the text of the allow-list: one arrow a
// line, `from -> to` (paths inside the package), `#` starts a comment.
//
// Returns one message per fault, each naming the file (and the line of the
// include where there is one): a file of no layer, an include of a file
// outside the package or of a higher layer, a cycle of folders, an
// allow-list entry that no longer occurs, a map without a layers block.
// Files under tests/, bench/ and assets/ are not read.
std::vector<std::string> check(const std::filesystem::path& root, const std::string& packageName,
                               const std::string& map, const std::string& exceptions);

}  // namespace vorna::include_check
