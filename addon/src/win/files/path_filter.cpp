/*
 * Decides whether a path is kept or dropped, using regular expressions on folder names and file
 * stems plus exact tests on extensions. Each path is reduced to its last element, cut at a colon
 * and split into a stem and a lower-cased extension, and the rules see only those two pieces. The
 * filter stores its rules as text and compiles them on first need, so AppliesTo and IsFiltered
 * both call Compile before reading the compiled lists. IsExtensionFiltered uses no patterns and
 * skips that step.
 */
#include "files/path_filter.h"

#include <algorithm>

#include "pexa/win/wide_text.h"
#include "scan/scan_text.h"
#include "util/console.h"

namespace mardel {

namespace {

// Exact, case-sensitive comparison. Extensions arrive here lowered, so a list entry written "TXT"
// never equals the "txt" taken from a file.
bool Contains(const std::vector<std::wstring>& list, std::wstring_view text) {
  return std::any_of(list.begin(), list.end(), [&](const std::wstring& e) { return e == text; });
}

// The name a rule looks at: the last element up to its first ":".
std::wstring_view RuleName(std::wstring_view path) {
  // The slash cut comes first, so a colon in an earlier element has no effect: "x:/dir/b.txt:s"
  // gives "b.txt:s", then "b.txt".
  std::wstring_view name = LastElement(path);
  if (const auto colon = name.find(L':'); colon != std::wstring_view::npos) {
    name = name.substr(0, colon);
  }
  return name;
}

// Position of the extension's dot in a rule name, npos when there is none.
std::size_t ExtensionDot(std::wstring_view name) {
  if (name == L"." || name == L"..") return std::wstring_view::npos;
  const auto dot = name.rfind(L'.');
  // A leading dot belongs to the name, so ".profile" is all stem, while ".a.b" splits at index 2.
  // A failed rfind is already npos and passes through.
  return dot == 0 ? std::wstring_view::npos : dot;
}

bool Hits(const CompiledFileNameRule& rule, std::wstring_view stem, std::wstring_view extension) {
  return Matches(rule.pattern, stem) &&
         (rule.extensions.empty() || Contains(rule.extensions, extension));
}

std::vector<CompiledFileNameRule> CompileRules(const std::vector<FileNameRule>& rules) {
  std::vector<CompiledFileNameRule> compiled;
  compiled.reserve(rules.size());
  for (const auto& rule : rules) {
    // A rule whose pattern fails to compile is dropped whole, together with its extension list.
    if (auto pattern = CompilePattern(rule.pattern)) {
      compiled.push_back(CompiledFileNameRule{std::move(*pattern), rule.extensions});
    }
  }
  return compiled;
}

}  // namespace

std::wstring ToWideText(std::string_view utf8) {
  const std::u16string utf16 = pexa::win::ToUtf16Lenient(utf8);
  std::wstring wide;
  wide.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t c = utf16[i];
    // Joins a surrogate pair into one code point: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. This relies on a wchar_t that can hold values above 0xFFFF. An unpaired half is
    // copied as it stands.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] < 0xE000) {
      wide.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00)));
      // The low half was consumed with the high one.
      ++i;
    } else {
      wide.push_back(static_cast<wchar_t>(c));
    }
  }
  return wide;
}

std::optional<std::wregex> CompilePattern(const std::wstring& pattern) {
  try {
    return std::wregex(pattern, std::regex_constants::ECMAScript);
  } catch (const std::regex_error& e) {
    WriteErr(std::string(text::kRegexError) + e.what());
    return std::nullopt;
  }
}

std::vector<std::wregex> CompilePatterns(const std::vector<std::wstring>& patterns) {
  std::vector<std::wregex> compiled;
  compiled.reserve(patterns.size());
  for (const auto& pattern : patterns) {
    if (auto re = CompilePattern(pattern)) compiled.push_back(std::move(*re));
  }
  return compiled;
}

bool Matches(const std::wregex& pattern, std::wstring_view text) {
  // A rule that must cover the whole text needs its own ^ and $.
  return std::regex_search(text.begin(), text.end(), pattern);
}

bool MatchesAny(const std::vector<std::wregex>& patterns, std::wstring_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::wregex& p) { return Matches(p, text); });
}

std::wstring_view LastElement(std::wstring_view path) {
  const auto slash = path.rfind(L'/');
  // A path ending in "/" yields an empty element.
  return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

std::string_view LastElement(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::wstring FileExtension(std::wstring_view path) {
  const std::wstring_view name = RuleName(path);
  const auto dot = ExtensionDot(name);
  if (dot == std::wstring_view::npos) return {};
  // "a.tar.GZ" gives "gz" and "name." gives an empty extension.
  std::wstring extension(name.substr(dot + 1));
  for (wchar_t& c : extension) {
    // Only ASCII letters are lowered, so the result doesn't depend on the locale.
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return extension;
}

// Keeps the case, unlike FileExtension: "Report.TXT" gives "Report".
std::wstring FileStem(std::wstring_view path) {
  const std::wstring_view name = RuleName(path);
  const auto dot = ExtensionDot(name);
  return std::wstring(dot == std::wstring_view::npos ? name : name.substr(0, dot));
}

bool IsExtensionFilteredBy(std::wstring_view extension, bool hasExtFilter, bool hasExcludes,
                           const std::vector<std::wstring>& excludes,
                           const std::vector<std::wstring>& includes) {
  if (!hasExtFilter) return false;
  // Once hasExcludes is set, the include list is ignored.
  if (hasExcludes) return Contains(excludes, extension);
  // An empty include list therefore filters out every extension.
  return !Contains(includes, extension);
}

bool IsExtensionFilteredBy(std::wstring_view extension, const ExtensionTest& test) {
  return IsExtensionFilteredBy(extension, test.hasExtFilter, test.hasExcludes, test.excludes,
                               test.includes);
}

PathFilter::PathFilter(std::vector<std::wstring> dirPatterns_, std::vector<FileNameRule> omits_,
                       std::vector<FileNameRule> covers_, std::vector<std::wstring> excludes_,
                       std::vector<std::wstring> includes_, bool hasExtFilter_, bool hasExcludes_)
    : dirPatterns(std::move(dirPatterns_)),
      omits(std::move(omits_)),
      covers(std::move(covers_)),
      excludes(std::move(excludes_)),
      includes(std::move(includes_)),
      hasExtFilter(hasExtFilter_),
      hasExcludes(hasExcludes_) {}

// A std::once_flag can't be copied, so the copy is built from the sources with a fresh flag and
// empty compiled lists.
PathFilter::PathFilter(const PathFilter& other)
    : PathFilter(other.dirPatterns, other.omits, other.covers, other.excludes, other.includes,
                 other.hasExtFilter, other.hasExcludes) {}

void PathFilter::Compile() const {
  // If an exception escapes the lambda, the flag stays unset and the next call tries again.
  std::call_once(compileOnce_, [this] {
    omitRegexes_ = CompileRules(omits);
    coverRegexes_ = CompileRules(covers);
    dirRegexes_ = CompilePatterns(dirPatterns);
  });
}

bool PathFilter::AppliesTo(std::span<const std::wstring> elements) const {
  Compile();
  // Two levels need at least three elements, such as "a", "b", "file", leaving one below the
  // matched folders.
  if (elements.size() <= dirRegexes_.size()) return false;
  for (std::size_t i = 0; i < dirRegexes_.size(); ++i) {
    if (!Matches(dirRegexes_[i], elements[i])) return false;
  }
  return true;
}

bool PathFilter::IsExtensionFiltered(std::wstring_view path) const {
  return IsExtensionFilteredBy(FileExtension(path), hasExtFilter, hasExcludes, excludes, includes);
}

bool PathFilter::IsFiltered(std::wstring_view path) const {
  Compile();
  const std::wstring extension = FileExtension(path);
  const std::wstring stem = FileStem(path);
  // Omit rules run first, so a file hit by both an omit and a cover rule is filtered out.
  for (const auto& rule : omitRegexes_) {
    if (Hits(rule, stem, extension)) return true;
  }
  // Without compiled cover rules, whatever wasn't omitted stays; with some, a file must hit at
  // least one to stay.
  if (coverRegexes_.empty()) return false;
  for (const auto& rule : coverRegexes_) {
    if (Hits(rule, stem, extension)) return false;
  }
  return true;
}

}  // namespace mardel
