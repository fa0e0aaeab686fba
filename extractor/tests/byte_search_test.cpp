// The vector byte searches against plain loops over the bytes: every length
// up to a few hundred, every alignment of both ends, every place of a hit in
// and across the 16- and 64-byte blocks, and never a byte read past what
// each search may read (the page after it faults).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <random>
#include <string>

#include "byte_search.h"
#include "keywords.h"
#include "print_cases.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace ixd {

// A failing row shows its set as text. Found by argument-dependent lookup,
// so it stands in ByteSet's namespace; static, so that no other test file's
// printer of the same type clashes with it.
static void PrintTo(const ByteSet& set, std::ostream* out) {
    *out << "ByteSet " << testing::escaped(set.bytes, static_cast<std::size_t>(set.count));
}

namespace testing {
namespace {

// One readable page followed by a page that faults when touched: bytes
// placed at the end of the first are the last the test may read.
class GuardedPage {
  public:
    GuardedPage() {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        memory_ = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (memory_ != nullptr && !VirtualProtect(memory_ + page_, page_, PAGE_NOACCESS, &old)) {
            memory_ = nullptr;
        }
#else
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* memory =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED &&
            mprotect(static_cast<unsigned char*>(memory) + page_, page_, PROT_NONE) == 0) {
            memory_ = static_cast<unsigned char*>(memory);
        }
#endif
    }
    ~GuardedPage() {
#if defined(_WIN32)
        VirtualFree(memory_, 0, MEM_RELEASE);
#else
        munmap(memory_, 2 * page_);
#endif
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    bool ready() const {
        return memory_ != nullptr;
    }
    // The first byte that faults.
    unsigned char* guard() const {
        return memory_ + page_;
    }
    std::size_t size() const {
        return page_;
    }

  private:
    std::size_t page_ = 0;
    unsigned char* memory_ = nullptr;
};

// Where the search works: [from, end), then `tail` bytes it may read too
// (the rest of a word that begins before `end`), then `slack` bytes it must
// neither read as part of [from, end) nor report, then the guard page.
struct Layout {
    unsigned char* from;
    unsigned char* end;
};

Layout place(const GuardedPage& page, std::size_t length, std::size_t tail, std::size_t slack) {
    unsigned char* end = page.guard() - slack - tail;
    return Layout{end - length, end};
}

const unsigned char* plain_find_any(const unsigned char* from, const unsigned char* end,
                                    const ByteSet& set) {
    for (const unsigned char* p = from; p < end; ++p) {
        for (int i = 0; i < set.count; ++i) {
            if (*p == set.bytes[i]) {
                return p;
            }
        }
    }
    return end;
}

const unsigned char* plain_find_word(const unsigned char* from, const unsigned char* end,
                                     const std::string& word) {
    for (const unsigned char* p = from; p < end; ++p) {
        if (std::memcmp(p, word.data(), word.size()) == 0) {
            return p;
        }
    }
    return end;
}

constexpr ByteSet slash = {{'/'}, 1};
// Bytes with the top bit set, and zero, where a signed comparison would err.
constexpr ByteSet extremes = {{0x00, 0x80, 0xFF}, 3};

// A byte that is not in `set`, drawn at random.
unsigned char non_member(std::mt19937& random, const ByteSet& set) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (;;) {
        const auto b = static_cast<unsigned char>(byte(random));
        if (!set.contains(b)) {
            return b;
        }
    }
}

constexpr std::size_t longest = 300;
constexpr std::size_t alignments = 16;

class FindAny : public ::testing::TestWithParam<ByteSet> {};

// Every hit position for every length and end alignment; the bytes after the
// end are all members, so a search that looks past its end is seen too.
TEST_P(FindAny, FindsEachSingleHitAndNothingPastTheEnd) {
    const ByteSet set = GetParam();
    GuardedPage page;
    ASSERT_TRUE(page.ready());
    std::mt19937 random(1);
    for (std::size_t slack = 0; slack < alignments; ++slack) {
        for (std::size_t length = 0; length <= longest; ++length) {
            const Layout at = place(page, length, 0, slack);
            for (std::size_t i = 0; i < slack; ++i) {
                at.end[i] = set.bytes[i % static_cast<std::size_t>(set.count)];
            }
            for (unsigned char* p = at.from; p < at.end; ++p) {
                *p = non_member(random, set);
            }
            ASSERT_EQ(find_any(at.from, at.end, set), at.end)
                << "length " << length << ", slack " << slack;
            for (std::size_t hit = 0; hit < length; ++hit) {
                const unsigned char kept = at.from[hit];
                at.from[hit] = set.bytes[hit % static_cast<std::size_t>(set.count)];
                ASSERT_EQ(find_any(at.from, at.end, set) - at.from,
                          static_cast<std::ptrdiff_t>(hit))
                    << "length " << length << ", slack " << slack;
                at.from[hit] = kept;
            }
        }
    }
}

// Random bytes in which members are common: many hits in one block, the
// first of them wanted.
TEST_P(FindAny, AgreesWithAPlainLoopOnDenseInput) {
    const ByteSet set = GetParam();
    GuardedPage page;
    ASSERT_TRUE(page.ready());
    std::mt19937 random(2);
    std::uniform_int_distribution<int> pick(0, 31);
    for (int round = 0; round < 20000; ++round) {
        const std::size_t length = static_cast<std::size_t>(random() % (longest + 1));
        const Layout at = place(page, length, 0, 0);
        for (unsigned char* p = at.from; p < at.end; ++p) {
            const int n = pick(random);
            *p = n < set.count ? set.bytes[n] : non_member(random, set);
        }
        ASSERT_EQ(find_any(at.from, at.end, set), plain_find_any(at.from, at.end, set))
            << "length " << length;
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, FindAny, ::testing::Values(slash, keyword_starts, extremes));

const std::string word = "endstream";

// The word at each position, after candidates that hold its first two bytes
// but not the rest; a word that begins before the end and runs past it is
// found, one that begins at the end is not.
TEST(FindWord, FindsEachSingleHitAfterFalseCandidates) {
    GuardedPage page;
    ASSERT_TRUE(page.ready());
    const std::size_t tail = word.size() - 1;
    for (std::size_t slack = 0; slack < alignments; ++slack) {
        for (std::size_t length = 0; length <= longest; ++length) {
            const Layout at = place(page, length, tail, slack);
            // Past what it may read as a start: the word itself.
            std::memset(at.end, 'x', tail + slack);
            if (slack + tail >= word.size()) {
                std::memcpy(at.end, word.data(), word.size());
            }
            for (std::size_t hit = 0; hit <= length; ++hit) {
                std::memset(at.from, 'x', length);
                // False candidates: "en" then not the rest, every 5 bytes.
                for (std::size_t c = hit % 5; c + 2 <= hit; c += 5) {
                    std::memcpy(at.from + c, "en", 2);
                }
                if (hit < length) {
                    std::memcpy(at.from + hit, word.data(),
                                std::min(word.size(), length - hit + tail));
                }
                ASSERT_EQ(find_word(at.from, at.end, word.data(), word.size()) - at.from,
                          static_cast<std::ptrdiff_t>(hit))
                    << "length " << length << ", slack " << slack;
            }
        }
    }
}

// Random text over the word's letters: partial words everywhere.
TEST(FindWord, AgreesWithAPlainLoopOnTheWordsLetters) {
    GuardedPage page;
    ASSERT_TRUE(page.ready());
    const std::size_t tail = word.size() - 1;
    std::mt19937 random(3);
    const std::string letters = "enndstream";
    for (int round = 0; round < 20000; ++round) {
        const std::size_t length = static_cast<std::size_t>(random() % (longest + 1));
        const Layout at = place(page, length, tail, 0);
        for (unsigned char* p = at.from; p < at.end + tail; ++p) {
            *p = static_cast<unsigned char>(letters[random() % letters.size()]);
        }
        if (length > 0 && random() % 2 == 0) {
            const std::size_t hit = random() % length;
            std::memcpy(at.from + hit, word.data(), std::min(word.size(), length - hit + tail));
        }
        ASSERT_EQ(find_word(at.from, at.end, word.data(), word.size()),
                  plain_find_word(at.from, at.end, word))
            << "length " << length;
    }
}

}  // namespace
}  // namespace testing
}  // namespace ixd
