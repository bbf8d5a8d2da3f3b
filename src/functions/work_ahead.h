// Work on the files of many messages done on a helper thread beside the
// interpreter's thread, which sets the tails as the results come in. In a
// one-call listing the system calls on each file (its status, or opening
// and reading its header) are most of the cost, and setting the
// interpreter's variables the rest; the two then overlap. Both threads
// work: each takes the next file nobody has taken yet, and the
// interpreter's thread takes one whenever the file it needs next is not
// done, so it never waits for a file that nobody is working on.
//
// The helper works on each file once, where the listing last found it, and
// gives up on it at the first thing that goes wrong: a file renamed
// meanwhile, one that cannot be read, memory running out. The interpreter's
// thread then does that message the usual way, which looks for a renamed
// file again and says what went wrong; so the outcome of a call is the one
// it would have without the helper. No thread at all (none could be
// started) leaves every message to it.
//
// The helper starts with the rights of the thread that makes it (Linux
// keeps them per thread): made while the mailbox is open, it acts as the
// Maildir's owner as that thread does.
//
// A Job is what is done with one file:
//   using Value = ...;                    // its result, default-constructible
//   void prepare(Value&) const;           // readies a result slot, once
//   bool run(const fileio::FileAt&, Value&) noexcept;  // false: give up
// Each thread has a Job of its own.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "fileio/regular_file.h"

namespace zu {

template <typename Job>
class WorkAhead {
public:
    using Value = typename Job::Value;

    // How many files may be done before the interpreter's thread has taken
    // them: the results held at once.
    static constexpr std::size_t defaultWindow = 512;

    // The files, in the order they are taken; an empty name for one the
    // helper must leave to the caller. They, and the names, must stay valid
    // until this object is gone.
    WorkAhead(std::span<const fileio::FileAt> files, Job helperJob, Job ownJob,
              std::size_t window = defaultWindow)
        : files_(files),
          window_(window == 0 ? 1 : window),
          helperJob_(std::move(helperJob)),
          ownJob_(std::move(ownJob)) {}
    WorkAhead(const WorkAhead&) = delete;
    WorkAhead& operator=(const WorkAhead&) = delete;

    // Stops the helper where it is and waits for it.
    ~WorkAhead() {
        if (helper_.joinable()) {
            stopping_.store(true, std::memory_order_release);
            // Room for every file: a helper waiting for room wakes and stops.
            released_.store(files_.size(), std::memory_order_release);
            released_.notify_all();
            helper_.join();
        }
    }

    // Starts the helper; false when no thread could be started, and every
    // file is then the caller's. The results' slots are made here, so that
    // a listing that starts no helper makes none.
    bool start() noexcept {
        if (files_.empty()) {
            return false;
        }
        // The helper blocks every signal, so that the interpreter's own
        // handlers (Regina's HALT on SIGINT, say) run on the interpreter's
        // thread, never on one it does not know. A thread starts with its
        // creator's mask, so the mask is set around the start.
        sigset_t all;
        sigset_t callers;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &callers);
        try {
            slots_.reset(new Slot[window_]);
            for (std::size_t index = 0; index < window_; ++index) {
                helperJob_.prepare(slots_[index].value);
            }
            helper_ = std::thread([this] { helpAll(); });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        pthread_sigmask(SIG_SETMASK, &callers, nullptr);
        return helping();
    }

    // The result for the `index`-th file, once it is done; nothing when the
    // caller must do that file itself: no helper runs, or it gave up on
    // the file. Files are taken in order, each once; what is given stays
    // valid until the next take.
    [[nodiscard]] const Value* take(std::size_t index) {
        if (taken_ > 0) {
            release(taken_ - 1);
        }
        taken_ = index + 1;
        if (!helping()) {
            return nullptr;
        }
        Slot& slot = slots_[index % window_];
        std::uint32_t state = slot.state.load(std::memory_order_acquire);
        while (state == pending) {
            // Rather than wait for the helper, this thread does the next
            // file nobody has taken, this one or a later one in the window.
            std::size_t next = next_.load(std::memory_order_acquire);
            if (next < files_.size() && next < index + window_) {
                if (next_.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel)) {
                    work(ownJob_, next);
                }
            } else {
                slot.state.wait(pending, std::memory_order_acquire);
            }
            state = slot.state.load(std::memory_order_acquire);
        }
        return state == done ? &slot.value : nullptr;
    }

private:
    enum State : std::uint32_t { pending, done, leftToCaller };
    struct Slot {
        std::atomic<std::uint32_t> state{pending};
        Value value{};
    };

    void helpAll() noexcept {
        for (std::size_t index = next_.fetch_add(1, std::memory_order_acq_rel);
             index < files_.size(); index = next_.fetch_add(1, std::memory_order_acq_rel)) {
            for (std::size_t released = released_.load(std::memory_order_acquire);
                 index >= released + window_;
                 released = released_.load(std::memory_order_acquire)) {
                released_.wait(released, std::memory_order_acquire);
            }
            if (stopping_.load(std::memory_order_acquire)) {
                return;
            }
            work(helperJob_, index);
            slots_[index % window_].state.notify_one();
        }
    }

    void work(Job& job, std::size_t index) noexcept {
        Slot& slot = slots_[index % window_];
        const fileio::FileAt& file = files_[index];
        const bool ran = file.name != nullptr && job.run(file, slot.value);
        slot.state.store(ran ? done : leftToCaller, std::memory_order_release);
    }

    // The helper runs until this object goes: it is joined only there.
    [[nodiscard]] bool helping() const noexcept { return helper_.joinable(); }

    void release(std::size_t index) noexcept {
        if (!helping()) {
            return;
        }
        slots_[index % window_].state.store(pending, std::memory_order_relaxed);
        released_.store(index + 1, std::memory_order_release);
        released_.notify_one();
    }

    std::span<const fileio::FileAt> files_;
    std::size_t window_;
    std::unique_ptr<Slot[]> slots_;
    Job helperJob_;
    Job ownJob_;
    // The next file nobody has taken.
    std::atomic<std::size_t> next_{0};
    // Files the interpreter's thread has taken and let go: the helper may
    // work up to `window_` files beyond.
    std::atomic<std::size_t> released_{0};
    std::atomic<bool> stopping_{false};
    std::thread helper_;
    std::size_t taken_ = 0;
};

}  // namespace zu
