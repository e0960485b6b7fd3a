#include "storage/name_numbers.h"

#include <iterator>

namespace ambrix::storage {
namespace {

// Folder and name joined by a character neither can hold.
std::string keyOf(std::string_view folder, std::string_view name) {
    std::string key;
    key.reserve(folder.size() + 1 + name.size());
    key.append(folder).push_back('\0');
    key.append(name);
    return key;
}

}  // namespace

int NameNumbers::firstUntried(std::string_view folder, std::string_view name) const {
    const std::string key = keyOf(folder, name);
    auto entries = entries_.lock();
    auto found = entries->byKey.find(key);
    if (found == entries->byKey.end()) return 0;
    entries->recent.splice(entries->recent.begin(), entries->recent, found->second.place);
    return found->second.next;
}

void NameNumbers::tried(std::string_view folder, std::string_view name, int next) {
    // Every receiving thread comes here once per file, nearly always with a
    // new pair: what the pair needs is allocated before the lock, and what
    // the pair it pushes out held is freed after it.
    std::list<std::string> place;
    place.push_back(keyOf(folder, name));
    std::unordered_map<std::string, Entries::Entry> made;
    auto node = made.extract(made.emplace(place.front(), Entries::Entry{next, place.begin()}).first);
    std::list<std::string> gone;
    decltype(node) goneNode;
    {
        auto entries = entries_.lock();
        auto found = entries->byKey.find(node.key());
        if (found != entries->byKey.end()) {
            found->second.next = next;
            entries->recent.splice(entries->recent.begin(), entries->recent, found->second.place);
            return;
        }
        if (entries->byKey.size() >= capacity_) {
            goneNode = entries->byKey.extract(entries->recent.back());
            gone.splice(gone.begin(), entries->recent, std::prev(entries->recent.end()));
        }
        entries->recent.splice(entries->recent.begin(), place);
        entries->byKey.insert(std::move(node));
    }
}

std::size_t NameNumbers::size() const { return entries_.lock()->byKey.size(); }

NameNumbers& NameNumbers::shared() {
    // Never destroyed: a connection task may still save a file while the
    // process ends.
    static NameNumbers* const numbers = new NameNumbers();
    return *numbers;
}

}  // namespace ambrix::storage
