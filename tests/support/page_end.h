// Room for `count` doubles that end exactly where an unreadable page
// begins: a routine that reads past its operand faults at once.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace zmt_test {

class page_end {
 public:
  explicit page_end(std::size_t count) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    bytes_ = (count * sizeof(double) + page - 1) / page * page + page;
    void* map = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    base_ = static_cast<char*>(map);
    char* guard = base_ + bytes_ - page;
    if (mprotect(guard, page, PROT_NONE) != 0) return;
    end_ = reinterpret_cast<double*>(guard);
  }
  ~page_end() {
    if (base_) munmap(base_, bytes_);
  }
  page_end(const page_end&) = delete;
  page_end& operator=(const page_end&) = delete;

  // One past the last readable double (null when the mapping failed).
  double* end() const { return end_; }
  // The last `count` readable doubles.
  double* last(std::size_t count) const { return end_ ? end_ - count : nullptr; }

 private:
  char* base_ = nullptr;
  std::size_t bytes_ = 0;
  double* end_ = nullptr;
};

}  // namespace zmt_test
