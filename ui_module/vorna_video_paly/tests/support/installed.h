#pragma once

#include <memory>
#include <utility>

namespace app_test {

// Puts a fake in place of a seam's instance for one scope and restores the
// built-in instance afterwards. Setter is the seam's static setInstance.
template <class Fake, auto Setter>
class Installed {
 public:
  template <class... Args>
  explicit Installed(Args&&... args) : m_fake(std::make_shared<Fake>(std::forward<Args>(args)...)) {
    Setter(m_fake);
  }
  ~Installed() { Setter(nullptr); }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

  Fake& operator*() const { return *m_fake; }
  Fake* operator->() const { return m_fake.get(); }

 private:
  std::shared_ptr<Fake> m_fake;
};

}  // namespace app_test
