// Takes two locks on two threads, one after the other, so that nothing ever
// waits: the first thread in one order, the second in the order its argument
// names. Only a lock-order check can tell that the two orders could deadlock.
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace {

template <class First, class Second>
void takeBoth(First& first, Second& second) {
  std::lock_guard<First> a(first);
  std::lock_guard<Second> b(second);
}

template <class Second>
void run(std::shared_mutex& line, Second& other, bool reversed) {
  std::thread([&] { takeBoth(line, other); }).join();
  std::thread([&] {
    if (reversed)
      takeBoth(other, line);
    else
      takeBoth(line, other);
  }).join();
}

}  // namespace

// Usage: lockorder_child mutex|shared|shared-read both|one
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const bool reversed = std::strcmp(argv[2], "both") == 0;
  std::mutex first, second;
  std::shared_mutex line;
  if (std::strcmp(argv[1], "mutex") == 0) {
    std::thread([&] { takeBoth(first, second); }).join();
    std::thread([&] {
      if (reversed)
        takeBoth(second, first);
      else
        takeBoth(first, second);
    }).join();
  } else if (std::strcmp(argv[1], "shared") == 0) {
    run(line, second, reversed);
  } else if (std::strcmp(argv[1], "shared-read") == 0) {
    // As a refresh and a lookup: the one holds the line's lock exclusively and
    // takes the mutex, the other holds the mutex and takes the line's lock shared.
    std::thread([&] {
      std::unique_lock<std::shared_mutex> a(line);
      std::lock_guard<std::mutex> b(second);
    }).join();
    std::thread([&] {
      if (reversed) {
        std::lock_guard<std::mutex> b(second);
        std::shared_lock<std::shared_mutex> a(line);
      } else {
        std::shared_lock<std::shared_mutex> a(line);
        std::lock_guard<std::mutex> b(second);
      }
    }).join();
  } else {
    return 2;
  }
  return 0;
}
