#include "parallel_tasks.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace odds {

namespace {

// The stop flag of the run the thread works for.
thread_local const std::atomic<bool>* current_stop = nullptr;

// What the workers of one run share.
struct Shared {
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;
    std::exception_ptr failure;  // the first failure of a body
};

// The run's threads, joined when it goes out of scope, however that happens:
// asked to stop first, so that the join is quick.
class Pool {
public:
    explicit Pool(Shared& shared) : shared_(shared) {}
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool() {
        shared_.stop = true;
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }
    void add(std::thread t) { threads_.push_back(std::move(t)); }
    void reserve(std::size_t n) { threads_.reserve(n); }

private:
    Shared& shared_;
    std::vector<std::thread> threads_;
};

}  // namespace

bool stop_requested() noexcept {
    return current_stop != nullptr && current_stop->load(std::memory_order_relaxed);
}

int workers_for(std::uint64_t first, std::uint64_t last, int threads) noexcept {
    if (first >= last) return 0;
    return static_cast<int>(std::min<std::uint64_t>(std::max(threads, 1), last - first));
}

bool run_tasks(std::uint64_t first, std::uint64_t last, int threads,
               const std::function<void(std::uint64_t, int)>& body,
               const std::function<bool()>& keep_going) {
    const int workers = workers_for(first, last, threads);
    if (workers == 0) return true;
    Shared shared;
    shared.next = first;

    auto work = [&shared, &body, last](int worker) {
        current_stop = &shared.stop;
        try {
            while (!shared.stop.load(std::memory_order_relaxed)) {
                const std::uint64_t task = shared.next.fetch_add(1, std::memory_order_relaxed);
                if (task >= last) break;
                body(task, worker);
            }
        } catch (const Stopped&) {
        } catch (...) {
            std::lock_guard<std::mutex> lock(shared.mutex);
            if (!shared.failure) shared.failure = std::current_exception();
            shared.stop = true;
        }
        current_stop = nullptr;
        std::lock_guard<std::mutex> lock(shared.mutex);
        --shared.running;
        shared.finished.notify_all();
    };

    bool asked_to_stop = false;
    {
        Pool pool(shared);
        pool.reserve(static_cast<std::size_t>(workers));
        for (int i = 0; i < workers; ++i) {
            {
                std::lock_guard<std::mutex> lock(shared.mutex);
                ++shared.running;
            }
            try {
                pool.add(std::thread(work, i));
            } catch (const std::system_error& e) {
                {
                    std::lock_guard<std::mutex> lock(shared.mutex);
                    --shared.running;
                }
                if (i > 0) break;  // the threads already started do the work
                // Not one thread: nothing runs. The system lacked the memory
                // of a thread (its stack) or a thread itself: out of memory
                // to the caller, as any allocation that fails.
                if (e.code() == std::errc::resource_unavailable_try_again) throw std::bad_alloc();
                throw;
            } catch (...) {
                std::lock_guard<std::mutex> lock(shared.mutex);
                --shared.running;
                if (i == 0) throw;  // not one thread: nothing runs
                break;              // the threads already started do the work
            }
        }
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(shared.mutex);
                if (shared.finished.wait_for(lock, std::chrono::milliseconds(30),
                                             [&] { return shared.running == 0; }))
                    break;
            }
            if (!asked_to_stop && !keep_going()) {
                asked_to_stop = true;
                shared.stop = true;
            }
        }
    }  // every worker joined
    if (shared.failure) std::rethrow_exception(shared.failure);
    return !asked_to_stop;
}

}  // namespace odds
