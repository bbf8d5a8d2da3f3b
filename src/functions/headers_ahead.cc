#include "functions/headers_ahead.h"

#include <sys/stat.h>

#include <new>
#include <system_error>
#include <utility>

namespace zu {

HeadersAhead::HeadersAhead(const FieldNames& names, std::vector<fileio::FileAt> files,
                           std::size_t window)
    : names_(&names),
      files_(std::move(files)),
      slots_(new Slot[window == 0 ? 1 : window]),
      window_(window == 0 ? 1 : window),
      fields_(names),
      ownFields_(names) {
    for (std::size_t index = 0; index < window_; ++index) {
        slots_[index].values.resize(names.distinct());
    }
}

HeadersAhead::~HeadersAhead() {
    if (helper_.joinable()) {
        stopping_.store(true, std::memory_order_release);
        // Room for every file: a helper waiting for room wakes and stops.
        released_.store(files_.size(), std::memory_order_release);
        released_.notify_all();
        helper_.join();
    }
}

bool HeadersAhead::start() noexcept {
    if (files_.empty()) {
        return false;
    }
    try {
        helper_ = std::thread([this] { readAll(); });
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    helping_ = true;
    return true;
}

void HeadersAhead::readAll() noexcept {
    for (std::size_t index = next_.fetch_add(1, std::memory_order_acq_rel); index < files_.size();
         index = next_.fetch_add(1, std::memory_order_acq_rel)) {
        for (std::size_t released = released_.load(std::memory_order_acquire);
             index >= released + window_; released = released_.load(std::memory_order_acquire)) {
            released_.wait(released, std::memory_order_acquire);
        }
        if (stopping_.load(std::memory_order_acquire)) {
            return;
        }
        Slot& slot = slots_[index % window_];
        const bool done = readOne(files_[index], reader_, fields_, slot);
        slot.state.store(done ? read : leftToCaller, std::memory_order_release);
        slot.state.notify_one();
    }
}

bool HeadersAhead::readOne(const fileio::FileAt& file, HeaderReader& reader, HeaderFields& fields,
                           Slot& slot) noexcept {
    if (file.name == nullptr) {
        return false;
    }
    fileio::UniqueFd opened;
    struct stat status {};
    if (fileio::openRegularAt(file.directory, file.name, opened, status) !=
        fileio::OpenedAt::opened) {
        return false;
    }
    try {
        if (!reader.read(opened.get(), static_cast<std::uint64_t>(status.st_size), fields)) {
            return false;
        }
        for (std::size_t distinct = 0; distinct < slot.values.size(); ++distinct) {
            slot.values[distinct].assign(fields.value(distinct));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

const std::vector<std::string>* HeadersAhead::take(std::size_t index) {
    if (taken_ > 0) {
        release(taken_ - 1);
    }
    taken_ = index + 1;
    if (!helping_) {
        return nullptr;
    }
    Slot& slot = slots_[index % window_];
    std::uint32_t state = slot.state.load(std::memory_order_acquire);
    while (state == pending) {
        // Rather than wait for the helper, this thread reads the next file
        // nobody has taken, this one's or a later one within the window.
        std::size_t next = next_.load(std::memory_order_acquire);
        if (next < files_.size() && next < index + window_) {
            if (next_.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel)) {
                Slot& own = slots_[next % window_];
                const bool done = readOne(files_[next], ownReader_, ownFields_, own);
                own.state.store(done ? read : leftToCaller, std::memory_order_release);
            }
        } else {
            slot.state.wait(pending, std::memory_order_acquire);
        }
        state = slot.state.load(std::memory_order_acquire);
    }
    return state == read ? &slot.values : nullptr;
}

void HeadersAhead::release(std::size_t index) noexcept {
    if (!helping_) {
        return;
    }
    slots_[index % window_].state.store(pending, std::memory_order_relaxed);
    released_.store(index + 1, std::memory_order_release);
    released_.notify_one();
}

}  // namespace zu
