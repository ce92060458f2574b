#pragma once

#include <memory>

// The binding to the maker's reporting library. Held by the App; any thread.
namespace tessel_vuder::utils::trelk {

class TrelkCore {
 public:
  static std::shared_ptr<TrelkCore> create();
  // Initialises the library; false when it could not be.
  bool init();
  // Gives the library time to deliver the last record, then lets it go.
  void release();
};

}  // namespace tessel_vuder::utils::trelk
