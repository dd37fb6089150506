// The kept scratch blocks: a short list under a lock, least recently used
// given back first.
//
// After fork() the child has only the forking thread: a handler run in the
// child forgets the list (another thread may have held its lock at the
// fork), and its blocks stay with the child unused.
#include "common/kept_scratch.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "common/huge_pages.h"

namespace drovel {
namespace {

// At most this many bytes kept, and never more than an eighth of the
// memory: pages that stay faulted in against memory the rest of the
// process cannot have.
constexpr std::size_t kMostKeptBytes = std::size_t{512} << 20;
// At most this many blocks: a stack's copies in flight, a few calls at once.
constexpr int kMostKeptBlocks = 96;
// A kept block serves a request of at least this fraction of its size, so
// that a small call does not hold a large block.
constexpr std::size_t kLeastUseDivisor = 2;

struct Kept {
  unsigned char* base;
  std::size_t capacity;
  std::uint64_t used;  // when given back, for the least recently used
};

struct KeptList {
  std::mutex lock;
  Kept blocks[kMostKeptBlocks];
  int count = 0;
  std::size_t bytes = 0;
  std::uint64_t clock = 0;
  KeptList* forgotten_before = nullptr;  // touched in fork handlers only
};

KeptList* fresh_list() { return new (std::nothrow) KeptList; }

std::atomic<KeptList*> the_list{nullptr};
// The lists forked children forgot (a child's child forgets its own too),
// still reachable, so that leak checkers do not count their blocks as lost.
KeptList* forgotten_lists = nullptr;

void forget_list_in_child() {
  KeptList* list = the_list.load(std::memory_order_relaxed);
  if (list == nullptr) return;
  list->forgotten_before = forgotten_lists;
  forgotten_lists = list;
  the_list.store(nullptr, std::memory_order_relaxed);
}

KeptList* kept_list() {
  KeptList* list = the_list.load(std::memory_order_acquire);
  if (list != nullptr) return list;
  static const bool handler = pthread_atfork(nullptr, nullptr, forget_list_in_child) == 0;
  if (!handler) return nullptr;  // nothing kept
  KeptList* made = fresh_list();
  if (made == nullptr) return nullptr;
  if (!the_list.compare_exchange_strong(list, made, std::memory_order_acq_rel)) {
    delete made;
    return list;
  }
  return made;
}

std::size_t bound() {
  static const std::size_t most = [] {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return kMostKeptBytes;
    const double eighth = static_cast<double>(pages) * static_cast<double>(page) / 8;
    return eighth < static_cast<double>(kMostKeptBytes) ? static_cast<std::size_t>(eighth)
                                                        : kMostKeptBytes;
  }();
  return most;
}

// Exactly `bytes` of the C library's, as the copies were before they were
// kept (the tests that make one allocation fail name it by its size).
unsigned char* allocate(std::size_t bytes) {
  auto* block = static_cast<unsigned char*>(std::malloc(bytes));
  advise_huge_pages(block, bytes);
  return block;
}

}  // namespace

void* take_scratch(std::size_t bytes, std::size_t* capacity) {
  if (bytes == 0) bytes = 1;
  if (KeptList* list = kept_list()) {
    std::lock_guard<std::mutex> hold(list->lock);
    int best = -1;
    for (int i = 0; i < list->count; ++i) {
      const std::size_t c = list->blocks[i].capacity;
      if (c >= bytes && c / kLeastUseDivisor <= bytes &&
          (best < 0 || c < list->blocks[best].capacity))
        best = i;
    }
    if (best >= 0) {
      unsigned char* block = list->blocks[best].base;
      *capacity = list->blocks[best].capacity;
      list->bytes -= *capacity;
      list->blocks[best] = list->blocks[--list->count];
      return block;
    }
  }
  unsigned char* block = allocate(bytes);
  if (block == nullptr && trim_scratch() > 0) block = allocate(bytes);
  *capacity = block == nullptr ? 0 : bytes;
  return block;
}

void give_back_scratch(void* block, std::size_t capacity) {
  if (block == nullptr) return;
  auto* base = static_cast<unsigned char*>(block);
  KeptList* list = kept_list();
  if (list == nullptr || capacity > bound()) {
    std::free(base);
    return;
  }
  unsigned char* freed[kMostKeptBlocks + 1];
  int free_count = 0;
  {
    std::lock_guard<std::mutex> hold(list->lock);
    list->blocks[list->count++] = {base, capacity, ++list->clock};
    list->bytes += capacity;
    while (list->bytes > bound() || list->count == kMostKeptBlocks) {
      int oldest = 0;
      for (int i = 1; i < list->count; ++i)
        if (list->blocks[i].used < list->blocks[oldest].used) oldest = i;
      freed[free_count++] = list->blocks[oldest].base;
      list->bytes -= list->blocks[oldest].capacity;
      list->blocks[oldest] = list->blocks[--list->count];
    }
  }
  for (int i = 0; i < free_count; ++i) std::free(freed[i]);
}

std::size_t trim_scratch() {
  KeptList* list = the_list.load(std::memory_order_acquire);
  if (list == nullptr) return 0;
  unsigned char* freed[kMostKeptBlocks];
  int free_count = 0;
  std::size_t bytes = 0;
  {
    std::lock_guard<std::mutex> hold(list->lock);
    for (int i = 0; i < list->count; ++i) freed[free_count++] = list->blocks[i].base;
    bytes = list->bytes;
    list->count = 0;
    list->bytes = 0;
  }
  for (int i = 0; i < free_count; ++i) std::free(freed[i]);
  return bytes;
}

std::size_t kept_scratch_bytes() {
  KeptList* list = the_list.load(std::memory_order_acquire);
  if (list == nullptr) return 0;
  std::lock_guard<std::mutex> hold(list->lock);
  return list->bytes;
}

}  // namespace drovel
