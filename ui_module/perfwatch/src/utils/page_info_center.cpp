/*
 * Adds and takes off pages at the last navigator only, while counting, numbering and the search
 * for the page below run over all navigators. Changes are announced through onPageDisAppear(),
 * whose observers run before the call returns, so its place among the steps decides which state of
 * the stack they see.
 */
#include "perfwatch/src/utils/page_info_center.h"

#include <algorithm>

#include "perfwatch/performance.h"

namespace perfwatch {
namespace {

constexpr char kDefaultName[] = "default";

std::shared_ptr<PageInfoCenter>& slot() {
  static std::shared_ptr<PageInfoCenter> current;
  return current;
}

bool matches(const PageInfoData& given, const PageInfoData& candidate) {
  if (given.id.empty()) return given.name == candidate.name;
  return given.id == candidate.id && given.name == candidate.name;
}

}  // namespace

std::shared_ptr<PageInfoCenter> PageInfoCenter::instance() {
  auto& current = slot();
  if (!current) current = std::make_shared<PageInfoCenter>();
  return current;
}

void PageInfoCenter::resetInstance() {
  slot() = std::make_shared<PageInfoCenter>();
}

std::string PageInfoCenter::nextPageId() {
  const std::int64_t now = wallNowMillis();
  // Keeps ids rising when the clock stands still or goes back: with 1000 as the last id, a time of
  // 1000 or 990 gives 1001, while 1005 gives 1005.
  m_lastId = now > m_lastId ? now : m_lastId + 1;
  return std::to_string(m_lastId);
}

void PageInfoCenter::pushPageNavigator(NavigatorInfoData navigator) {
  // Must come before the push: a new navigator without pages makes getCurPageInfo() null, and
  // nothing would be announced.
  onPageDisAppear(getCurPageInfo());
  m_navigators.push_back(std::move(navigator));
}

void PageInfoCenter::pushPageInfo(std::shared_ptr<PageInfoData> page) {
  if (m_navigators.empty()) pushPageNavigator(NavigatorInfoData{kDefaultName, std::nullopt});
  if (!page) {
    page = std::make_shared<PageInfoData>();
    page->id = nextPageId();
    page->name = kDefaultName;
  }
  // Counted before the page is added: with two pages on the stack the new one gets index 3.
  page->index = static_cast<std::int64_t>(getCurPageCount()) + 1;
  if (page->id.empty()) page->id = nextPageId();
  auto& pages = m_navigators.back().pages;
  if (!pages) pages.emplace();
  // The old page is announced while it is still on top; after push_back getCurPageInfo() would
  // give the new one.
  onPageDisAppear(getCurPageInfo());
  pages->push_back(page);
  onPageDisAppear(page);
  onPageDisAppear(page);
}

std::shared_ptr<PageInfoData> PageInfoCenter::popPageInfo(
    const std::shared_ptr<PageInfoData>& page) {
  if (page) return removePageInfo(page);
  if (m_navigators.empty()) return nullptr;
  auto& pages = m_navigators.back().pages;
  if (!pages || pages->empty()) return nullptr;
  const std::shared_ptr<PageInfoData> current = getCurPageInfo();
  // Sent with the page still on top, whereas removePageInfo() announces after the erase.
  onPageDisAppear(current);
  onPageDisAppear(current);
  std::shared_ptr<PageInfoData> taken = pages->back();
  // The last page of the last navigator has the highest index, so the others need no renumbering.
  pages->pop_back();
  onPageDisAppear(getCurPageInfo());
  return taken;
}

std::shared_ptr<PageInfoData> PageInfoCenter::removePageInfo(
    const std::shared_ptr<PageInfoData>& page) {
  if (!page || m_navigators.empty()) return nullptr;
  auto& pages = m_navigators.back().pages;
  if (!pages) return nullptr;
  const auto found = std::find_if(pages->rbegin(), pages->rend(), [&](const auto& candidate) {
    return matches(*page, *candidate);
  });
  if (found == pages->rend()) return nullptr;
  const bool wasCurrent = found == pages->rbegin();
  std::shared_ptr<PageInfoData> removed = *found;
  // A reverse iterator's base() lies one element further on, hence the step: in [a, b, c] with b
  // found, found.base() is at c and std::next(found).base() at b. The erase invalidates `found`,
  // so the page and wasCurrent are taken first.
  pages->erase(std::next(found).base());
  onPageDisAppear(removed);
  onPageDisAppear(removed);
  if (wasCurrent) onPageDisAppear(getCurPageInfo());
  updatePageCount();
  return removed;
}

std::shared_ptr<PageInfoData> PageInfoCenter::getCurPageInfo() const {
  if (m_navigators.empty()) return nullptr;
  const auto& pages = m_navigators.back().pages;
  if (!pages || pages->empty()) return nullptr;
  return pages->back();
}

std::shared_ptr<PageInfoData> PageInfoCenter::getLastPageInfo() const {
  if (getCurPageCount() < 2) return nullptr;
  std::size_t n = 2;
  for (auto it = m_navigators.rbegin(); it != m_navigators.rend(); ++it) {
    if (!it->pages) continue;
    const auto& pages = *it->pages;
    if (pages.size() < n) {
      n -= pages.size();
      continue;
    }
    // Here `n` counts from the end of this navigator. With pages [a, b] and then [c], n = 2
    // exceeds the one page of the last navigator and drops to 1, which picks b.
    return pages[pages.size() - n];
  }
  return nullptr;
}

std::size_t PageInfoCenter::getCurPageCount() const {
  std::size_t count = 0;
  for (const auto& navigator : m_navigators) {
    if (navigator.pages) count += navigator.pages->size();
  }
  return count;
}

void PageInfoCenter::updatePageCount() {
  std::int64_t index = 0;
  for (auto& navigator : m_navigators) {
    if (!navigator.pages) continue;
    // Pages are shared objects, so a record holding one sees its new index too.
    for (auto& page : *navigator.pages) page->index = ++index;
  }
}

void PageInfoCenter::onPageDisAppear(const std::shared_ptr<PageInfoData>& page) {
  // The event carries nothing of the page, which only decides whether one is sent.
  if (page) Performance::instance().pushEvent(PageLifecycleEvent{});
}

}  // namespace perfwatch
