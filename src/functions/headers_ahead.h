// Reading the headers of many messages on a helper thread beside the
// interpreter's thread, which sets the tails as the values come in. Opening
// and reading the files is most of what a listing of header fields costs:
// both threads read, each taking the next file nobody has taken yet; the
// interpreter's thread takes one whenever the helper has not read the file
// it needs next, so it never waits for a file that nobody is reading.
//
// The helper opens each file once, where the listing last found it, and
// gives up on it at the first thing that goes wrong: a file renamed
// meanwhile, one that cannot be read, memory running out. The interpreter's
// thread then reads that message itself, the usual way, which looks for a
// renamed file again and says what went wrong; so the outcome of a call is
// the one it would have without the helper. No thread at all (none could be
// started) leaves every message to it.
//
// The helper starts with the rights of the thread that makes it (Linux
// keeps them per thread): made while the mailbox is open, it acts as the
// Maildir's owner as that thread does.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fileio/regular_file.h"
#include "functions/header_fields.h"

namespace zu {

class HeadersAhead {
public:
    // How many messages the helper may read before the interpreter's thread
    // has taken them: the values held at once.
    static constexpr std::size_t defaultWindow = 512;

    // The files to read, in the order they are taken; an empty name for one
    // the helper must leave to the caller. The names must stay valid until
    // this object is gone.
    HeadersAhead(const FieldNames& names, std::vector<fileio::FileAt> files,
                 std::size_t window = defaultWindow);
    HeadersAhead(const HeadersAhead&) = delete;
    HeadersAhead& operator=(const HeadersAhead&) = delete;
    // Stops the helper where it is and waits for it.
    ~HeadersAhead();

    // Starts the helper; false when no thread could be started, and every
    // message is then the caller's to read.
    bool start() noexcept;

    // The values of the `index`-th file's distinct names (see
    // FieldNames::distinct), once the helper has them; nothing when the
    // caller must read that file itself: the helper had not taken it yet,
    // or gave up on it. Files are taken in order, each once; what is given
    // stays valid until the next take.
    [[nodiscard]] const std::vector<std::string>* take(std::size_t index);

private:
    enum State : std::uint32_t { pending, read, leftToCaller };
    struct Slot {
        std::atomic<std::uint32_t> state{pending};
        std::vector<std::string> values;
    };

    void readAll() noexcept;
    [[nodiscard]] bool readOne(const fileio::FileAt& file, HeaderReader& reader,
                               HeaderFields& fields, Slot& slot) noexcept;
    void release(std::size_t index) noexcept;

    const FieldNames* names_;
    std::vector<fileio::FileAt> files_;
    std::unique_ptr<Slot[]> slots_;
    std::size_t window_;
    // The helper's own reader, made here so that starting it takes no
    // memory it could run out of.
    HeaderReader reader_;
    HeaderFields fields_;
    // The interpreter's thread's, for the files it reads ahead itself.
    HeaderReader ownReader_;
    HeaderFields ownFields_;
    // The next file nobody has taken.
    std::atomic<std::size_t> next_{0};
    // Files the interpreter's thread has taken and let go: the helper may
    // read up to `window_` files beyond.
    std::atomic<std::size_t> released_{0};
    std::atomic<bool> stopping_{false};
    std::thread helper_;
    bool helping_ = false;
    std::size_t taken_ = 0;
};

}  // namespace zu
