// A fixed-size queue from one producer thread to one consumer thread. Neither side ever
// blocks, locks or allocates: push fails when the queue is full, pop when it is empty.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace audio {

template <typename T, std::size_t N> class SpscQueue {
    static_assert(N >= 2 && (N & (N - 1)) == 0, "capacity must be a power of two");

  public:
    // Producer side.
    bool push(const T& v) {
        std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == N) {
            return false;
        }
        items_[tail & (N - 1)] = v;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer side: the oldest item, left in place; nullptr when empty.
    const T* front() const {
        std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) {
            return nullptr;
        }
        return &items_[head & (N - 1)];
    }

    // Consumer side: drops the item front() showed.
    void drop_front() {
        head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    bool pop(T& out) {
        const T* f = front();
        if (f == nullptr) {
            return false;
        }
        out = *f;
        drop_front();
        return true;
    }

    // Either side; exact only while the other side stands still.
    bool empty() const {
        return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
    }

    static constexpr std::size_t capacity() { return N; }

  private:
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
    std::array<T, N> items_{};
};

} // namespace audio
