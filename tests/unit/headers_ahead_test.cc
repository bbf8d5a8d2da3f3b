// Headers read ahead on a helper thread: every file's values arrive in
// order and unchanged whichever thread read the file, through a window much
// smaller than the list; a file the helper cannot open as a regular file is
// left to the caller; and the helper stops wherever the caller does. Also
// run under ThreadSanitizer (see scripts/test). The helper blocks signals.
#include "functions/headers_ahead.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fileio/unique_fd.h"
#include "functions/work_ahead.h"
#include "scratch_dir.h"

namespace {

using test_support::ScratchDir;
using HeadersAhead = zu::WorkAhead<zu::HeaderJob>;

class HeadersAheadTest : public testing::Test {
protected:
    HeadersAheadTest() {
        std::string why;
        EXPECT_TRUE(names_.take("Subject X-Serial", why)) << why;
        directory_ = openDirectory(scratch_.path().c_str());
    }

    static zu::fileio::UniqueFd openDirectory(const char* path) {
        return zu::fileio::openAt(AT_FDCWD, path, O_RDONLY | O_DIRECTORY);
    }

    // Files m0 to m<count - 1>, each with its number in both fields, the
    // Subject folded; every fifth with a header longer than a reader's
    // first read.
    std::vector<std::string> writeMessages(int count) {
        std::vector<std::string> fileNames;
        for (int n = 0; n < count; ++n) {
            const std::string padding(n % 5 == 0 ? 40000 : 10, 'p');
            fileNames.push_back("m" + std::to_string(n));
            scratch_.write(fileNames.back(), "X-Padding: " + padding + "\nSubject: number\n " +
                                                 std::to_string(n) + "\nX-Serial: " +
                                                 std::to_string(n) + "\n\nbody\n");
        }
        return fileNames;
    }

    std::vector<zu::fileio::FileAt> filesAt(const std::vector<std::string>& fileNames) const {
        std::vector<zu::fileio::FileAt> files;
        for (const std::string& name : fileNames) {
            files.push_back({directory_.get(), name.c_str()});
        }
        return files;
    }

    ScratchDir scratch_;
    zu::FieldNames names_;
    zu::fileio::UniqueFd directory_;
};

TEST_F(HeadersAheadTest, ValuesArriveInOrderThroughASmallWindow) {
    const std::vector<std::string> fileNames = writeMessages(300);
    const std::vector<zu::fileio::FileAt> files = filesAt(fileNames);
    HeadersAhead ahead(files, zu::HeaderJob(names_), zu::HeaderJob(names_), 4);
    ASSERT_TRUE(ahead.start());
    for (std::size_t index = 0; index < fileNames.size(); ++index) {
        SCOPED_TRACE("file " + std::to_string(index));
        const std::vector<std::string>* values = ahead.take(index);
        ASSERT_NE(values, nullptr);
        ASSERT_EQ(values->size(), 2u);
        EXPECT_EQ((*values)[names_.match("subject")], "number " + std::to_string(index));
        EXPECT_EQ((*values)[names_.match("x-serial")], std::to_string(index));
    }
}

TEST_F(HeadersAheadTest, WhatIsNoRegularFileIsLeftToTheCaller) {
    std::vector<std::string> fileNames = writeMessages(3);
    ASSERT_EQ(::mkfifo((scratch_ / "fifo").c_str(), 0600), 0);
    scratch_.makeDirectory("directory");
    ASSERT_EQ(::symlink("m0", (scratch_ / "link").c_str()), 0);
    for (const char* name : {"gone", "fifo", "directory", "link"}) {
        fileNames.insert(fileNames.begin() + 1, name);
    }
    std::vector<zu::fileio::FileAt> files = filesAt(fileNames);
    files.push_back({});  // the store had nothing to offer
    HeadersAhead ahead(files, zu::HeaderJob(names_), zu::HeaderJob(names_), 2);
    ASSERT_TRUE(ahead.start());
    std::vector<bool> given;
    for (std::size_t index = 0; index < files.size(); ++index) {
        given.push_back(ahead.take(index) != nullptr);
    }
    EXPECT_EQ(given, (std::vector<bool>{true, false, false, false, false, true, true, false}));
}

TEST_F(HeadersAheadTest, WithoutAHelperEveryFileIsTheCallers) {
    const std::vector<std::string> fileNames = writeMessages(3);
    const std::vector<zu::fileio::FileAt> files = filesAt(fileNames);
    HeadersAhead ahead(files, zu::HeaderJob(names_), zu::HeaderJob(names_));
    for (std::size_t index = 0; index < fileNames.size(); ++index) {
        EXPECT_EQ(ahead.take(index), nullptr);
    }
    HeadersAhead none({}, zu::HeaderJob(names_), zu::HeaderJob(names_));
    EXPECT_FALSE(none.start());
}

TEST_F(HeadersAheadTest, TheHelperStopsWhereTheCallerStops) {
    const std::vector<std::string> fileNames = writeMessages(200);
    const std::vector<zu::fileio::FileAt> files = filesAt(fileNames);
    for (std::size_t stopAt : {0u, 1u, 7u, 150u}) {
        SCOPED_TRACE("stopped after " + std::to_string(stopAt) + " files");
        HeadersAhead ahead(files, zu::HeaderJob(names_), zu::HeaderJob(names_), 3);
        ASSERT_TRUE(ahead.start());
        for (std::size_t index = 0; index < stopAt; ++index) {
            ASSERT_NE(ahead.take(index), nullptr);
        }
    }  // each helper is stopped and joined here; a hang fails by the timeout
}

// Whether SIGINT is blocked on the threads that do the files, told apart by
// whose job it is.
struct MaskJob {
    using Value = int;
    bool slow = false;
    std::atomic<int>* ran = nullptr;
    std::atomic<int>* unblocked = nullptr;

    void prepare(Value&) const noexcept {}
    bool run(const zu::fileio::FileAt&, Value&) noexcept {
        if (slow) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        ++*ran;
        if (sigismember(&mask, SIGINT) == 0) {
            ++*unblocked;
        }
        return true;
    }
};

TEST(WorkAheadSignals, TheHelperBlocksSignalsAndTheCallerKeepsItsMask) {
    std::atomic<int> helperRan{0};
    std::atomic<int> helperUnblocked{0};
    std::atomic<int> ownRan{0};
    std::atomic<int> ownUnblocked{0};
    const std::vector<zu::fileio::FileAt> files(100, zu::fileio::FileAt{0, "x"});
    {
        // The caller's own job is slow, so the helper surely does files.
        zu::WorkAhead<MaskJob> ahead(files, MaskJob{false, &helperRan, &helperUnblocked},
                                     MaskJob{true, &ownRan, &ownUnblocked});
        ASSERT_TRUE(ahead.start());
        for (std::size_t index = 0; index < files.size(); ++index) {
            static_cast<void>(ahead.take(index));
        }
    }
    EXPECT_GT(helperRan.load(), 0);
    EXPECT_EQ(helperUnblocked.load(), 0);
    EXPECT_EQ(ownUnblocked.load(), ownRan.load());
}

}  // namespace
