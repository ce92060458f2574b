/*
 * Parses the layer map, walks the package folder for `.h` and `.cpp` files and judges their quoted
 * includes by text alone, without preprocessing. check() drives it: every file gets a layer index
 * first, then an include is tested in a fixed order (target known, both ends in a layer,
 * allow-list, layer height), so one include yields at most one message. The includes that pass
 * become edges between folder units, and cycles() searches that graph once all files are read. The
 * order of the layers in the map is their height, and sorted file lists keep the messages in a
 * repeatable order.
 */
#include "include_check.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace vorna::include_check {
namespace {

namespace fs = std::filesystem;

// A layer's height is its index in the vector that readLayers returns. The order of `patterns`
// matters too: unitOf takes the first folder among them as the layer's home.
struct Layer {
  std::string name;
  std::vector<std::string> patterns;
};

// One include of the package. Both paths are relative to the package root, `to` with the package
// name already cut off, and `line` counts from 1.
struct Include {
  std::string from;
  int line = 0;
  std::string to;
};

// Strips carriage returns as well, so a map with CRLF line ends still matches its fences. Blank
// text gives an empty string.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Splits at runs of white space, so the spacing between patterns or around an arrow does not
// matter.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The layers of the map's ```layers block, lowest first; none without one.
std::vector<Layer> readLayers(const std::string& map) {
  std::istringstream in(map);
  std::vector<Layer> layers;
  bool inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (!inBlock) {
      inBlock = trim(line) == "```layers";
      continue;
    }
    // Reading ends at the first closing fence, so a second block is ignored; without a closing
    // fence the block runs to the end of the text.
    if (trim(line) == "```") break;
    if (trim(line).empty() || trim(line)[0] == '#') continue;
    // Looks at the untrimmed line, because the indentation is what marks a continuation. An
    // indented line before the first layer is read as a layer line instead.
    const bool continued = line[0] == ' ' || line[0] == '\t';
    if (continued && !layers.empty()) {
      for (auto& p : words(line)) layers.back().patterns.push_back(p);
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // `low: low/ shared.*` becomes the name `low` with the patterns `low/` and `shared.*`.
    layers.push_back({trim(line.substr(0, colon)), words(line.substr(colon + 1))});
  }
  return layers;
}

// How specifically `pattern` names `file`: none when it does not, else a
// rank where a file beats a folder and a longer folder a shorter one.
std::optional<std::size_t> specificity(const std::string& pattern, const std::string& file) {
  // A folder's rank is its length, so `biz/x/` with 6 beats `biz/` with 4.
  if (pattern.ends_with('/')) {
    if (file.starts_with(pattern)) return pattern.size();
    return std::nullopt;
  }
  // Has to stay above the length of any folder pattern, or a long folder would outrank a file
  // named directly.
  constexpr std::size_t kFile = 1'000'000;
  if (pattern.ends_with(".*")) {
    // `shared.*` leaves the stem `shared.`, which matches `shared.h` but not `shared_util.h`. A
    // slash after the stem rules the file out, so the pattern never reaches into folders.
    const auto stem = pattern.substr(0, pattern.size() - 1);  // keeps the dot
    if (file.starts_with(stem) && file.find('/', stem.size()) == std::string::npos) return kFile;
    return std::nullopt;
  }
  if (file == pattern) return kFile;
  return std::nullopt;
}

// The index of the layer of `file`, none when no pattern names it.
std::optional<std::size_t> layerOf(const std::vector<Layer>& layers, const std::string& file) {
  std::optional<std::size_t> best;
  std::size_t bestRank = 0;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    for (const auto& pattern : layers[i].patterns) {
      const auto rank = specificity(pattern, file);
      // The comparison is strict, so on equal ranks the first match stays: a file named by two
      // layers goes to the lower one.
      if (rank && (!best || *rank > bestRank)) {
        best = i;
        bestRank = *rank;
      }
    }
  }
  return best;
}

// Tells a file that lies in one of the layer's folders from one that was only named by a file
// pattern; unitOf treats the two differently.
bool namedByFolder(const Layer& layer, const std::string& file) {
  return std::any_of(layer.patterns.begin(), layer.patterns.end(),
                     [&](const std::string& p) { return p.ends_with('/') && file.starts_with(p); });
}

// The folder a file counts in for cycles, within its layer: a feature's or a
// screen's own folder, else the top folder ("." for the package root). A file
// that its layer names by its own pattern outside the layer's folders counts in
// the layer's first folder.
std::string unitOf(const Layer& layerOfFile, const std::string& file) {
  const auto& layer = layerOfFile.name;
  const auto slash = file.find('/');
  if (slash == std::string::npos) return layer + " .";
  // The recursion passes the folder pattern itself as the file. It starts with itself, so
  // namedByFolder holds and the call goes no deeper. With `mid: mid/ low/lifted.h`, the file
  // `low/lifted.h` becomes `mid/` and so the unit `mid mid`.
  if (!namedByFolder(layerOfFile, file)) {
    for (const auto& p : layerOfFile.patterns)
      if (p.ends_with('/')) return unitOf(layerOfFile, p);
  }
  const auto top = file.substr(0, slash);
  // `biz/x/a.h` in the layer `high` gives `high biz/x`, while a file directly in `biz/` has no
  // second slash and gives `high biz`.
  if (top == "biz" || top == "widgets") {
    const auto second = file.find('/', slash + 1);
    if (second != std::string::npos) return layer + " " + file.substr(0, second);
  }
  return layer + " " + top;
}

std::vector<std::string> packageFiles(const fs::path& root) {
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const auto rel = fs::relative(it->path(), root).generic_string();
    // `assets` is skipped at the root only, `tests` and `bench` at any depth. The recursion has to
    // be switched off before the loop advances the iterator, since the advance is what enters the
    // folder.
    if (it->is_directory() && (rel == "tests" || rel == "bench" || rel == "assets" ||
                               rel.ends_with("/bench") || rel.ends_with("/tests"))) {
      it.disable_recursion_pending();
      continue;
    }
    const auto ext = it->path().extension();
    if (it->is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(rel);
  }
  // Directory iteration has no specified order; sorting fixes both the order of the messages and
  // which include stands for an edge.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<Include> readIncludes(const fs::path& root, const std::string& file,
                                  const std::string& packageName) {
  // Only the quoted form at the start of a line matches, so angle-bracket includes and lines
  // commented out with `//` are passed over.
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::ifstream in(root / file);
  std::vector<Include> out;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before the filter, so the number is the line in the file and not the rank among the
    // includes.
    ++number;
    std::smatch m;
    if (!std::regex_search(line, m, kInclude)) continue;
    const std::string target = m[1];
    // The slash keeps a package `pkg` from claiming the includes of `pkg2`.
    const auto prefix = packageName + "/";
    if (target.starts_with(prefix)) out.push_back({file, number, target.substr(prefix.size())});
  }
  return out;
}

std::set<std::string> readExceptions(const std::string& text) {
  std::istringstream in(text);
  std::set<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    const auto w = words(line);
    // Rebuilt with single spaces, the form check() builds for its lookup. Lines of any other shape
    // are ignored.
    if (w.size() == 3 && w[1] == "->") out.insert(w[0] + " -> " + w[2]);
  }
  return out;
}

std::string where(const Include& inc) {
  return inc.from + ":" + std::to_string(inc.line);
}

// One message per cycle of units among `edges` (unit -> unit -> an include
// that makes the arrow), each naming the includes along it.
std::vector<std::string> cycles(
    const std::map<std::string, std::map<std::string, Include>>& edges) {
  // Tarjan's strongly connected components.
  std::map<std::string, int> index, low;
  std::vector<std::string> stack;
  std::set<std::string> onStack;
  std::vector<std::vector<std::string>> components;
  int next = 0;
  // `low[v]` ends as the smallest visit number known to be reachable from `v` within the current
  // stack. It is a std::function because the lambda calls itself.
  std::function<void(const std::string&)> visit = [&](const std::string& v) {
    index[v] = low[v] = next++;
    stack.push_back(v);
    onStack.insert(v);
    if (const auto out = edges.find(v); out != edges.end()) {
      for (const auto& [w, inc] : out->second) {
        if (!index.contains(w)) {
          visit(w);
          low[v] = std::min(low[v], low[w]);
        } else if (onStack.contains(w)) {
          // A unit that has left the stack belongs to a finished component and must not lower the
          // number, or separate groups would merge.
          low[v] = std::min(low[v], index[w]);
        }
      }
    }
    // Nothing earlier is reachable from `v`, so `v` and all that lies above it on the stack form
    // one component.
    if (low[v] == index[v]) {
      std::vector<std::string> component;
      std::string w;
      do {
        w = stack.back();
        stack.pop_back();
        onStack.erase(w);
        component.push_back(w);
      } while (w != v);
      // A single unit is no cycle: check() adds no edge from a unit to itself.
      if (component.size() > 1) components.push_back(component);
    }
  };
  for (const auto& [v, out] : edges)
    if (!index.contains(v)) visit(v);

  std::vector<std::string> messages;
  for (const auto& component : components) {
    const std::set<std::string> inside(component.begin(), component.end());
    // The smallest name, so the message begins at the same unit whatever order the search took.
    const auto start = *inside.begin();
    // The shortest way round from `start` back to itself inside the component.
    std::map<std::string, std::string> cameFrom;
    std::deque<std::string> queue{start};
    std::string last;
    // Breadth-first, so the first edge back to `start` closes a shortest cycle. An empty `last`
    // can mean "not found yet" because unit names contain at least a space.
    while (!queue.empty() && last.empty()) {
      const auto v = queue.front();
      queue.pop_front();
      for (const auto& [w, inc] : edges.at(v)) {
        if (!inside.contains(w)) continue;
        if (w == start) {
          last = v;
          break;
        }
        if (!cameFrom.contains(w)) {
          cameFrom[w] = v;
          queue.push_back(w);
        }
      }
    }
    std::vector<std::string> path{start};
    // Walks back from `last` and inserts behind `start`, which turns the order round: with A to B
    // to C to A, the path grows from A to A C and then A B C.
    for (auto v = last; v != start; v = cameFrom.at(v)) path.insert(path.begin() + 1, v);
    path.push_back(start);
    std::string text = "cycle of folders:";
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      const auto& inc = edges.at(path[i]).at(path[i + 1]);
      text += " [" + path[i] + "] " + where(inc) + " includes " + inc.to + " ->";
    }
    text += " [" + start + "]";
    messages.push_back(text);
  }
  return messages;
}

}  // namespace

// Messages come in groups: files without a layer, then include faults by file and line, then
// cycles, then stale allow-list entries.
std::vector<std::string> check(const fs::path& root, const std::string& packageName,
                               const std::string& map, const std::string& exceptions) {
  std::vector<std::string> messages;
  const auto layers = readLayers(map);
  if (layers.empty()) return {"the map has no ```layers block"};

  const auto files = packageFiles(root);
  // Holds only the files that were walked, so an include of a file under `tests/` is reported as
  // not in the package.
  const std::set<std::string> known(files.begin(), files.end());
  std::map<std::string, std::size_t> layerOfFile;
  for (const auto& file : files) {
    if (const auto layer = layerOf(layers, file))
      layerOfFile[file] = *layer;
    else
      messages.push_back(file + ": in no layer of the map");
  }

  const auto allowed = readExceptions(exceptions);
  std::set<std::string> used;
  std::map<std::string, std::map<std::string, Include>> edges;
  for (const auto& file : files) {
    for (const auto& inc : readIncludes(root, file, packageName)) {
      if (!known.contains(inc.to)) {
        messages.push_back(where(inc) + ": includes " + inc.to + ", which is not in the package");
        continue;
      }
      // The file without a layer already has its own message; its includes add no second one.
      if (!layerOfFile.contains(inc.from) || !layerOfFile.contains(inc.to)) continue;
      const auto arrow = inc.from + " -> " + inc.to;
      // Comes before the height test and the edges, so an allowed include neither counts as upward
      // nor closes a cycle.
      if (allowed.contains(arrow)) {
        used.insert(arrow);
        continue;
      }
      const auto& from = layers[layerOfFile[inc.from]].name;
      const auto& to = layers[layerOfFile[inc.to]].name;
      // Compares map positions: an include within one layer or down to a lower one goes on to the
      // cycle search.
      if (layerOfFile[inc.to] > layerOfFile[inc.from]) {
        messages.push_back(where(inc) + ": " + from + " includes " + inc.to +
                           " of the higher layer " + to);
        continue;
      }
      const auto a = unitOf(layers[layerOfFile[inc.from]], inc.from);
      const auto b = unitOf(layers[layerOfFile[inc.to]], inc.to);
      // emplace keeps the first include of a pair of units, so a cycle message names the earliest
      // one in file order.
      if (a != b) edges[a].emplace(b, inc);
      edges[b];
    }
  }
  for (auto& message : cycles(edges)) messages.push_back(std::move(message));
  for (const auto& arrow : allowed)
    if (!used.contains(arrow))
      messages.push_back("allow-list: " + arrow + " no longer occurs; remove it");
  return messages;
}

}  // namespace vorna::include_check
