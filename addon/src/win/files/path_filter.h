#pragma once

// The path filter rules of the folder scan and the folder watch.
//
// - Pattern rule: every pattern option is an ECMAScript regular expression
//   over wide text (std::wstring), case-sensitive, tested by search (a match
//   anywhere in the text). A pattern that does not compile is reported on
//   standard error ("Regex error: ...") and left out of its compiled list.
// - Extension test: an "extFilter" with include and exclude lists, applied to
//   a file's lower-cased extension.
// - PathFilter: one fine-grained directory entry, with its per-level folder
//   patterns, its omit and cover rules and its own optional extension test.
//
// Paths handed to the tests are the system's ("/" separates); only their last
// element is looked at. A filter is compiled once, on first use, safely from
// several threads; afterwards every test only reads it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mardel {

// Wide text of UTF-8 text, each invalid sequence as U+FFFD.
std::wstring ToWideText(std::string_view utf8);

// The pattern rule: compiles `pattern`, or reports the compiler's message and
// answers nullopt.
std::optional<std::wregex> CompilePattern(const std::wstring& pattern);
// Every pattern that compiles, in order.
std::vector<std::wregex> CompilePatterns(const std::vector<std::wstring>& patterns);

// Search: the pattern matches any part of `text`.
bool Matches(const std::wregex& pattern, std::wstring_view text);
bool MatchesAny(const std::vector<std::wregex>& patterns, std::wstring_view text);

// The last element of a path.
std::wstring_view LastElement(std::wstring_view path);
std::string_view LastElement(std::string_view path);
// The extension of a file: the last element cut at the first ":", the text
// after its last "." (none for "." and ".." and when the only dot leads the
// name), letters A to Z lowered; empty when there is none.
std::wstring FileExtension(std::wstring_view path);
// The last element cut at the first ":", without the extension and its dot.
std::wstring FileStem(std::wstring_view path);

// Inputs of one extension test.
struct ExtensionTest {
  bool hasExtFilter = false;
  bool hasExcludes = false;
  std::vector<std::wstring> excludes;
  std::vector<std::wstring> includes;
};

// True when the extension test filters `extension` (as FileExtension gives
// it) out: with excludes, exactly the excluded extensions; otherwise every
// extension not included.
bool IsExtensionFilteredBy(std::wstring_view extension, bool hasExtFilter, bool hasExcludes,
                           const std::vector<std::wstring>& excludes,
                           const std::vector<std::wstring>& includes);
bool IsExtensionFilteredBy(std::wstring_view extension, const ExtensionTest& test);

// An omit or cover rule: a pattern for the stem and the extensions it applies
// to (all when empty).
struct FileNameRule {
  std::wstring pattern;
  std::vector<std::wstring> extensions;
};
struct CompiledFileNameRule {
  std::wregex pattern;
  std::vector<std::wstring> extensions;
};

class PathFilter {
 public:
  PathFilter(std::vector<std::wstring> dirPatterns, std::vector<FileNameRule> omits,
             std::vector<FileNameRule> covers, std::vector<std::wstring> excludes,
             std::vector<std::wstring> includes, bool hasExtFilter, bool hasExcludes);
  // A copy takes the sources (moves copy too); it compiles on its own first use.
  PathFilter(const PathFilter& other);
  PathFilter& operator=(const PathFilter&) = delete;
  PathFilter& operator=(PathFilter&&) = delete;

  // Builds the compiled lists once (omits, covers, then folder levels); later
  // calls do nothing. Safe when several threads make the first call at once.
  void Compile() const;

  // Whether the entry governs a path with these elements (relative to the
  // consumer's root): compiled level i matches element i for every level, and
  // the path has more elements than there are levels.
  bool AppliesTo(std::span<const std::wstring> elements) const;
  // The entry's own extension test on the file's extension.
  bool IsExtensionFiltered(std::wstring_view path) const;
  // The omit and cover rules: true when the file is filtered out.
  bool IsFiltered(std::wstring_view path) const;

  // The compiled folder levels (Compile first).
  const std::vector<std::wregex>& DirRegexes() const { return dirRegexes_; }

  const std::vector<std::wstring> dirPatterns;
  const std::vector<FileNameRule> omits;
  const std::vector<FileNameRule> covers;
  const std::vector<std::wstring> excludes;
  const std::vector<std::wstring> includes;
  const bool hasExtFilter;
  const bool hasExcludes;

 private:
  mutable std::vector<std::wregex> dirRegexes_;
  mutable std::vector<CompiledFileNameRule> omitRegexes_;
  mutable std::vector<CompiledFileNameRule> coverRegexes_;
  mutable std::once_flag compileOnce_;
};

}  // namespace mardel
