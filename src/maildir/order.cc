#include "maildir/order.h"

#include <algorithm>
#include <cstdint>

#include "maildir/filename.h"

namespace zu::maildir {

namespace {

// What sorting moves around: the timestamp as a number where it fits in 64
// bits, which settles nearly every comparison, the message it stands for,
// and, while a run of equal timestamps is put in order, the index of its
// delivery key.
struct SortItem {
    static constexpr std::size_t longestExact = 19;
    std::uint64_t seconds;
    std::uint32_t message;
    std::uint32_t key;
};

// The timestamp a file name starts with, read in one pass over its leading
// digits (a listing reads one for every message). Past longestExact digits
// after the leading zeros it ties with every other long one, and the digits
// decide.
std::uint64_t secondsValue(std::string_view fileName) noexcept {
    std::uint64_t value = 0;
    std::size_t significant = 0;
    for (const char c : fileName) {
        if (c < '0' || c > '9') {
            break;
        }
        if ((significant > 0 || c != '0') && ++significant > SortItem::longestExact) {
            return UINT64_MAX;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// The messages, and the delivery keys of one run of equal timestamps; keys
// point into the messages' names.
struct Keyed {
    const std::vector<StoredMessage>& messages;
    std::vector<DeliveryKey> keys;

    [[nodiscard]] const DeliveryKey& key(const SortItem& item) const { return keys[item.key]; }
    [[nodiscard]] const StoredMessage& message(const SortItem& item) const {
        return messages[item.message];
    }

    // A total order: by timestamp, then by name. The delivery order refines
    // it only among names with equal timestamps.
    [[nodiscard]] bool byTimestampThenName(const SortItem& a, const SortItem& b) const {
        if (a.seconds != b.seconds) {
            return a.seconds < b.seconds;
        }
        const DeliveryKey& ka = key(a);
        const DeliveryKey& kb = key(b);
        if (const int bySeconds = compareDecimal(ka.seconds, kb.seconds); bySeconds != 0) {
            return bySeconds < 0;
        }
        if (const int byUnique = ka.unique.compare(kb.unique); byUnique != 0) {
            return byUnique < 0;
        }
        if (message(a).subdir() != message(b).subdir()) {
            return message(a).subdir() == Subdir::fresh;
        }
        return message(a).fileName() < message(b).fileName();
    }
};

// Messages that share one unique name, at positions first..last of a run
// in order by name.
struct Twins {
    DeliveryKey key;
    std::size_t first;
    std::size_t last;
};

// The delivery order is not transitive: microseconds count only between two
// names that both have them, so three names can each come before the next
// one in a circle. std::sort must not be given such an order; this merge
// sort accepts any and, started from the order by name, puts the same names
// in the same order whatever order the directory gave them in.
template <typename Less>
void mergeSort(std::vector<Twins>& items, Less less) {
    std::vector<Twins> merged(items.size());
    for (std::size_t width = 1; width < items.size(); width *= 2) {
        for (std::size_t low = 0; low < items.size(); low += 2 * width) {
            const std::size_t middle = std::min(low + width, items.size());
            const std::size_t high = std::min(low + 2 * width, items.size());
            std::size_t left = low;
            std::size_t right = middle;
            std::size_t out = low;
            while (left < middle && right < high) {
                merged[out++] = less(items[right], items[left]) ? items[right++] : items[left++];
            }
            while (left < middle) {
                merged[out++] = items[left++];
            }
            while (right < high) {
                merged[out++] = items[right++];
            }
        }
        items.swap(merged);
    }
}

// Within a run of equal timestamps, already in order by name: when every
// name has microseconds they decide first; when none has, the name order
// stands; a mix cannot be ordered consistently (microseconds count only
// between two names that both have them), and is put in a fixed order by
// merging groups of twins from the order by name.
void orderRun(const Keyed& keyed, std::vector<SortItem>::iterator begin,
              std::vector<SortItem>::iterator end) {
    const auto withMicros = std::count_if(
        begin, end, [&](const SortItem& item) { return keyed.key(item).hasMicros; });
    if (withMicros == 0) {
        return;
    }
    if (withMicros == end - begin) {
        std::stable_sort(begin, end, [&](const SortItem& a, const SortItem& b) {
            return compareDecimal(keyed.key(a).micros, keyed.key(b).micros) < 0;
        });
        return;
    }
    std::vector<Twins> groups;
    for (auto item = begin; item != end; ++item) {
        const auto at = static_cast<std::size_t>(item - begin);
        if (groups.empty() || groups.back().key.unique != keyed.key(*item).unique) {
            groups.push_back(Twins{keyed.key(*item), at, at});
        }
        groups.back().last = at;
    }
    mergeSort(groups, [](const Twins& a, const Twins& b) {
        return compareDeliveryOrder(a.key, b.key) < 0;
    });
    std::vector<SortItem> merged;
    merged.reserve(static_cast<std::size_t>(end - begin));
    for (const Twins& group : groups) {
        for (std::size_t i = group.first; i <= group.last; ++i) {
            merged.push_back(begin[static_cast<std::ptrdiff_t>(i)]);
        }
    }
    std::copy(merged.begin(), merged.end(), begin);
}

// Messages whose timestamps read as one number: their keys are taken, they
// are put in a total order by name (which makes the numbering independent of
// the order the directories gave), and each run of equal timestamps is
// ordered by the delivery order.
void orderEqualSeconds(Keyed& keyed, std::vector<SortItem>::iterator begin,
                       std::vector<SortItem>::iterator end) {
    keyed.keys.clear();
    for (auto item = begin; item != end; ++item) {
        item->key = static_cast<std::uint32_t>(keyed.keys.size());
        keyed.keys.push_back(deliveryKey(keyed.message(*item).unique()));
    }
    std::sort(begin, end, [&](const SortItem& a, const SortItem& b) {
        return keyed.byTimestampThenName(a, b);
    });
    for (auto run = begin; run != end;) {
        const auto runEnd = std::find_if(run + 1, end, [&](const SortItem& item) {
            return keyed.key(item).seconds != keyed.key(*run).seconds;
        });
        if (runEnd - run > 1) {
            orderRun(keyed, run, runEnd);
        }
        run = runEnd;
    }
}

}  // namespace

std::vector<std::uint32_t> deliveryOrder(const std::vector<StoredMessage>& messages) {
    std::vector<SortItem> order;
    order.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        order.push_back(SortItem{secondsValue(messages[i].fileName()),
                                 static_cast<std::uint32_t>(i), 0});
    }
    // Timestamps as numbers settle nearly every comparison; only messages
    // that share one need their names' keys, and those are taken for one run
    // at a time instead of for the whole mailbox at once.
    std::sort(order.begin(), order.end(),
              [](const SortItem& a, const SortItem& b) { return a.seconds < b.seconds; });
    Keyed keyed{messages, {}};
    for (auto run = order.begin(); run != order.end();) {
        const auto runEnd = std::find_if(run + 1, order.end(), [&](const SortItem& item) {
            return item.seconds != run->seconds;
        });
        if (runEnd - run > 1) {
            orderEqualSeconds(keyed, run, runEnd);
        }
        run = runEnd;
    }

    std::vector<std::uint32_t> slots;
    slots.reserve(order.size());
    for (const SortItem& item : order) {
        slots.push_back(static_cast<std::uint32_t>(item.message));
    }
    return slots;
}

}  // namespace zu::maildir
