// Where the numbering of a received name starts: remembered per folder and
// name, so that the thousandth "photo.jpg" is not preceded by 999 attempts on
// names already taken (each an exclusive create or rename, about a
// millisecond under Wine).
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/guarded.h"

namespace ambrix::storage {

// Folder and name pairs remembered at most; the one used longest ago goes.
inline constexpr std::size_t kRememberedNames = 1024;

// The first number not yet tried for each recent folder and name. Only a
// hint: the exclusive create (or rename) still decides, a number freed after
// it was passed is skipped, and numbering goes round from 0 after the last
// number, so that every number is still tried before a name counts as full.
// Shared by the receiver's connection tasks: every call takes the lock.
class NameNumbers {
public:
    explicit NameNumbers(std::size_t capacity = kRememberedNames) : capacity_(capacity == 0 ? 1 : capacity) {}

    // The number to try first for `name` in `folder`: 0 unless remembered.
    int firstUntried(std::string_view folder, std::string_view name) const;
    // Every number before `next` has been tried for `name` in `folder`.
    void tried(std::string_view folder, std::string_view name, int next);
    // How many pairs are remembered.
    std::size_t size() const;

    // The process's own, which every received file uses.
    static NameNumbers& shared();

private:
    struct Entries {
        std::list<std::string> recent;  // keys, the one used last first
        struct Entry {
            int next = 0;
            std::list<std::string>::iterator place;
        };
        std::unordered_map<std::string, Entry> byKey;
    };

    std::size_t capacity_;
    // Mutable: a look moves the pair to the front of the recent ones.
    mutable Guarded<Entries> entries_;
};

// The `attempt`-th number to try (0, 1, …) when numbering starts at
// `first`: from `first` to the last of `count` numbers, then from 0.
inline int numberToTry(int first, int attempt, int count) { return (first + attempt) % count; }

}  // namespace ambrix::storage
