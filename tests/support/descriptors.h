// Looking at this process's file descriptors from tests: which are open, and using them all up
// for a while to see how code copes without any.
#pragma once

#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

namespace vyn::testing {

// This process's open descriptors and what each refers to (the /proc link text).
std::map<int, std::string> open_descriptors();

// While it lives, no new descriptor can be opened in this process (but `spare` of them): the
// soft limit is lowered and what is left below it is filled. Restores both on destruction.
class DescriptorHog {
 public:
  explicit DescriptorHog(int spare = 0);
  ~DescriptorHog();
  DescriptorHog(const DescriptorHog&) = delete;
  DescriptorHog& operator=(const DescriptorHog&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

}  // namespace vyn::testing
