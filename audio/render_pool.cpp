#include "audio/render_pool.h"

#include "platform/tell.h"

#include <cstdio>
#include <system_error>

namespace audio {

void Stretch::render() {
    samples.resize(static_cast<std::size_t>(end - begin));
    std::uint64_t at = begin;
    for (const auto& [sample, command] : commands) {
        // Commands must be in order and lie between begin and end, or this unsigned difference
        // wraps. With begin 100, end 110 and a command at 104, 4 samples precede it and 6 follow.
        start.render(samples.data() + (at - begin), static_cast<std::size_t>(sample - at));
        at = sample;
        start.apply(command);
    }
    start.render(samples.data() + (at - begin), static_cast<std::size_t>(end - at));
    // Here, side by side, rather than by the one thread that writes the file.
    peak = peak_of(samples.data(), samples.size());
}

int peak_of(const std::int16_t* samples, std::size_t n) {
    int peak = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Widened to int first, so -32768 negates to 32768 without overflow.
        int v = samples[i];
        int a = v < 0 ? -v : v;
        peak = a > peak ? a : peak;
    }
    return peak;
}

RenderPool::RenderPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error& e) {
            // Fewer workers only make it slower; with none, the owner renders.
            platform::tell("cannot start a sound renderer: %s", e.what());
            break;
        }
    }
}

RenderPool::~RenderPool() {
    {
        std::lock_guard<std::mutex> l(m_);
        quit_ = true;
    }
    more_.notify_all();
    for (std::thread& t : workers_) {
        t.join();
    }
}

void RenderPool::submit(std::unique_ptr<Stretch> s) {
    Stretch* p = s.get();
    order_.push_back(std::move(s));
    if (workers_.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> l(m_);
        todo_.push_back(p);
    }
    more_.notify_one();
}

std::unique_ptr<Stretch> RenderPool::collect() {
    if (order_.empty()) {
        return nullptr;
    }
    std::unique_ptr<Stretch> s = std::move(order_.front());
    order_.pop_front();
    if (workers_.empty()) {
        s->render();
        return s;
    }
    std::unique_lock<std::mutex> l(m_);
    finished_.wait(l, [&] { return s->done; });
    return s;
}

void RenderPool::work() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
        more_.wait(l, [this] { return quit_ || !todo_.empty(); });
        if (todo_.empty()) {
            return; // quitting, and nothing left that anyone waits for
        }
        Stretch* s = todo_.front();
        todo_.pop_front();
        l.unlock();
        s->render();
        l.lock();
        s->done = true;
        finished_.notify_all();
    }
}

} // namespace audio
