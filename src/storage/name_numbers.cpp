#include "storage/name_numbers.h"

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
    auto entries = entries_.lock();
    auto found = entries->byKey.find(keyOf(folder, name));
    if (found == entries->byKey.end()) return 0;
    entries->recent.splice(entries->recent.begin(), entries->recent, found->second.place);
    return found->second.next;
}

void NameNumbers::tried(std::string_view folder, std::string_view name, int next) {
    std::string key = keyOf(folder, name);
    auto entries = entries_.lock();
    auto found = entries->byKey.find(key);
    if (found != entries->byKey.end()) {
        found->second.next = next;
        entries->recent.splice(entries->recent.begin(), entries->recent, found->second.place);
        return;
    }
    if (entries->byKey.size() >= capacity_) {
        entries->byKey.erase(entries->recent.back());
        entries->recent.pop_back();
    }
    entries->recent.push_front(key);
    entries->byKey.emplace(std::move(key), Entries::Entry{next, entries->recent.begin()});
}

std::size_t NameNumbers::size() const { return entries_.lock()->byKey.size(); }

NameNumbers& NameNumbers::shared() {
    // Never destroyed: a connection task may still save a file while the
    // process ends.
    static NameNumbers* const numbers = new NameNumbers();
    return *numbers;
}

}  // namespace ambrix::storage
